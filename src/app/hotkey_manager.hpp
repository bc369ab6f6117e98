#pragma once
// The global hot key: a quick double tap of Command alone, or of Control
// alone, in any application. A listen-only event tap watches flags-changed and
// key-down events for the whole session; a tap counts only when the modifier
// went down and up with no other key or modifier taking part, and the second
// release of the same physical key must follow the first within 0.3 s.

#include "platform/ax/run_loop_source.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace quor::app {

// Terminals and code editors: the hot-key rewrite, the pointer badge and the
// ambient monitor leave these applications alone. Compared by exact equality.
const std::unordered_set<std::string>& terminalEditorBundles();

// The longest gap between the two releases of a double tap (the limit counts).
inline constexpr platform::foundation::Duration hotkeyDoubleTapWindow = platform::foundation::seconds(0.3);

// Modifier bits that spoil a solo Command tap (Shift, Control, Option, Fn) and
// a solo Control tap (Shift, Option, Command, Fn).
inline constexpr platform::events::EventFlags commandOtherModifiersMask = 0x8E0000;
inline constexpr platform::events::EventFlags controlOtherModifiersMask = 0x9A0000;

class HotkeyManager {
public:
    HotkeyManager();
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Called on the main thread, from a block queued after the event passed on.
    std::function<void()> onDoubleTapCommand;
    std::function<void()> onDoubleTapControl;
    // While set, every event is ignored; a tap the system switched off is still switched back on.
    bool isPaused = false;

    // True when the monitor runs after the call; false when the tap cannot be
    // created (no accessibility access).
    bool startHotkeyMonitor();
    // Removes the tap and forgets any half-seen double tap.
    void stopHotkeyMonitor();
    bool isMonitoring() const { return eventTap != nullptr; }
    // The tap's port while the monitor runs (the desktop switches it off through it).
    const platform::events::MachPortRef& eventTapPort() const { return eventTap; }

    // The tap's handler: runs on the main thread for every event the tap sees.
    void handleTapEvent(platform::events::EventType type, const platform::events::EventRef& event);

private:
    // A press or release of a Command key (isCommand) or a Control key.
    void handleModifierChange(bool isCommand, std::int64_t keyCode, platform::events::EventFlags flags);
    void markOtherKeyInvolved();
    void forgetLastRelease();
    void fire(bool isCommand);

    platform::events::MachPortRef eventTap;
    std::shared_ptr<platform::ax::RunLoopSource> runLoopSource;
    // Uptime of the last solo release; zero when there is none.
    platform::foundation::Duration lastReleaseUptime{0};
    std::int64_t lastReleaseKeyCode = -1;
    bool commandIsDown = false;
    bool commandHeldSolo = true;
    bool controlIsDown = false;
    bool controlHeldSolo = true;

    // The queued callback blocks reach the detector through this, so a block
    // that runs after the detector is gone does nothing.
    std::shared_ptr<HotkeyManager*> self_;
};

}  // namespace quor::app
