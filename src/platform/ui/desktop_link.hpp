#pragma once
// Connects the program's windows to the desktop: the workspace tells whether
// the program is frontmost (and follows its activations), and the event
// delivery hands the program's own windows their events: keys go to the key
// window, clicks to the window under the pointer, each after the program's
// local monitors. Calling it again does no harm; windows call it when they
// come on screen or become key, so a desktop rebuilt by a test is connected
// again.

namespace quor::platform::ui {

void connectToDesktop();
// Remembers which application was in front when one of the program's windows became key.
void noteWindowBecameKey();

}  // namespace quor::platform::ui
