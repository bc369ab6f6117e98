/*
 * Loads a named zone from a compiled tzdata (TZif) file under $TZDIR or /usr/share/zoneinfo and
 * turns it into an ICU time zone. A request passes through an identifier check, a size-limited
 * read and a parse of the file's 64-bit section. The file's transitions are then extended with its
 * POSIX footer rule up to 2200 and grouped by standard offset, saving and abbreviation into ICU
 * time-array rules, and the completed zone is wrapped in SharedRulesZone. Zones that load are kept
 * in a mutex-guarded, process-wide map keyed by folder and identifier, and each caller gets a
 * clone sharing the kept rules. Each failing step yields a ZoneRefusal that refusalReason puts
 * into words.
 */
#include "platform/foundation/system_time_zone.hpp"

#include "platform/foundation/date.hpp"

#include <unicode/rbtz.h>
#include <unicode/tzrule.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quor::platform::foundation {

namespace {

// Where tzdata keeps its compiled files unless $TZDIR says otherwise.
constexpr const char* kZoneFolder = "/usr/share/zoneinfo";
// Transitions earlier than this (about the year 1700) only mark the
// beginning of time in some files; they are left out.
constexpr std::int64_t kEarliestTransition = -8'520'000'000;
// The recurring rule at the end of a file is written out as transitions up
// to this year.
constexpr int kLastExpandedYear = 2200;
constexpr std::int64_t kSecondsPerDay = 86'400;
// POSIX rules switch at 02:00 local time unless they say otherwise.
constexpr std::int32_t kDefaultRuleTime = 7200;
// Summer time is one hour ahead unless the rule says otherwise.
constexpr std::int32_t kDefaultSaving = 3600;

// A zone identifier is a relative path of letters, digits and "_-+"
// components ("America/Argentina/Buenos_Aires"): anything else, above all
// ".." or an absolute path, never reaches the file system.
bool isZoneIdentifier(std::string_view id) {
    // The whole identifier is limited to 255 characters.
    if (id.empty() || id.size() > 255) return false;
    std::size_t start = 0;
    // The "<=" makes a trailing slash produce an empty last part, which is refused. Example: "a/b"
    // checks "a", then "b", and stops with start at 4; "a/" checks "a" and then an empty part.
    while (start <= id.size()) {
        const std::size_t end = std::min(id.find('/', start), id.size());
        const std::string_view part = id.substr(start, end - start);
        // Empty parts also refuse a leading slash (an absolute path) and a doubled slash.
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '-' || c == '+';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}


// 31,556,952 seconds is the mean Gregorian year (365.2425 days), so the result can be off near New
// Year.
std::int64_t yearOf(std::int64_t secondsSince1970) {
    // Good to a day, which is all the expansion needs.
    return 1970 + static_cast<std::int64_t>(std::floor(static_cast<double>(secondsSince1970) / 31'556'952.0));
}

// ---------------------------------------------------------------------------
// TZif (RFC 8536), version 2 or later

struct LocalTimeType {
    // Seconds east of UTC, so UTC+1 is 3600.
    std::int32_t utoff = 0;
    bool isdst = false;
    std::string abbreviation;
};

struct Transition {
    std::int64_t at = 0;  // seconds since 1970 UTC
    // An index into ZoneFile::types, checked against the type count when parsed.
    std::size_t type = 0;
};

struct ZoneFile {
    std::vector<LocalTimeType> types;
    std::vector<Transition> transitions;
    // The footer text between its two newlines; it may be empty.
    std::string footer;
};

// Every read checks the remaining length first, so pos_ never passes the end and bytes_.size() -
// pos_ cannot wrap.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    bool skip(std::size_t n) {
        if (n > bytes_.size() - pos_) return false;
        pos_ += n;
        return true;
    }
    std::optional<std::int64_t> bigEndian(int width) {
        if (static_cast<std::size_t>(width) > bytes_.size() - pos_) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[pos_++]);
        // Sign-extends reads narrower than 8 bytes. Example: 4 bytes FF FF FF FE give -2, and 1
        // byte 0x80 gives -128; this is why one-byte fields are masked with 0xff before use.
        if (width < 8 && (value >> (width * 8 - 1)) != 0) value |= ~std::uint64_t{0} << (width * 8);
        return static_cast<std::int64_t>(value);
    }
    std::optional<std::string_view> take(std::size_t n) {
        if (n > bytes_.size() - pos_) return std::nullopt;
        const std::string_view out = bytes_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    // Whatever follows the last read, which holds the footer once the data blocks are consumed.
    std::string_view rest() const { return bytes_.substr(pos_); }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

struct Counts {
    // Fields in the order the header stores them; each is a count of entries in the data block
    // that follows.
    std::int64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// Reads the 4-byte magic, the version byte, 15 reserved bytes and six 4-byte counts. A negative
// count refuses the file.
std::optional<Counts> header(ByteReader& in, char* version) {
    const auto magic = in.take(4);
    const auto ver = in.take(1);
    if (!magic || *magic != "TZif" || !ver || !in.skip(15)) return std::nullopt;
    *version = (*ver)[0];
    Counts c;
    for (std::int64_t* field : {&c.isut, &c.isstd, &c.leap, &c.time, &c.type, &c.chars}) {
        const auto v = in.bigEndian(4);
        if (!v || *v < 0) return std::nullopt;
        *field = *v;
    }
    return c;
}

std::optional<ZoneFile> parseZoneFile(std::string_view bytes) {
    ByteReader in(bytes);
    char version = 0;
    const auto v1 = header(in, &version);
    // Version 1 files have neither 64-bit times nor the recurring rule.
    if (!v1 || version < '2') return std::nullopt;
    // Skips the 32-bit block. Each transition takes a 4-byte time plus a 1-byte index (5), each
    // type 6, each leap record 8, and each indicator 1.
    if (!in.skip(static_cast<std::size_t>(v1->time * 5 + v1->type * 6 + v1->chars + v1->leap * 8 + v1->isstd +
                                          v1->isut))) {
        return std::nullopt;
    }
    // The second header describes the 64-bit block that the rest of the parse reads.
    const auto c = header(in, &version);
    // Files with leap seconds count another kind of second.
    if (!c || c->leap != 0 || c->type < 1) return std::nullopt;
    ZoneFile zone;
    std::vector<std::int64_t> times;
    for (std::int64_t i = 0; i < c->time; ++i) {
        const auto t = in.bigEndian(8);
        if (!t) return std::nullopt;
        times.push_back(*t);
    }
    for (std::int64_t i = 0; i < c->time; ++i) {
        const auto index = in.bigEndian(1);
        // An index outside the type count refuses the file.
        if (!index || *index < 0 || *index >= c->type) return std::nullopt;
        zone.transitions.push_back({times[static_cast<std::size_t>(i)], static_cast<std::size_t>(*index & 0xff)});
    }
    // Designations are held as indices until the abbreviation characters, which come after the
    // types, have been read.
    std::vector<std::int64_t> designations;
    for (std::int64_t i = 0; i < c->type; ++i) {
        const auto utoff = in.bigEndian(4);
        const auto isdst = in.bigEndian(1);
        const auto desig = in.bigEndian(1);
        if (!utoff || !isdst || !desig) return std::nullopt;
        zone.types.push_back({static_cast<std::int32_t>(*utoff), (*isdst & 0xff) != 0, {}});
        designations.push_back(*desig & 0xff);
    }
    const auto chars = in.take(static_cast<std::size_t>(c->chars));
    // The standard/wall and UT/local indicators are skipped unused.
    if (!chars || !in.skip(static_cast<std::size_t>(c->isstd + c->isut))) return std::nullopt;
    for (std::size_t i = 0; i < zone.types.size(); ++i) {
        const auto at = static_cast<std::size_t>(designations[i]);
        if (at >= chars->size()) return std::nullopt;
        const std::string_view rest = chars->substr(at);
        // The abbreviation runs to the first NUL, or to the end of the characters if there is
        // none.
        zone.types[i].abbreviation = std::string(rest.substr(0, rest.find('\0')));
    }
    const std::string_view tail = in.rest();
    // The footer has to sit between two newlines. Example: "\nCET-1CEST,M3.5.0,M10.5.0/3\n" gives
    // the footer "CET-1CEST,M3.5.0,M10.5.0/3".
    if (tail.size() < 2 || tail.front() != '\n') return std::nullopt;
    const std::size_t end = tail.find('\n', 1);
    if (end == std::string_view::npos) return std::nullopt;
    zone.footer = std::string(tail.substr(1, end - 1));
    return zone;
}

// ---------------------------------------------------------------------------
// The recurring rule at the end of the file (a POSIX TZ string with the
// RFC 8536 extensions: hours from -167 to 167 in the switch times)

struct PosixDate {
    // "Jn" counts 1 to 365 and never counts 29 February; "n" counts 0 to 365 and does count it;
    // "Mm.w.d" is the weekday d of week w in month m.
    enum class Kind { julianNoLeap, dayOfYear, monthWeekDay } kind = Kind::monthWeekDay;
    int month = 0, week = 0, weekday = 0, day = 0;
    std::int32_t time = kDefaultRuleTime;  // local wall time of the switch, seconds
};

struct PosixZone {
    LocalTimeType standard;
    // Absent when the footer names a fixed offset only.
    std::optional<LocalTimeType> summer;
    PosixDate summerStarts, summerEnds;
};

class PosixParser {
public:
    explicit PosixParser(std::string_view text) : text_(text) {}

    std::optional<PosixZone> zone() {
        PosixZone z;
        const auto stdName = name();
        const auto stdOffset = offset();
        if (!stdName || !stdOffset) return std::nullopt;
        // POSIX offsets are positive west of Greenwich, so the sign is flipped: "CET-1" gives a
        // utoff of 3600.
        z.standard = {-*stdOffset, false, *stdName};
        if (atEnd()) return z;
        const auto dstName = name();
        if (!dstName) return std::nullopt;
        // With no explicit offset, summer is one hour ahead of standard; "CET-1CEST" gives 7200.
        std::int32_t dstOffset = z.standard.utoff + kDefaultSaving;
        if (!atEnd() && peek() != ',') {
            const auto o = offset();
            if (!o) return std::nullopt;
            dstOffset = -*o;
        }
        z.summer = LocalTimeType{dstOffset, true, *dstName};
        // A rule-less summer zone would mean rules of some other place.
        if (!eat(',')) return std::nullopt;
        const auto starts = date();
        if (!starts || !eat(',')) return std::nullopt;
        const auto ends = date();
        // Anything after the end date refuses the whole footer.
        if (!ends || !atEnd()) return std::nullopt;
        z.summerStarts = *starts;
        z.summerEnds = *ends;
        return z;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    std::optional<int> number() {
        int value = 0;
        std::size_t digits = 0;
        // At most four digits are taken, so the value stays within 9999; any further digits are
        // left for the caller to reject.
        while (!atEnd() && peek() >= '0' && peek() <= '9' && digits < 4) {
            value = value * 10 + (text_[pos_++] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
    std::optional<std::string> name() {
        const std::size_t start = pos_;
        // The angle-bracket form allows characters such as digits and signs, as in "<+0330>"; the
        // brackets are not part of the name.
        if (eat('<')) {
            const std::size_t close = text_.find('>', pos_);
            if (close == std::string_view::npos) return std::nullopt;
            pos_ = close + 1;
            return std::string(text_.substr(start + 1, close - start - 1));
        }
        while (!atEnd() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos_;
        // An unquoted name needs at least three letters.
        if (pos_ - start < 3) return std::nullopt;
        return std::string(text_.substr(start, pos_ - start));
    }
    // [+-]hh[:mm[:ss]] in seconds.
    std::optional<std::int32_t> hours() {
        // A '-' gives -1; otherwise an optional '+' is consumed and the sign is 1.
        const int sign = eat('-') ? -1 : (eat('+'), 1);
        const auto h = number();
        if (!h || *h > 167) return std::nullopt;
        int m = 0, s = 0;
        if (eat(':')) {
            const auto mm = number();
            if (!mm || *mm > 59) return std::nullopt;
            m = *mm;
            if (eat(':')) {
                const auto ss = number();
                if (!ss || *ss > 59) return std::nullopt;
                s = *ss;
            }
        }
        // Example: "-3:30" gives -(3*3600 + 30*60) = -12600.
        return sign * (*h * 3600 + m * 60 + s);
    }
    std::optional<std::int32_t> offset() { return hours(); }
    std::optional<PosixDate> date() {
        PosixDate d;
        if (eat('M')) {
            d.kind = PosixDate::Kind::monthWeekDay;
            const auto m = number();
            if (!m || !eat('.')) return std::nullopt;
            const auto w = number();
            if (!w || !eat('.')) return std::nullopt;
            const auto wd = number();
            // Weekday 0 is Sunday; number() cannot be negative, so only the upper bounds need
            // checking.
            if (!wd || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *wd > 6) return std::nullopt;
            d.month = *m;
            d.week = *w;
            d.weekday = *wd;
        } else if (eat('J')) {
            d.kind = PosixDate::Kind::julianNoLeap;
            const auto n = number();
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            d.day = *n;
        } else {
            d.kind = PosixDate::Kind::dayOfYear;
            const auto n = number();
            if (!n || *n > 365) return std::nullopt;
            d.day = *n;
        }
        // A switch time is optional, and through hours() it may be negative or past 24 hours.
        if (eat('/')) {
            const auto t = hours();
            if (!t) return std::nullopt;
            d.time = *t;
        }
        return d;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The moment (seconds since 1970 UTC) of the switch in `year`, reading its
// wall time in the offset in force before it.
std::int64_t switchMoment(const PosixDate& d, std::int64_t year, std::int32_t offsetBefore) {
    // Example: M3.5.0 (at 02:00) in 2024 with offsetBefore 3600. The first of March 2024 is
    // weekday 5 (Friday), so the first Sunday is the 3rd; adding four weeks gives the 31st, which
    // is still in March. The moment is then 31 March at 02:00 - 1h, which is 01:00 UTC.
    std::int64_t day = 0;
    switch (d.kind) {
        case PosixDate::Kind::julianNoLeap:
            // "Jn" is n-1 days after 1 January. In leap years one day is added from J60 on, so J60
            // is always 1 March.
            day = daysSince1970(year, 1, 1) + d.day - 1 + (isLeapYear(year) && d.day >= 60 ? 1 : 0);
            break;
        case PosixDate::Kind::dayOfYear:
            // "n" counts from zero, so 0 is 1 January.
            day = daysSince1970(year, 1, 1) + d.day;
            break;
        case PosixDate::Kind::monthWeekDay: {
            const std::int64_t first = daysSince1970(year, static_cast<unsigned>(d.month), 1);
            // Weekday 0 is Sunday; the second modulo keeps days before 1970 non-negative.
            const std::int64_t weekdayOfFirst = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
            day = first + (d.weekday - weekdayOfFirst + 7) % 7 + 7 * (d.week - 1);
            const std::int64_t nextMonth = d.month == 12 ? daysSince1970(year + 1, 1, 1)
                                                         : daysSince1970(year, static_cast<unsigned>(d.month + 1), 1);
            while (day >= nextMonth) day -= 7;  // week 5: the last one
            break;
        }
    }
    return day * kSecondsPerDay + d.time - offsetBefore;
}

// The file's transitions, followed by the recurring rule's up to
// kLastExpandedYear.
std::optional<ZoneFile> withRecurringRule(ZoneFile zone) {
    // Without a footer, the file's transitions stand alone.
    if (zone.footer.empty()) return zone;
    const auto posix = PosixParser(zone.footer).zone();
    if (!posix) return std::nullopt;
    // A fixed-offset footer adds nothing: the type of the file's last transition stays in force.
    if (!posix->summer) return zone;
    // The footer's two types are appended, so standard sits at this index and summer at the next
    // one.
    const std::size_t standard = zone.types.size();
    zone.types.push_back(posix->standard);
    zone.types.push_back(*posix->summer);
    const std::int64_t last = zone.transitions.empty() ? kEarliestTransition : zone.transitions.back().at;
    std::vector<Transition> added;
    for (std::int64_t year = std::max<std::int64_t>(yearOf(last), 1900); year <= kLastExpandedYear; ++year) {
        added.push_back({switchMoment(posix->summerStarts, year, posix->standard.utoff), standard + 1});
        added.push_back({switchMoment(posix->summerEnds, year, posix->summer->utoff), standard});
    }
    // Sorting is needed because in the southern hemisphere summer ends earlier in the year than it
    // starts.
    std::sort(added.begin(), added.end(), [](const Transition& a, const Transition& b) { return a.at < b.at; });
    for (const Transition& t : added) {
        // Only switches strictly after the file's last transition are kept, so the rule never
        // overrides or repeats the file's own transitions.
        if (t.at > last) zone.transitions.push_back(t);
    }
    return zone;
}

// ---------------------------------------------------------------------------
// The ICU zone

struct Offsets {
    std::int32_t raw = 0;
    std::int32_t saving = 0;
    std::string name;
    friend bool operator==(const Offsets&, const Offsets&) = default;
    auto key() const { return std::tie(raw, saving, name); }
};

std::unique_ptr<icu::RuleBasedTimeZone> buildZone(std::string_view identifier, const ZoneFile& zone) {
    // ICU wants the standard offset and the saving apart; a file gives their
    // sum and a summer flag, so the saving is measured from the last
    // standard offset (a negative or zero "saving" counts as standard time).
    std::int32_t lastStandard = zone.types.front().utoff;
    const auto offsetsOf = [&](const LocalTimeType& t) {
        if (!t.isdst) {
            lastStandard = t.utoff;
            return Offsets{t.utoff, 0, t.abbreviation};
        }
        const std::int32_t saving = t.utoff - lastStandard;
        return saving > 0 ? Offsets{lastStandard, saving, t.abbreviation} : Offsets{t.utoff, 0, t.abbreviation};
    };
    // Type 0 is the one in force before the first transition.
    const Offsets initial = offsetsOf(zone.types.front());
    Offsets current = initial;
    std::map<std::tuple<std::int32_t, std::int32_t, std::string>, std::vector<UDate>> starts;
    for (const Transition& t : zone.transitions) {
        // Transitions before kEarliestTransition are skipped.
        if (t.at < kEarliestTransition) continue;
        const Offsets next = offsetsOf(zone.types[t.type]);
        // A transition that leaves the derived offsets and name unchanged adds nothing, so ICU
        // sees only real changes.
        if (next == current) continue;
        // All start times of one (raw, saving, name) combination go into a single rule, converted
        // to milliseconds.
        starts[next.key()].push_back(static_cast<UDate>(t.at) * 1000.0);
        current = next;
    }
    const icu::UnicodeString id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
    // The zone takes ownership of the initial rule, just as it does of each rule passed to
    // addTransitionRule.
    auto rbtz = std::make_unique<icu::RuleBasedTimeZone>(
        id, new icu::InitialTimeZoneRule(icu::UnicodeString::fromUTF8(initial.name), initial.raw * 1000,
                                         initial.saving * 1000));
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& [key, times] : starts) {
        const auto& [raw, saving, name] = key;
        rbtz->addTransitionRule(new icu::TimeArrayTimeZoneRule(icu::UnicodeString::fromUTF8(name), raw * 1000,
                                                               saving * 1000, times.data(),
                                                               static_cast<int32_t>(times.size()),
                                                               icu::DateTimeRule::UTC_TIME),
                                status);
        // Any failure returns null, and the unique_ptr frees what was built so far.
        if (U_FAILURE(status)) return nullptr;
    }
    // complete computes the transition tables; the zone must not be queried before it succeeds.
    rbtz->complete(status);
    if (U_FAILURE(status)) return nullptr;
    return rbtz;
}

// A zone that shares one completed set of rules with all its copies: a
// rule-based zone recomputes every transition when copied, and every
// calendar and formatter takes a copy of its zone. A RuleBasedTimeZone
// itself, so ICU's calendars use its local-time lookup, with every question
// passed on to the shared rules (which only answer const questions, so
// sharing them between threads is safe).
class SharedRulesZone final : public icu::RuleBasedTimeZone {
public:
    // The base is given a trivial initial rule with zero offsets so that its own completion is
    // cheap; every query below goes to rules_ instead of the base.
    explicit SharedRulesZone(std::shared_ptr<const icu::RuleBasedTimeZone> rules)
        : icu::RuleBasedTimeZone(idOf(*rules), new icu::InitialTimeZoneRule(icu::UnicodeString(), 0, 0)),
          rules_(std::move(rules)) {
        UErrorCode status = U_ZERO_ERROR;
        complete(status);
    }

    // The copy holds the same rules_, so no transitions are recomputed when a calendar clones it.
    SharedRulesZone* clone() const override { return new SharedRulesZone(rules_); }
    // Equality is whatever the shared rules report against that.
    bool operator==(const icu::TimeZone& that) const override { return *rules_ == that; }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      UErrorCode& status) const override {
        return rules_->getOffset(era, year, month, day, dayOfWeek, millis, status);
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                      int32_t monthLength, UErrorCode& status) const override {
        return rules_->getOffset(era, year, month, day, dayOfWeek, millis, monthLength, status);
    }
    void getOffset(UDate date, UBool local, int32_t& rawOffset, int32_t& dstOffset, UErrorCode& ec) const override {
        rules_->getOffset(date, local, rawOffset, dstOffset, ec);
    }
    // The rules are fixed: nothing sets an offset on them.
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override { return rules_->getRawOffset(); }
    UBool useDaylightTime() const override { return rules_->useDaylightTime(); }
    UBool inDaylightTime(UDate date, UErrorCode& status) const override {
        return rules_->inDaylightTime(date, status);
    }
    UBool hasSameRules(const icu::TimeZone& other) const override { return rules_->hasSameRules(other); }
    UBool getNextTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
        return rules_->getNextTransition(base, inclusive, result);
    }
    UBool getPreviousTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
        return rules_->getPreviousTransition(base, inclusive, result);
    }
    int32_t countTransitionRules(UErrorCode& status) const override { return rules_->countTransitionRules(status); }
    void getTimeZoneRules(const icu::InitialTimeZoneRule*& initial, const icu::TimeZoneRule* trsrules[],
                          int32_t& trscount, UErrorCode& status) const override {
        rules_->getTimeZoneRules(initial, trsrules, trscount, status);
    }
    void getOffsetFromLocal(UDate date, UTimeZoneLocalOption nonExistingTimeOpt,
                            UTimeZoneLocalOption duplicatedTimeOpt, int32_t& rawOffset, int32_t& dstOffset,
                            UErrorCode& status) const override {
        rules_->getOffsetFromLocal(date, nonExistingTimeOpt, duplicatedTimeOpt, rawOffset, dstOffset, status);
    }

private:
    // Copies the ID of the shared rules so the wrapper reports the same identifier.
    static icu::UnicodeString idOf(const icu::TimeZone& zone) {
        icu::UnicodeString id;
        zone.getID(id);
        return id;
    }
    std::shared_ptr<const icu::RuleBasedTimeZone> rules_;
};

// Builds a result with no zone and the given reason.
SystemZone refused(ZoneRefusal why) { return {nullptr, why}; }

// Each step maps a failure to its own ZoneRefusal, in read, parse, footer and ICU order.
SystemZone loadZone(std::string_view identifier, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return refused(ZoneRefusal::noFile);
    // One byte past the limit tells an oversized file without reading the rest.
    std::string bytes(kMaxZoneFileBytes + 1, '\0');
    // Asks for one byte more than the limit, and gcount gives how many bytes came back. Example: a
    // file of exactly kMaxZoneFileBytes bytes is read whole and accepted, while a larger one
    // yields kMaxZoneFileBytes + 1 bytes and is refused.
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxZoneFileBytes) return refused(ZoneRefusal::fileTooLarge);
    auto parsed = parseZoneFile(bytes);
    if (!parsed) return refused(ZoneRefusal::notAZoneFile);
    auto complete = withRecurringRule(std::move(*parsed));
    if (!complete) return refused(ZoneRefusal::unreadableRule);
    std::shared_ptr<const icu::RuleBasedTimeZone> rules = buildZone(identifier, *complete);
    if (!rules) return refused(ZoneRefusal::rulesRefused);
    // The wrapper owns the only reference to the built rules until it is cloned.
    return {std::make_unique<SharedRulesZone>(std::move(rules))};
}

// The zones that loaded, by folder and identifier, so that a zone folder set
// later ($TZDIR) is read rather than answered from another. Refusals are not
// kept: identifiers come from calendar answers, and keeping each made-up name
// would grow the process without bound; what is kept is bounded by the files
// on disk.
struct KeptZones {
    std::mutex mutex;
    // Keyed by (folder, identifier); the value is a SharedRulesZone that each caller gets a clone
    // of.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::TimeZone>> zones;
};

// A function-local static is constructed on first use, and that construction is thread-safe.
KeptZones& keptZones() {
    static KeptZones kept;
    return kept;
}

}  // namespace

// Each refusal gets its own sentence; a value outside the enumeration gives an empty string.
std::string refusalReason(ZoneRefusal refusal) {
    switch (refusal) {
        case ZoneRefusal::notAnIdentifier:
            return "its name is not a path in the zone folder";
        case ZoneRefusal::noFile:
            return "the zone folder has no readable file of that name";
        case ZoneRefusal::fileTooLarge:
            return "its file is larger than " + std::to_string(kMaxZoneFileBytes) + " bytes, more than any real zone's";
        case ZoneRefusal::notAZoneFile:
            return "its file is not a TZif file of version 2 or later without leap seconds";
        case ZoneRefusal::unreadableRule:
            return "the recurring rule at the end of its file cannot be read";
        case ZoneRefusal::rulesRefused:
            return "ICU refused the rules built from its file";
    }
    return {};
}

// $TZDIR is read on every call, and an unset or empty value falls back to kZoneFolder.
SystemZone systemTimeZone(std::string_view identifier) {
    if (!isZoneIdentifier(identifier)) return refused(ZoneRefusal::notAnIdentifier);
    const char* dir = std::getenv("TZDIR");
    std::pair<std::string, std::string> key(dir && *dir ? dir : kZoneFolder, identifier);
    KeptZones& kept = keptZones();
    // The lock is held across the load, so two threads asking for the same new zone read its file
    // only once; loads of different zones wait on each other too.
    std::lock_guard lock(kept.mutex);
    auto it = kept.zones.find(key);
    if (it == kept.zones.end()) {
        SystemZone loaded = loadZone(identifier, key.first + "/" + key.second);
        // A refusal is returned without being kept, so a later call reads the file again.
        if (!loaded.zone) return loaded;
        it = kept.zones.emplace(std::move(key), std::move(loaded.zone)).first;
    }
    // Each caller gets its own clone, which shares the kept rules.
    return {std::unique_ptr<icu::TimeZone>(it->second->clone())};
}

// Reports how many zones have been kept, read under the same lock.
std::size_t keptSystemZoneCountForTesting() {
    KeptZones& kept = keptZones();
    std::lock_guard lock(kept.mutex);
    return kept.zones.size();
}

}  // namespace quor::platform::foundation
