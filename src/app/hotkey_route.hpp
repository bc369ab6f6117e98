#pragma once
// The hot-key rewrite route's fixed parts: the tones a hot key asks the
// on-device engine for (one after the other, never together), the texts it
// puts into the tone stream, and the settings and applications it looks at.
// The route itself is a part of the application delegate (hotkey_route.cpp).

#include "engines/rewrite_stream.hpp"
#include "engines/rewrite_types.hpp"

#include <vector>

namespace quor::app {

struct HotkeyToneInstruction {
    engines::ToneChoice tone;
    engines::RewriteInstruction instruction;
};

// Professional, then Friendly.
const std::vector<HotkeyToneInstruction>& hotkeyToneInstructions();

// The one message of the stream while the engine has no model loaded.
inline constexpr const char* kEngineNotReadyMessage = "Quor is still setting up — try again in a moment.";
// A tone's row when its generation failed.
inline constexpr const char* kToneFailedMessage = "Couldn't generate this one.";
// Outlook reads its selection without a log line when nothing is selected.
inline constexpr const char* kOutlookBundleID = "com.microsoft.Outlook";
// The route's word in the voice examples' trace lines.
inline constexpr const char* kVoiceExamplesTrace = "hotkey";
// Switches on the LinkedIn check in the Chrome browsers (absent: off).
inline constexpr const char* kLinkedInProbeEnabledKey = "linkedInProbeEnabled";

}  // namespace quor::app
