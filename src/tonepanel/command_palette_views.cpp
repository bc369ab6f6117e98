/*
 * Implements the command palette's three views. The button dims to kPressedAlpha on press,
 * restores full alpha on release, and calls onClick only when the release lands inside its bounds.
 * The ring view is layer-backed and holds a rounded clipping sublayer that follows its bounds on
 * every layout. The row view's constructor only stores what it is given.
 */
#include "tonepanel/command_palette_views.hpp"

namespace quor::tonepanel {
namespace ui = platform::ui;

namespace {
// A pressed button shows at this alpha.
constexpr double kPressedAlpha = 0.6;
// The ring's corner radius.
constexpr double kRingCornerRadius = 10;
}  // namespace

PaletteClickButton::PaletteClickButton(std::function<void()> onClick, ui::Cursor cursor, bool dimsOnPress)
    : onClick(std::move(onClick)), cursor(std::move(cursor)), dimsOnPress(dimsOnPress) {}

void PaletteClickButton::mouseDown(const ui::MouseEvent&) {
    // Pressing only dims the button; whether it counts as a click is decided on release.
    if (dimsOnPress) setAlphaValue(kPressedAlpha);
}

void PaletteClickButton::mouseUp(const ui::MouseEvent& e) {
    // Full alpha comes back on every release, even one outside the button, so a drag that leaves
    // the button does not stay dimmed.
    if (dimsOnPress) setAlphaValue(1.0);
    // The release point comes in window coordinates; converting it into the button's own space
    // lets it be compared with bounds().
    const ui::Point local = convertPointFromView(e.locationInWindow, nullptr);
    if (bounds().contains(local) && onClick) onClick();
}

void PaletteClickButton::resetCursorRects() { addCursorRect(bounds(), cursor); }

PaletteRingView::PaletteRingView(ui::Rect frame) : View(frame), clip(ui::Layer::make()) {
    setWantsLayer(true);
    // The view's own layer does not clip; only the clip sublayer cuts its contents to the rounded
    // corners.
    layer().masksToBounds = false;
    clip->masksToBounds = true;
    clip->cornerRadius = kRingCornerRadius;
    layer().addSublayer(clip);
}

void PaletteRingView::layout() {
    View::layout();
    // The clip's frame is never set in the constructor, so it takes its size here after each
    // layout.
    clip->frame = bounds();
}

PaletteRowView::PaletteRowView(bool disabled, std::shared_ptr<ui::TextField> labelField,
                               std::shared_ptr<ui::View> enterChip)
    : disabled(disabled), labelField(std::move(labelField)), enterChip(std::move(enterChip)) {}

}  // namespace quor::tonepanel
