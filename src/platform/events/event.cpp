/*
 * Creates events and event sources, filling in each event's timestamp, source fields and
 * type-specific fields, and names and prints events for logs. Two counters let tests make the next
 * N source or event creations fail and return nullptr. The creators and the Unicode string helpers
 * check for that null.
 */
#include "platform/events/event.hpp"

#include "platform/events/events.hpp"

#include "platform/foundation/clock.hpp"

#include <atomic>
#include <cstdio>

namespace quor::platform::events {
namespace {

// Forced failures still pending for source and event creation; the test hooks at the end of the
// file set them.
std::atomic<int> gSourceFailures{0};
std::atomic<int> gEventFailures{0};

// Takes one unit from a positive counter with a compare-exchange loop, so concurrent creators
// never drive it below zero and never both consume the last unit. When the exchange fails, `n` is
// reloaded and the loop tests it again. Returns whether a failure was consumed.
bool consume(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

EventRef makeEvent(const EventSourceRef& source, EventType type) {
    if (consume(gEventFailures)) return nullptr;
    auto e = std::make_shared<Event>();
    e->type = type;
    // The timestamp is the clock's uptime count, in that duration's own units.
    e->timestamp = static_cast<std::uint64_t>(foundation::clock().uptime().count());
    // Every event carries its source's user data and state (0 without a source).
    e->setField(EventField::eventSourceUserData, source ? source->userData() : 0);
    e->setField(EventField::eventSourceStateID, source ? static_cast<std::int64_t>(source->stateID()) : 0);
    return e;
}

}  // namespace

std::int64_t Event::field(EventField f) const {
    const auto it = fields.find(static_cast<std::uint32_t>(f));
    // An unset field reads as 0, the same as a field set to 0.
    return it == fields.end() ? 0 : it->second;
}

bool Event::isMouse() const {
    switch (type) {
        case EventType::leftMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseDown:
        case EventType::rightMouseUp:
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::otherMouseDown:
        case EventType::otherMouseUp: return true;
        default: return false;
    }
}

bool Event::isMouseDown() const {
    return type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
           type == EventType::otherMouseDown;
}

std::string_view eventTypeName(EventType type) {
    switch (type) {
        case EventType::null: return "null";
        case EventType::leftMouseDown: return "leftMouseDown";
        case EventType::leftMouseUp: return "leftMouseUp";
        case EventType::rightMouseDown: return "rightMouseDown";
        case EventType::rightMouseUp: return "rightMouseUp";
        case EventType::mouseMoved: return "mouseMoved";
        case EventType::leftMouseDragged: return "leftMouseDragged";
        case EventType::rightMouseDragged: return "rightMouseDragged";
        case EventType::keyDown: return "keyDown";
        case EventType::keyUp: return "keyUp";
        case EventType::flagsChanged: return "flagsChanged";
        case EventType::otherMouseDown: return "otherMouseDown";
        case EventType::otherMouseUp: return "otherMouseUp";
        case EventType::tapDisabledByTimeout: return "tapDisabledByTimeout";
        case EventType::tapDisabledByUserInput: return "tapDisabledByUserInput";
    }
    // Reached for values outside the enumerators, such as a raw type cast to EventType.
    return "unknown";
}

std::string Event::description() const {
    char buf[160];
    // Prints the raw numeric type, not its name; the buffer holds 160 bytes, and snprintf
    // truncates any longer output.
    std::snprintf(buf, sizeof buf, "type=%u key=%u flags=0x%llx at={%g,%g} user=%lld",
                  static_cast<unsigned>(type), static_cast<unsigned>(keyCode()),
                  static_cast<unsigned long long>(flags), location.x, location.y,
                  static_cast<long long>(field(EventField::eventSourceUserData)));
    return buf;
}

EventSourceRef eventSourceCreate(EventSourceStateID state) {
    if (consume(gSourceFailures)) return nullptr;
    return std::make_shared<EventSource>(state);
}

EventRef eventCreateKeyboardEvent(const EventSourceRef& source, std::uint16_t virtualKey, bool keyDown) {
    auto e = makeEvent(source, keyDown ? EventType::keyDown : EventType::keyUp);
    if (!e) return e;
    e->setField(EventField::keyboardEventKeycode, virtualKey);
    e->location = mouseLocationQuartz();  // a key event happens where the pointer is
    return e;
}

EventRef eventCreateMouseEvent(const EventSourceRef& source, EventType type, Point location, MouseButton button) {
    auto e = makeEvent(source, type);
    if (!e) return e;
    e->location = location;
    e->button = button;
    // Every mouse-down and mouse-up starts with click state 1; moves and drags leave the field
    // unset, so it reads as 0.
    if (e->isMouseDown() || type == EventType::leftMouseUp || type == EventType::rightMouseUp ||
        type == EventType::otherMouseUp) {
        e->setField(EventField::mouseEventClickState, 1);
    }
    return e;
}

EventRef eventCreateFlagsChanged(const EventSourceRef& source, std::uint16_t virtualKey, EventFlags flags) {
    auto e = makeEvent(source, EventType::flagsChanged);
    if (!e) return e;
    e->setField(EventField::keyboardEventKeycode, virtualKey);
    e->flags = flags;
    e->location = mouseLocationQuartz();
    return e;
}

void eventKeyboardSetUnicodeString(const EventRef& e, std::u16string_view units) {
    if (e) e->unicode.assign(units);
}

std::u16string eventKeyboardGetUnicodeString(const EventRef& e, std::size_t maxLength, std::size_t* actualLength) {
    std::u16string out;
    // Copies at most maxLength UTF-16 units, so a 5-unit string with maxLength 3 gives 3 units. A
    // null event gives an empty string, and actualLength, when given, reports the copied count.
    if (e) out = e->unicode.substr(0, std::min(maxLength, e->unicode.size()));
    if (actualLength) *actualLength = out.size();
    return out;
}

// Test hooks: the next `count` creations of sources, or of events (keyboard, mouse and flags
// events alike), return nullptr.
void setEventSourceCreationFailures(int count) { gSourceFailures.store(count); }
void setEventCreationFailures(int count) { gEventFailures.store(count); }
void resetEventCreationForTesting() {
    gSourceFailures.store(0);
    gEventFailures.store(0);
}

}  // namespace quor::platform::events
