#pragma once
// The banner of the accessibility permission window: a dark card at the
// bottom ("I’m Quor — drag me into the list above." and a chip with the
// program's icon and name) from which the user drags the program into the
// Accessibility list of System Settings, and an animated pointing hand that
// rises from the chip towards the list. Only the card takes the mouse; a
// click above it reaches whatever lies beneath the panel. Main thread only.

#include "platform/foundation/main_loop.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/drag.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/view.hpp"

#include <memory>

namespace quor::account {

namespace ui = platform::ui;

inline constexpr const char* kDragBannerMessage = "I’m Quor — drag me into the list above.";

class AccessibilityDragBannerView : public ui::View {
public:
    static constexpr double kCardHeight = 118;
    static constexpr double kHandCycle = 1.6;  // seconds of one rise and fade
    // The animation's frame interval.
    static constexpr double kTickSeconds = 1.0 / 60;
    // The share of the cycle spent rising, and the share of the rise spent fading in.
    static constexpr double kRiseShare = 0.78;
    static constexpr double kFadeInShare = 0.12;
    // Where the hand starts: this far up from the banner's bottom, at this share of its width.
    static constexpr double kHandGrabY = 47.2;
    static constexpr double kHandGrabXShare = 0.26;
    // The hand stops this far below the banner's top.
    static constexpr double kHandTopGap = 10;
    // The hand is drawn at this multiple of the cursor image's size.
    static constexpr double kHandScale = 1.6;
    // The dragged item's frame, centred on the pointer.
    static constexpr double kDragImageSize = 64;

    explicit AccessibilityDragBannerView(ui::Rect frame);
    ~AccessibilityDragBannerView() override;
    static std::shared_ptr<AccessibilityDragBannerView> make(ui::Rect frame) {
        return std::make_shared<AccessibilityDragBannerView>(frame);
    }

    // A drag from the banner is under way.
    bool isDragging() const { return isDragging_; }
    double phase() const { return phase_; }
    ui::Point handGrab() const { return handGrab_; }
    double handTravel() const { return handTravel_; }
    const ui::ImageView& hand() const { return *hand_; }
    const ui::View& card() const { return *card_; }
    const std::shared_ptr<ui::Image>& appIcon() const { return appIcon_; }
    bool isAnimating() const { return animTimer_ && animTimer_->isValid(); }

    // Restarts the hand's cycle at 0 on a 1/60 s timer that also runs while
    // the mouse is tracked; the banner does it when it is placed in a window.
    void startHandAnimation();
    void stopHandAnimation();
    // Places the hand for a phase of the cycle: rising with an eased start and
    // end from the chip to just below the banner's top, fading in during the
    // first part of the rise, then fading out in place.
    void setPhase(double phase);
    void applyPhase();

    // What the banner offers a drop: a copy, in every context.
    static ui::DragOperation draggingSourceOperationMask() { return ui::DragOperation::Copy; }

    void layout() override;
    void viewDidMoveToWindow() override;
    ui::View* hitTest(ui::Point pointInSuperview) override;
    bool acceptsFirstMouse() const override { return true; }
    void updateTrackingAreas() override;
    void resetCursorRects() override;
    void mouseEntered(const ui::MouseEvent& e) override;
    void mouseExited(const ui::MouseEvent& e) override;
    void mouseDown(const ui::MouseEvent& e) override;

private:
    void build();
    void tick();

    std::shared_ptr<ui::Image> appIcon_;
    std::shared_ptr<ui::View> card_;
    std::shared_ptr<ui::ImageView> hand_;
    std::shared_ptr<platform::foundation::Timer> animTimer_;
    double phase_ = 0;
    ui::Point handGrab_{0, 0};
    double handTravel_ = 0;
    bool isDragging_ = false;
};

}  // namespace quor::account
