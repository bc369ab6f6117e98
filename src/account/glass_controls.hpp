#pragma once
// The glass controls of the settings panel and the sign-in window: a rounded
// card with a soft radial glow, a gradient progress bar, the two-segment
// Active/Paused switch, the on/off toggle and the two glass buttons (icon and
// title, and a round icon button). They read no settings and talk to no other
// component: user actions come out through the `on…` callbacks their owners
// set (owners capture themselves weakly). Main thread only.
//
// Frames set during layout and by the non-animated setters are written
// directly (no implicit action), so resizing a panel never animates them.

#include "account/settings_palette.hpp"

#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::account {

// The one hover tracking area of a button: every tracking area of the view is
// removed and one added over its visible rectangle, for entering and leaving,
// active while the program is active.
void hoverTrackingArea(ui::View& view);

// The press feedback of a button: its layer scales from 1 to `pressScale` and
// back over kPressDuration, under kPressAnimationKey.
inline constexpr const char* kPressAnimationKey = "press";
inline constexpr double kPressDuration = 0.1;
void playPressFeedback(ui::View& view, double pressScale);

// A rounded card with a 1-point border and, when a glow colour is given, a
// radial glow centred on `glowAt` (unit coordinates of the card, (0, 0) the
// bottom left) under all content and cut at the card's rounded edge. The owner
// adds the content and sizes the card by constraints.
class GlowCard : public ui::View {
public:
    GlowCard(ui::Color fill, ui::Color border, std::optional<ui::Color> glow, ui::Point glowAt, double cornerRadius);
    static std::shared_ptr<GlowCard> make(ui::Color fill, ui::Color border, std::optional<ui::Color> glow,
                                          ui::Point glowAt, double cornerRadius) {
        return std::make_shared<GlowCard>(fill, border, glow, glowAt, cornerRadius);
    }

    // The glow: an ellipse 1.5 times as wide and 2.2 times as high as the card, centred on `glowAt`.
    const ui::GradientLayer& glowLayer() const { return *glowLayer_; }
    bool hasGlow() const { return glowLayer_->superlayer() != nullptr; }
    ui::Point glowAt() const { return glowAt_; }

    void layout() override;

private:
    std::shared_ptr<ui::GradientLayer> glowLayer_ = ui::GradientLayer::make();
    ui::Point glowAt_;
};

// A rounded bar whose orange gradient fill covers `fraction` of its width,
// never narrower than the bar is high (a round dot at 0).
class GlassProgressBar : public ui::View {
public:
    static constexpr const char* kGrowAnimationKey = "grow";
    // How long an animated update takes to grow the fill from zero width.
    static constexpr double kGrowDuration = 0.45;

    explicit GlassProgressBar(ui::Rect frame = {});
    static std::shared_ptr<GlassProgressBar> make() { return std::make_shared<GlassProgressBar>(); }

    // Stores the value clamped to 0…1 (a value that is not a number stores 0)
    // and resizes the fill: at once, or growing from zero width when animated.
    void setFraction(double value, bool animated);
    double fraction() const { return fraction_; }

    const ui::Layer& track() const { return *track_; }
    const ui::GradientLayer& fill() const { return *fill_; }

    void layout() override;

private:
    double fillWidth() const;
    std::shared_ptr<ui::Layer> track_ = ui::Layer::make();
    std::shared_ptr<ui::GradientLayer> fill_ = ui::GradientLayer::make();
    double fraction_ = 0;
};

// The Active/Paused switch, 150 × 30. A click on the "Paused" half only
// reports (`onPauseTapped` with the mouse-down event); the owner decides what
// pausing means and calls `setPaused`. A click on the "Active" half selects it
// (animated) and calls `onActivate`, also when it was already selected.
class PauseTogglePill : public ui::View {
public:
    static constexpr double kWidth = 150;
    static constexpr double kHeight = 30;
    static constexpr double kPad = 3;  // inset of the sliding indicator

    explicit PauseTogglePill(ui::Rect frame = {});
    static std::shared_ptr<PauseTogglePill> make() { return std::make_shared<PauseTogglePill>(); }

    std::function<void()> onActivate;
    std::function<void(const ui::MouseEvent&)> onPauseTapped;

    bool paused() const { return paused_; }
    // Stores the value, recolours the labels and moves the indicator (animated or not).
    void setPaused(bool paused, bool animated);

    const ui::Layer& indicator() const { return *indicator_; }
    const ui::TextField& activeLabel() const { return *activeLabel_; }
    const ui::TextField& pausedLabel() const { return *pausedLabel_; }
    // The indicator's place for the current state and size.
    ui::Rect indicatorFrame() const;

    void layout() override;
    void mouseDown(const ui::MouseEvent& e) override;

private:
    void applyLabelColors();
    void placeIndicator(bool animated);
    bool paused_ = false;
    std::shared_ptr<ui::Layer> indicator_ = ui::Layer::make();
    std::shared_ptr<ui::TextField> activeLabel_;
    std::shared_ptr<ui::TextField> pausedLabel_;
};

// The on/off switch, 46 × 27. Setting `isOn` from code places the knob at once
// and reports nothing; a click flips it and calls `onChange` with the new value.
class QuorToggle : public ui::View {
public:
    static constexpr double kWidth = 46;
    static constexpr double kHeight = 27;
    static constexpr double kKnobSize = 21;
    static constexpr double kKnobInset = 2.5;

    explicit QuorToggle(ui::Rect frame = {});
    static std::shared_ptr<QuorToggle> make() { return std::make_shared<QuorToggle>(); }

    std::function<void(bool)> onChange;

    bool isOn() const { return isOn_; }
    void setIsOn(bool on);
    // Knob to the right and the accent fill shown when on; to the left and hidden when off.
    void layoutKnob(bool animated);

    const ui::Layer& fill() const { return *fill_; }
    const ui::Layer& knob() const { return *knob_; }

    void layout() override;
    void mouseDown(const ui::MouseEvent& e) override;

private:
    ui::Rect knobFrame() const;
    bool isOn_ = false;
    std::shared_ptr<ui::Layer> fill_ = ui::Layer::make();
    std::shared_ptr<ui::Layer> knob_ = ui::Layer::make();
};

// The glass-button family: background `base` at rest and `hover` under the
// pointer (one hover tracking area), and `onClick` on mouse down, after the
// press feedback, before the button is released.
class GlassButtonBase : public ui::View {
public:
    std::function<void()> onClick;
    const ui::Color& base() const { return base_; }
    const ui::Color& hover() const { return hover_; }
    double pressScale() const { return pressScale_; }

    void updateTrackingAreas() override;
    void mouseEntered(const ui::MouseEvent& e) override;
    void mouseExited(const ui::MouseEvent& e) override;
    void mouseDown(const ui::MouseEvent& e) override;

protected:
    GlassButtonBase(ui::Color base, ui::Color hover, double cornerRadius, double pressScale);
    // The system symbol tinted textSecondary, or none when the system lacks it.
    static std::shared_ptr<ui::ImageView> symbolView(const std::string& symbolName, double pointSize,
                                                      ui::FontWeight weight);

private:
    ui::Color base_;
    ui::Color hover_;
    double pressScale_;
};

// Icon and title side by side, centred; 34 high, as wide as the owner makes it.
class GlassButton : public GlassButtonBase {
public:
    static constexpr double kHeight = 34;

    GlassButton(const std::string& title, const std::string& symbolName);
    static std::shared_ptr<GlassButton> make(const std::string& title, const std::string& symbolName) {
        return std::make_shared<GlassButton>(title, symbolName);
    }

    const ui::TextField& titleLabel() const { return *titleLabel_; }
    // None when the system has no such symbol (the title alone shows).
    const ui::ImageView* iconView() const { return icon_.get(); }

private:
    std::shared_ptr<ui::TextField> titleLabel_;
    std::shared_ptr<ui::ImageView> icon_;
};

// A round 28 × 28 icon button.
class PanelIconButton : public GlassButtonBase {
public:
    static constexpr double kDiameter = 28;

    PanelIconButton(const std::string& symbolName, double pointSize);
    static std::shared_ptr<PanelIconButton> make(const std::string& symbolName, double pointSize) {
        return std::make_shared<PanelIconButton>(symbolName, pointSize);
    }

    double diameter() const { return kDiameter; }
    const ui::ImageView* iconView() const { return icon_.get(); }

private:
    std::shared_ptr<ui::ImageView> icon_;
};

}  // namespace quor::account
