#include "platform/foundation/date.hpp"

#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/system_time_zone.hpp"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace quor::platform::foundation {

namespace {

// ICU's dates are milliseconds in a double; ours are whole nanoseconds.
// Rounding down keeps a date inside the millisecond it falls in.
UDate toUDate(Date date) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch());
    return static_cast<UDate>(ms.count());
}
// A moment before or after what a date holds (1677 to 2262) stays at its
// first or last moment, as every conversion into the clock does.
Date fromUDate(UDate ms) { return Date(milliseconds(static_cast<std::int64_t>(std::floor(ms)))); }
// Whether a moment ICU computed is one a date holds.
bool fitsDate(UDate ms) {
    const Duration sinceEpoch = fromUDate(ms).time_since_epoch();
    return sinceEpoch != Duration::max() && sinceEpoch != Duration::min();
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU's identifier for a zone it does not know (which has UTC's rules).
constexpr std::string_view kUnknownZone = "Etc/Unknown";

// ICU's own zone of that identifier (its unknown zone, with UTC's rules,
// when it has none of that name).
std::unique_ptr<icu::TimeZone> builtInZone(std::string_view identifier) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
}

// Whether ICU's own data holds a zone of this identifier (its unknown zone
// and offsets such as "GMT+05:00" it makes up are no data).
bool inICUData(std::string_view identifier) {
    UErrorCode status = U_ZERO_ERROR;
    UBool isSystemID = false;
    icu::UnicodeString canonical;
    icu::TimeZone::getCanonicalID(
        icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size()))),
        canonical, isSystemID, status);
    return U_SUCCESS(status) && isSystemID;
}

// Logs, once per identifier, that ICU's older built-in rules serve a zone and
// why the system's were not used: every calendar and formatter asks for its
// zone again, and a line per question would bury the log. Only identifiers in
// ICU's data are remembered, so the set stays within its few hundred names
// whatever identifiers calendar answers bring.
void reportFallback(std::string_view identifier, ZoneRefusal refusal) {
    if (!inICUData(identifier)) return;
    static std::mutex mutex;
    static std::set<std::string, std::less<>> reported;
    {
        std::lock_guard lock(mutex);
        if (reported.find(identifier) != reported.end()) return;
        reported.emplace(identifier);
    }
    programLog("INFO",
               "time_zone: " + std::string(identifier) + " uses ICU's built-in rules: " + refusalReason(refusal));
}

// The one place where a zone's rules are chosen: the system's, else ICU's.
std::unique_ptr<icu::TimeZone> icuZone(std::string_view identifier) {
    SystemZone system = systemTimeZone(identifier);
    if (system.zone) return std::move(system.zone);
    reportFallback(identifier, system.refusal);
    return builtInZone(identifier);
}
std::unique_ptr<icu::TimeZone> icuZone(const TimeZone& zone) { return icuZone(zone.identifier()); }

// A Gregorian calendar in the process time zone as it is now. Made per call:
// ICU calendars are not safe to share between threads, and the zone can
// change between calls in tests.
std::unique_ptr<icu::Calendar> userCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(icuZone(processTimeZoneName()).release(), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The number of the decimal digits text[from, from + count), none when any
// of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Day texts

std::int64_t daysSince1970(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// Days from the first day to the second; none when either failed to read.
std::optional<int> daysApart(const YearMonthDay& a, const YearMonthDay& b) {
    if (a.month == 0 || b.month == 0) return std::nullopt;
    return static_cast<int>(daysSince1970(b.year, static_cast<unsigned>(b.month), static_cast<unsigned>(b.day)) -
                            daysSince1970(a.year, static_cast<unsigned>(a.month), static_cast<unsigned>(a.day)));
}

// The day the calendar's time falls on; all zero when the calendar fails.
YearMonthDay dayOf(const icu::Calendar& cal) {
    UErrorCode status = U_ZERO_ERROR;
    YearMonthDay ymd;
    ymd.year = cal.get(UCAL_EXTENDED_YEAR, status);
    ymd.month = cal.get(UCAL_MONTH, status) + 1;
    ymd.day = cal.get(UCAL_DATE, status);
    return U_SUCCESS(status) ? ymd : YearMonthDay{};
}

}  // namespace

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string dayText(const YearMonthDay& day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

std::optional<YearMonthDay> dayFromText(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }
    return YearMonthDay{*year, *month, *day};
}

// ---------------------------------------------------------------------------
// Time zone

std::string processTimeZoneName() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    return toUTF8(id);
}

void setProcessTimeZone(const std::string& identifier) {
    ::setenv("TZ", identifier.c_str(), 1);
    ::tzset();
    icu::TimeZone::adoptDefault(icuZone(identifier).release());
}

TimeZone TimeZone::process() { return TimeZone(processTimeZoneName()); }

TimeZone TimeZone::named(std::string_view identifier) {
    if (identifier.empty()) return utc();
    if (systemTimeZone(identifier).zone) return TimeZone(std::string(identifier));
    // ICU answers an identifier it does not know with its unknown zone
    // rather than failing.
    icu::UnicodeString id;
    builtInZone(identifier)->getID(id);
    if (toUTF8(id) == kUnknownZone) return utc();
    return TimeZone(std::string(identifier));
}

TimeZone TimeZone::utc() { return TimeZone("UTC"); }

ScopedTimeZone::ScopedTimeZone(const std::string& identifier) : previousICU_(processTimeZoneName()) {
    if (const char* tz = std::getenv("TZ")) previousTZ_ = tz;
    setProcessTimeZone(identifier);
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previousTZ_) {
        ::setenv("TZ", previousTZ_->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    icu::TimeZone::adoptDefault(icuZone(previousICU_).release());
}

// ---------------------------------------------------------------------------
// Calendar

namespace calendar {

namespace {

YearMonthDay componentsIn(icu::Calendar& cal, Date date) {
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(toUDate(date), status);
    return U_SUCCESS(status) ? dayOf(cal) : YearMonthDay{};
}

}  // namespace

YearMonthDay components(Date date) {
    auto cal = userCalendar();
    return cal ? componentsIn(*cal, date) : YearMonthDay{};
}

struct LocalDayReader::Impl {
    std::unique_ptr<icu::Calendar> calendar = userCalendar();
};

LocalDayReader::LocalDayReader() : impl_(std::make_unique<Impl>()) {}
LocalDayReader::~LocalDayReader() = default;

YearMonthDay LocalDayReader::day(Date date) {
    return impl_->calendar ? componentsIn(*impl_->calendar, date) : YearMonthDay{};
}

std::optional<Date> date(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    auto cal = userCalendar();
    if (!cal || month < 1 || month > 12 || day < 1) return std::nullopt;
    cal->setLenient(false);
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, month - 1);
    cal->set(UCAL_DATE, day);
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, minute);
    cal->set(UCAL_SECOND, second);
    cal->set(UCAL_MILLISECOND, millisecond);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal->getTime(status);
    if (U_SUCCESS(status)) return fromUDate(ms);
    // A wall time that a clock change skipped (a day whose midnight was
    // skipped starts later): let the calendar move it forward.
    cal->setLenient(true);
    status = U_ZERO_ERROR;
    const UDate lenient = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    const YearMonthDay got = components(fromUDate(lenient));
    if (got != YearMonthDay{year, month, day}) return std::nullopt;
    return fromUDate(lenient);
}

Date startOfDay(Date d) {
    const YearMonthDay ymd = components(d);
    return date(ymd.year, ymd.month, ymd.day).value_or(d);
}

std::optional<int> daysBetween(Date from, Date to) {
    return daysApart(components(from), components(to));
}

std::optional<Date> startOfMonth(Date d) {
    const YearMonthDay ymd = components(d);
    if (ymd.month == 0) return std::nullopt;
    return date(ymd.year, ymd.month, 1);
}

std::optional<Date> addingMonth(Date d) {
    auto cal = userCalendar();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(d), status);
    // add() pins the day to the last day of a shorter month instead of
    // wrapping into the month after.
    cal->add(UCAL_MONTH, 1, status);
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms) + (d.time_since_epoch() - std::chrono::floor<std::chrono::milliseconds>(d.time_since_epoch()));
}

}  // namespace calendar

// ---------------------------------------------------------------------------
// Calendar in a named zone

namespace {

std::unique_ptr<icu::Calendar> zonedCalendar(const TimeZone& zone, Date at) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(icuZone(zone).release(), status);
    if (U_FAILURE(status)) return nullptr;
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal->setTime(toUDate(at), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

}  // namespace

ZonedCalendar::ZonedCalendar(TimeZone timeZone) : timeZone_(std::move(timeZone)) {}

YearMonthDay ZonedCalendar::components(Date date) const {
    const auto cal = zonedCalendar(timeZone_, date);
    return cal ? dayOf(*cal) : YearMonthDay{};
}

Date ZonedCalendar::startOfDay(Date date) const {
    auto cal = zonedCalendar(timeZone_, date);
    if (!cal) return date;
    // Clearing the time fields with the skipped-time option set gives the
    // day's first moment also where midnight was skipped.
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    cal->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal->getTime(status);
    return U_SUCCESS(status) ? fromUDate(ms) : date;
}

std::optional<Date> ZonedCalendar::settingHour(int hour, Date date) const {
    if (hour < 0 || hour > 23) return std::nullopt;
    auto cal = zonedCalendar(timeZone_, date);
    if (!cal) return std::nullopt;
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    cal->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms);
}

std::optional<Date> ZonedCalendar::addingDays(int days, Date date) const {
    auto cal = zonedCalendar(timeZone_, date);
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->add(UCAL_DATE, days, status);
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms) + (date.time_since_epoch() - std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()));
}

std::optional<int> ZonedCalendar::daysBetween(Date from, Date to) const {
    return daysApart(components(from), components(to));
}

// ---------------------------------------------------------------------------
// Formatter

namespace {

// Whether an ICU pattern has a field that names a zone or an offset (outside
// quoted literal text): a text with one says its own instant.
bool hasZoneField(std::string_view pattern) {
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && std::string_view("zZOvVxX").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct DateFormatter::Impl {
    // Parsing moves the formatter's own calendar: one call at a time.
    std::mutex mutex;
    std::unique_ptr<icu::SimpleDateFormat> format;
    // The same pattern read strictly in UTC, where every wall time exists:
    // it tells a wall time that the zone skipped from a text that is no
    // date. Made at its first use, for a pattern without a zone field.
    std::unique_ptr<icu::SimpleDateFormat> utcWall;

    std::optional<Date> skippedWallTime(const icu::UnicodeString& input, const DateFormatter& owner);
};

// A text the zone's strict reading refused: when it is a well-formed wall time
// that a clock change skipped in the zone, that wall time moved forward by
// the gap (ICU's lenient reading, as calendar::date does for a skipped
// midnight), so an event that starts in the skipped hour keeps its time.
// Anything else stays refused.
std::optional<Date> DateFormatter::Impl::skippedWallTime(const icu::UnicodeString& input, const DateFormatter& owner) {
    if (hasZoneField(owner.pattern())) return std::nullopt;
    if (!utcWall) {
        utcWall.reset(format->clone());
        utcWall->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    }
    icu::ParsePosition pos(0);
    const UDate asUTC = utcWall->parse(input, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    icu::UnicodeString again;
    utcWall->format(asUTC, again);
    if (again != input) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar fields(icu::TimeZone::getGMT()->clone(), status);
    fields.setTime(asUTC, status);
    icu::GregorianCalendar local(icuZone(owner.timeZone()).release(), status);
    if (U_FAILURE(status)) return std::nullopt;
    local.clear();
    for (const UCalendarDateFields field :
         {UCAL_EXTENDED_YEAR, UCAL_MONTH, UCAL_DATE, UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) {
        local.set(field, fields.get(field, status));
    }
    if (U_FAILURE(status)) return std::nullopt;
    // A wall time the zone has was refused for another reason.
    local.setLenient(false);
    UErrorCode strict = U_ZERO_ERROR;
    (void)local.getTime(strict);
    if (U_SUCCESS(strict)) return std::nullopt;
    local.setLenient(true);
    const UDate ms = local.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(ms);
}

DateFormatter::DateFormatter(std::string pattern, TimeZone timeZone)
    : pattern_(std::move(pattern)), timeZone_(std::move(timeZone)), impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern_),
                                                            icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        impl_->format.reset();
        return;
    }
    impl_->format->adoptTimeZone(icuZone(timeZone_).release());
    impl_->format->setLenient(false);
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

std::string DateFormatter::string(Date date) const {
    if (!impl_ || !impl_->format) return {};
    std::lock_guard lock(impl_->mutex);
    icu::UnicodeString out;
    impl_->format->format(toUDate(date), out);
    return toUTF8(out);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    if (!impl_ || !impl_->format || text.empty()) return std::nullopt;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::lock_guard lock(impl_->mutex);
    icu::ParsePosition pos(0);
    const UDate ms = impl_->format->parse(input, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return impl_->skippedWallTime(input, *this);
    // ICU still takes "2024-1-5" for yyyy-MM-dd; a strict formatter answers
    // only for the text it would itself write.
    icu::UnicodeString again;
    impl_->format->format(ms, again);
    if (again != input) return impl_->skippedWallTime(input, *this);
    // Nor for a moment no date holds, which it could never have written.
    if (!fitsDate(ms)) return std::nullopt;
    return fromUDate(ms);
}

}  // namespace quor::platform::foundation
