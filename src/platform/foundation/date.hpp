#pragma once
// The one date kit of the program: a point in time (`Date`, on the program's
// wall clock), the process time zone (set for the C library and ICU alike),
// the user's calendar (start of a day, whole days between two days, first of
// a month, adding a month) and a fixed-pattern date formatter that parses
// strictly. Every piece of the program that turns a date into text or back
// goes through here.
//
// Time-zone rules come from one source only: the system's tzdata files
// (/usr/share/zoneinfo, the freshest rules on the machine and the ones the C
// library reads), turned into ICU zones by system_time_zone.hpp for every
// calendar and formatter here; ICU's own built-in data (older: 2022e in this
// system's ICU) serves only a zone the system has no usable file for, and the
// program's log says so once per zone. The local days of stored rows come
// from the same calendar (local_date in SQL, sqlite_local_date.hpp), never
// from SQLite's 'localtime', so a row's day and "today" agree even where the
// two data sets would not.

#include "platform/foundation/clock.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::foundation {

// A point in time, in nanoseconds since 1970-01-01 00:00:00 UTC.
using Date = std::chrono::time_point<std::chrono::system_clock, Duration>;

// The wall clock's now.
inline Date now() { return Date(clock().wallTime()); }
// The reference date 1970-01-01 00:00:00 UTC.
inline constexpr Date kReferenceDate1970{};
inline Date dateFromSeconds(double secondsSince1970) { return Date(seconds(secondsSince1970)); }
inline double secondsSince1970(Date date) { return toSeconds(date.time_since_epoch()); }

// ---------------------------------------------------------------------------
// Time zone of the process

// The identifier of the process time zone ("Europe/Berlin", "UTC", ...).
std::string processTimeZoneName();
// Sets the process time zone for the C library (TZ and tzset, which SQLite's
// 'localtime' reads) and for ICU together. Unknown names fall back to UTC, as
// both libraries do. Not for the program itself: tests and tools only.
void setProcessTimeZone(const std::string& identifier);

// Which time zone a formatter or a zoned calendar works in. Said by the
// factory's name, never by an empty identifier.
class TimeZone {
public:
    // The process time zone as it is when the value is made.
    static TimeZone process();
    // The zone with this identifier. An identifier no zone has (a Windows
    // zone name, a typo, the empty text) is UTC.
    static TimeZone named(std::string_view identifier);
    static TimeZone utc();

    // The zone's identifier ("Europe/Berlin", "UTC", ...), never empty.
    const std::string& identifier() const { return identifier_; }
    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

// Sets a time zone for its lifetime and puts the previous one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& identifier);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previousTZ_;
    std::string previousICU_;
};

// ---------------------------------------------------------------------------
// The user's current calendar (Gregorian, in the process time zone, as it is
// when the call is made).

struct YearMonthDay {
    int year = 0;
    int month = 0;  // 1...12
    int day = 0;    // 1...31
    friend bool operator==(const YearMonthDay&, const YearMonthDay&) = default;
};

// Day number of a proleptic Gregorian date (days since 1970-01-01), so two
// dates differ by whole days whatever daylight saving did in between.
std::int64_t daysSince1970(std::int64_t year, unsigned month, unsigned day);
bool isLeapYear(std::int64_t year);

// A day as text, "yyyy-MM-dd" (what SQLite's date() writes).
std::string dayText(const YearMonthDay& day);
// The day such a text names: four-digit year, two-digit month and day, a day
// the Gregorian calendar has; none for any other text. A calendar day, not a
// moment: calendar::date turns it into the day's first moment.
std::optional<YearMonthDay> dayFromText(std::string_view text);

namespace calendar {

// Midnight at the start of the local day that holds the date (on a day
// without a midnight, its first moment).
Date startOfDay(Date date);
// Whole local calendar days from `from` to `to` (negative when `to` is
// earlier), counted between their days, whatever the hour; none when the
// calendar cannot compute it.
std::optional<int> daysBetween(Date from, Date to);
// The local year, month and day of the date.
YearMonthDay components(Date date);
// The local wall time on year-month-day (midnight by default); none when
// invalid. A wall time that a clock change skipped moves forward by the gap.
std::optional<Date> date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// The first moment of the local month that holds the date; none on failure.
std::optional<Date> startOfMonth(Date date);
// The date one calendar month later, clamped to the month's last day rather
// than wrapping into the next (31 January + 1 month is the end of February);
// none on failure.
std::optional<Date> addingMonth(Date date);

// The local days of many moments read one after another, in the process
// time zone as it was when the reader was made: one calendar serves them
// all, for a caller that needs a day for each of many rows. Not to be
// shared between threads.
class LocalDayReader {
public:
    LocalDayReader();
    ~LocalDayReader();
    LocalDayReader(const LocalDayReader&) = delete;
    LocalDayReader& operator=(const LocalDayReader&) = delete;

    // The same as components(date); all zero when the calendar fails.
    YearMonthDay day(Date date);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace calendar

// ---------------------------------------------------------------------------
// A Gregorian calendar in a named time zone, for code that must compute in a
// zone the caller chooses rather than the process one. Each call builds its
// own ICU calendar, so one value may be shared between threads.

class ZonedCalendar {
public:
    explicit ZonedCalendar(TimeZone timeZone);

    const TimeZone& timeZone() const { return timeZone_; }

    // The first moment of the local day that holds the date.
    Date startOfDay(Date date) const;
    // The day of `date` at hour:00:00 local time; none for an hour outside
    // 0...23. A wall time skipped by a clock change moves forward to the next
    // valid time; a repeated one takes its first occurrence.
    std::optional<Date> settingHour(int hour, Date date) const;
    // The same wall time `days` calendar days later; none on failure.
    std::optional<Date> addingDays(int days, Date date) const;
    // Whole local calendar days from the day of `from` to the day of `to`.
    std::optional<int> daysBetween(Date from, Date to) const;
    // The local year, month and day of the date.
    YearMonthDay components(Date date) const;

private:
    TimeZone timeZone_;
};

// ---------------------------------------------------------------------------
// Fixed-pattern formatting (DateFormatter with the en_US_POSIX locale).

// A date pattern in ICU syntax ("yyyy-MM-dd", "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'")
// in a fixed time zone. Parsing is strict: the whole text must match the
// pattern, field by field, or there is no date; a well-formed wall time that a
// clock change skipped in the zone moves forward by the gap, as
// calendar::date does. Safe to share between threads.
class DateFormatter {
public:
    DateFormatter(std::string pattern, TimeZone timeZone);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    std::string string(Date date) const;
    std::optional<Date> date(std::string_view text) const;

    const std::string& pattern() const { return pattern_; }
    const TimeZone& timeZone() const { return timeZone_; }

    struct Impl;

private:
    std::string pattern_;
    TimeZone timeZone_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quor::platform::foundation
