#pragma once
// The "Tab" keycap at the pill's right end: a small dark key with an inner
// highlight and a bottom lowlight, its label centred on the inked glyphs
// rather than on the typographic box. A reply pill arms it (an accent tint)
// when its draft is ready, pulses it while drafting and pops it once when the
// draft arrives. Main thread only.

#include "pill/pill_theme.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"

#include <memory>

namespace quor::pill {

using platform::ui::AttributedString;
using platform::ui::Layer;
using platform::ui::LayoutConstraint;
using platform::ui::TextField;

class KeycapView final : public platform::ui::View {
public:
    // Animation keys, as tests and callers name them.
    static constexpr const char* kArmTintKey = "armTint";
    static constexpr const char* kBusyPulseKey = "busyPulse";
    static constexpr const char* kArmPopKey = "armPop";

    KeycapView();

    // Stores the theme and restyles the key and its label.
    void applyTheme(const PillTheme& theme);
    // Animates to (or from) the armed tint; nothing when the value is unchanged.
    void setReplyArmed(bool armed);
    // On: a slow opacity pulse (ending a pop). Off: the pulse ends at full opacity.
    void setBusyPulse(bool on);
    // A short scale pop (ending the pulse at full opacity).
    void playArmPop();

    // The width of the keycap's attributed "Tab", from which the pill sizes the key.
    double labelTextWidth() const;

    platform::ui::Size intrinsicContentSize() const override;
    void layout() override;

    // What the key shows (tests, pictures).
    const TextField& label() const { return *label_; }
    double labelCenterOffset() const { return labelCenterX_->constant; }
    bool replyArmed() const { return replyArmed_; }
    const PillTheme& theme() const { return theme_; }
    const Layer& innerHighlight() const { return *innerHighlight_; }
    const Layer& innerLowlight() const { return *innerLowlight_; }

private:
    std::shared_ptr<TextField> label_;
    std::shared_ptr<Layer> innerHighlight_;
    std::shared_ptr<Layer> innerLowlight_;
    std::shared_ptr<LayoutConstraint> labelCenterX_;
    PillTheme theme_ = PillTheme::standard();
    bool replyArmed_ = false;
};

}  // namespace quor::pill
