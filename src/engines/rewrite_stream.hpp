#pragma once
// The values in which rewrites travel between the engines and the surfaces
// that show them: the tone of a rewrite, the part of the field it covers, the
// events of a rewrite stream, the remote worker client's error, and the two
// small records of the worker protocol. Plain values, no shared state.

#include "platform/foundation/http_client.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quor::engines {

using platform::foundation::URLError;

// ---------------------------------------------------------------------------
// Tone of a rewrite. Hashable as any enumeration is (std::hash).

enum class ToneChoice { light, professional, friendly };

// "light", "professional", "friendly": the worker protocol's words and what
// the event log stores.
const char* toneString(ToneChoice tone);
// The exact, case-sensitive string form; anything else, or none, gives none.
std::optional<ToneChoice> toneFromString(std::optional<std::string_view> text);

// ---------------------------------------------------------------------------
// What part of the field text a rewrite covers.

class RewriteScope {
public:
    enum class Kind { full, clause };

    // The whole text.
    static RewriteScope full(std::string text) { return RewriteScope(Kind::full, {}, std::move(text)); }
    // Only the active clause; the prefix is the text before it, as context.
    static RewriteScope clause(std::string prefix, std::string active) {
        return RewriteScope(Kind::clause, std::move(prefix), std::move(active));
    }

    Kind kind() const { return kind_; }
    // The text of full ("" for clause).
    const std::string& text() const { return kind_ == Kind::full ? text_ : empty(); }
    // The prefix and active clause of clause ("" for full).
    const std::string& prefix() const { return prefix_; }
    const std::string& active() const { return kind_ == Kind::clause ? text_ : empty(); }
    // "full" or "clause".
    const char* logWord() const { return kind_ == Kind::full ? "full" : "clause"; }

    friend bool operator==(const RewriteScope&, const RewriteScope&) = default;

private:
    RewriteScope(Kind kind, std::string prefix, std::string text)
        : kind_(kind), prefix_(std::move(prefix)), text_(std::move(text)) {}
    static const std::string& empty() {
        static const std::string none;
        return none;
    }
    Kind kind_;
    std::string prefix_;
    std::string text_;
};

// ---------------------------------------------------------------------------
// The remote rewrite worker client's nested types. The client class derives
// from this, so that they read RewriteClient::StreamEvent and so on.

struct RewriteClientTypes {
    // Side information about the input.
    class Metadata {
    public:
        enum class Kind { register_ };
        // The register (tone of voice) the worker detected, as it sent it.
        static Metadata registerValue(std::string value) { return Metadata(std::move(value)); }
        Kind kind() const { return Kind::register_; }
        const std::string& value() const { return value_; }
        friend bool operator==(const Metadata&, const Metadata&) = default;

    private:
        explicit Metadata(std::string value) : value_(std::move(value)) {}
        std::string value_;
    };

    // One element of a rewrite stream.
    class StreamEvent {
    public:
        enum class Kind { token, replace, toneDone, error, metadata, allDone };

        // The next piece of a tone's text (an empty piece is valid).
        static StreamEvent token(ToneChoice tone, std::string text) {
            return StreamEvent(Kind::token, tone, std::move(text));
        }
        // The complete text of a tone, taking the place of what was streamed.
        static StreamEvent replace(ToneChoice tone, std::string text) {
            return StreamEvent(Kind::replace, tone, std::move(text));
        }
        static StreamEvent toneDone(ToneChoice tone) { return StreamEvent(Kind::toneDone, tone, {}); }
        // A failure of one tone, or of the whole stream when tone is none.
        static StreamEvent error(std::optional<ToneChoice> tone, std::string message) {
            return StreamEvent(Kind::error, tone, std::move(message));
        }
        static StreamEvent metadata(Metadata value) {
            StreamEvent event(Kind::metadata, std::nullopt, {});
            event.metadata_ = std::move(value);
            return event;
        }
        static StreamEvent allDone() { return StreamEvent(Kind::allDone, std::nullopt, {}); }

        Kind kind() const { return kind_; }
        // The tone of token, replace, toneDone and (optionally) error.
        std::optional<ToneChoice> tone() const { return tone_; }
        // The text of token and replace.
        const std::string& text() const { return text_; }
        // The message of error.
        const std::string& message() const { return text_; }
        // The payload of metadata.
        const std::optional<Metadata>& metadata() const { return metadata_; }

        friend bool operator==(const StreamEvent&, const StreamEvent&) = default;

    private:
        StreamEvent(Kind kind, std::optional<ToneChoice> tone, std::string text)
            : kind_(kind), tone_(tone), text_(std::move(text)) {}
        Kind kind_;
        std::optional<ToneChoice> tone_;
        std::string text_;
        std::optional<Metadata> metadata_;
    };

    // The worker client's error, with a user text for each case.
    class RewriteError : public std::exception {
    public:
        enum class Kind { network, http, missingConfiguration, timedOut, decoding, cancelled };

        static RewriteError network(URLError error);
        // 0 stands for a response that is not an HTTP response.
        static RewriteError http(int statusCode);
        static RewriteError missingConfiguration() { return RewriteError(Kind::missingConfiguration); }
        static RewriteError timedOut() { return RewriteError(Kind::timedOut); }
        static RewriteError decoding() { return RewriteError(Kind::decoding); }
        static RewriteError cancelled() { return RewriteError(Kind::cancelled); }

        Kind kind() const { return kind_; }
        // The payload of network.
        const std::optional<URLError>& urlError() const { return urlError_; }
        // The payload of http (0 otherwise).
        int statusCode() const { return statusCode_; }

        // The user text ("HTTP 503", "Request timed out", ...).
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const RewriteError& a, const RewriteError& b) {
            return a.kind_ == b.kind_ && a.statusCode_ == b.statusCode_ && a.description_ == b.description_ &&
                   a.urlError_.has_value() == b.urlError_.has_value() &&
                   (!a.urlError_ || a.urlError_->code() == b.urlError_->code());
        }

    private:
        explicit RewriteError(Kind kind);
        Kind kind_;
        std::optional<URLError> urlError_;
        int statusCode_ = 0;
        std::string description_;
    };
};

// ---------------------------------------------------------------------------
// Records of the worker protocol; only ever encoded.

// An example of the user's own voice: a text before a rewrite and as the user
// wants it.
struct VoiceExample {
    std::string input;
    std::string output;

    // {"input": ..., "output": ...}, both keys always.
    nlohmann::json toJSON() const;
    friend bool operator==(const VoiceExample&, const VoiceExample&) = default;
};

// One message of a thread handed to the reply-draft feature.
struct ReplyThreadMessage {
    std::string direction;  // who sent it, relative to the user
    std::string text;

    // {"direction": ..., "text": ...}, both keys always.
    nlohmann::json toJSON() const;
    friend bool operator==(const ReplyThreadMessage&, const ReplyThreadMessage&) = default;
};

inline void to_json(nlohmann::json& json, const VoiceExample& value) { json = value.toJSON(); }
inline void to_json(nlohmann::json& json, const ReplyThreadMessage& value) { json = value.toJSON(); }

}  // namespace quor::engines
