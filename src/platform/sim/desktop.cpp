/*
 * Simulates a desktop of applications, windows and text elements behind the accessibility, event
 * and pasteboard layers for tests. install resets the shared workspace, pasteboard, accessibility
 * and event state, then hooks itself in as accessibility backend, window-list provider, event
 * target and frontmost-change handler, each through a weak pointer so the hooks go inert once the
 * Desktop is gone. Accessibility calls arrive as handles, are resolved to an Application or
 * Element, filtered by injected errors and per-application quirks, and answered as ax::Value.
 * Posted HID events come back through handleEvent, which edits the focused element's TextState or
 * hit-tests clicks; notifications about the change are posted after mutex_ is released.
 */
#include "platform/sim/desktop.hpp"

#include "platform/events/events.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/sim/us_keyboard.hpp"

#include <algorithm>

namespace quor::platform::sim {
namespace text = foundation::text;
using ax::Error;
using ax::Value;

namespace {

// Guards gCurrent; it is a weak pointer so current() yields null once every owner of the installed
// Desktop has dropped it.
std::mutex gCurrentMutex;
std::weak_ptr<Desktop> gCurrent;

// On an element with text state these attributes are routed to writeText instead of the
// stored-attribute path.
bool isTextAttribute(std::string_view a) {
    return a == "AXValue" || a == "AXSelectedText" || a == "AXSelectedTextRange";
}

// Attributes the desktop derives rather than stores; isAttributeSettable reports them as known,
// with only AXFocused settable.
bool isStructuralAttribute(std::string_view a) {
    return a == "AXChildren" || a == "AXParent" || a == "AXWindow" || a == "AXPosition" || a == "AXSize" ||
           a == "AXFrame" || a == "AXFocused";
}

void post(const events::EventRef& e) { events::eventPost(events::EventTapLocation::hid, e); }

// Each call makes a fresh source with the HID system state; every synthetic event is posted at the
// HID tap location.
events::EventSourceRef hidSource() { return std::make_shared<events::EventSource>(events::EventSourceStateID::hidSystemState); }

}  // namespace

// -------------------------------------------------------------- Application

ElementRef Application::addWindow(const std::string& title, const Rect& frame) {
    auto w = std::make_shared<Element>("AXWindow");
    // The title is the one window attribute stored here; windowList reads it back as the window's
    // name.
    w->set("AXTitle", Value(title));
    // Without a frame the window is left out of windowList and of hit-testing in applicationAt.
    w->frame = frame;
    // Adoption gives the window its owning pid and application, which element() lookups and
    // reachNode need later.
    w->adopt(pid(), shared_from_this());
    windows_.push_back(w);
    return w;
}

bool Application::treeVisible() const {
    // An attribute counts as set only when present, non-null and boolean true; a stored false or a
    // non-boolean value counts as unset.
    auto isSet = [this](const char* a) {
        const auto it = attributes_.find(a);
        return it != attributes_.end() && it->second && it->second->asBool().value_or(false);
    };
    // With treeNeedsEnhancedUserInterface only AXEnhancedUserInterface unhides the tree; with
    // treeNeedsManualAccessibility either attribute does. With both quirks the stricter first rule
    // decides.
    if (quirks.treeNeedsEnhancedUserInterface && !isSet("AXEnhancedUserInterface")) return false;
    if (quirks.treeNeedsManualAccessibility && !isSet("AXManualAccessibility") && !isSet("AXEnhancedUserInterface"))
        return false;
    return true;
}

// ------------------------------------------------------------------ Desktop

std::shared_ptr<Desktop> Desktop::install() {
    // Shared state is reset before any hook is installed, so earlier tests' applications,
    // pasteboard contents and accessibility state are gone when this desktop starts answering.
    std::shared_ptr<Desktop> d(new Desktop());
    workspace::Workspace::shared().resetForTesting();
    pasteboard::Pasteboard::general().resetForTesting();
    ax::resetForTesting();
    // The program's window layer keeps its registration; taps, monitors and
    // the pointer start afresh.
    events::resetDesktopForTesting();
    // Returns an empty window list instead of failing once the desktop has been destroyed.
    events::setDesktopWindowListProvider([weak = std::weak_ptr<Desktop>(d)] {
        auto self = weak.lock();
        return self ? self->windowList() : std::vector<events::WindowInfo>{};
    });
    ax::installBackend(d);
    std::weak_ptr<Desktop> weak = d;
    events::setDesktopEventTarget([weak](const events::EventRef& e) {
        if (auto self = weak.lock()) self->handleEvent(e);
    });
    // This assignment replaces any handler a previous desktop installed.
    workspace::Workspace::shared().onFrontmostChange = [weak](const workspace::RunningApplicationRef& previous,
                                                              const workspace::RunningApplicationRef& current) {
        if (auto self = weak.lock()) self->frontmostChanged(previous, current);
    };
    // gCurrent is published last, after every hook is in place.
    std::lock_guard lock(gCurrentMutex);
    gCurrent = d;
    return d;
}

std::shared_ptr<Desktop> Desktop::current() {
    std::lock_guard lock(gCurrentMutex);
    return gCurrent.lock();
}

ApplicationRef Desktop::addApplication(workspace::RunningApplication::Info info, Quirks quirks) {
    auto app = std::make_shared<Application>();
    // The workspace creates the running application; the Application keeps that reference and
    // derives its pid and names from it.
    app->running_ = workspace::Workspace::shared().addApplication(std::move(info));
    app->quirks = quirks;
    std::lock_guard lock(mutex_);
    apps_.push_back(app);
    return app;
}

void Desktop::removeApplication(const ApplicationRef& app) {
    {
        std::lock_guard lock(mutex_);
        // Removed from apps_ before the workspace terminates it, so pid and bundle lookups stop
        // finding it first.
        std::erase(apps_, app);
    }
    workspace::Workspace::shared().terminateApplication(app->pid());
}

// Linear scan returning the first application with that pid, or null.
ApplicationRef Desktop::application(ProcessID pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_) {
        if (a->pid() == pid) return a;
    }
    return nullptr;
}

ApplicationRef Desktop::applicationWithBundleIdentifier(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_) {
        if (a->running()->bundleIdentifier() == bundleIdentifier) return a;
    }
    return nullptr;
}

std::vector<ApplicationRef> Desktop::applications() const {
    std::lock_guard lock(mutex_);
    return apps_;
}

ApplicationRef Desktop::frontmost() const {
    // Queried before mutex_ is taken; the workspace's frontmost application is matched to an
    // Application by identity, and one this desktop did not add yields null.
    const auto front = workspace::Workspace::shared().frontmostApplication();
    if (!front) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_) {
        if (a->running() == front) return a;
    }
    return nullptr;
}

// A null application clears the frontmost application.
void Desktop::activate(const ApplicationRef& app) { workspace::Workspace::shared().setFrontmost(app ? app->running() : nullptr); }

void Desktop::frontmostChanged(const workspace::RunningApplicationRef&, const workspace::RunningApplicationRef&) {
    std::lock_guard lock(mutex_);
    // The switch time feeds the focus blackout checked in readSystemWide.
    lastSwitchAt_ = foundation::clock().uptime();
}

void Desktop::focus(const ElementRef& element) {
    // Null elements and elements without an application are ignored silently.
    if (!element) return;
    auto app = element->application();
    if (!app) return;
    {
        std::lock_guard lock(mutex_);
        // Refocusing the already focused element changes nothing and posts no notification.
        if (app->focused_.lock() == element) return;
        app->focused_ = element;
    }
    // The notification is posted after the lock scope ends.
    ax::postNotification(app->pid(), element->handle(), ax::kAXFocusedUIElementChangedNotification);
}

std::vector<ApplicationRef> Desktop::stackingOrder() const {
    std::vector<ApplicationRef> order;
    // Frontmost first, then the rest in the order they were added, each once. Example:
    // applications A, B, C with B frontmost give B, A, C.
    if (auto f = frontmost()) order.push_back(f);
    for (const auto& a : applications()) {
        if (std::find(order.begin(), order.end(), a) == order.end()) order.push_back(a);
    }
    return order;
}

std::vector<events::WindowInfo> Desktop::windowList() const {
    // The order is computed before mutex_ is taken here, since stackingOrder's own calls take it.
    const auto order = stackingOrder();
    std::vector<events::WindowInfo> out;
    std::lock_guard lock(mutex_);
    for (const auto& a : order) {
        for (const auto& w : a->windows_) {
            // Windows without a frame have no bounds and are skipped.
            if (!w->frame) continue;
            events::WindowInfo info;
            info.windowNumber = static_cast<std::int64_t>(w->id());
            info.ownerPID = a->pid();
            // An application without a localized name is listed with an empty owner name.
            info.ownerName = a->running()->localizedName().value_or("");
            info.name = w->stringAttribute("AXTitle");
            info.bounds = *w->frame;
            out.push_back(std::move(info));
        }
    }
    return out;
}

ElementRef Desktop::focusedElement() const {
    auto app = frontmost();
    return app ? app->focusedElement() : nullptr;
}

void Desktop::registerTree(const ElementRef& root) const {
    // Called with mutex_ held; entries are keyed by element id and overwrite older ones.
    root->forEach([this](const ElementRef& e) { registry_[e->id()] = e; });
}

ElementRef Desktop::element(const ax::UIElement& handle) const {
    // Only node handles name elements; application and system-wide handles yield null.
    if (handle.kind() != ax::UIElement::Kind::node) return nullptr;
    std::lock_guard lock(mutex_);
    // Fast path: a cached entry whose element is still alive.
    if (auto it = registry_.find(handle.nodeID()); it != registry_.end()) {
        if (auto e = it->second.lock()) return e;
    }
    // Elements added since the last lookup: index every tree again.
    registry_.clear();
    // On a miss the whole registry is rebuilt from every application's windows, so an element that
    // sits in no window's tree is never found.
    for (const auto& a : apps_) {
        for (const auto& w : a->windows_) registerTree(w);
    }
    if (auto it = registry_.find(handle.nodeID()); it != registry_.end()) return it->second.lock();
    return nullptr;
}

void Desktop::setFocusSwitchBlackout(Duration d) {
    std::lock_guard lock(mutex_);
    blackout_ = d;
}

void Desktop::setTrusted(bool trusted) { ax::setProcessTrusted(trusted); }

void Desktop::injectSystemWideError(std::string attribute, Error error) {
    std::lock_guard lock(mutex_);
    systemWideErrors_[std::move(attribute)] = error;
}

void Desktop::clearSystemWideError(const std::string& attribute) {
    std::lock_guard lock(mutex_);
    systemWideErrors_.erase(attribute);
}

// ---- Input from the user.

void Desktop::typeCharacter(const std::string& character, events::EventFlags extraFlags) {
    // A character with no US key stroke is still sent, with key code 0 and its text attached.
    const auto stroke = usKeyStroke(character);
    events::EventFlags flags = extraFlags;
    if (stroke && stroke->shift) flags |= events::kEventFlagMaskShift;
    // Return types a carriage return, as the keyboard does.
    std::u16string unicode = character == "\n" ? std::u16string(1, u'\r') : text::toUTF16(character);
    pressKey(stroke ? stroke->code : 0, flags, unicode);
}

void Desktop::pressKey(std::uint16_t keyCode, events::EventFlags flags, std::u16string unicode) {
    auto src = hidSource();
    // Down then up with the same flags and text; if creating one of them fails, only that half is
    // skipped.
    for (bool down : {true, false}) {
        auto e = events::eventCreateKeyboardEvent(src, keyCode, down);
        if (!e) continue;
        e->flags = flags;
        e->unicode = unicode;
        post(e);
    }
}

void Desktop::pressModifier(std::uint16_t keyCode, bool, events::EventFlags flagsAfter) {
    // The second parameter is ignored; only the flags after the change are sent.
    if (auto e = events::eventCreateFlagsChanged(hidSource(), keyCode, flagsAfter)) post(e);
}

void Desktop::click(Point p, events::MouseButton button) {
    using events::EventType;
    // Any button other than left or right uses the "other" event types.
    const EventType down = button == events::MouseButton::left    ? EventType::leftMouseDown
                           : button == events::MouseButton::right ? EventType::rightMouseDown
                                                                  : EventType::otherMouseDown;
    const EventType up = button == events::MouseButton::left    ? EventType::leftMouseUp
                         : button == events::MouseButton::right ? EventType::rightMouseUp
                                                                : EventType::otherMouseUp;
    auto src = hidSource();
    // Down then up at the same point; handleEvent reacts to the down only.
    if (auto e = events::eventCreateMouseEvent(src, down, p, button)) post(e);
    if (auto e = events::eventCreateMouseEvent(src, up, p, button)) post(e);
}

void Desktop::moveMouse(Point p) {
    // The button argument is required by the event call; a move reports the left button.
    if (auto e = events::eventCreateMouseEvent(hidSource(), events::EventType::mouseMoved, p, events::MouseButton::left))
        post(e);
}

// ---- Accessibility.

ApplicationRef Desktop::resolveApp(const ax::UIElement& handle, Error& error) const {
    // A pid below 1 is an invalid handle; a valid pid this desktop does not know gives
    // cannotComplete.
    if (handle.pid() < 1) {
        error = Error::invalidUIElement;
        return nullptr;
    }
    auto app = application(handle.pid());
    error = app ? Error::success : Error::cannotComplete;
    return app;
}

Error Desktop::copyAttributeValue(const ax::UIElement& handle, std::string_view attribute,
                                  std::optional<Value>& value) {
    // Cleared first so every failing path leaves the caller with no value.
    value.reset();
    std::lock_guard lock(mutex_);
    // Once marked, every read is recorded before dispatch, including those that fail.
    if (recordingReads_) reads_.push_back({handle, std::string(attribute)});
    switch (handle.kind()) {
        case ax::UIElement::Kind::systemWide: return readSystemWide(attribute, value);
        case ax::UIElement::Kind::application: {
            Error err;
            auto app = resolveApp(handle, err);
            return app ? readApplication(app, attribute, value) : err;
        }
        case ax::UIElement::Kind::node: {
            auto e = element(handle);
            return e ? readNode(e, attribute, value) : Error::invalidUIElement;
        }
        // Any other handle kind is rejected as an illegal argument.
        default: return Error::illegalArgument;
    }
}

void Desktop::markReads() {
    std::lock_guard lock(mutex_);
    // Recording stays on after this; each mark starts the list over.
    recordingReads_ = true;
    reads_.clear();
}

std::vector<Desktop::AttributeRead> Desktop::readsSinceMark() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

Error Desktop::readSystemWide(std::string_view attribute, std::optional<Value>& value) {
    // An injected system-wide error wins over every real answer for that attribute.
    if (auto it = systemWideErrors_.find(attribute); it != systemWideErrors_.end()) return it->second;
    const auto front = workspace::Workspace::shared().frontmostApplication();
    if (attribute == ax::kAXFocusedApplicationAttribute) {
        if (!front) return Error::noValue;
        value = Value(ax::UIElement::application(front->processIdentifier()));
        return Error::success;
    }
    if (attribute == ax::kAXFocusedUIElementAttribute) {
        // Blackout applies only when it is positive and a switch has been recorded. Example:
        // blackout 200 ms, switch at uptime 5 s, so focused-element reads fail with cannotComplete
        // until 5.2 s. saturatingAdd keeps a huge blackout from overflowing.
        if (blackout_ > Duration::zero() && lastSwitchAt_ >= Duration::zero() &&
            foundation::clock().uptime() < foundation::saturatingAdd(lastSwitchAt_, blackout_))
            return Error::cannotComplete;
        auto app = frontmost();
        // A frontmost application whose tree is hidden has no focused element to report.
        if (!app || !app->treeVisible()) return Error::noValue;
        auto e = app->focusedElement();
        if (!e) return Error::noValue;
        value = Value(e->handle());
        return Error::success;
    }
    if (attribute == ax::kAXRoleAttribute) {
        value = Value("AXSystemWide");
        return Error::success;
    }
    return Error::attributeUnsupported;
}

Error Desktop::readApplication(const ApplicationRef& app, std::string_view attribute, std::optional<Value>& value) {
    // Per-application injected errors come before everything, including role and title.
    if (auto it = app->errors_.find(attribute); it != app->errors_.end()) return it->second;
    const bool visible = app->treeVisible();
    // A hidden tree exposes no windows, so Windows and Children read as empty lists and
    // FocusedWindow and MainWindow as noValue, while role, title and stored attributes still
    // answer.
    std::vector<ElementRef> windows = visible ? app->windows_ : std::vector<ElementRef>{};
    if (attribute == ax::kAXRoleAttribute) {
        value = Value("AXApplication");
        return Error::success;
    }
    if (attribute == ax::kAXTitleAttribute) {
        if (!app->running()->localizedName()) return Error::noValue;
        value = Value(*app->running()->localizedName());
        return Error::success;
    }
    if (attribute == ax::kAXFocusedUIElementAttribute) {
        auto e = visible ? app->focusedElement() : nullptr;
        if (!e) return Error::noValue;
        value = Value(e->handle());
        return Error::success;
    }
    if (attribute == ax::kAXFocusedWindowAttribute || attribute == ax::kAXMainWindowAttribute) {
        ElementRef w;
        // Both window attributes give the focused element's window, else the first window.
        if (auto f = visible ? app->focusedElement() : nullptr) w = f->window();
        if (!w && !windows.empty()) w = windows.front();
        if (!w) return Error::noValue;
        value = Value(w->handle());
        return Error::success;
    }
    if (attribute == ax::kAXWindowsAttribute || attribute == ax::kAXChildrenAttribute) {
        std::vector<ax::UIElement> handles;
        for (const auto& w : windows) handles.push_back(w->handle());
        value = Value::elements(handles);
        return Error::success;
    }
    // Frontmost reflects the workspace's active state, not stackingOrder.
    if (attribute == "AXFrontmost") {
        value = Value::boolean(app->running()->isActive());
        return Error::success;
    }
    // Stored attributes, such as the accessibility switches written through setAttributeValue, are
    // the last resort.
    if (auto it = app->attributes_.find(attribute); it != app->attributes_.end()) {
        value = it->second;
        return Error::success;
    }
    return Error::attributeUnsupported;
}

Error Desktop::reachNode(const ElementRef& e, std::string_view attribute, ApplicationRef& app) const {
    // An error injected on the element for this attribute wins even when the tree is hidden.
    if (auto err = e->injectedError(attribute)) return *err;
    app = e->application();
    // A detached element or a hidden tree makes every node handle invalid, not just empty.
    if (!app || !app->treeVisible()) return Error::invalidUIElement;
    return Error::success;
}

Error Desktop::readNode(const ElementRef& e, std::string_view attribute, std::optional<Value>& value) {
    ApplicationRef app;
    if (auto err = reachNode(e, attribute, app); err != Error::success) return err;
    // Text state answers before stored attributes, so a stored AXValue on a text element is never
    // read.
    if (auto* t = e->text.get()) {
        const bool noRange = app->quirks.noSelectedRange;
        if (attribute == ax::kAXValueAttribute) {
            // Secure fields hide value and selected text but still report range, count and line.
            if (t->secure) return Error::noValue;
            value = Value(t->valueUTF8());
            return Error::success;
        }
        if (attribute == ax::kAXSelectedTextAttribute) {
            if (t->secure) return Error::noValue;
            // With noSelectedRange the application exposes no selection at all.
            if (noRange) return Error::attributeUnsupported;
            value = Value(text::toUTF8(t->selectedText()));
            return Error::success;
        }
        if (attribute == ax::kAXSelectedTextRangeAttribute) {
            if (noRange) return Error::attributeUnsupported;
            value = Value(t->selection);
            return Error::success;
        }
        if (attribute == ax::kAXNumberOfCharactersAttribute) {
            value = Value::integer(static_cast<std::int64_t>(t->length()));
            return Error::success;
        }
        if (attribute == ax::kAXInsertionPointLineNumberAttribute) {
            // The caret's line needs a frame to lay out lines; a negative location is clamped to
            // 0.
            if (noRange || !e->frame) return Error::noValue;
            value = Value::integer(static_cast<std::int64_t>(
                t->lineOf(static_cast<std::size_t>(std::max<std::int64_t>(0, t->selection.location)), *e->frame)));
            return Error::success;
        }
    }
    // Stored values win over every derived attribute below, including role description, children
    // and frame.
    if (const auto* stored = e->stored(attribute)) {
        value = *stored;
        return Error::success;
    }
    // Used only when the element stores no role description; unknown roles give noValue.
    if (attribute == ax::kAXRoleDescriptionAttribute) {
        // What the system describes each standard role as, unless the element says otherwise.
        static const std::map<std::string, std::string, std::less<>> descriptions = {
            {"AXTextField", "text field"},  {"AXTextArea", "text entry area"}, {"AXWindow", "standard window"},
            {"AXButton", "button"},         {"AXGroup", "group"},              {"AXStaticText", "text"},
            {"AXWebArea", "HTML content"},  {"AXScrollArea", "scroll area"},   {"AXList", "list"},
            {"AXComboBox", "combo box"},    {"AXLink", "link"},                {"AXHeading", "heading"}};
        const auto it = descriptions.find(e->role());
        if (it == descriptions.end()) return Error::noValue;
        value = Value(it->second);
        return Error::success;
    }
    if (attribute == ax::kAXChildrenAttribute) {
        std::vector<ax::UIElement> handles;
        for (const auto& c : e->listedChildren()) handles.push_back(c->handle());
        value = Value::elements(handles);
        return Error::success;
    }
    // Elements with a parent report it; a top-level element reports its application.
    if (attribute == ax::kAXParentAttribute) {
        if (auto p = e->parent()) {
            value = Value(p->handle());
        } else {
            value = Value(app->handle());  // a window's parent is its application
        }
        return Error::success;
    }
    if (attribute == "AXWindow") {
        auto w = e->window();
        if (!w) return Error::noValue;
        value = Value(w->handle());
        return Error::success;
    }
    if (attribute == "AXFocused") {
        // True when it is the application's focused element, whether or not the application is
        // frontmost.
        value = Value::boolean(app->focusedElement() == e);
        return Error::success;
    }
    // Geometry exists only for framed elements; others fall through to attributeUnsupported.
    if (e->frame) {
        if (attribute == ax::kAXPositionAttribute) {
            value = Value(e->frame->origin);
            return Error::success;
        }
        if (attribute == ax::kAXSizeAttribute) {
            value = Value(e->frame->size);
            return Error::success;
        }
        if (attribute == ax::kAXFrameAttribute) {
            value = Value(*e->frame);
            return Error::success;
        }
    }
    return Error::attributeUnsupported;
}

Error Desktop::copyAttributeNames(const ax::UIElement& handle, std::vector<std::string>& names) {
    names.clear();
    std::lock_guard lock(mutex_);
    // Application and system-wide handles get the same two names without any lookup.
    if (handle.kind() != ax::UIElement::Kind::node) {
        names = {"AXRole", "AXFocusedUIElement"};
        return Error::success;
    }
    auto e = element(handle);
    if (!e) return Error::invalidUIElement;
    names = {"AXRole", "AXChildren", "AXParent"};
    // The list grows with the element's frame, text state and the fixed set of stored attributes
    // below.
    if (e->frame) names.insert(names.end(), {"AXPosition", "AXSize", "AXFrame"});
    if (e->text) names.insert(names.end(), {"AXValue", "AXSelectedText", "AXSelectedTextRange", "AXNumberOfCharacters"});
    // Only these stored attributes are listed; other stored ones are readable but not named.
    for (const auto& a : {"AXSubrole", "AXTitle", "AXDescription", "AXIdentifier", "AXDOMIdentifier",
                          "AXDOMClassList", "AXRoleDescription", "AXEditable", "AXURL", "AXDocument"}) {
        if (e->stored(a)) names.emplace_back(a);
    }
    return Error::success;
}

Error Desktop::setAttributeValue(const ax::UIElement& handle, std::string_view attribute, const Value& value) {
    // A unique_lock so it can be released before focus, which takes mutex_ and posts a
    // notification.
    std::unique_lock lock(mutex_);
    if (handle.kind() == ax::UIElement::Kind::systemWide) return Error::attributeUnsupported;
    if (handle.kind() == ax::UIElement::Kind::application) {
        Error err;
        auto app = resolveApp(handle, err);
        if (!app) return err;
        // Injected application errors apply to writes as they do to reads.
        if (auto it = app->errors_.find(attribute); it != app->errors_.end()) return it->second;
        // Only the two accessibility switches are writable on an application.
        if (attribute == ax::kAXManualAccessibilityAttribute || attribute == ax::kAXEnhancedUserInterfaceAttribute) {
            if (app->quirks.refusesManualAccessibility) return Error::attributeUnsupported;
            // The value must be a boolean; false is accepted and stored, so writing false hides a
            // quirk-gated tree again.
            if (!value.asBool()) return Error::illegalArgument;
            app->attributes_[std::string(attribute)] = value;
            return Error::success;
        }
        return Error::attributeUnsupported;
    }
    auto e = element(handle);
    if (!e) return Error::invalidUIElement;
    ApplicationRef app;
    if (auto err = reachNode(e, attribute, app); err != Error::success) return err;
    // Text writes are routed by attribute; writeText applies the application's quirks.
    if (e->text && isTextAttribute(attribute)) return writeText(e, attribute, value);
    if (attribute == "AXFocused") {
        // Writing false is accepted but does nothing; there is no unfocus.
        if (value.asBool().value_or(false)) {
            lock.unlock();
            focus(e);
        }
        return Error::success;
    }
    // Only attributes the element already stores and marks settable can be written; a write never
    // creates one.
    if (e->stored(attribute) && e->isSettable(attribute)) {
        e->set(std::string(attribute), value, true);
        return Error::success;
    }
    return Error::attributeUnsupported;
}

Error Desktop::writeText(const ElementRef& e, std::string_view attribute, const Value& value) {
    auto app = e->application();
    const Quirks& q = app->quirks;
    // The range must be a range value and every other text attribute a string; this check runs
    // before the ignore quirks, so ignoring applications still reject wrong types.
    if (attribute == ax::kAXSelectedTextRangeAttribute) {
        if (q.noSelectedRange) return Error::attributeUnsupported;
        if (!value.asRange()) return Error::illegalArgument;
    } else if (!value.asString()) {
        return Error::illegalArgument;
    }
    const bool changesText = attribute != ax::kAXSelectedTextRangeAttribute;
    // Ignored writes report success and change nothing.
    if (changesText ? q.ignoresAXTextWrites : q.ignoresAXRangeWrites) return Error::success;
    if (changesText && q.axWriteDelay > Duration::zero()) {
        std::weak_ptr<Desktop> weak = weak_from_this();
        // A delayed write reports success now and is applied later on the main loop; the element
        // is held strongly, the desktop weakly, and no failure is reported even with
        // axWriteReportsFailure.
        foundation::mainLoop().scheduleExternal(q.axWriteDelay, [weak, e, a = std::string(attribute), value] {
            if (auto self = weak.lock()) self->applyTextWrite(e, a, value);
        });
        return Error::success;
    }
    applyTextWrite(e, std::string(attribute), value);
    // With axWriteReportsFailure the text does change, yet the caller is told cannotComplete.
    return changesText && q.axWriteReportsFailure ? Error::cannotComplete : Error::success;
}

void Desktop::applyTextWrite(const ElementRef& e, std::string attribute, Value value) {
    bool valueChanged = false;
    {
        std::lock_guard lock(mutex_);
        auto* t = e->text.get();
        if (attribute == ax::kAXValueAttribute) {
            auto v = text::toUTF16(*value.asString());
            // A value equal to the current text counts as unchanged.
            valueChanged = v != t->value;
            t->setValue(std::move(v));
        } else if (attribute == ax::kAXSelectedTextAttribute) {
            // Replaces the selection without recording undo, unlike typing in keyDown.
            valueChanged = t->replaceSelection(text::toUTF16(*value.asString()), false);
        } else {
            t->setSelection(*value.asRange());
        }
    }
    // A text change posts value and selection notifications; otherwise only the selection
    // notification goes out, even when nothing moved.
    if (valueChanged) {
        notifyValueChanged(e);
    } else {
        notifySelectionChanged(e);
    }
}

Error Desktop::isAttributeSettable(const ax::UIElement& handle, std::string_view attribute, bool& settable) {
    // Cleared first so failures report not settable; the branches mirror setAttributeValue's.
    settable = false;
    std::lock_guard lock(mutex_);
    if (handle.kind() == ax::UIElement::Kind::systemWide) return Error::attributeUnsupported;
    if (handle.kind() == ax::UIElement::Kind::application) {
        Error err;
        auto app = resolveApp(handle, err);
        if (!app) return err;
        if (auto it = app->errors_.find(attribute); it != app->errors_.end()) return it->second;
        if (attribute == ax::kAXManualAccessibilityAttribute || attribute == ax::kAXEnhancedUserInterfaceAttribute) {
            settable = !app->quirks.refusesManualAccessibility;
            return Error::success;
        }
        return Error::attributeUnsupported;
    }
    auto e = element(handle);
    if (!e) return Error::invalidUIElement;
    ApplicationRef app;
    if (auto err = reachNode(e, attribute, app); err != Error::success) return err;
    if (e->text && isTextAttribute(attribute)) {
        // With noSelectedRange only AXValue remains among the text attributes.
        if (attribute != ax::kAXValueAttribute && app->quirks.noSelectedRange) return Error::attributeUnsupported;
        const auto* editable = e->stored("AXEditable");
        // Settable unless AXEditable is stored as boolean false; missing or non-boolean counts as
        // editable.
        settable = !(editable && *editable && (*editable)->asBool() == false);
        return Error::success;
    }
    if (e->stored(attribute)) {
        settable = e->isSettable(attribute);
        return Error::success;
    }
    // Known structural attributes answer success even though only AXFocused can be written.
    if (isStructuralAttribute(attribute)) {
        settable = attribute == "AXFocused";
        return Error::success;
    }
    return Error::attributeUnsupported;
}

Error Desktop::copyParameterizedAttributeValue(const ax::UIElement& handle, std::string_view attribute,
                                               const Value& parameter, std::optional<Value>& value) {
    value.reset();
    std::lock_guard lock(mutex_);
    // Parameterized attributes exist only on text nodes of visible trees, with frames and without
    // noSelectedRange.
    if (handle.kind() != ax::UIElement::Kind::node) return Error::parameterizedAttributeUnsupported;
    auto e = element(handle);
    if (!e) return Error::invalidUIElement;
    ApplicationRef app;
    if (auto err = reachNode(e, attribute, app); err != Error::success) return err;
    auto* t = e->text.get();
    if (!t || app->quirks.noSelectedRange) return Error::parameterizedAttributeUnsupported;
    if (!e->frame) return Error::noValue;
    if (attribute == ax::kAXBoundsForRangeParameterizedAttribute) {
        const auto r = parameter.asRange();
        if (!r) return Error::illegalArgument;
        const auto bounds = t->boundsForRange(*r, *e->frame);
        if (!bounds) return Error::illegalArgument;
        value = Value(*bounds);
        return Error::success;
    }
    if (attribute == ax::kAXRangeForLineParameterizedAttribute) {
        const auto line = parameter.asInteger();
        // A boolean parameter is rejected even when asInteger yields a value for it.
        if (!line || parameter.type() == Value::Type::boolean) return Error::illegalArgument;
        const auto ls = t->lines(*e->frame);
        if (*line < 0 || static_cast<std::size_t>(*line) >= ls.size()) return Error::illegalArgument;
        const auto& l = ls[static_cast<std::size_t>(*line)];
        // The range includes the line's break. Example: a line starting at 0 with 2 units and a
        // 1-unit break gives location 0, length 3.
        value = Value(ax::TextRange(static_cast<std::int64_t>(l.start), static_cast<std::int64_t>(l.length + l.breakLength)));
        return Error::success;
    }
    if (attribute == "AXStringForRange") {
        const auto r = parameter.asRange();
        // Offsets are UTF-16 units. The range is checked before the secure check, so a secure
        // field rejects bad ranges as illegalArgument and good ones with noValue.
        if (!r || r->location < 0 || r->length < 0 || static_cast<std::size_t>(r->end()) > t->length())
            return Error::illegalArgument;
        if (t->secure) return Error::noValue;
        value = Value(text::toUTF8(t->value.substr(static_cast<std::size_t>(r->location),
                                                   static_cast<std::size_t>(r->length))));
        return Error::success;
    }
    return Error::parameterizedAttributeUnsupported;
}

Error Desktop::performAction(const ax::UIElement& handle, std::string_view action) {
    ElementRef e;
    {
        // The lock covers only lookup and injected errors; the action itself runs after it is
        // released.
        std::lock_guard lock(mutex_);
        if (handle.kind() != ax::UIElement::Kind::node) return Error::actionUnsupported;
        e = element(handle);
        if (!e) return Error::invalidUIElement;
        if (auto err = e->injectedError(action)) return *err;
    }
    // Raising a window activates its application; it does not change focus.
    if (action == ax::kAXRaiseAction && e->role() == "AXWindow") {
        activate(e->application());
        return Error::success;
    }
    // Pressing a text input focuses it.
    if (action == ax::kAXPressAction && e->isTextInput()) {
        focus(e);
        return Error::success;
    }
    return Error::actionUnsupported;
}

Error Desktop::canCreateObserver(ProcessID pid) {
    auto app = application(pid);
    if (!app) return Error::cannotComplete;
    // An unknown pid fails; otherwise any injected creation error is returned.
    return app->observerCreateError.value_or(Error::success);
}

Error Desktop::canAddNotification(ProcessID pid, const ax::UIElement& element, std::string_view) {
    auto app = application(pid);
    if (!app) return Error::cannotComplete;
    if (app->observerAddError) return *app->observerAddError;
    // A node handle must resolve to a live element; other handle kinds need no lookup.
    if (element.kind() == ax::UIElement::Kind::node && !this->element(element)) return Error::invalidUIElement;
    return Error::success;
}

void Desktop::notifyValueChanged(const ElementRef& e) {
    // A value change also posts a selected-text change, as the caret moves with it.
    ax::postNotification(e->pid(), e->handle(), ax::kAXValueChangedNotification);
    ax::postNotification(e->pid(), e->handle(), ax::kAXSelectedTextChangedNotification);
}

void Desktop::notifySelectionChanged(const ElementRef& e) {
    ax::postNotification(e->pid(), e->handle(), ax::kAXSelectedTextChangedNotification);
}

// ---- Events that reach the applications.

ApplicationRef Desktop::applicationAt(Point p, ElementRef* window) const {
    // Front to back by stackingOrder; within an application, the first framed window containing
    // the point wins.
    for (const auto& a : stackingOrder()) {
        for (const auto& w : a->windows()) {
            if (w->frame && w->frame->contains(p)) {
                if (window) *window = w;
                return a;
            }
        }
    }
    return nullptr;
}

void Desktop::handleEvent(const events::EventRef& event) {
    using events::EventType;
    if (event->type == EventType::keyDown) {
        auto e = focusedElement();
        // Key downs go to the frontmost application's focused element, and only when it holds
        // text; other keyboard events are dropped.
        if (e && e->text) keyDown(e, *event);
        return;
    }
    // Only mouse downs act; ups and moves are ignored.
    if (!event->isMouseDown()) return;
    ElementRef window;
    auto app = applicationAt(event->location, &window);
    if (!app) return;
    // Clicking another application's window activates it first.
    if (frontmost() != app) activate(app);
    ElementRef target;
    // Later matches overwrite earlier ones, so among overlapping text inputs the last one visited
    // wins.
    window->forEach([&](const ElementRef& e) {
        if (e->isTextInput() && e->frame && e->frame->contains(event->location)) target = e;
    });
    // A click on no text input leaves focus and caret alone.
    if (!target) return;
    focus(target);
    {
        std::lock_guard lock(mutex_);
        // The caret goes to the offset nearest the click, with an empty selection.
        const auto caret = target->text->offsetAt(event->location, *target->frame);
        target->text->setSelection({static_cast<std::int64_t>(caret), 0});
    }
    notifySelectionChanged(target);
}

void Desktop::keyDown(const ElementRef& e, const events::Event& event) {
    namespace kc = events::keycode;
    const auto flags = event.flags;
    const bool cmd = flags & events::kEventFlagMaskCommand;
    const bool shift = flags & events::kEventFlagMaskShift;
    const bool control = flags & events::kEventFlagMaskControl;
    const std::uint16_t key = event.keyCode();
    TextState& t = *e->text;
    // An unframed element lays out lines in a 400 by 20 frame.
    const Rect frame = e->frame.value_or(Rect(0, 0, 400, 20));
    bool valueChanged = false;
    bool selectionChanged = false;
    {
        std::unique_lock lock(mutex_);
        const auto before = t.selection;
        if (cmd) {
            switch (key) {
                case kc::a: t.selectAll(); break;
                // Copy, cut and paste release the lock and return; they post their own
                // notifications.
                case kc::c: lock.unlock(); copySelection(e, false); return;
                case kc::x: lock.unlock(); copySelection(e, true); return;
                case kc::v: lock.unlock(); paste(e); return;
                case kc::z:
                    // Command-Z undoes; Shift-Command-Z does nothing.
                    if (!shift) valueChanged = t.undo();  // no redo here
                    break;
                case kc::leftArrow: case kc::upArrow: t.moveToStart(shift); break;
                case kc::rightArrow: case kc::downArrow: t.moveToEnd(shift); break;
                // Other Command shortcuts leave the text alone and post nothing.
                default: return;
            }
        } else if (control) {
            // Any key with Control is ignored.
            return;
        } else {
            switch (key) {
                case kc::deleteKey:
                    // With Option the deletion removes a word backward.
                    valueChanged = (flags & events::kEventFlagMaskAlternate) ? t.deleteWordBackward() : t.deleteBackward();
                    break;
                case kc::forwardDelete: valueChanged = t.deleteForward(); break;
                case kc::leftArrow: t.moveLeft(shift); break;
                case kc::rightArrow: t.moveRight(shift); break;
                case kc::upArrow:
                    // In a single-line field up and down jump to the start or end.
                    if (t.multiline) t.moveLine(-1, frame); else t.moveToStart(shift);
                    break;
                case kc::downArrow:
                    if (t.multiline) t.moveLine(1, frame); else t.moveToEnd(shift);
                    break;
                case kc::returnKey:
                case kc::keypadEnter:
                    // Return, Enter and Tab insert only in multi-line fields; single-line fields
                    // ignore them.
                    if (t.multiline) valueChanged = t.replaceSelection(u"\n", true);
                    break;
                case kc::tab:
                    if (t.multiline) valueChanged = t.replaceSelection(u"\t", true);
                    break;
                case kc::escape: break;
                default: {
                    // A key that types: its text replaces the selection. A text of
                    // several units (a synthetic chunk) is typed whole, line breaks too.
                    const auto& u = event.unicode;
                    // Example: "a" types; "\r" alone (code 0x0D) and DEL do not; "ab\r" has three
                    // units and is typed whole.
                    const bool types = u.size() > 1 || (!u.empty() && u[0] >= 0x20 && u[0] != 0x7F);
                    if (types) valueChanged = t.replaceSelection(u, true);
                }
            }
        }
        // Compared against the selection before the key, so any caret move counts.
        selectionChanged = !(t.selection == before);
    }
    // A text change posts both notifications; a pure move posts only the selection one.
    if (valueChanged) {
        notifyValueChanged(e);
    } else if (selectionChanged) {
        notifySelectionChanged(e);
    }
}

void Desktop::copySelection(const ElementRef& e, bool cut) {
    auto app = e->application();
    std::u16string selected;
    {
        std::lock_guard lock(mutex_);
        // Secure text is never copied or cut, not even to the pasteboard.
        if (e->text->secure) return;  // a password field never copies
        selected = e->text->selectedText();
    }
    // An empty selection leaves the pasteboard and text unchanged.
    if (selected.empty()) return;
    // With ignoresCommandC a copy does nothing, but a cut still writes the pasteboard.
    if (!app->quirks.ignoresCommandC || cut) {
        std::string s = text::toUTF8(selected);
        // Copy-time newline only; the text itself keeps no newline.
        if (app->quirks.copyAddsTrailingNewline) s += "\n";
        auto& pb = pasteboard::Pasteboard::general();
        // Clearing first leaves a single item holding just this string.
        pb.clearContents();
        pb.setStringForType(s, pasteboard::kPasteboardTypeString);
    }
    if (cut) {
        bool changed;
        {
            std::lock_guard lock(mutex_);
            // The selection is removed only after the pasteboard holds it, without recording undo.
            changed = e->text->replaceSelection(u"", false);
        }
        if (changed) notifyValueChanged(e);
    }
}

void Desktop::paste(const ElementRef& e) {
    auto app = e->application();
    // The pasteboard is read when apply runs, so a delayed paste inserts whatever it holds at that
    // moment; the desktop is held weakly.
    auto apply = [weak = weak_from_this(), e] {
        auto self = weak.lock();
        if (!self) return;
        const auto s = pasteboard::Pasteboard::general().stringForType(pasteboard::kPasteboardTypeString);
        // A pasteboard without a string pastes nothing and posts nothing.
        if (!s) return;
        bool changed;
        {
            std::lock_guard lock(self->mutex_);
            changed = e->text->replaceSelection(text::toUTF16(*s), false);
        }
        if (changed) self->notifyValueChanged(e);
    };
    // A positive delay defers the paste to the main loop; otherwise it happens at once.
    if (app->quirks.pasteDelay > Duration::zero()) {
        foundation::mainLoop().scheduleExternal(app->quirks.pasteDelay, apply);
    } else {
        apply();
    }
}

}  // namespace quor::platform::sim
