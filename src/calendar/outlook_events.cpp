/*
 * Builds the Graph calendar-view request for a time window and turns its JSON answer into busy
 * intervals. busyIntervals decodes each item of "value" into an Event using the optional-field
 * helpers, which throw BadFieldType on a wrong type. It then keeps only the events that
 * busyInterval accepts. A type error anywhere returns one decoding error instead of a partial
 * list. Event times go through parseGraphDateTime, which reads the wall-clock text in the event's
 * own zone.
 */
#include "calendar/outlook_events.hpp"

#include "calendar/event_fields.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/url_query.hpp"

#include <nlohmann/json.hpp>

namespace quor::calendar {

using platform::foundation::Date;
using platform::foundation::DateFormatter;
using platform::foundation::parseOutsideJson;
using platform::foundation::TimeZone;
using Json = nlohmann::json;

namespace {

// Graph returns at most this many events per page; only one page is read.
constexpr const char* kTop = "250";
// yyyy-MM-ddTHH:mm:ss: Graph's seven fractional digits after it are dropped.
constexpr std::size_t kGraphWallLength = 19;
// Request times are always written in UTC with a trailing Z, whatever zone the caller thinks in.
std::string requestTime(Date date) {
    return DateFormatter("yyyy-MM-dd'T'HH:mm:ss'Z'", TimeZone::utc()).string(date);
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key and a JSON null both read as absent; only a value that is present and not a
    // boolean is an error.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw BadFieldType{key};
    return it->get<bool>();
}

std::optional<OutlookCalendarOAuth::GraphTime> optionalTime(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) throw BadFieldType{key};
    // An object with neither field still gives a GraphTime; instant then treats it as having no
    // time.
    return OutlookCalendarOAuth::GraphTime{optionalStringField(*it, "dateTime"), optionalStringField(*it, "timeZone")};
}

std::optional<Date> instant(const std::optional<OutlookCalendarOAuth::GraphTime>& time) {
    if (!time || !time->dateTime) return std::nullopt;
    // An event time that carries no zone name is read as UTC.
    return CalendarOAuthConstants::parseGraphDateTime(*time->dateTime, time->timeZone.value_or("UTC"));
}

}  // namespace

std::optional<Date> CalendarOAuthConstants::parseGraphDateTime(std::string_view dateTime, const std::string& zone) {
    // A name no zone has, the empty one included, reads as UTC.
    const DateFormatter wall("yyyy-MM-dd'T'HH:mm:ss", TimeZone::named(zone));
    // A value shaped yyyy-MM-ddTHH:mm:ss.fffffff is cut to its first 19 characters. A shorter
    // string is passed whole, and if it does not parse the result is none.
    return wall.date(dateTime.substr(0, kGraphWallLength));
}

namespace OutlookCalendarOAuth {

std::string calendarViewURL(Date from, Date to) {
    return std::string(calendarViewEndpoint) + "?" +
           platform::foundation::encodedQuery({{"startDateTime", requestTime(from)},
                                               {"endDateTime", requestTime(to)},
                                               {"$select", "start,end,showAs,isCancelled"},
                                               {"$top", kTop}});
}

std::optional<BusyInterval> busyInterval(const Event& event) {
    // isCancelled drops the event only when it is explicitly true. Any showAs other than exactly
    // "free", including an absent one, keeps the event.
    if (event.isCancelled == true || event.showAs == "free") return std::nullopt;
    const auto start = instant(event.start);
    const auto end = instant(event.end);
    // Zero-length and reversed events are dropped, so an event whose start and end are the same
    // instant gives nothing.
    if (!start || !end || !(*end > *start)) return std::nullopt;
    return BusyInterval{*start, *end};
}

std::variant<std::vector<BusyInterval>, EventsDecodingError> busyIntervals(std::string_view body) {
    const Json root = parseOutsideJson(body, false);
    // The JSON is parsed without exceptions; a discarded value marks text that is not JSON.
    if (root.is_discarded()) return EventsDecodingError{"not JSON"};
    if (!root.is_object()) return EventsDecodingError{"not an object"};
    try {
        std::vector<Event> events;
        const auto value = root.find("value");
        // An absent or null "value" means no events, which gives an empty list rather than an
        // error.
        if (value != root.end() && !value->is_null()) {
            if (!value->is_array()) throw BadFieldType{"value"};
            for (const Json& item : *value) {
                // An item that is not an object is reported under the field name "value".
                if (!item.is_object()) throw BadFieldType{"value"};
                events.push_back({optionalTime(item, "start"), optionalTime(item, "end"),
                                  optionalStringField(item, "showAs"), optionalBool(item, "isCancelled")});
            }
        }
        std::vector<BusyInterval> busy;
        for (const Event& event : events) {
            if (auto interval = busyInterval(event)) busy.push_back(*interval);
        }
        return busy;
    } catch (const BadFieldType& bad) {
        // The field named is the one whose type was wrong: an event field such as "showAs", or
        // "value" for the array and its items.
        return EventsDecodingError{"wrong type for " + bad.field};
    }
}

}  // namespace OutlookCalendarOAuth

}  // namespace quor::calendar
