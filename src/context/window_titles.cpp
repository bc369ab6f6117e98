/*
 * Both functions split the title on " - " and trim white space and line breaks from each piece;
 * the label looks at the first piece only, while the address scan walks the pieces in order and
 * stops at the first match.
 */
#include "context/window_titles.hpp"

#include "platform/foundation/text.hpp"

namespace quor::context {
namespace text = platform::foundation::text;

namespace {
constexpr std::string_view kTitleSeparator = " - ";
constexpr std::string_view kGmailFallbackLabel = "Gmail thread";
}  // namespace

std::string gmailThreadLabel(std::string_view title) {
    const auto pieces = text::components(title, kTitleSeparator);
    const std::string first =
        pieces.empty() ? "" : text::trimming(pieces.front(), text::CharacterSet::whitespacesAndNewlines());
    // "Gmail - Inbox" splits to a first piece of "Gmail", so the fallback label is returned.
    if (first.empty() || text::equalsIgnoringCase(first, "Gmail")) return std::string(kGmailFallbackLabel);
    return first;
}

std::optional<std::string> emailFromWindowTitle(std::string_view title) {
    for (const auto& piece : text::components(title, kTitleSeparator)) {
        const auto trimmed = text::trimming(piece, text::CharacterSet::whitespacesAndNewlines());
        // A piece with a space, such as a name written before an address, is skipped even when it
        // holds "@".
        if (trimmed.find('@') != std::string::npos && trimmed.find(' ') == std::string::npos) return trimmed;
    }
    return std::nullopt;
}

}  // namespace quor::context
