#pragma once
// Puts the user interface back as a fresh desktop has it: no windows on
// screen or key, an empty status bar, no menu or alert chooser, the arrow
// cursor, the program inactive, the standard screen and the bundled images.

namespace quor::platform::ui {

void resetUserInterfaceForTesting();

}  // namespace quor::platform::ui
