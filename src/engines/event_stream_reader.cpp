/*
 * Parses a server-sent event body one line at a time. handleSSELine gathers the event name and the
 * data lines into the pending values the caller owns. At each blank line it hands them to
 * decodeSSEEvent, which maps them through eventFor to at most one stream event and passes that to
 * the sink. An unknown name, or data that does not decode the way the name requires, produces
 * nothing.
 */
#include "engines/event_stream_reader.hpp"

#include "platform/foundation/json_text.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/text.hpp"

#include <nlohmann/json.hpp>

namespace quor::engines {

namespace text = platform::foundation::text;
using platform::foundation::consoleLine;
using StreamEvent = RewriteClientTypes::StreamEvent;
using Metadata = RewriteClientTypes::Metadata;

namespace {

// The value of a field line after its name: the rest, less one leading blank.
std::string fieldValue(std::string_view line, std::size_t nameLength) {
    // nameLength includes the colon (6 for "event:", 5 for "data:"). So "data: hi" gives "hi", and
    // "data:  hi" gives " hi" with one blank kept.
    std::string rest = text::dropFirst(line, nameLength);
    if (text::hasPrefix(rest, " ")) rest = text::dropFirst(rest, 1);
    return rest;
}

std::optional<nlohmann::json> parseJSON(std::string_view data) {
    auto json = platform::foundation::parseOutsideJson(data, false);
    // When the JSON helper marks a parse as discarded, it comes back as no value, and both callers
    // treat that as undecodable data.
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The decoded payload object: every listed key optional, null counting as
// absent, any other non-string value making the whole payload undecodable.
struct Payload {
    // Each slot matches one key, in the order the keys are passed. There is room for two, so
    // callers pass at most two keys.
    std::optional<std::string> fields[2];
};

std::optional<Payload> decodePayload(std::string_view data, std::initializer_list<const char*> keys) {
    auto json = parseJSON(data);
    if (!json || !json->is_object()) return std::nullopt;
    Payload payload;
    std::size_t i = 0;
    for (const char* key : keys) {
        auto it = json->find(key);
        if (it != json->end() && !it->is_null()) {
            if (!it->is_string()) return std::nullopt;
            payload.fields[i] = it->get<std::string>();
        }
        ++i;
    }
    return payload;
}

struct ToneEventName {
    const char* name;
    ToneChoice tone;
};

constexpr ToneEventName kTokenEvents[] = {
    {"light_token", ToneChoice::light},
    {"professional_token", ToneChoice::professional},
    {"friendly_token", ToneChoice::friendly},
};
constexpr ToneEventName kDoneEvents[] = {
    {"light_done", ToneChoice::light},
    {"professional_done", ToneChoice::professional},
    {"friendly_done", ToneChoice::friendly},
};

std::optional<StreamEvent> eventFor(std::string_view event, std::string_view data) {
    for (const auto& entry : kTokenEvents) {
        if (event != entry.name) continue;
        auto json = parseJSON(data);
        // Token data must itself be a JSON string. Data "Hi" with its quotes yields the token Hi,
        // while a bare Hi or a number drops the event.
        if (!json || !json->is_string()) return std::nullopt;
        return StreamEvent::token(entry.tone, json->get<std::string>());
    }
    for (const auto& entry : kDoneEvents) {
        if (event == entry.name) return StreamEvent::toneDone(entry.tone);
    }
    if (event == "all_done") return StreamEvent::allDone();
    if (event == "error") {
        auto payload = decodePayload(data, {"tone", "message"});
        // An unreadable error payload still produces an error event, with no tone and the generic
        // message.
        if (!payload) return StreamEvent::error(std::nullopt, "Upstream error");
        const auto& tone = payload->fields[0];
        const auto& message = payload->fields[1];
        // A tone string goes through toneFromString. A missing tone becomes no tone, and a missing
        // message becomes the generic text.
        return StreamEvent::error(tone ? toneFromString(*tone) : std::nullopt,
                                  message ? *message : std::string("Upstream error"));
    }
    if (event == "detected_register_done") {
        auto payload = decodePayload(data, {"value"});
        // A missing, null or empty value yields no event at all rather than empty metadata.
        if (!payload || !payload->fields[0] || payload->fields[0]->empty()) return std::nullopt;
        return StreamEvent::metadata(Metadata::registerValue(*payload->fields[0]));
    }
    return std::nullopt;
}

}  // namespace

void handleSSELine(std::string_view line, std::optional<std::string>& pendingEvent, std::string& pendingData,
                   const StreamEventSink& sink) {
    consoleLine("[byte-line] " + std::string(line));
    if (line.empty()) {
        // Data gathered without any event line is discarded here without being decoded.
        if (pendingEvent) decodeSSEEvent(*pendingEvent, pendingData, sink);
        pendingEvent.reset();
        pendingData.clear();
        return;
    }
    if (text::hasPrefix(line, "event:")) {
        // A second event line before the blank line replaces the earlier name.
        pendingEvent = fieldValue(line, 6);
        return;
    }
    if (text::hasPrefix(line, "data:")) {
        std::string rest = fieldValue(line, 5);
        if (pendingData.empty()) {
            pendingData = std::move(rest);
        } else {
            // Several data lines are joined with line feeds, so "data: a" followed by "data: b"
            // gives "a\nb".
            pendingData += '\n';
            pendingData += rest;
        }
    }
    // Comments (":...") and other fields (id, retry) are ignored.
}

void decodeSSEEvent(std::string_view event, std::string_view data, const StreamEventSink& sink) {
    consoleLine("[sse-parse] type=" + std::string(event) + " data_len=" + std::to_string(text::characterCount(data)) +
                " data_preview=" + text::prefix(data, 60));
    auto result = eventFor(event, data);
    if (!result) return;
    if (result->kind() == StreamEvent::Kind::token) {
        consoleLine(std::string("[stream-emit] .token tone=") + toneString(*result->tone()) + " text=" + result->text());
    }
    // An empty sink function is skipped, so the event is decoded and logged but delivered nowhere.
    if (sink) sink(std::move(*result));
}

}  // namespace quor::engines
