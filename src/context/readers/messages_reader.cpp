#include "context/readers/messages_reader.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/ax_search.hpp"
#include "context/readers/reader_text.hpp"
#include "context/readers/thread_reader.hpp"
#include "platform/foundation/text.hpp"

#include <deque>

namespace quor::context::readers {

namespace text = platform::foundation::text;

namespace {

// A balloon's text shorter than this (a lone emoji or letter) is not a message.
constexpr std::size_t kMinimumMessageLength = 2;
// How a sent balloon's description begins ("Your iMessage", "Your message").
constexpr std::string_view kOwnHeadPrefix = "your ";

}  // namespace

const AXNode* findTranscriptNode(const AXNode& root) {
    std::deque<const AXNode*> queue{&root};
    while (!queue.empty()) {
        const AXNode* node = queue.front();
        queue.pop_front();
        if (node->identifier == kTranscriptIdentifier) return node;
        for (const AXNode& child : node->children) queue.push_back(&child);
    }
    return nullptr;
}

void collectIMessageBalloons(const AXNode& node, const std::string& handedDown, std::vector<std::string>& sent,
                             std::vector<std::string>& inbound, std::vector<std::string>& trace) {
    const std::string& context = node.desc.find(',') != std::string::npos ? node.desc : handedDown;
    if (node.identifier == kBalloonIdentifier) {
        const std::string message = collapseWhitespace(node.value);
        const std::size_t length = text::characterCount(message);
        if (length >= kMinimumMessageLength) {
            const std::size_t comma = context.find(',');
            const std::string head =
                comma == std::string::npos ? "" : collapseWhitespace(std::string_view(context).substr(0, comma));
            const bool own = text::hasPrefix(text::lowercased(head), kOwnHeadPrefix);
            (own ? sent : inbound).push_back(message);
            std::optional<std::string_view> described;
            if (!context.empty()) described = context;
            trace.push_back(nodeTraceLine(own ? TraceTag::sent : TraceTag::recv, node, described, length));
        }
    }
    for (const AXNode& child : node.children) collectIMessageBalloons(child, context, sent, inbound, trace);
}

std::optional<HarvestedThread> parseIMessageThread(const AXNode& snapshot, std::string_view conversationTitle) {
    HarvestedThread thread;
    thread.recipient = collapseWhitespace(conversationTitle);
    if (thread.recipient.empty()) return std::nullopt;
    const AXNode* transcript = findTranscriptNode(snapshot);
    collectIMessageBalloons(transcript ? *transcript : snapshot, "", thread.sent, thread.inbound, thread.trace);
    return thread;
}

std::optional<HarvestedThread> readIMessageThread(const UIElement& application) {
    const auto window = focusedOrMainWindow(application);
    if (!window) return std::nullopt;
    std::string title;
    if (auto named = iMessageConversationTitle(*window)) {
        title = *named;
    } else if (auto windowTitle = accessibility::axStringAttribute(*window, "AXTitle")) {
        title = *windowTitle;
    }
    const auto transcript = findElementWithIdentifier(*window, kTranscriptIdentifier);
    if (!transcript) return std::nullopt;
    return parseIMessageThread(snapshotAXTree(*transcript), title);
}

}  // namespace quor::context::readers
