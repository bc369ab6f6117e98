/*
 * Wires the program's windows to the workspace and to event routing. connectToDesktop gives the
 * shared Application a frontmost query and an activation handler. It adds one activation observer
 * per notification centre and registers takesEvent and deliver with the event routing: takesEvent
 * decides whether an event belongs to the program's windows, and deliver hands it to the key
 * window or to the window under the pointer. noteWindowBecameKey records the frontmost
 * application, and the observer reads that record to tell a panel over another application from a
 * real loss of focus.
 */
#include "platform/ui/desktop_link.hpp"

#include "platform/events/events.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/application.hpp"
#include "platform/display/screen.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"

#include <any>
#include <string>

namespace quor::platform::ui {
namespace {

namespace ev = platform::events;
namespace ws = platform::workspace;

// True only when the workspace reports both a frontmost and a current application and they compare
// equal; if either is missing, the program counts as not frontmost.
bool programIsFrontmost() {
    auto& w = ws::Workspace::shared();
    const auto front = w.frontmostApplication();
    const auto self = w.currentApplication();
    return front && self && front == self;
}

bool isKeyType(ev::EventType t) {
    return t == ev::EventType::keyDown || t == ev::EventType::keyUp || t == ev::EventType::flagsChanged;
}

// Key-type events are claimed whenever a visible key window exists, wherever the pointer is; mouse
// events only when some window takes a click at the converted location; every other event type is
// refused.
bool takesEvent(const ev::Event& e) {
    if (isKeyType(e.type)) {
        Window* key = Window::keyWindow();
        return key && key->isVisible();
    }
    if (!e.isMouse()) return false;
    // The location goes through flipFromAccessibility before hit-testing, the same conversion
    // deliver uses, so both agree on which window is hit.
    const Point p = display::flipFromAccessibility(e.location);
    const bool taken = Window::windowTakingClickAt(p) != nullptr;
    // Moves and drags over no window are refused as events but still reach pointerMoved, later on
    // the main loop; p is captured by value because the task runs after this call returns.
    if (!taken && (e.type == ev::EventType::mouseMoved || e.type == ev::EventType::leftMouseDragged)) {
        // The pointer is elsewhere: the program's hover state still follows it.
        foundation::mainLoop().async([p] { Window::pointerMoved(p); });
    }
    return taken;
}

// Runs for events takesEvent accepted, yet looks the window up again and returns quietly if the
// key window or the hit window is gone by now.
void deliver(const ev::AppEvent& event) {
    const auto& e = event.cgEvent();
    if (!e) return;
    if (isKeyType(e->type)) {
        Window* key = Window::keyWindow();
        if (!key) return;
        KeyEvent k;
        k.isKeyUp = e->type == ev::EventType::keyUp;
        k.keyCode = event.keyCode();
        k.characters = event.characters();
        k.modifierFlags = event.modifierFlags();
        // A flagsChanged event builds k but matches neither branch, so no window method is called
        // for it.
        if (e->type == ev::EventType::keyDown) key->keyDown(k);
        else if (e->type == ev::EventType::keyUp) key->keyUp(k);
        return;
    }
    const Point p = display::flipFromAccessibility(e->location);
    Window* w = Window::windowTakingClickAt(p);
    if (!w) return;
    const Rect content = w->contentRectForFrameRect(w->frame());
    MouseEvent m;
    // Makes the location relative to the content rect's origin: a pointer at (300, 250) over
    // content starting at (100, 200) gives (200, 50).
    m.locationInWindow = {p.x - content.minX(), p.y - content.minY()};
    m.modifierFlags = event.modifierFlags();
    // Clamps the click-state field to at least 1, so a reading of 0 becomes 1 and 2 stays 2.
    m.clickCount = static_cast<int>(std::max<std::int64_t>(1, e->field(ev::EventField::mouseEventClickState)));
    switch (e->type) {
        case ev::EventType::leftMouseDown: m.type = MouseEvent::Type::Down; break;
        case ev::EventType::leftMouseUp: m.type = MouseEvent::Type::Up; break;
        case ev::EventType::rightMouseDown: m.type = MouseEvent::Type::RightDown; break;
        case ev::EventType::leftMouseDragged: m.type = MouseEvent::Type::Dragged; break;
        // Moves go to pointerMoved instead of sendMouseEvent; types not listed, such as
        // right-button up, are dropped without a call.
        case ev::EventType::mouseMoved:
            Window::pointerMoved(p);
            return;
        default: return;
    }
    w->sendMouseEvent(m);
}

// The workspace's notification centre that the activation observer is on.
foundation::NotificationCenter* observedCenter = nullptr;
// The application that was in front when a window of the program last became key.
std::weak_ptr<ws::RunningApplication> frontmostWhenKeyed;

}  // namespace

// Held as a weak pointer, so the record does not keep the application object alive and lock()
// later yields null once it is gone.
void noteWindowBecameKey() { frontmostWhenKeyed = ws::Workspace::shared().frontmostApplication(); }

void connectToDesktop() {
    auto& app = Application::shared();
    app.setFrontmostQuery(programIsFrontmost);
    // Asks the workspace to bring the current application to the front; does nothing when the
    // workspace reports none.
    app.onActivate = [] {
        auto& w = ws::Workspace::shared();
        if (auto self = w.currentApplication()) w.setFrontmost(self);
    };
    auto& center = ws::Workspace::shared().notificationCenter();
    // Comparing the centre's address keeps repeat calls from adding a second observer, while a
    // rebuilt workspace with a new centre gets one.
    if (observedCenter != &center) {
        observedCenter = &center;
        center.addObserver(std::string(ws::kDidActivateApplicationNotification), [](const foundation::Notification& n) {
            // Another application coming to the front takes the keyboard from the
            // program's windows; the one that was in front when a window became
            // key (a non-activating panel over it) changes nothing.
            ws::RunningApplicationRef app;
            // The activated application is taken only when the entry exists and holds a
            // RunningApplicationRef; any other type leaves app empty and the notification is
            // ignored.
            if (auto it = n.userInfo.find(std::string(ws::kApplicationKey)); it != n.userInfo.end()) {
                if (auto p = std::any_cast<ws::RunningApplicationRef>(&it->second)) app = *p;
            }
            auto& w = ws::Workspace::shared();
            if (!app || app == w.currentApplication()) return;
            // The remembered application counts as harmless only while a key window still exists;
            // otherwise its activation also resigns the program.
            if (app == frontmostWhenKeyed.lock() && Window::keyWindow()) return;
            Window::applicationDidResignActive();
        });
    }
    // Each call registers the same two functions again.
    ev::setOwnWindowRouting({takesEvent, deliver});
}

}  // namespace quor::platform::ui
