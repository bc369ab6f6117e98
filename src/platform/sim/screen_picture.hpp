#pragma once
// A picture of the whole screen as a user sees it, drawn from back to front:
// the desktop; the menu bar with the frontmost application's name and the
// program's status items; the applications' windows, back to front, each with
// its title bar, text fields showing their text where the field lays it out
// (so the caret stands where the field's accessibility bounds say), the
// selection highlighted and the caret in the focused field of the frontmost
// application, other elements as labelled boxes; the program's visible
// windows in their order, at their presented frame and alpha; an alert that
// runs; the pointer.
//
// The bitmap covers every screen, in window-system coordinates (its
// `colorAt` takes window-system points); accessibility frames are converted
// with the screens' one conversion.

#include "platform/sim/desktop.hpp"
#include "platform/ui/render.hpp"

namespace quor::platform::ui {
class Alert;
}

namespace quor::platform::sim {

struct ScreenPictureOptions {
    double scale = 1;                   // pixels per point
    const ui::Alert* alert = nullptr;   // an alert that runs now, drawn over the windows
};

ui::Bitmap renderScreen(const Desktop& desktop, const ScreenPictureOptions& options = {});

}  // namespace quor::platform::sim
