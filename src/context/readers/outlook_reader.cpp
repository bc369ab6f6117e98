#include "context/readers/outlook_reader.hpp"

#include "context/ax_search.hpp"
#include "context/readers/reader_text.hpp"
#include "context/readers/sender_tally.hpp"
#include "context/readers/thread_reader.hpp"
#include "platform/foundation/text.hpp"

#include <deque>

namespace quor::context::readers {

namespace text = platform::foundation::text;
using platform::foundation::Rect;

namespace {

std::string trimmedWhole(std::string_view value) { return text::trimming(value, text::CharacterSet::whitespacesAndNewlines()); }

// The display name of a sender field: the part before "<" of
// "Name <address>", else the whole field.
std::string senderDisplayName(const std::string& from) {
    const auto bracket = from.find('<');
    if (bracket != std::string::npos) {
        std::string name = trimmedWhole(std::string_view(from).substr(0, bracket));
        if (!name.empty()) return name;
    }
    return trimmedWhole(from);
}

}  // namespace

const AXNode* findReadingPaneNode(const AXNode& root) {
    std::deque<const AXNode*> queue{&root};
    while (!queue.empty()) {
        const AXNode* node = queue.front();
        queue.pop_front();
        if (node->role == "AXWebArea" && node->desc == "Reading Pane") return node;
        for (const auto& child : node->children) queue.push_back(&child);
    }
    return nullptr;
}

void collectOutlookLeaves(const AXNode& node, int depth, std::vector<ThreadParser::Leaf>& leaves) {
    if (node.role == "AXStaticText" || node.role == "AXHeading") {
        const std::string& value = !node.value.empty() ? node.value : !node.title.empty() ? node.title : node.desc;
        if (!value.empty()) {
            const Rect frame = node.frame ? Rect(node.frame->x, node.frame->y, node.frame->width, node.frame->height)
                                          : Rect();
            leaves.push_back({value, node.role, depth, frame});
        }
    }
    const bool isTable = node.role == "AXTable";
    for (const auto& child : node.children) {
        if (isTable && child.role == "AXColumn") continue;
        collectOutlookLeaves(child, depth + 1, leaves);
    }
}

HarvestedThread classifyOutlookMessages(const std::vector<Message>& messages, std::string_view ownName) {
    HarvestedThread result;
    SenderTally counts;

    for (const auto& message : messages) {
        std::string body = trimmedWhole(message.bodyText);
        if (body.empty()) continue;
        const std::string order = std::to_string(message.order);
        const std::string length = std::to_string(text::characterCount(body));
        if (message.from.empty()) {
            result.trace.push_back("[skip] order=" + order + " from=empty len=" + length);
            continue;
        }
        if (!namesOverlap(message.from, ownName)) {
            const std::string name = senderDisplayName(message.from);
            if (!name.empty()) counts.count(name);
            result.trace.push_back("[recv] order=" + order + " from='" + text::prefix(name, kOutlookTraceNameLimit) +
                                   "' len=" + length);
            result.inbound.push_back(std::move(body));
        } else {
            result.trace.push_back("[sent] order=" + order + " len=" + length);
            result.sent.push_back(std::move(body));
        }
    }

    const auto counterpart = counts.leader();
    if (!counterpart) return HarvestedThread{"", {}, {}, std::move(result.trace)};
    result.recipient = *counterpart;
    return result;
}

std::optional<HarvestedThread> parseOutlookThread(const AXNode& snapshot, std::string_view ownName) {
    const AXNode* pane = findReadingPaneNode(snapshot);
    std::vector<ThreadParser::Leaf> leaves;
    collectOutlookLeaves(pane ? *pane : snapshot, 0, leaves);
    const auto messages = ThreadParser::buildMessages(leaves, ThreadParser::findHeaderBlocks(leaves));
    if (messages.empty()) return std::nullopt;
    return classifyOutlookMessages(messages, ownName);
}

std::optional<HarvestedThread> readOutlookThread(const UIElement& application) {
    const auto window = focusedOrMainWindow(application);
    if (!window) return std::nullopt;
    const auto pane = findOutlookReadingPane(*window);
    if (!pane) return std::nullopt;
    auto thread = parseOutlookThread(snapshotAXTree(*pane), readerOwnName());
    // A thread in which nobody else wrote names no recipient to store under.
    if (!thread || thread->recipient.empty()) return std::nullopt;
    return thread;
}

}  // namespace quor::context::readers
