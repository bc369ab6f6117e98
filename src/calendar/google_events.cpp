/*
 * Builds the events-list request URL for a time window and turns the service's JSON answer into
 * busy intervals. The answer is decoded in two passes. The first reads every item's start, end,
 * status and transparency; any field of the wrong type throws BadFieldType, which is caught and
 * turned into a decoding error for the whole body. The second pass filters the collected strings
 * and parses them, dropping single events instead of failing. Instants are parsed by hand so that
 * both Z and numeric offsets are honoured.
 */
#include "calendar/google_events.hpp"

#include "calendar/event_fields.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/url_query.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quor::calendar::GoogleCalendarOAuth {

using platform::foundation::Date;
using platform::foundation::DateFormatter;
using platform::foundation::parseOutsideJson;
using platform::foundation::TimeZone;
using Json = nlohmann::json;

namespace {

// Google returns at most this many events per page; only one page is read.
constexpr const char* kMaxResults = "250";

// The request's window ends, in UTC without fractional seconds.
std::string requestTime(Date date) {
    // Formats in UTC with a literal Z, so the window's ends are absolute instants whatever the
    // machine's time zone.
    return DateFormatter("yyyy-MM-dd'T'HH:mm:ss'Z'", TimeZone::utc()).string(date);
}

// An RFC 3339 instant: date, "T", time, optional fractional seconds, then
// "Z" or a +hh:mm / -hh:mm offset, which decides the instant.
std::optional<Date> parseInstant(const std::string& text) {
    // The first 19 characters are read as wall time in UTC, and the offset and any fraction are
    // applied afterwards. So "2025-03-04T09:00:00+01:00" gives 08:00 UTC, and
    // "2025-03-04T09:00:00.5Z" gives 09:00:00.5 UTC.
    static const DateFormatter wall("yyyy-MM-dd'T'HH:mm:ss", TimeZone::utc());
    constexpr std::size_t kWallLength = 19;  // 2025-03-04T09:00:00
    // At least one character must follow the wall time, so rest is never empty when its last
    // character is read.
    if (text.size() < kWallLength + 1) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(kWallLength);
    std::chrono::minutes offset{0};
    if (rest.back() == 'Z' || rest.back() == 'z') {
        rest.remove_suffix(1);
    } else {
        if (rest.size() < 6) return std::nullopt;
        const std::string_view zone = rest.substr(rest.size() - 6);
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if ((zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !digit(zone[1]) || !digit(zone[2]) ||
            !digit(zone[4]) || !digit(zone[5])) {
            return std::nullopt;
        }
        // The offset's hours and minutes in minutes: "+05:30" gives 330 and "-05:30" gives -330.
        const int minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
        offset = std::chrono::minutes(zone[0] == '-' ? -minutes : minutes);
        rest.remove_suffix(6);
    }
    platform::foundation::Duration fraction{0};
    if (!rest.empty()) {
        if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
        // Each further digit is worth a tenth of the one before. After nine digits the scale
        // reaches zero, so finer digits are still checked but add nothing.
        std::int64_t scale = 100'000'000;  // nanoseconds of the first digit
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            fraction += std::chrono::nanoseconds((c - '0') * scale);
            scale /= 10;
        }
    }
    const auto local = wall.date(std::string_view(text).substr(0, kWallLength));
    if (!local) return std::nullopt;
    // Subtracting the offset turns wall time into UTC: a wall clock one hour ahead of UTC reads
    // one hour later than the instant.
    return *local - offset + fraction;
}

const Json* optionalObject(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // A start or end that is present, not null and not an object throws, which fails the whole
    // body; an absent or null one only means there is no time point.
    if (!it->is_object()) throw BadFieldType{key};
    return &*it;
}

// The time point's dateTime; its date (all-day events) is checked but unused.
std::optional<std::string> timedPoint(const Json* point) {
    if (!point) return std::nullopt;
    (void)optionalStringField(*point, "date");
    return optionalStringField(*point, "dateTime");
}

}  // namespace

std::string eventsURL(Date from, Date to) {
    return std::string(eventsEndpoint) + "?" +
           platform::foundation::encodedQuery({{"timeMin", requestTime(from)},
                                               {"timeMax", requestTime(to)},
                                               {"singleEvents", "true"},
                                               {"orderBy", "startTime"},
                                               {"maxResults", kMaxResults},
                                               {"fields", "items(start,end,status,transparency)"}});
}

std::variant<std::vector<BusyInterval>, DecodingError> busyIntervals(std::string_view body) {
    const Json root = parseOutsideJson(body, false);
    // A body that fails to parse comes back discarded instead of throwing.
    if (root.is_discarded()) return DecodingError{"not JSON"};
    if (!root.is_object()) return DecodingError{"not an object"};
    try {
        std::vector<BusyInterval> busy;
        const auto items = root.find("items");
        // A missing or null items field gives an empty list, not an error.
        if (items == root.end() || items->is_null()) return busy;
        if (!items->is_array()) throw BadFieldType{"items"};
        // Decode every event before converting any, so a bad field anywhere
        // fails the whole response.
        struct Event {
            std::optional<std::string> start, end, status, transparency;
        };
        std::vector<Event> events;
        for (const Json& item : *items) {
            if (!item.is_object()) throw BadFieldType{"items"};
            events.push_back({timedPoint(optionalObject(item, "start")), timedPoint(optionalObject(item, "end")),
                              optionalStringField(item, "status"), optionalStringField(item, "transparency")});
        }
        for (const Event& event : events) {
            // A missing status or transparency compares unequal to the literal, so such an event
            // still counts.
            if (event.status == "cancelled" || event.transparency == "transparent") continue;
            if (!event.start || !event.end) continue;
            const auto start = parseInstant(*event.start);
            const auto end = parseInstant(*event.end);
            // Unparseable instants and events whose end is not after their start are skipped
            // without an error; only wrong field types fail the body.
            if (start && end && *end > *start) busy.push_back({*start, *end});
        }
        return busy;
    } catch (const BadFieldType& bad) {
        return DecodingError{"wrong type for " + bad.field};
    }
}

}  // namespace quor::calendar::GoogleCalendarOAuth
