/*
 * Detects a double tap of Command alone or Control alone, seen through a listen-only session event
 * tap. The tap handler sorts flags-changed and key-down events: presses and releases of the two
 * modifier pairs update per-modifier down/solo state, and any other key spoils a held modifier. A
 * solo release is stored as a pending release and completes a double tap when the same key is
 * released solo again within the window. A double tap is handed to the main loop, which calls the
 * callback only if the manager still exists. Stopping the monitor resets all of this state.
 */
#include "app/hotkey_manager.hpp"

#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"

namespace quor::app {

namespace ev = platform::events;
namespace fnd = platform::foundation;

namespace {

// Each physical key has its own code, so left Command then right Command is two unrelated taps and
// does not fire.
constexpr std::int64_t kRightCommand = 54;
constexpr std::int64_t kLeftCommand = 55;
constexpr std::int64_t kLeftControl = 59;
constexpr std::int64_t kRightControl = 62;

}  // namespace

// Built once on first use; membership is by exact bundle string.
const std::unordered_set<std::string>& terminalEditorBundles() {
    static const std::unordered_set<std::string> bundles = {
        "com.apple.Terminal",   "com.googlecode.iterm2",         "dev.warp.Warp-Stable", "com.microsoft.VSCode",
        "com.todesktop.230313mzl4w4u92", "com.apple.dt.Xcode", "com.sublimetext.4",
    };
    return bundles;
}

// Queued blocks hold weak copies of this pointer; once the destructor releases it, they find
// nothing to lock and do nothing.
HotkeyManager::HotkeyManager() : self_(std::make_shared<HotkeyManager*>(this)) {}

HotkeyManager::~HotkeyManager() {
    // The tap holds a plain pointer to the detector; it must not outlive it.
    stopHotkeyMonitor();
}

bool HotkeyManager::startHotkeyMonitor() {
    // Calling it again while running leaves the existing tap in place and reports success.
    if (eventTap) return true;
    // Key-up events of ordinary keys are not watched; only a key-down can spoil a held modifier.
    const ev::EventMask mask = ev::eventMaskBit(ev::EventType::keyDown) | ev::eventMaskBit(ev::EventType::flagsChanged);
    auto tap = ev::eventTapCreate(
        ev::EventTapLocation::session, ev::EventTapPlacement::headInsert, ev::EventTapOptions::listenOnly, mask,
        [](ev::EventTapProxy, ev::EventType type, const ev::EventRef& event, void* userInfo) -> ev::EventRef {
            // The tap only listens: the event always passes on unchanged.
            if (userInfo) static_cast<HotkeyManager*>(userInfo)->handleTapEvent(type, event);
            return event;
        },
        this);
    // The members stay empty on failure, so isMonitoring reports false and a later call tries
    // again.
    if (!tap) {
        core::appLog("ERROR", "CGEvent.tapCreate failed — Accessibility permission missing or revoked");
        return false;
    }
    auto source = ev::machPortCreateRunLoopSource(tap, 0);
    platform::ax::runLoopAddSource(source, fnd::kCommonModes);
    ev::eventTapEnable(tap, true);
    // The tap and source are stored only after both are set up and enabled.
    eventTap = std::move(tap);
    runLoopSource = std::move(source);
    core::appLog("INFO", "Hotkey monitor started");
    return true;
}

void HotkeyManager::stopHotkeyMonitor() {
    if (eventTap) ev::eventTapEnable(eventTap, false);
    if (runLoopSource) platform::ax::runLoopRemoveSource(runLoopSource, fnd::kCommonModes);
    // Dropping the last reference to a tap's port ends the tap; here the port
    // is invalidated explicitly so the desktop forgets it.
    if (eventTap) ev::machPortInvalidate(eventTap);
    eventTap.reset();
    runLoopSource.reset();
    // State is reset so a tap begun before stopping cannot complete a double tap after a restart.
    commandIsDown = false;
    commandHeldSolo = true;
    controlIsDown = false;
    controlHeldSolo = true;
    forgetLastRelease();
}

void HotkeyManager::forgetLastRelease() {
    // Zero uptime with code -1 means no pending release; -1 never equals a real key code.
    lastReleaseUptime = fnd::Duration::zero();
    lastReleaseKeyCode = -1;
}

void HotkeyManager::handleTapEvent(ev::EventType type, const ev::EventRef& event) {
    if (type == ev::EventType::tapDisabledByTimeout || type == ev::EventType::tapDisabledByUserInput) {
        // The system switches a slow or interrupted tap off; switch it back on,
        // paused or not, or the hot key would stay dead after the pause.
        if (eventTap) {
            ev::eventTapEnable(eventTap, true);
            core::appLog("DEBUG", std::string("Re-enabled event tap after ") +
                                (type == ev::EventType::tapDisabledByTimeout ? "timeout" : "user input"));
        }
        return;
    }
    if (isPaused) return;

    if (type == ev::EventType::flagsChanged) {
        const std::int64_t keyCode = ev::eventGetIntegerValueField(event, ev::EventField::keyboardEventKeycode);
        const ev::EventFlags flags = ev::eventGetFlags(event);
        if (keyCode == kRightCommand || keyCode == kLeftCommand) {
            handleModifierChange(true, keyCode, flags);
            return;
        }
        if (keyCode == kLeftControl || keyCode == kRightControl) {
            handleModifierChange(false, keyCode, flags);
            return;
        }
        // Any other modifier, such as Shift, spoils a Command or Control that is held.
        markOtherKeyInvolved();
        return;
    }
    // Only a held modifier is spoiled; a key typed between two taps leaves the pending release in
    // place.
    if (type == ev::EventType::keyDown) markOtherKeyInvolved();
}

void HotkeyManager::handleModifierChange(bool isCommand, std::int64_t keyCode, ev::EventFlags flags) {
    const ev::EventFlags bit = isCommand ? ev::kEventFlagMaskCommand : ev::kEventFlagMaskControl;
    const ev::EventFlags others = isCommand ? commandOtherModifiersMask : controlOtherModifiersMask;
    bool& isDown = isCommand ? commandIsDown : controlIsDown;
    bool& heldSolo = isCommand ? commandHeldSolo : controlHeldSolo;

    if (flags & bit) {
        isDown = true;
        // Pressing Command while another modifier is already down marks it not solo from the
        // start.
        heldSolo = (flags & others) == 0;
    } else {
        // The release counts as solo only if the key was down, nothing spoiled it, and no other
        // modifier is still held.
        const bool soloTap = isDown && heldSolo && !(flags & others);
        isDown = false;
        heldSolo = true;
        const fnd::Duration now = fnd::clock().uptime();
        if (!soloTap) {
            // A spoiled release also cancels any pending first tap, so a solo tap, a
            // Shift-Command, then a solo tap does not fire.
            forgetLastRelease();
        } else if (keyCode == lastReleaseKeyCode && now - lastReleaseUptime <= hotkeyDoubleTapWindow) {
            // The pending release is cleared before firing, so a third quick tap starts a new pair
            // instead of firing again.
            forgetLastRelease();
            fire(isCommand);
        } else {
            lastReleaseUptime = now;
            lastReleaseKeyCode = keyCode;
        }
    }

    // A Command change while Control is held (or the reverse) spoils the other's tap.
    if (isCommand && controlIsDown) controlHeldSolo = false;
    if (!isCommand && commandIsDown) commandHeldSolo = false;
}

void HotkeyManager::markOtherKeyInvolved() {
    if (commandIsDown) commandHeldSolo = false;
    if (controlIsDown) controlHeldSolo = false;
}

void HotkeyManager::fire(bool isCommand) {
    std::weak_ptr<HotkeyManager*> weak = self_;
    // The callback is read when the block runs, not when it is queued, and copied before it is
    // called.
    fnd::mainLoop().async([weak, isCommand] {
        const auto self = weak.lock();
        if (!self) return;
        const auto callback = isCommand ? (*self)->onDoubleTapCommand : (*self)->onDoubleTapControl;
        if (callback) callback();
    });
}

}  // namespace quor::app
