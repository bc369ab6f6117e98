#pragma once
// The values through which the rest of the program talks to the on-device
// engine: what a rewrite asks for, how it is cancelled, how it fails (with the
// text the user sees), and the handle, backend and result of a streamed reply
// draft. They live at namespace level so that callers need not include the
// engine; the engine class re-exports them under its own name.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quor::engines {

// ---------------------------------------------------------------------------
// What the engine is asked to do with a text.

class RewriteInstruction {
public:
    enum class Kind { translate, askQuor, composeEmail, ambient, fixGrammar, shorten, toneProfessional, toneFriendly };

    struct Translate {
        std::string language;  // the language's name, as the prompt uses it
        std::string code;      // its code; carried, not used by the prompt
    };
    struct AskQuor {
        std::string instruction;
    };
    struct ComposeEmail {
        std::string instruction;
        std::optional<std::string> recipient;
    };

    static RewriteInstruction translate(std::string language, std::string code);
    static RewriteInstruction askQuor(std::string instruction);
    static RewriteInstruction composeEmail(std::string instruction, std::optional<std::string> recipient = std::nullopt);
    static RewriteInstruction ambient() { return RewriteInstruction(Kind::ambient); }
    static RewriteInstruction fixGrammar() { return RewriteInstruction(Kind::fixGrammar); }
    static RewriteInstruction shorten() { return RewriteInstruction(Kind::shorten); }
    static RewriteInstruction toneProfessional() { return RewriteInstruction(Kind::toneProfessional); }
    static RewriteInstruction toneFriendly() { return RewriteInstruction(Kind::toneFriendly); }

    Kind kind() const { return kind_; }
    // The payload of the case; nullptr for every other case.
    const Translate* asTranslate() const { return std::get_if<Translate>(&payload_); }
    const AskQuor* asAskQuor() const { return std::get_if<AskQuor>(&payload_); }
    const ComposeEmail* asComposeEmail() const { return std::get_if<ComposeEmail>(&payload_); }

    // Same case and equal payloads; texts compare by canonical equivalence,
    // an absent recipient equals only an absent one.
    friend bool operator==(const RewriteInstruction& a, const RewriteInstruction& b);

private:
    explicit RewriteInstruction(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::variant<std::monostate, Translate, AskQuor, ComposeEmail> payload_;
};

// The case name ("translate", "askQuor", ...), for logs and test names.
const char* caseName(RewriteInstruction::Kind kind);

// ---------------------------------------------------------------------------
// The engine's error, thrown by its entry points and carried by reply drafts.

class LocalRewriteError : public std::exception {
public:
    enum class Kind { modelMissing, loadFailed, decodeFailed, modelNotReady, emptyOutput, languageMismatch, cancelled };

    static LocalRewriteError modelMissing(std::string searched);
    static LocalRewriteError loadFailed(std::string step);
    // The llama_decode result, or -1 for a prompt that does not fit.
    static LocalRewriteError decodeFailed(std::int32_t code);
    static LocalRewriteError modelNotReady() { return LocalRewriteError(Kind::modelNotReady); }
    static LocalRewriteError emptyOutput() { return LocalRewriteError(Kind::emptyOutput); }
    static LocalRewriteError languageMismatch() { return LocalRewriteError(Kind::languageMismatch); }
    static LocalRewriteError cancelled() { return LocalRewriteError(Kind::cancelled); }

    Kind kind() const { return kind_; }
    // The text payload of modelMissing and loadFailed ("" otherwise).
    const std::string& detail() const { return detail_; }
    // The payload of decodeFailed (0 otherwise).
    std::int32_t code() const { return code_; }

    // The user text: "Local model not loaded yet", "llama_decode rc=-1", ...
    const std::string& errorDescription() const { return description_; }
    // The case with its payload, as log lines name the error:
    // "modelNotReady", "decodeFailed(-1)", "loadFailed(\"context\")".
    std::string plainDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const LocalRewriteError& a, const LocalRewriteError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.code_ == b.code_;
    }

private:
    explicit LocalRewriteError(Kind kind, std::string detail = {}, std::int32_t code = 0);
    Kind kind_;
    std::string detail_;
    std::int32_t code_ = 0;
    std::string description_;
};

// ---------------------------------------------------------------------------
// Lock-guarded flags shared between the main thread and the inference queue.

// A boolean behind a lock: every read and write is atomic with respect to the
// others, and nothing else can be done with it.
class LockedFlag {
public:
    bool get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(bool value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

private:
    mutable std::mutex mutex_;
    bool value_ = false;
};

// Shared between the caller that starts a rewrite and the engine. The caller
// sets `cancelled` when the request is superseded; the engine only reads it,
// between tokens. `genID` is the caller's number of the request, printed in
// the engine's cancel log line.
class RewriteCancellationToken final {
public:
    explicit RewriteCancellationToken(std::uint64_t genID = 0) : genID(genID) {}

    LockedFlag cancelled;
    const std::uint64_t genID;
};

// The cancel handle of a reply draft.
class ReplyDraftHandle {
public:
    virtual ~ReplyDraftHandle() = default;
    // Asks the draft to stop; harmless once the draft has ended.
    virtual void cancel() = 0;
};

// The handle the engine makes for each reply draft; the engine reads
// `cancelled` before every token.
class StreamingDraftHandle final : public ReplyDraftHandle {
public:
    void cancel() override { cancelled.set(true); }
    LockedFlag cancelled;
};

// The outcome of one reply draft; a draft's completion receives exactly one.
class ReplyDraftResult {
public:
    enum class Kind { completed, cancelled, failed };

    static ReplyDraftResult completed(std::string text) { return ReplyDraftResult(Kind::completed, std::move(text)); }
    // The draft as far as it got, trimmed.
    static ReplyDraftResult cancelled(std::string text) { return ReplyDraftResult(Kind::cancelled, std::move(text)); }
    static ReplyDraftResult failed(LocalRewriteError error) { return ReplyDraftResult(std::move(error)); }

    Kind kind() const { return kind_; }
    // The text of completed and cancelled ("" for failed).
    const std::string& text() const { return text_; }
    // The error of failed; none otherwise.
    const std::optional<LocalRewriteError>& error() const { return error_; }

private:
    ReplyDraftResult(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    explicit ReplyDraftResult(LocalRewriteError error) : kind_(Kind::failed), error_(std::move(error)) {}
    Kind kind_;
    std::string text_;
    std::optional<LocalRewriteError> error_;
};

// Whatever can draft a reply to a thread; the on-device engine is the one
// implementation. The piece handler and the completion are called on the
// main queue; the completion exactly once.
class ReplyDraftBackend {
public:
    virtual ~ReplyDraftBackend() = default;
    virtual std::shared_ptr<ReplyDraftHandle> startReplyDraft(
        std::string thread, std::optional<std::string> systemPrompt, std::string tier,
        std::optional<std::string> extraContext, std::function<void(const std::string&)> onPiece,
        std::function<void(ReplyDraftResult)> completion) = 0;
};

}  // namespace quor::engines
