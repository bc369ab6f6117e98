/*
 * Gives the tone names their wire strings and reads them back, and builds the worker client's
 * errors, each with its user text. network and http set their text in their factories, from their
 * payload; the other kinds get fixed text in the constructor.
 */
#include "engines/rewrite_stream.hpp"

namespace quor::engines {

const char* toneString(ToneChoice tone) {
    switch (tone) {
        case ToneChoice::light: return "light";
        case ToneChoice::professional: return "professional";
        case ToneChoice::friendly: return "friendly";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

std::optional<ToneChoice> toneFromString(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // Compares against toneString itself, so the parsing and writing forms cannot drift apart.
    for (ToneChoice tone : {ToneChoice::light, ToneChoice::professional, ToneChoice::friendly}) {
        if (*text == toneString(tone)) return tone;
    }
    return std::nullopt;
}

RewriteClientTypes::RewriteError RewriteClientTypes::RewriteError::network(URLError error) {
    RewriteError result(Kind::network);
    // The description is read before the error is moved into the result.
    result.description_ = "Network: " + error.localizedDescription();
    result.urlError_ = std::move(error);
    return result;
}

RewriteClientTypes::RewriteError RewriteClientTypes::RewriteError::http(int statusCode) {
    RewriteError result(Kind::http);
    result.statusCode_ = statusCode;
    result.description_ = "HTTP " + std::to_string(statusCode);
    return result;
}

RewriteClientTypes::RewriteError::RewriteError(Kind kind) : kind_(kind) {
    switch (kind_) {
        case Kind::missingConfiguration: description_ = "Worker URL or secret not set"; break;
        case Kind::timedOut: description_ = "Request timed out"; break;
        case Kind::decoding: description_ = "Could not decode response"; break;
        case Kind::cancelled: description_ = "Cancelled"; break;
        case Kind::network:
        // Left empty here; the factories fill the description once they have the payload.
        case Kind::http: break;  // set by their factories, which know the payload
    }
}

nlohmann::json VoiceExample::toJSON() const {
    // Both keys are always written, even when a string is empty.
    return nlohmann::json{{"input", input}, {"output", output}};
}

nlohmann::json ReplyThreadMessage::toJSON() const {
    return nlohmann::json{{"direction", direction}, {"text", text}};
}

}  // namespace quor::engines
