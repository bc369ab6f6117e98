#pragma once
// The application's delegate: it registers the boot defaults when launching
// begins and, as the program grows, wires and tears down every controller.

#include "platform/ui/application.hpp"

#include <string>

namespace quor::app {

// Build flags: constants of the program, not settings; they appear only in the boot line.
struct BuildFlags {
    static constexpr bool ambient = true;
    static constexpr bool replyAssist = false;
    static constexpr bool commandPalette = false;
    static constexpr bool threeTone = true;
    static constexpr bool askQuor = false;
    static constexpr bool translate = false;
    static constexpr bool composeAssist = false;
    static constexpr bool calendar = false;
};

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    void applicationWillFinishLaunching() override;
    bool applicationSupportsSecureRestorableState() override { return true; }

    // Registers AmbientMode, voiceFewShotEnabled and GwtEnabled (all true) and
    // logs the one boot_config line with their values and the build flags.
    void registerBootDefaults();
};

// The boot line for the three settings' current values.
std::string bootConfigLine(bool ambientMode, bool voiceFewShot, bool gwt);

}  // namespace quor::app
