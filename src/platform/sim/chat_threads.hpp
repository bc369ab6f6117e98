#pragma once
// The conversation panes of the simulated chat applications, as the tree
// builder's messageList template expands them with a "style": a test writes
// a conversation as a short message list and gets the accessibility shape the
// application shows it in.
//
//   {"template": "messageList", "style": "whatsapp"|"messages"|"slack"|"teams",
//    "contact": "Contact A", "self": "Contact S",
//    "messages": [{"sender": "Contact A", "text": "Hi", "sent": false,
//                  "time": "10:15", "date": "5 March 2024"}]}
// A message with "sent" true is the user's ("sender" defaults to "self" then,
// else to "contact").
//
//   whatsapp: the header button NavigationBar_HeaderViewButton described
//     with the contact, then a group of bubbles described "Your message,
//     <text>, <time>, Sent to <contact>, Read" or "message, <text>, <time>,
//     Received from <contact>", each holding its text.
//   messages: a static text identified ConversationTitle described with the
//     contact, then the list TranscriptCollectionView of rows described
//     "Your iMessage, <text>, <time>" or "<sender>, <text>", each holding a
//     text view CKBalloonTextView whose value is the text.
//   slack: the pop-up button titled "User: <self>", then the group described
//     "Conversation with <contact>": per run of one sender a button titled
//     "<sender>: <first text>" (Slack names a sender once per run), then per
//     message a link described "Today at <time>" and the text as static text.
//   teams: the group described "Message List": per message a level-4
//     heading titled "<text> by <sender>" and an application group described
//     "<text> <sender> <date> <time>." holding the text.
// Every message also takes "frame": [x, y, w, h] for its bubble or text.

#include <nlohmann/json.hpp>

namespace quor::platform::sim {

// The element description of a styled message list; throws BuildError for
// an unknown style.
nlohmann::json chatThreadElement(const nlohmann::json& definition);

}  // namespace quor::platform::sim
