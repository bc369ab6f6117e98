/*
 * Climbs from the focused element of the probed application to its window and logs every level of
 * the climb. For each level it logs the element, its first children, and how many message-sized
 * static texts lie below it. start writes a banner and installs the hot key. handleTrigger picks
 * the target through probeTarget and makes one synchronous runProbe call. runProbe builds the
 * whole ancestor chain first. Then, per level, it calls countThreadBodies, which walks that
 * level's subtree from scratch, and describeElement for the element and its listed children.
 */
#include "diagnostics/gmail_compose_probe.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/ax_snapshot.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <vector>

namespace quor::diagnostics {
namespace fnd = platform::foundation;
namespace ax = platform::ax;
namespace text = fnd::text;
using accessibility::axBoolAttribute;
using accessibility::axChildren;
using accessibility::axElementAttribute;
using accessibility::axStringAttribute;

namespace {
// The characters shown of the DOM classes and of an element's text.
constexpr std::size_t kShownClassChars = 80;
constexpr std::size_t kShownTextChars = 50;

fnd::SharedInstance<GmailComposeProbe>& sharedSlot() {
    static fnd::SharedInstance<GmailComposeProbe> slot([] { return std::make_shared<GmailComposeProbe>(); });
    return slot;
}

// The first of the attributes that holds a non-empty text.
std::string firstText(const UIElement& element, std::initializer_list<std::string_view> attributes) {
    for (auto attribute : attributes) {
        auto value = axStringAttribute(element, attribute);
        if (value && !value->empty()) return *value;
    }
    return "";
}
}  // namespace

GmailComposeProbe& GmailComposeProbe::shared() { return sharedSlot().get(); }
void GmailComposeProbe::resetSharedForTesting() { sharedSlot().reset(); }

// The setting is read once. With it off, start installs no hot key.
GmailComposeProbe::GmailComposeProbe() : enabled_(fnd::UserDefaults::standard().boolForKey(kGmailComposeProbeKey)) {}

void GmailComposeProbe::start() {
    if (!enabled_) return;
    for (const auto& line : bannerLines({"Gmail-compose probe started. Trigger: ⌃⌥⌘G in the Gmail compose body.",
                                         "Run A = new Compose over an open email (the bug).",
                                         "Run B = a real Reply on the open thread. Compare the ancestor tables."},
                                        log_.fileName())) {
        log_.log(line);
    }
    std::weak_ptr<GmailComposeProbe> weak = weak_from_this();
    // The hot-key callback keeps a weak pointer, so it does nothing once the probe is released.
    hotKey_.install(kKeyCodeG, [weak] {
        if (auto self = weak.lock()) self->handleTrigger();
    });
}

void GmailComposeProbe::stop() { hotKey_.remove(); }

void GmailComposeProbe::handleTrigger() {
    // inFlight_ is set and cleared around a synchronous runProbe, so this refuses only a trigger
    // that re-enters during a run.
    if (inFlight_) {
        log_.log("WARN: probe already running, ignoring trigger");
        return;
    }
    const auto target = probeTarget(log_, "WARN: Quor is frontmost. Switch to Chrome and press ⌃⌥⌘G again.");
    // probeTarget receives the warning text to log. An empty result ends the trigger before
    // inFlight_ is ever set.
    if (!target) return;
    inFlight_ = true;
    runProbe(target->pid, target->bundleID);
    inFlight_ = false;
}

void GmailComposeProbe::runProbe(int pid, const std::string& bundleID) {
    for (const auto& line : runHeaderLines(bundleID, pid, platform::events::AppEvent::mouseLocation())) log_.log(line);
    const auto application = ax::createApplication(pid);
    // The attribute is set before the focused element is read. Its result is not checked, and it
    // stays set after the run.
    ax::setAttributeValue(application, "AXManualAccessibility", ax::Value::boolean(true));
    const auto focused = focusedUIElement(application);
    if (!focused) {
        log_.log("ABORT: no focused element (is the caret in the compose body?)");
        return;
    }
    log_.log("");
    log_.log("── FOCUSED ELEMENT (expected: the compose AXTextArea) ──");
    log_.log(describeElement("  focused: ", *focused, false));

    // Level 0 is the focused element, and the chain grows through AXParent. It stops at a missing
    // parent, just after the first AXWindow (which is kept), or after kMaxParents steps. That caps
    // it at 201 elements.
    std::vector<UIElement> chain{*focused};
    for (int i = 0; i < kMaxParents; ++i) {
        const auto parent = axElementAttribute(chain.back(), "AXParent");
        if (!parent) break;
        chain.push_back(*parent);
        if (axStringAttribute(*parent, "AXRole") == "AXWindow") break;
    }
    log_.log("");
    log_.log("── ANCESTOR CHAIN (level 0 = focused compose body, up to window) ──");
    log_.log("   watch `threadBodies`: the level it jumps 0→N is the compose-container / conversation boundary.");
    for (std::size_t level = 0; level < chain.size(); ++level) {
        const auto& element = chain[level];
        log_.log("");
        // Each level restarts the count from its own element, with its own node and depth caps, so
        // upper levels repeat the walks of lower ones.
        log_.log("  ── level " + std::to_string(level) + " ──  threadBodies=" + std::to_string(countThreadBodies(element)));
        log_.log(describeElement("    self: ", element, false));
        const auto children = axChildren(element);
        log_.log("    children=" + std::to_string(children.size()));
        // With 30 children, child[0] to child[23] are listed and the next line reports 6 more
        // omitted.
        for (std::size_t k = 0; k < children.size() && k < kListedChildren; ++k) {
            log_.log(describeElement("      child[" + std::to_string(k) + "]: ", children[k], true));
        }
        if (children.size() > kListedChildren) {
            log_.log("      … (" + std::to_string(children.size() - kListedChildren) + " more children omitted)");
        }
    }
    log_.log("");
    log_.log("── END RUN ──");
    log_.log("");
}

std::string GmailComposeProbe::describeElement(const std::string& prefix, const UIElement& element, bool withText) {
    // An unreadable AXEditable prints "-", which keeps it distinct from "no".
    const auto editable = axBoolAttribute(element, "AXEditable");
    std::string classes;
    std::optional<ax::Value> classValue;
    // Class names are joined with single spaces and cut to kShownClassChars. A failed read, or a
    // value that is not a string list, leaves domClass empty.
    if (ax::copyAttributeValue(element, "AXDOMClassList", classValue) == ax::Error::success && classValue) {
        if (const auto list = classValue->asStrings()) {
            for (const auto& c : *list) classes += (classes.empty() ? "" : " ") + c;
        }
    }
    const auto frame = context::readAXFrame(element);
    // The frame is printed without decimals, so x=12.6 shows as 13.
    std::string line = prefix + "role=" + axStringAttribute(element, "AXRole").value_or("?") +
                       " sub=" + axStringAttribute(element, "AXSubrole").value_or("-") +
                       " desc='" + axStringAttribute(element, "AXRoleDescription").value_or("-") + "'" +
                       " editable=" + (editable ? (*editable ? "yes" : "no") : "-") +
                       " domId='" + axStringAttribute(element, "AXDOMIdentifier").value_or("-") + "'" +
                       " domClass='" + text::prefix(classes, kShownClassChars) + "'" + " frame=" +
                       (frame ? text::formatC("x=%.0f y=%.0f w=%.0f h=%.0f", frame->x, frame->y, frame->width,
                                              frame->height)
                              : std::string("-"));
    if (withText) {
        const auto value = firstText(element, {"AXValue", "AXTitle", "AXDescription"});
        if (!value.empty()) line += " val='" + valuePreview(value, kShownTextChars) + "'";
    }
    return line;
}

int GmailComposeProbe::countThreadBodies(const UIElement& element) {
    // Depth-first, with an explicit stack of element and depth pairs; depth is counted from the
    // element passed in.
    std::vector<std::pair<UIElement, int>> stack{{element, 0}};
    context::AXVisitedSet visited;
    int taken = 0;
    int count = 0;
    while (!stack.empty()) {
        // taken counts every popped entry, including duplicates and too-deep ones, so the walk
        // stops after kMaxWalkNodes pops whatever they held.
        if (taken == kMaxWalkNodes) break;
        auto [current, depth] = stack.back();
        stack.pop_back();
        ++taken;
        // A too-deep entry is dropped without queuing its children. visited makes an element
        // reached by two paths count once.
        if (depth > kMaxWalkDepth || !visited.insert({current}).second) continue;
        if (axStringAttribute(current, "AXRole") == "AXStaticText") {
            // The text is trimmed before it is measured, so 19 characters padded with spaces do
            // not count as a message body.
            const auto body = text::trimmed(firstText(current, {"AXValue", "AXTitle"}));
            if (text::characterCount(body) >= kMinMessageChars) ++count;
        }
        for (const auto& child : axChildren(current)) stack.emplace_back(child, depth + 1);
    }
    return count;
}

}  // namespace quor::diagnostics
