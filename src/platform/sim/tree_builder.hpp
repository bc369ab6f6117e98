#pragma once
// Builds simulated applications and their accessibility trees from a compact
// JSON description, as tests and scenarios write them.
//
// An element:
//   {"role": "AXTextArea", "subrole": ..., "title": ..., "description": ...,
//    "identifier": ..., "domIdentifier": ..., "domClassList": [...],
//    "roleDescription": ..., "url": ..., "document": ..., "editable": true,
//    "value": <stored AXValue of a non-text element>,
//    "text": "typed so far", "selection": [location, length],
//    "frame": [x, y, w, h],          (accessibility coordinates; else the parent's)
//    "focused": true,
//    "name": "a name for {"ref": ...} entries",
//    "attributes": {"AXName": <value>}, "settable": ["AXName"],
//    "errors": {"AXName": -25212},
//    "children": [...]}
// A child entry {"ref": name} lists an element named earlier in the same
// description (an ancestor too) once more, without moving it, as a
// misbehaving application's AXChildren can.
// or a "kind" instead of a role: textField, textArea, secureField (text
// elements), webArea, group, scrollArea, staticText, button, list, window;
// or a "template" for the trees the program reads:
//   mailCompose {to, subject, body}       a compose window's fields (the body focused)
//   chatInput {text, description}          a chat's message input
//   webArea {url, title, children}         a browser's web content
//   messageList {description, messages}    a list of message groups
//   messageList {style, contact, self, messages}  a chat application's
//                                          conversation pane (chat_threads.hpp)
//   readingPane {messages}                 a mail reading pane (a web area)
// where messages are [{"sender": ..., "text": ...}].
//
// Values: a string, an integer, a double, a Boolean, null (success with no
// value), an array, or an object {"url"|"point"|"size"|"rect"|"range"|"element": ...}.
//
// An application:
//   {"name": ..., "bundleId": ..., "pid": 501, "bundlePath": ..., "policy":
//    "regular"|"accessory"|"prohibited", "quirks": {...}, "attributes": {...},
//    "windows": [{"title": ..., "frame": [...], "children": [...]}],
//    "activation": {"granted": true, "takesEffect": true},
//    "observerCreateError": -25204, "observerAddError": -25204}
// Quirks use the member names of sim::Quirks; delays are in seconds.

#include "platform/sim/desktop.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace quor::platform::sim {

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

ax::Value valueFromJSON(const nlohmann::json& j);
std::optional<ax::Value> optionalValueFromJSON(const nlohmann::json& j);
Quirks quirksFromJSON(const nlohmann::json& j);

// One element and its subtree; the first element marked "focused" (or the
// body of a compose template) is reported through `focused`.
ElementRef buildElement(const nlohmann::json& definition, const std::optional<Rect>& parentFrame, ElementRef* focused);

// An application with its windows, added to the desktop; focuses what the
// description marks focused.
ApplicationRef buildApplication(Desktop& desktop, const nlohmann::json& definition);

// The first element in the application's windows with this AXIdentifier.
ElementRef findByIdentifier(const ApplicationRef& app, const std::string& identifier);

}  // namespace quor::platform::sim
