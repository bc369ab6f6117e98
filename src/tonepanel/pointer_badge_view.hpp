#pragma once
// What the user sees of the pointer badge: a 14-point floating panel that
// never takes the keyboard focus, holding a softly pulsing gradient dot that
// reacts to hover and click and lets clicks outside its circle fall through;
// and the small tooltip panel shown beside it. The badge controller decides
// when and where they are shown; this file fixes their look, animations and
// the tooltip's placement.

#include "platform/foundation/geometry.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"
#include "platform/ui/window.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quor::tonepanel {

// The badge's side: the panel and its dot are this many points square.
inline constexpr double kGlyphSize = 14;
// The tooltip's text, its height and the gap between it and the badge.
inline constexpr const char* kGlyphTooltipText = "Double-tap ⌘ to rewrite";
inline constexpr double kGlyphTooltipHeight = 22;
inline constexpr double kGlyphTooltipGap = 6;
// Keys of the dot's animations.
inline constexpr const char* kGlyphPulseKey = "pulse";
inline constexpr const char* kGlyphClickScaleKey = "click-scale";
inline constexpr const char* kGlyphClickBrightKey = "click-bright";

// The badge panel: floats at the status level over every space, takes mouse
// events, and refuses to become key or main, so the application being typed
// in keeps the keyboard even while the badge is clicked. It goes exactly
// where it is sent.
class CursorGlyphWindow final : public platform::ui::Panel {
public:
    CursorGlyphWindow();
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
    platform::ui::Rect constrainFrameRect(const platform::ui::Rect& frame,
                                          const platform::display::Screen*) const override {
        return frame;
    }
};

// The round gradient dot.
class CursorGlyphView final : public platform::ui::View {
public:
    explicit CursorGlyphView(platform::ui::Rect frame);

    // Every mouse down inside the circle (after the click feedback starts).
    std::function<void()> onClick;
    // The pointer entered (true) or left (false); repeats are not reported.
    std::function<void(bool)> onHoverChange;

    const std::shared_ptr<platform::ui::GradientLayer>& gradientLayer() const { return gradientLayer_; }
    const std::shared_ptr<platform::ui::TrackingArea>& trackingArea() const { return trackingArea_; }
    // The controller clears it on every show and hide.
    bool isHovering = false;

    // The idle pulse: the dot's opacity breathes between 1 and 0.6; off holds it at 1.
    void setPulsing(bool on);
    // The click feedback: a quick swell and a flash to full opacity.
    void playClickAnimation();

    bool isFlipped() const override { return false; }
    void layout() override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& e) override;
    void mouseExited(const platform::ui::MouseEvent& e) override;
    void mouseDown(const platform::ui::MouseEvent& e) override;
    // Only the circle answers: a point farther from the centre than half the
    // width reaches no view, and the click passes through to what is below.
    platform::ui::View* hitTest(platform::ui::Point pointInSuperview) override;

private:
    std::shared_ptr<platform::ui::GradientLayer> gradientLayer_;
    std::shared_ptr<platform::ui::TrackingArea> trackingArea_;
};

// A tooltip panel sized to `text`: the text's width rounded up plus 16 points
// of margin, 22 points high, over the HUD material; it ignores the mouse.
std::shared_ptr<platform::ui::Panel> makeTooltipPanel(const std::string& text);

// Where the tooltip goes: 6 points right of the badge and centred on it
// vertically; on the badge's left when it would come closer than 4 points to
// the right edge of the visible frame of the badge's screen.
platform::ui::Rect tooltipFrameBesideBadge(const platform::ui::Rect& badgeFrame, platform::ui::Size tooltipSize);

}  // namespace quor::tonepanel
