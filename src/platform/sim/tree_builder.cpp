/*
 * Builds simulated accessibility elements and applications from JSON descriptions. buildNamed is
 * the recursive core: it expands any template into an ordinary description, makes a text field or
 * a plain element, copies the described attributes, frame, focus and name, then adds each child
 * through addChildFromJSON, which either builds a new element or relists one named earlier. One
 * NamedElements map is shared for a whole build, per buildElement call or across all windows of
 * buildApplication, so references resolve only to elements named before them. Malformed input
 * throws BuildError.
 */
#include "platform/sim/tree_builder.hpp"

#include "platform/foundation/text.hpp"
#include "platform/sim/chat_threads.hpp"
#include "platform/sim/thread_pages.hpp"

namespace quor::platform::sim {
using nlohmann::json;
using ax::Value;

namespace {

// The "children" of a definition as a list. A lone child given as an object
// counts as a list of one: a function taking `json children` called with
// `{child}` receives a one-element list from GCC but the object itself from
// clang, which copies a braced single json.
json childList(const json& definition) {
    json children = definition.value("children", json::array());
    if (children.is_object()) return json::array({children});
    return children;
}

Rect rectFrom(const json& j) {
    // Anything but a four-element array throws; non-numeric entries throw from nlohmann's
    // get<double>.
    if (!j.is_array() || j.size() != 4) throw BuildError("a frame is [x, y, width, height]: " + j.dump());
    return Rect(j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>());
}

std::string roleForKind(const std::string& kind) {
    static const std::map<std::string, std::string> roles = {
        {"textField", "AXTextField"}, {"textArea", "AXTextArea"},   {"secureField", "AXTextField"},
        {"webArea", "AXWebArea"},     {"group", "AXGroup"},         {"scrollArea", "AXScrollArea"},
        {"staticText", "AXStaticText"}, {"button", "AXButton"},     {"list", "AXList"},
        {"window", "AXWindow"},       {"comboBox", "AXComboBox"},   {"row", "AXRow"},
        {"link", "AXLink"},           {"heading", "AXHeading"},     {"table", "AXTable"}};
    const auto it = roles.find(kind);
    if (it == roles.end()) throw BuildError("unknown element kind: " + kind);
    return it->second;
}

// With "AXGroup" each message becomes a group described "sender: text" (just the text when the
// sender is empty) wrapping the text. Any other role gives a flat run of static texts, the sender
// before its text and left out when empty.
json messageNodes(const json& messages, const std::string& containerRole) {
    json children = json::array();
    for (const auto& m : messages) {
        const std::string sender = m.value("sender", "");
        const std::string text = m.value("text", "");
        json textNode = {{"role", "AXStaticText"}, {"value", text}};
        if (containerRole == "AXGroup") {
            json group = {{"role", "AXGroup"},
                          {"description", sender.empty() ? text : sender + ": " + text},
                          {"children", json::array({textNode})}};
            if (m.contains("identifier")) group["identifier"] = m["identifier"];
            children.push_back(group);
        } else {
            if (!sender.empty()) children.push_back({{"role", "AXStaticText"}, {"value", sender}});
            children.push_back(textNode);
        }
    }
    return children;
}

// Expands a template into an ordinary description.
json expandTemplate(const json& definition) {
    const std::string name = definition.at("template").get<std::string>();
    json out;
    if (name == "mailCompose") {
        // The body defaults to focused, so a compose template reports its body as the focused
        // element unless "focused" is false.
        json body = {{"kind", "textArea"},
                     {"description", definition.value("bodyDescription", "Message Body")},
                     {"text", definition.value("body", "")},
                     {"focused", definition.value("focused", true)}};
        if (definition.contains("bodyIdentifier")) body["identifier"] = definition["bodyIdentifier"];
        if (definition.contains("bodyDomIdentifier")) body["domIdentifier"] = definition["bodyDomIdentifier"];
        out = {{"role", "AXGroup"},
               {"description", "Compose"},
               {"children",
                json::array({{{"kind", "textField"}, {"description", "To"}, {"text", definition.value("to", "")}},
                             {{"kind", "textField"}, {"description", "Subject"}, {"text", definition.value("subject", "")}},
                             {{"role", "AXScrollArea"}, {"children", json::array({body})}}})}};
    } else if (name == "chatInput") {
        out = {{"kind", "textArea"},
               {"description", definition.value("description", "Message input")},
               {"text", definition.value("text", "")},
               {"focused", definition.value("focused", true)}};
    } else if (name == "webArea") {
        // A "style" page's generated children go first; children written in the description follow
        // them.
        out = {{"role", "AXWebArea"}, {"children", childList(definition)}};
        if (definition.contains("style")) {
            json page = webThreadChildren(definition);
            page.insert(page.end(), out["children"].begin(), out["children"].end());
            out["children"] = page;
        }
        if (definition.contains("url")) {
            out["url"] = definition["url"];
            // "url" becomes both the web area's URL and its AXDocument.
            out["document"] = definition["url"];
        }
        if (definition.contains("title")) out["title"] = definition["title"];
        if (definition.contains("description")) out["description"] = definition["description"];
    } else if (name == "messageList" && definition.contains("style")) {
        out = chatThreadElement(definition);
    } else if (name == "messageList") {
        out = {{"role", "AXGroup"},
               {"description", definition.value("description", "Message List")},
               {"children", messageNodes(definition.value("messages", json::array()), "AXGroup")}};
    } else if (name == "readingPane") {
        out = {{"role", "AXWebArea"},
               {"description", "Reading Pane"},
               {"children", readingPaneHasHeaders(definition)
                                ? readingPaneChildren(definition)
                                : messageNodes(definition.value("messages", json::array()), "AXWebArea")}};
    } else {
        throw BuildError("unknown template: " + name);
    }
    // Only these keys carry over from the template definition, and never over a value the
    // expansion set itself; other keys the branch above does not read are dropped.
    for (const char* key : {"frame", "identifier", "domIdentifier", "domClassList", "errors", "attributes"}) {
        if (definition.contains(key) && !out.contains(key)) out[key] = definition[key];
    }
    return out;
}

}  // namespace

Value valueFromJSON(const json& j) {
    // Integers are tested before other numbers, so 3 becomes an integer Value and 3.5 a real one.
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_boolean()) return Value::boolean(j.get<bool>());
    if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
    if (j.is_number()) return Value::real(j.get<double>());
    if (j.is_array()) {
        std::vector<Value> items;
        for (const auto& e : j) items.push_back(valueFromJSON(e));
        return Value(std::move(items));
    }
    // Only a single-key object with one of these tags converts; null, other objects and unknown
    // tags fall through to the throw.
    if (j.is_object() && j.size() == 1) {
        const auto it = j.begin();
        const std::string key = it.key();
        const json& v = it.value();
        if (key == "url") return Value(ax::URL{v.get<std::string>()});
        if (key == "point") return Value(foundation::Point{v.at(0).get<double>(), v.at(1).get<double>()});
        if (key == "size") return Value(foundation::Size{v.at(0).get<double>(), v.at(1).get<double>()});
        if (key == "rect") return Value(rectFrom(v));
        if (key == "range") return Value(ax::TextRange(v.at(0).get<std::int64_t>(), v.at(1).get<std::int64_t>()));
    }
    throw BuildError("not an attribute value: " + j.dump());
}

std::optional<Value> optionalValueFromJSON(const json& j) {
    // null stands for success with no value, so it maps to an empty optional rather than throwing.
    if (j.is_null()) return std::nullopt;
    return valueFromJSON(j);
}

Quirks quirksFromJSON(const json& j) {
    Quirks q;
    // A null quirks entry leaves every quirk at its default; each known key overrides one member
    // and any unknown key throws.
    if (j.is_null()) return q;
    for (const auto& [key, v] : j.items()) {
        if (key == "ignoresAXTextWrites") q.ignoresAXTextWrites = v.get<bool>();
        else if (key == "ignoresAXRangeWrites") q.ignoresAXRangeWrites = v.get<bool>();
        else if (key == "axWriteDelay") q.axWriteDelay = foundation::seconds(v.get<double>());
        else if (key == "axWriteReportsFailure") q.axWriteReportsFailure = v.get<bool>();
        else if (key == "noSelectedRange") q.noSelectedRange = v.get<bool>();
        else if (key == "ignoresCommandC") q.ignoresCommandC = v.get<bool>();
        else if (key == "copyAddsTrailingNewline") q.copyAddsTrailingNewline = v.get<bool>();
        else if (key == "treeNeedsManualAccessibility") q.treeNeedsManualAccessibility = v.get<bool>();
        else if (key == "treeNeedsEnhancedUserInterface") q.treeNeedsEnhancedUserInterface = v.get<bool>();
        else if (key == "pasteDelay") q.pasteDelay = foundation::seconds(v.get<double>());
        else if (key == "refusesManualAccessibility") q.refusesManualAccessibility = v.get<bool>();
        else throw BuildError("unknown quirk: " + key);
    }
    return q;
}

namespace {

// The elements of one build that carry a "name", for the {"ref": name}
// entries that list them again.
using NamedElements = std::map<std::string, ElementRef, std::less<>>;

ElementRef buildNamed(const json& definition, const std::optional<Rect>& parentFrame, ElementRef* focused,
                      NamedElements& names);

// A child entry: a new element, or {"ref": name} listing an element named
// earlier in the description (an ancestor included) once more.
void addChildFromJSON(const ElementRef& parent, const json& child, const std::optional<Rect>& parentFrame,
                      ElementRef* focused, NamedElements& names) {
    if (child.contains("ref")) {
        const std::string name = child["ref"].get<std::string>();
        const auto it = names.find(name);
        // Names are recorded before an element's children are built, so a reference may name an
        // ancestor or an earlier sibling, but never an element described after it.
        if (it == names.end()) throw BuildError("a reference names no element described before it: " + name);
        // The named element is listed through listChild instead of a new element being built for
        // this entry.
        parent->listChild(it->second);
        return;
    }
    parent->addChild(buildNamed(child, parentFrame, focused, names));
}

ElementRef buildNamed(const json& rawDefinition, const std::optional<Rect>& parentFrame, ElementRef* focused,
                      NamedElements& names) {
    // The expansion replaces the raw definition, so its kind and role decide what gets built here.
    const json definition = rawDefinition.contains("template") ? expandTemplate(rawDefinition) : rawDefinition;
    ElementRef e;
    const std::string kind = definition.value("kind", "");
    if (kind == "textField" || kind == "textArea" || kind == "secureField") {
        e = makeTextField(definition.value("text", ""), kind == "textArea", kind == "secureField");
        if (definition.contains("selection")) {
            const auto& s = definition["selection"];
            // "selection" is [location, length] and is applied after the text is set.
            e->text->setSelection(ax::TextRange(s.at(0).get<std::int64_t>(), s.at(1).get<std::int64_t>()));
        }
    } else {
        std::string role = definition.value("role", "");
        if (role.empty()) role = kind.empty() ? "AXGroup" : roleForKind(kind);
        e = std::make_shared<Element>(role);
    }
    // An explicit role on a text input overrides the AXRole it was created with, keeping its text
    // behaviour.
    if (definition.contains("role") && e->isTextInput()) e->set("AXRole", Value(definition["role"].get<std::string>()));
    const std::pair<const char*, const char*> strings[] = {
        {"subrole", "AXSubrole"},         {"title", "AXTitle"},
        {"description", "AXDescription"}, {"identifier", "AXIdentifier"},
        {"domIdentifier", "AXDOMIdentifier"}, {"roleDescription", "AXRoleDescription"},
        {"document", "AXDocument"},       {"placeholder", "AXPlaceholderValue"}};
    for (const auto& [key, attribute] : strings) {
        if (definition.contains(key)) e->set(attribute, Value(definition[key].get<std::string>()));
    }
    if (definition.contains("url")) e->set("AXURL", Value(ax::URL{definition["url"].get<std::string>()}));
    if (definition.contains("domClassList")) {
        e->set("AXDOMClassList", Value::strings(definition["domClassList"].get<std::vector<std::string>>()));
    }
    if (definition.contains("editable")) e->set("AXEditable", Value::boolean(definition["editable"].get<bool>()));
    // Text inputs take their value from "text", so "value" is applied only to other elements.
    if (definition.contains("value") && !e->isTextInput()) e->set("AXValue", optionalValueFromJSON(definition["value"]));
    if (definition.contains("attributes")) {
        for (const auto& [name, v] : definition["attributes"].items()) e->set(name, optionalValueFromJSON(v));
    }
    if (definition.contains("settable")) {
        for (const auto& name : definition["settable"]) {
            const std::string n = name.get<std::string>();
            const auto* current = e->stored(n);
            // Marking an attribute settable keeps whatever value it already holds, including one
            // from "attributes" above, or none.
            e->set(n, current ? *current : std::nullopt, true);
        }
    }
    if (definition.contains("errors")) {
        for (const auto& [name, code] : definition["errors"].items()) e->injectError(name, static_cast<ax::Error>(code.get<int>()));
    }
    // Without its own frame an element inherits its parent's, and passes the result on to its
    // children.
    e->frame = definition.contains("frame") ? std::optional<Rect>(rectFrom(definition["frame"])) : parentFrame;
    // Only the first element marked focused is reported; a null pointer turns focus reporting off.
    if (focused && !*focused && definition.value("focused", false)) *focused = e;
    if (definition.contains("name")) {
        const std::string name = definition["name"].get<std::string>();
        // A name used twice in one build throws.
        if (!names.emplace(name, e).second) throw BuildError("two elements are named " + name);
    }
    for (const auto& child : childList(definition)) {
        addChildFromJSON(e, child, e->frame, focused, names);
    }
    return e;
}

}  // namespace

// Each call starts a fresh name map, so references cannot reach elements from another call.
ElementRef buildElement(const json& definition, const std::optional<Rect>& parentFrame, ElementRef* focused) {
    NamedElements names;
    return buildNamed(definition, parentFrame, focused, names);
}

ApplicationRef buildApplication(Desktop& desktop, const json& definition) {
    workspace::RunningApplication::Info info;
    // A null "bundleId" leaves the bundle identifier unset, as an absent one does.
    if (definition.contains("bundleId") && !definition["bundleId"].is_null()) info.bundleIdentifier = definition["bundleId"].get<std::string>();
    info.processIdentifier = definition.value("pid", 0);
    if (definition.contains("name")) info.localizedName = definition["name"].get<std::string>();
    if (definition.contains("bundlePath")) info.bundleURL = definition["bundlePath"].get<std::string>();
    const std::string policy = definition.value("policy", "regular");
    // Any policy string other than "accessory" or "prohibited" gives a regular application.
    info.activationPolicy = policy == "accessory"    ? workspace::ActivationPolicy::accessory
                            : policy == "prohibited" ? workspace::ActivationPolicy::prohibited
                                                     : workspace::ActivationPolicy::regular;
    // A missing "quirks" is passed as null, which yields default quirks.
    auto app = desktop.addApplication(std::move(info), quirksFromJSON(definition.value("quirks", json())));
    if (definition.contains("attributes")) {
        for (const auto& [name, v] : definition["attributes"].items()) app->setAttribute(name, optionalValueFromJSON(v));
    }
    if (definition.contains("activation")) {
        const auto& a = definition["activation"];
        app->running()->setActivationOutcome({a.value("granted", true), a.value("takesEffect", true)});
    }
    if (definition.contains("observerCreateError")) app->observerCreateError = static_cast<ax::Error>(definition["observerCreateError"].get<int>());
    if (definition.contains("observerAddError")) app->observerAddError = static_cast<ax::Error>(definition["observerAddError"].get<int>());
    ElementRef focused;
    // One name map for the application lets a reference in a later window list an element from an
    // earlier one.
    NamedElements names;
    for (const auto& w : definition.value("windows", json::array())) {
        // A window without a frame gets (100, 100, 800, 600), which its children inherit as their
        // parent frame.
        const Rect frame = w.contains("frame") ? rectFrom(w["frame"]) : Rect(100, 100, 800, 600);
        auto window = app->addWindow(w.value("title", ""), frame);
        if (w.contains("identifier")) window->set("AXIdentifier", Value(w["identifier"].get<std::string>()));
        for (const auto& child : childList(w)) {
            addChildFromJSON(window, child, frame, &focused, names);
        }
    }
    // Focus moves only after every window is built, and only when some element was marked focused.
    if (focused) desktop.focus(focused);
    return app;
}

ElementRef findByIdentifier(const ApplicationRef& app, const std::string& identifier) {
    ElementRef found;
    for (const auto& w : app->windows()) {
        w->forEach([&](const ElementRef& e) {
            // The walk keeps going after a match but keeps the first one in window and traversal
            // order; no match returns an empty reference.
            if (!found && e->stringAttribute("AXIdentifier") == identifier) found = e;
        });
    }
    return found;
}

}  // namespace quor::platform::sim
