#include "platform/sim/tree_builder.hpp"

#include "platform/foundation/text.hpp"

namespace quor::platform::sim {
using nlohmann::json;
using ax::Value;

namespace {

Rect rectFrom(const json& j) {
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
json expandTemplate(const json& spec) {
    const std::string name = spec.at("template").get<std::string>();
    json out;
    if (name == "mailCompose") {
        json body = {{"kind", "textArea"},
                     {"description", spec.value("bodyDescription", "Message Body")},
                     {"text", spec.value("body", "")},
                     {"focused", spec.value("focused", true)}};
        if (spec.contains("bodyIdentifier")) body["identifier"] = spec["bodyIdentifier"];
        if (spec.contains("bodyDomIdentifier")) body["domIdentifier"] = spec["bodyDomIdentifier"];
        out = {{"role", "AXGroup"},
               {"description", "Compose"},
               {"children",
                json::array({{{"kind", "textField"}, {"description", "To"}, {"text", spec.value("to", "")}},
                             {{"kind", "textField"}, {"description", "Subject"}, {"text", spec.value("subject", "")}},
                             {{"role", "AXScrollArea"}, {"children", json::array({body})}}})}};
    } else if (name == "chatInput") {
        out = {{"kind", "textArea"},
               {"description", spec.value("description", "Message input")},
               {"text", spec.value("text", "")},
               {"focused", spec.value("focused", true)}};
    } else if (name == "webArea") {
        out = {{"role", "AXWebArea"}, {"children", spec.value("children", json::array())}};
        if (spec.contains("url")) {
            out["url"] = spec["url"];
            out["document"] = spec["url"];
        }
        if (spec.contains("title")) out["title"] = spec["title"];
        if (spec.contains("description")) out["description"] = spec["description"];
    } else if (name == "messageList") {
        out = {{"role", "AXGroup"},
               {"description", spec.value("description", "Message List")},
               {"children", messageNodes(spec.value("messages", json::array()), "AXGroup")}};
    } else if (name == "readingPane") {
        out = {{"role", "AXWebArea"},
               {"description", "Reading Pane"},
               {"children", messageNodes(spec.value("messages", json::array()), "AXWebArea")}};
    } else {
        throw BuildError("unknown template: " + name);
    }
    for (const char* key : {"frame", "identifier", "domIdentifier", "domClassList", "errors", "attributes"}) {
        if (spec.contains(key) && !out.contains(key)) out[key] = spec[key];
    }
    return out;
}

}  // namespace

Value valueFromJSON(const json& j) {
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_boolean()) return Value::boolean(j.get<bool>());
    if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
    if (j.is_number()) return Value::real(j.get<double>());
    if (j.is_array()) {
        std::vector<Value> items;
        for (const auto& e : j) items.push_back(valueFromJSON(e));
        return Value(std::move(items));
    }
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
    if (j.is_null()) return std::nullopt;
    return valueFromJSON(j);
}

Quirks quirksFromJSON(const json& j) {
    Quirks q;
    if (j.is_null()) return q;
    for (const auto& [key, v] : j.items()) {
        if (key == "ignoresAXWrites") q.ignoresAXWrites = v.get<bool>();
        else if (key == "axWriteDelay") q.axWriteDelay = foundation::seconds(v.get<double>());
        else if (key == "axWriteReportsFailure") q.axWriteReportsFailure = v.get<bool>();
        else if (key == "noSelectedRange") q.noSelectedRange = v.get<bool>();
        else if (key == "ignoresCommandC") q.ignoresCommandC = v.get<bool>();
        else if (key == "copyAddsTrailingNewline") q.copyAddsTrailingNewline = v.get<bool>();
        else if (key == "treeNeedsManualAccessibility") q.treeNeedsManualAccessibility = v.get<bool>();
        else if (key == "pasteDelay") q.pasteDelay = foundation::seconds(v.get<double>());
        else if (key == "refusesManualAccessibility") q.refusesManualAccessibility = v.get<bool>();
        else throw BuildError("unknown quirk: " + key);
    }
    return q;
}

ElementRef buildElement(const json& rawSpec, const std::optional<Rect>& parentFrame, ElementRef* focused) {
    const json spec = rawSpec.contains("template") ? expandTemplate(rawSpec) : rawSpec;
    ElementRef e;
    const std::string kind = spec.value("kind", "");
    if (kind == "textField" || kind == "textArea" || kind == "secureField") {
        e = makeTextField(spec.value("text", ""), kind == "textArea", kind == "secureField");
        if (spec.contains("selection")) {
            const auto& s = spec["selection"];
            e->text->setSelection(ax::TextRange(s.at(0).get<std::int64_t>(), s.at(1).get<std::int64_t>()));
        }
    } else {
        std::string role = spec.value("role", "");
        if (role.empty()) role = kind.empty() ? "AXGroup" : roleForKind(kind);
        e = std::make_shared<Element>(role);
    }
    if (spec.contains("role") && e->isTextInput()) e->set("AXRole", Value(spec["role"].get<std::string>()));
    const std::pair<const char*, const char*> strings[] = {
        {"subrole", "AXSubrole"},         {"title", "AXTitle"},
        {"description", "AXDescription"}, {"identifier", "AXIdentifier"},
        {"domIdentifier", "AXDOMIdentifier"}, {"roleDescription", "AXRoleDescription"},
        {"document", "AXDocument"},       {"placeholder", "AXPlaceholderValue"}};
    for (const auto& [key, attribute] : strings) {
        if (spec.contains(key)) e->set(attribute, Value(spec[key].get<std::string>()));
    }
    if (spec.contains("url")) e->set("AXURL", Value(ax::URL{spec["url"].get<std::string>()}));
    if (spec.contains("domClassList")) {
        e->set("AXDOMClassList", Value::strings(spec["domClassList"].get<std::vector<std::string>>()));
    }
    if (spec.contains("editable")) e->set("AXEditable", Value::boolean(spec["editable"].get<bool>()));
    if (spec.contains("value") && !e->isTextInput()) e->set("AXValue", optionalValueFromJSON(spec["value"]));
    if (spec.contains("attributes")) {
        for (const auto& [name, v] : spec["attributes"].items()) e->set(name, optionalValueFromJSON(v));
    }
    if (spec.contains("settable")) {
        for (const auto& name : spec["settable"]) {
            const std::string n = name.get<std::string>();
            const auto* current = e->stored(n);
            e->set(n, current ? *current : std::nullopt, true);
        }
    }
    if (spec.contains("errors")) {
        for (const auto& [name, code] : spec["errors"].items()) e->injectError(name, static_cast<ax::Error>(code.get<int>()));
    }
    e->frame = spec.contains("frame") ? std::optional<Rect>(rectFrom(spec["frame"])) : parentFrame;
    if (focused && !*focused && spec.value("focused", false)) *focused = e;
    for (const auto& child : spec.value("children", json::array())) {
        e->addChild(buildElement(child, e->frame, focused));
    }
    return e;
}

ApplicationRef buildApplication(Desktop& desktop, const json& spec) {
    workspace::RunningApplication::Info info;
    if (spec.contains("bundleId") && !spec["bundleId"].is_null()) info.bundleIdentifier = spec["bundleId"].get<std::string>();
    info.processIdentifier = spec.value("pid", 0);
    if (spec.contains("name")) info.localizedName = spec["name"].get<std::string>();
    if (spec.contains("bundlePath")) info.bundleURL = spec["bundlePath"].get<std::string>();
    const std::string policy = spec.value("policy", "regular");
    info.activationPolicy = policy == "accessory"    ? workspace::ActivationPolicy::accessory
                            : policy == "prohibited" ? workspace::ActivationPolicy::prohibited
                                                     : workspace::ActivationPolicy::regular;
    auto app = desktop.addApplication(std::move(info), quirksFromJSON(spec.value("quirks", json())));
    if (spec.contains("attributes")) {
        for (const auto& [name, v] : spec["attributes"].items()) app->setAttribute(name, optionalValueFromJSON(v));
    }
    if (spec.contains("activation")) {
        const auto& a = spec["activation"];
        app->running()->setActivationOutcome({a.value("granted", true), a.value("takesEffect", true)});
    }
    if (spec.contains("observerCreateError")) app->observerCreateError = static_cast<ax::Error>(spec["observerCreateError"].get<int>());
    if (spec.contains("observerAddError")) app->observerAddError = static_cast<ax::Error>(spec["observerAddError"].get<int>());
    ElementRef focused;
    for (const auto& w : spec.value("windows", json::array())) {
        const Rect frame = w.contains("frame") ? rectFrom(w["frame"]) : Rect(100, 100, 800, 600);
        auto window = app->addWindow(w.value("title", ""), frame);
        if (w.contains("identifier")) window->set("AXIdentifier", Value(w["identifier"].get<std::string>()));
        for (const auto& child : w.value("children", json::array())) {
            window->addChild(buildElement(child, frame, &focused));
        }
    }
    if (focused) desktop.focus(focused);
    return app;
}

ElementRef findByIdentifier(const ApplicationRef& app, const std::string& identifier) {
    ElementRef found;
    for (const auto& w : app->windows()) {
        w->forEach([&](const ElementRef& e) {
            if (!found && e->stringAttribute("AXIdentifier") == identifier) found = e;
        });
    }
    return found;
}

}  // namespace quor::platform::sim
