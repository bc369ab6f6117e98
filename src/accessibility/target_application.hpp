#pragma once
// The application a write-back goes into: its label in log lines, the
// fallback to the frontmost application, bringing it to the front, and
// whether it is there now. Synthetic keys reach whichever application is in
// front, so every path that types or pastes asks these first. Main thread.

#include "platform/workspace/workspace.hpp"

#include <string>

namespace quor::accessibility {

// Its bundle identifier, "unknown" without an application or identifier.
std::string bundleLabelOf(const platform::workspace::RunningApplicationRef& app);
// The given application, else the frontmost one (either may be absent).
platform::workspace::RunningApplicationRef targetOrFrontmost(const platform::workspace::RunningApplicationRef& app);
// Asks it to come to the front, ignoring other applications; false without one.
bool activateIgnoringOtherApps(const platform::workspace::RunningApplicationRef& app);
// Whether it is the frontmost application now.
bool isFrontmost(const platform::workspace::RunningApplicationRef& app);

}  // namespace quor::accessibility
