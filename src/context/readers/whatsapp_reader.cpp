#include "context/readers/whatsapp_reader.hpp"

#include "context/readers/reader_text.hpp"
#include "context/readers/thread_reader.hpp"
#include "platform/foundation/text.hpp"

namespace quor::context::readers {

namespace text = platform::foundation::text;
using text::CharacterSet;

namespace {

// A bubble text shorter than this is not kept.
constexpr std::size_t kMinimumMessageLength = 2;
constexpr std::string_view kSentToMarker = "Sent to ";
constexpr std::string_view kTimeSeparator = ", ";

std::string trimmedFully(std::string_view value) {
    return text::trimming(value, CharacterSet::whitespacesAndNewlines());
}

}  // namespace

std::optional<std::string> whatsAppHeaderName(const std::vector<const AXNode*>& nodes) {
    for (const AXNode* node : nodes) {
        if (node->identifier != kWhatsAppHeaderIdentifier) continue;
        std::string name = trimmedFully(withoutDirectionMarks(collapseWhitespace(node->desc)));
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

std::optional<std::string> whatsAppSentToName(const std::vector<const AXNode*>& nodes) {
    std::optional<std::string> candidate;
    for (const AXNode* node : nodes) {
        const std::size_t at = node->desc.find(kSentToMarker);
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(node->desc).substr(at + kSentToMarker.size());
        rest = rest.substr(0, rest.find(','));
        const std::string name = text::trimming(rest, CharacterSet::whitespaces());
        if (!name.empty()) candidate = trimmedFully(withoutDirectionMarks(name));
    }
    return candidate;
}

std::optional<HarvestedThread> parseWhatsAppThread(const AXNode& snapshot) {
    const std::vector<const AXNode*> nodes = flattenNodes(snapshot);
    std::optional<std::string> counterpart = whatsAppHeaderName(nodes);
    if (!counterpart) counterpart = whatsAppSentToName(nodes);
    if (!counterpart) return std::nullopt;

    HarvestedThread thread;
    thread.recipient = *counterpart;
    for (const AXNode* node : nodes) {
        const std::string description = trimmedFully(withoutDirectionMarks(node->desc));
        for (const WhatsAppBubbleForm& form : kWhatsAppBubbleForms) {
            if (!description.starts_with(form.prefix)) continue;
            std::string_view rest = std::string_view(description).substr(form.prefix.size());
            const std::size_t marker = rest.rfind(form.marker);
            if (marker == std::string_view::npos) continue;
            std::string_view body = rest.substr(0, marker);
            if (const std::size_t cut = body.rfind(kTimeSeparator); cut != std::string_view::npos) {
                body = body.substr(0, cut);
            }
            const std::string message = collapseWhitespace(body);
            const std::size_t length = text::characterCount(message);
            if (length < kMinimumMessageLength) break;
            (form.sent ? thread.sent : thread.inbound).push_back(message);
            thread.trace.push_back(nodeTraceLine(form.sent ? TraceTag::sent : TraceTag::recv, *node,
                                                 std::string_view(description), length));
            break;
        }
    }
    return thread;
}

std::optional<HarvestedThread> readWhatsAppThread(const UIElement& application) {
    const auto window = focusedOrMainWindow(application);
    if (!window) return std::nullopt;
    return parseWhatsAppThread(snapshotAXTree(*window));
}

}  // namespace quor::context::readers
