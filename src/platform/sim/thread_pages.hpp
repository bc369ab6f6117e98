#pragma once
// The conversation pages of the simulated mail clients and web applications,
// as the tree builder's templates expand them: a test writes a conversation
// as a short message list and gets the accessibility shape the application
// shows it in.
//
//   {"template": "webArea", "style": "gmail", "url": ..., "subject": ...,
//    "messages": [{"sender": "Contact A", "address": "a@example.com",
//                  "time": "Tue, 5 Mar 2024, 10:15", "sent": false,
//                  "text": "one static text per line\nsecond line",
//                  "to": "me", "quoted": "an earlier message"}]}
//     Gmail in a browser: the page's chrome outside the thread, then an
//     AXList of subrole AXContentList with one group per message: the
//     sender, "<address>", the date line, a recipients button "to <to> Show
//     details" ("to me" for a received message), the body lines, and, with
//     "quoted", "On <time>, <sender> <<address>> wrote:" and the quoted text.
//
//   {"template": "webArea", "style": "linkedin", "url": ..., "name": ...,
//    "column": 560, "compose": "draft", "top": 320,
//    "messages": [{"sender": "Contact A", "text": ..., "time": "10:42 AM",
//                  "x": ..., "y": ..., "noAttribution": true}]}
//     LinkedIn messaging in a browser, every static text framed in absolute
//     screen coordinates: the conversation list and search box on the left,
//     the header and the conversation's title above the 280-point margin,
//     "TODAY", then per run of messages from one sender the line "<sender>
//     sent the following message", the sender's name and the time, the texts
//     (40 points apart from "top" down, at x "column"), and the compose area
//     (at x column + 40, 400 wide) holding "compose".
//
//   {"template": "readingPane", "subject": ..., "table": [["Contact A", "Plans"]],
//    "messages": [{"sender": "Contact A <a@example.com>", "time": "Tue 05/03/2024 10:15",
//                  "to": "Me", "text": ...}]}
//     Outlook's reading pane when a message has a "time" or a table is
//     given: an optional message table (one AXColumn per column, then one
//     AXRow per row, each holding static texts), then per message the leaves
//     "From:", sender, "Sent:", time, "To:", to, "Subject:", subject and one
//     static text per body line.

#include <nlohmann/json.hpp>

namespace quor::platform::sim {

// The children of a web area of the given "style" ("gmail", "linkedin").
nlohmann::json webThreadChildren(const nlohmann::json& definition);

// Whether a reading pane description asks for the mail-header shape.
bool readingPaneHasHeaders(const nlohmann::json& definition);
// The children of such a reading pane.
nlohmann::json readingPaneChildren(const nlohmann::json& definition);

}  // namespace quor::platform::sim
