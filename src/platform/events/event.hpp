#pragma once
// Quartz-level input events: key-down, key-up, flags-changed and mouse
// events with a key code, modifier flags, a UTF-16 text, a location and the
// user data of the source that made them; and event sources.
//
// Locations of events are in global display coordinates (origin at the top
// left of the main screen, y growing downwards), the same system as the
// accessibility interface's. AppKit's mouse location is in window-system
// coordinates (see events.hpp).

#include "platform/foundation/geometry.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::events {

using foundation::Point;

enum class EventType : std::uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    otherMouseUp = 26,
    // Pseudo-events a tap's callback receives when the system switched it off.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The word for an event type in reports ("keyDown", "flagsChanged", ...).
std::string_view eventTypeName(EventType type);

// The bit of an event type in a tap's or a monitor's mask (1 << type).
constexpr std::uint64_t eventMaskBit(EventType t) {
    const auto v = static_cast<std::uint32_t>(t);
    return v < 64 ? (std::uint64_t{1} << v) : 0;
}

using EventFlags = std::uint64_t;
inline constexpr EventFlags kEventFlagMaskAlphaShift = 0x10000;  // Caps Lock
inline constexpr EventFlags kEventFlagMaskShift = 0x20000;
inline constexpr EventFlags kEventFlagMaskControl = 0x40000;
inline constexpr EventFlags kEventFlagMaskAlternate = 0x80000;  // Option
inline constexpr EventFlags kEventFlagMaskCommand = 0x100000;
inline constexpr EventFlags kEventFlagMaskNumericPad = 0x200000;
inline constexpr EventFlags kEventFlagMaskHelp = 0x400000;
inline constexpr EventFlags kEventFlagMaskSecondaryFn = 0x800000;

// Integer fields of an event (CGEventField).
enum class EventField : std::uint32_t {
    mouseEventClickState = 1,
    keyboardEventAutorepeat = 8,
    keyboardEventKeycode = 9,
    eventSourceUserData = 42,
    eventSourceStateID = 45,
};
// The field that carries the source's user data; the program's own synthetic
// keys are recognised by the tag it writes there.
inline constexpr std::uint32_t kEventSourceUserDataField = 42;

enum class EventSourceStateID : std::int32_t {
    privateState = -1,
    combinedSessionState = 0,
    hidSystemState = 1,
};

enum class MouseButton : std::uint32_t { left = 0, right = 1, center = 2 };

// Virtual key codes of the US layout that the desktop's keys use.
namespace keycode {
inline constexpr std::uint16_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9;
inline constexpr std::uint16_t returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53;
inline constexpr std::uint16_t rightCommand = 54, command = 55, shift = 56, capsLock = 57, option = 58, control = 59;
inline constexpr std::uint16_t rightShift = 60, rightOption = 61, rightControl = 62, function = 63;
inline constexpr std::uint16_t keypadEnter = 76, forwardDelete = 117;
inline constexpr std::uint16_t leftArrow = 123, rightArrow = 124, downArrow = 125, upArrow = 126;
}  // namespace keycode

class EventSource {
public:
    explicit EventSource(EventSourceStateID state) : state_(state) {}
    EventSourceStateID stateID() const { return state_; }
    std::int64_t userData() const { return userData_; }
    void setUserData(std::int64_t data) { userData_ = data; }

private:
    EventSourceStateID state_;
    std::int64_t userData_ = 0;
};
using EventSourceRef = std::shared_ptr<EventSource>;

class Event {
public:
    EventType type = EventType::null;
    EventFlags flags = 0;
    Point location;  // global display coordinates
    std::u16string unicode;  // the text the key types; kept whole
    MouseButton button = MouseButton::left;
    std::uint64_t timestamp = 0;  // uptime in nanoseconds
    std::map<std::uint32_t, std::int64_t> fields;

    std::int64_t field(EventField f) const;
    void setField(EventField f, std::int64_t v) { fields[static_cast<std::uint32_t>(f)] = v; }
    std::uint16_t keyCode() const { return static_cast<std::uint16_t>(field(EventField::keyboardEventKeycode)); }
    bool isKey() const { return type == EventType::keyDown || type == EventType::keyUp; }
    bool isMouse() const;
    bool isMouseDown() const;
    std::string description() const;
};
using EventRef = std::shared_ptr<Event>;

// ---- The calls, in C++ spelling.
// CGEventSourceCreate; none when creation is refused (see setEventCreationFails).
EventSourceRef eventSourceCreate(EventSourceStateID state);
inline void eventSourceSetUserData(const EventSourceRef& s, std::int64_t data) {
    if (s) s->setUserData(data);
}
inline std::int64_t eventSourceGetUserData(const EventSourceRef& s) { return s ? s->userData() : 0; }

// CGEventCreateKeyboardEvent; the source may be none. None when creation fails.
EventRef eventCreateKeyboardEvent(const EventSourceRef& source, std::uint16_t virtualKey, bool keyDown);
// CGEventCreateMouseEvent at a location in global display coordinates.
EventRef eventCreateMouseEvent(const EventSourceRef& source, EventType type, Point location, MouseButton button);
// A flags-changed event of a modifier key.
EventRef eventCreateFlagsChanged(const EventSourceRef& source, std::uint16_t virtualKey, EventFlags flags);

inline EventType eventGetType(const EventRef& e) { return e ? e->type : EventType::null; }
inline EventFlags eventGetFlags(const EventRef& e) { return e ? e->flags : 0; }
inline void eventSetFlags(const EventRef& e, EventFlags flags) {
    if (e) e->flags = flags;
}
inline Point eventGetLocation(const EventRef& e) { return e ? e->location : Point{}; }
inline void eventSetLocation(const EventRef& e, Point p) {
    if (e) e->location = p;
}
inline std::int64_t eventGetIntegerValueField(const EventRef& e, EventField f) { return e ? e->field(f) : 0; }
inline void eventSetIntegerValueField(const EventRef& e, EventField f, std::int64_t v) {
    if (e) e->setField(f, v);
}
// CGEventKeyboardSetUnicodeString: the event types these units.
void eventKeyboardSetUnicodeString(const EventRef& e, std::u16string_view units);
// CGEventKeyboardGetUnicodeString into a buffer of `maxLength` units: the
// first units of the text (at most maxLength); `actualLength` gets how many.
std::u16string eventKeyboardGetUnicodeString(const EventRef& e, std::size_t maxLength,
                                             std::size_t* actualLength = nullptr);

// Failure injection: the next `count` creations of a source or an event fail.
void setEventSourceCreationFailures(int count);
void setEventCreationFailures(int count);
void resetEventCreationForTesting();

}  // namespace quor::platform::events
