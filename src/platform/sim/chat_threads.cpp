/*
 * Turns a styled message-list definition into a JSON element tree shaped like one of four chat
 * applications' conversation panes. chatMessages reads the "messages" array and fills in defaults;
 * each pane builder calls it again and walks the messages in order to emit bubbles, rows or runs
 * of nodes. Each message's element is passed through framed, so a per-message "frame" lands on the
 * element that holds the text. chatThreadElement picks the builder by "style" and throws
 * BuildError for any other value.
 */
#include "platform/sim/chat_threads.hpp"

#include "platform/sim/tree_builder.hpp"

#include <string>

namespace quor::platform::sim {
using nlohmann::json;

namespace {

// One message with its defaults already applied; frame stays a null json when the message has
// none, which framed relies on.
struct ChatMessage {
    std::string sender;
    std::string text;
    bool sent = false;
    std::string time;
    std::string date;
    json frame;
};

std::vector<ChatMessage> chatMessages(const json& definition) {
    const std::string contact = definition.value("contact", "");
    const std::string self = definition.value("self", "");
    std::vector<ChatMessage> out;
    for (const auto& m : definition.value("messages", json::array())) {
        ChatMessage message;
        // "sent" is read before "sender" because the sender's default depends on it: a sent
        // message without "sender" takes the definition's "self", a received one takes "contact".
        message.sent = m.value("sent", false);
        message.sender = m.value("sender", message.sent ? self : contact);
        message.text = m.value("text", "");
        message.time = m.value("time", "10:15");
        message.date = m.value("date", "5 March 2024");
        // An absent frame becomes a null json, not an empty array, so framed can tell "no frame"
        // apart.
        message.frame = m.value("frame", json());
        out.push_back(std::move(message));
    }
    return out;
}

// The element with the message's frame, when it has one.
json framed(json element, const ChatMessage& message) {
    // Only a non-null frame is copied, so elements of unframed messages carry no "frame" key at
    // all.
    if (!message.frame.is_null()) element["frame"] = message.frame;
    return element;
}

json whatsAppPane(const json& definition) {
    const std::string contact = definition.value("contact", "");
    json bubbles = json::array();
    for (const ChatMessage& m : chatMessages(definition)) {
        // Example: sent text "Hi" at the default time to Contact A gives "Your message, Hi, 10:15,
        // Sent to Contact A, Read"; received gives "message, Hi, 10:15, Received from Contact A".
        const std::string description = m.sent ? "Your message, " + m.text + ", " + m.time + ", Sent to " + contact + ", Read"
                                               : "message, " + m.text + ", " + m.time + ", Received from " + contact;
        bubbles.push_back(framed({{"role", "AXGroup"},
                                  {"description", description},
                                  {"children", json::array({{{"role", "AXStaticText"}, {"value", m.text}}})}},
                                 m));
    }
    // The header button comes before the scroll area, and the bubbles are the scroll area's only
    // children.
    return {{"role", "AXGroup"},
            {"children", json::array({{{"role", "AXButton"},
                                       {"identifier", "NavigationBar_HeaderViewButton"},
                                       {"description", contact}},
                                      {{"role", "AXScrollArea"}, {"children", bubbles}}})}};
}

json messagesPane(const json& definition) {
    json rows = json::array();
    for (const ChatMessage& m : chatMessages(definition)) {
        // A received row names the message's own sender, which may differ from the contact; a sent
        // row names nobody.
        const std::string description = m.sent ? "Your iMessage, " + m.text + ", " + m.time : m.sender + ", " + m.text;
        // The frame goes on the CKBalloonTextView text area inside the row, not on the row itself.
        rows.push_back({{"role", "AXRow"},
                        {"description", description},
                        {"children", json::array({framed({{"role", "AXTextArea"},
                                                          {"identifier", "CKBalloonTextView"},
                                                          {"value", m.text}},
                                                         m)})}});
    }
    return {{"role", "AXGroup"},
            {"children", json::array({{{"role", "AXStaticText"},
                                       {"identifier", "ConversationTitle"},
                                       {"description", definition.value("contact", "")}},
                                      {{"role", "AXList"}, {"identifier", "TranscriptCollectionView"}, {"children", rows}}})}};
}

json slackPane(const json& definition) {
    json nodes = json::array();
    // Starts empty, so the first message always opens a run unless its sender is itself empty.
    std::string lastSender;
    for (const ChatMessage& m : chatMessages(definition)) {
        // A run is consecutive messages with the same sender. Example: senders A, A, B give
        // buttons "A: <first text>" and "B: <third text>", plus three links and three texts.
        if (m.sender != lastSender) {
            nodes.push_back({{"role", "AXButton"}, {"title", m.sender + ": " + m.text}});
            lastSender = m.sender;
        }
        // Every message gets its own time link and text, whether or not it opened a run.
        nodes.push_back({{"role", "AXLink"}, {"description", "Today at " + m.time}});
        nodes.push_back(framed({{"role", "AXStaticText"}, {"value", m.text}}, m));
    }
    return {{"role", "AXGroup"},
            {"children", json::array({{{"role", "AXPopUpButton"}, {"title", "User: " + definition.value("self", "")}},
                                      {{"role", "AXGroup"},
                                       {"description", "Conversation with " + definition.value("contact", "")},
                                       {"children", nodes}}})}};
}

json teamsPane(const json& definition) {
    json nodes = json::array();
    for (const ChatMessage& m : chatMessages(definition)) {
        // The heading's value 4 is its level.
        nodes.push_back({{"role", "AXHeading"}, {"value", 4}, {"title", m.text + " by " + m.sender}});
        // Example description: text "Hi", sender Contact A, defaults give "Hi Contact A 5 March
        // 2024 10:15.".
        nodes.push_back(framed({{"role", "AXGroup"},
                                {"subrole", "AXApplicationGroup"},
                                {"description", m.text + " " + m.sender + " " + m.date + " " + m.time + "."},
                                {"children", json::array({{{"role", "AXStaticText"}, {"value", m.text}}})}},
                               m));
    }
    return {{"role", "AXGroup"}, {"description", "Message List"}, {"children", nodes}};
}

}  // namespace

json chatThreadElement(const json& definition) {
    // The comparison is exact and case-sensitive; a missing "style" is an empty string and falls
    // through to the throw.
    const std::string style = definition.value("style", "");
    if (style == "whatsapp") return whatsAppPane(definition);
    if (style == "messages") return messagesPane(definition);
    if (style == "slack") return slackPane(definition);
    if (style == "teams") return teamsPane(definition);
    throw BuildError("unknown message list style: " + style);
}

}  // namespace quor::platform::sim
