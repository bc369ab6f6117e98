/*
 * Builds the engine's value types out of line: the payload-carrying factories of
 * RewriteInstruction, its equality, the case names for logs, and LocalRewriteError's factories and
 * two renderings. Each factory builds through the private Kind constructor, which leaves the
 * payload as monostate, and then stores the matching struct. For instructions made by these
 * factories, the kind and the variant's alternative therefore agree. LocalRewriteError fixes its
 * user text once, in the constructor, while plainDescription is rebuilt from kind, detail and code
 * on every call.
 */
#include "engines/rewrite_types.hpp"

#include "platform/foundation/text.hpp"

namespace quor::engines {

namespace text = platform::foundation::text;

// Both strings take part in equality, so two translations with the same language name but
// different codes are unequal.
RewriteInstruction RewriteInstruction::translate(std::string language, std::string code) {
    RewriteInstruction instruction(Kind::translate);
    instruction.payload_ = Translate{std::move(language), std::move(code)};
    return instruction;
}

RewriteInstruction RewriteInstruction::askQuor(std::string instructionText) {
    RewriteInstruction instruction(Kind::askQuor);
    instruction.payload_ = AskQuor{std::move(instructionText)};
    return instruction;
}

RewriteInstruction RewriteInstruction::composeEmail(std::string instructionText, std::optional<std::string> recipient) {
    RewriteInstruction instruction(Kind::composeEmail);
    instruction.payload_ = ComposeEmail{std::move(instructionText), std::move(recipient)};
    return instruction;
}

// Kinds are compared first, and a payload is read only once they match. The as* pointers are then
// dereferenced directly, because each payload-carrying kind is built here together with its
// payload.
bool operator==(const RewriteInstruction& a, const RewriteInstruction& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case RewriteInstruction::Kind::translate: {
            const auto& x = *a.asTranslate();
            const auto& y = *b.asTranslate();
            return text::canonicallyEqual(x.language, y.language) && text::canonicallyEqual(x.code, y.code);
        }
        case RewriteInstruction::Kind::askQuor:
            return text::canonicallyEqual(a.asAskQuor()->instruction, b.asAskQuor()->instruction);
        case RewriteInstruction::Kind::composeEmail: {
            const auto& x = *a.asComposeEmail();
            const auto& y = *b.asComposeEmail();
            if (!text::canonicallyEqual(x.instruction, y.instruction)) return false;
            // Presence must match first. When both recipients are absent, the next line returns
            // true without dereferencing either one.
            if (x.recipient.has_value() != y.recipient.has_value()) return false;
            return !x.recipient || text::canonicallyEqual(*x.recipient, *y.recipient);
        }
        // The five payload-free kinds have nothing to compare, so matching kinds are enough:
        // fixGrammar() == fixGrammar() is true.
        default:
            return true;
    }
}

const char* caseName(RewriteInstruction::Kind kind) {
    switch (kind) {
        case RewriteInstruction::Kind::translate: return "translate";
        case RewriteInstruction::Kind::askQuor: return "askQuor";
        case RewriteInstruction::Kind::composeEmail: return "composeEmail";
        case RewriteInstruction::Kind::ambient: return "ambient";
        case RewriteInstruction::Kind::fixGrammar: return "fixGrammar";
        case RewriteInstruction::Kind::shorten: return "shorten";
        case RewriteInstruction::Kind::toneProfessional: return "toneProfessional";
        case RewriteInstruction::Kind::toneFriendly: return "toneFriendly";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. The
    // caller then gets an empty C string rather than a null pointer.
    return "";
}

LocalRewriteError LocalRewriteError::modelMissing(std::string searched) {
    return LocalRewriteError(Kind::modelMissing, std::move(searched));
}

LocalRewriteError LocalRewriteError::loadFailed(std::string step) {
    return LocalRewriteError(Kind::loadFailed, std::move(step));
}

// The detail stays empty and only the code is kept, so two decodeFailed errors are equal exactly
// when their codes are.
LocalRewriteError LocalRewriteError::decodeFailed(std::int32_t code) {
    return LocalRewriteError(Kind::decodeFailed, {}, code);
}

// The detail is inserted between quotes without escaping. For example, decodeFailed(-1) renders as
// decodeFailed(-1), and loadFailed("context") renders as loadFailed("context").
std::string LocalRewriteError::plainDescription() const {
    switch (kind_) {
        case Kind::modelMissing: return "modelMissing(\"" + detail_ + "\")";
        case Kind::loadFailed: return "loadFailed(\"" + detail_ + "\")";
        case Kind::decodeFailed: return "decodeFailed(" + std::to_string(code_) + ")";
        case Kind::modelNotReady: return "modelNotReady";
        case Kind::emptyOutput: return "emptyOutput";
        case Kind::languageMismatch: return "languageMismatch";
        case Kind::cancelled: return "cancelled";
    }
    return {};
}

// The user text is computed once here, so what() returns a pointer into a member that lives as
// long as the error. For example, loadFailed("context") gives "Local model load failed: context".
LocalRewriteError::LocalRewriteError(Kind kind, std::string detail, std::int32_t code)
    : kind_(kind), detail_(std::move(detail)), code_(code) {
    switch (kind_) {
        case Kind::modelMissing: description_ = "GGUF not found at " + detail_; break;
        case Kind::loadFailed: description_ = "Local model load failed: " + detail_; break;
        case Kind::decodeFailed: description_ = "llama_decode rc=" + std::to_string(code_); break;
        case Kind::modelNotReady: description_ = "Local model not loaded yet"; break;
        case Kind::emptyOutput: description_ = "Local model returned empty output"; break;
        case Kind::languageMismatch: description_ = "Reply draft language did not match the thread"; break;
        case Kind::cancelled: description_ = "Local rewrite cancelled (superseded)"; break;
    }
}

}  // namespace quor::engines
