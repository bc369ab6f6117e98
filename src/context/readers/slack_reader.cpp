#include "context/readers/slack_reader.hpp"

#include "context/ax_search.hpp"
#include "context/readers/reader_text.hpp"
#include "context/readers/thread_reader.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <vector>

namespace quor::context::readers {

namespace text = platform::foundation::text;
using text::Regex;

namespace {

constexpr std::string_view kConversationPrefix = "Conversation with ";
// A label's sender is the part of a title before this.
constexpr std::string_view kSenderSeparator = ": ";
// A title part longer than this is prose, not a sender's name.
constexpr std::size_t kMaximumSenderLength = 60;
// Shorter texts are not messages.
constexpr std::size_t kMinimumMessageLength = 2;
// How much of a sender a trace line shows.
constexpr std::size_t kTraceSenderLimit = 24;
constexpr std::string_view kEditedMark = "(edited)";

const Regex& timestampLink() {
    static const Regex regex = *Regex::compile(R"( at \d{1,2}:\d{2})");
    return regex;
}
const Regex& bareTime() {
    static const Regex regex = *Regex::compile(R"(^\d{1,2}:\d{2}(:\d{2})?( ?[AP]M)?$)");
    return regex;
}
const Regex& replyCounter() {
    static const Regex regex = *Regex::compile(R"(^\d+ repl(y|ies)$)");
    return regex;
}

struct SlackWalk {
    std::string_view workspaceUser;
    std::string_view ownName;
    std::optional<std::string> titleSender;
    std::optional<std::string> pendingSender;
    bool pending = false;
    bool collecting = false;
    std::vector<std::string> pieces;
    HarvestedThread thread;

    void flush() {
        std::string joined;
        for (const std::string& piece : pieces) joined += (joined.empty() ? "" : " ") + piece;
        std::string message = collapseWhitespace(joined);
        if (message.ends_with(kEditedMark)) {
            message = collapseWhitespace(std::string_view(message).substr(0, message.size() - kEditedMark.size()));
        }
        const std::size_t length = text::characterCount(message);
        if (length < kMinimumMessageLength || isSlackNoise(message)) return;
        if (!pendingSender) {
            thread.trace.push_back("[skip] reason=no_sender len=" + std::to_string(length));
            return;
        }
        const bool own = isSlackSelf(*pendingSender, workspaceUser, ownName);
        (own ? thread.sent : thread.inbound).push_back(message);
        thread.trace.push_back(std::string(traceTagWord(own ? TraceTag::sent : TraceTag::recv)) + " sender='" +
                               text::prefix(*pendingSender, kTraceSenderLimit) + "' len=" + std::to_string(length));
    }
};

}  // namespace

std::optional<std::string> slackConversationName(const AXNode& snapshot) {
    for (const AXNode* node : flattenNodes(snapshot)) {
        if (!node->desc.starts_with(kConversationPrefix)) continue;
        std::string name = collapseWhitespace(std::string_view(node->desc).substr(kConversationPrefix.size()));
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

bool isSlackSelf(std::string_view sender, std::string_view workspaceUser, std::string_view ownName) {
    const std::string who = text::lowercased(collapseWhitespace(sender));
    if (who.empty()) return false;
    for (std::string_view name : {workspaceUser, ownName}) {
        if (name.empty()) continue;
        if (text::canonicallyEqual(who, text::lowercased(collapseWhitespace(name)))) return true;
    }
    return false;
}

bool isSlackNoise(std::string_view message) {
    return message == kEditedMark || replyCounter().containsMatch(message) ||
           message.ends_with(" joined the channel") || message.ends_with(" was added to the channel");
}

std::optional<HarvestedThread> parseSlackThread(const AXNode& snapshot, std::string_view workspaceUser,
                                                std::string_view ownName) {
    const std::optional<std::string> counterpart = slackConversationName(snapshot);
    if (!counterpart) return std::nullopt;
    SlackWalk walk;
    walk.workspaceUser = workspaceUser;
    walk.ownName = ownName;
    for (const AXNode* node : flattenNodes(snapshot)) {
        if (const std::size_t colon = node->title.find(kSenderSeparator); colon != std::string::npos) {
            std::string sender = collapseWhitespace(std::string_view(node->title).substr(0, colon));
            if (!sender.empty() && text::characterCount(sender) <= kMaximumSenderLength) {
                walk.titleSender = std::move(sender);
            }
        }
        if (node->role == "AXLink" && timestampLink().containsMatch(node->desc)) {
            if (walk.pending) walk.flush();
            walk.pieces.clear();
            walk.pendingSender = walk.titleSender;
            walk.pending = true;
            walk.collecting = true;
            continue;
        }
        if (walk.collecting && node->role == "AXStaticText") {
            std::string piece = collapseWhitespace(nodeText(*node));
            if (piece.empty() || bareTime().containsMatch(piece)) continue;
            walk.pieces.push_back(std::move(piece));
        }
    }
    if (walk.pending) walk.flush();
    if (walk.thread.sent.empty() && walk.thread.inbound.empty()) return std::nullopt;
    walk.thread.recipient = *counterpart;
    return std::move(walk.thread);
}

std::optional<HarvestedThread> readSlackThread(const UIElement& application) {
    // Slack's tree is built only for a client that asks for it.
    (void)platform::ax::setAttributeValue(application, "AXManualAccessibility", platform::ax::Value::boolean(true));
    const auto window = focusedOrMainWindow(application);
    if (!window) return std::nullopt;
    const auto conversation = findSlackConversation(*window);
    if (!conversation) return std::nullopt;
    const std::string workspaceUser = slackSelfName(*window);
    return parseSlackThread(snapshotAXTree(*conversation), workspaceUser, readerOwnName());
}

}  // namespace quor::context::readers
