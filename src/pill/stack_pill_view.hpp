#pragma once
// The stack pill: a small dark, blurred capsule next to the caret that shows
// one proposal with a star icon and a "Tab" keycap, growing into a card of up
// to five lines for longer text, with the words the proposal changed set in
// semibold accent. It signals its state with light: a permanent halo, a
// pulsing caret while text streams, an optional thinking glow and a short
// flourish on accept.
//
// The view has no logic about when a pill opens or closes, about keys or
// acceptance: the pill controller creates one per pill window, feeds it text,
// moves it through its states and reads back the size it chose. The view is
// always 64 pt wider and taller than the pill; the pill (the container) sits
// 32 pt inside each edge, and the margin holds the shadows and glows.
//
// Its members live in several files: this view's construction, state and text
// (stack_pill_view.cpp), measurement and layout (pill_layout.cpp), and the
// glow and flourishes (pill_glow.cpp). Main thread only; timers and delayed
// work hold the view weakly and do nothing once it is gone.

#include "pill/keycap_view.hpp"
#include "pill/pill_diff.hpp"
#include "pill/pill_theme.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::pill {

using platform::ui::GradientLayer;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::ShapeLayer;
using platform::ui::VisualEffectView;

class StackPillView final : public platform::ui::View {
public:
    using Theme = PillTheme;

    enum class PillState { streaming, complete, accepted };
    enum class LayoutMode { capsule, card };
    // What a reply pill's status line says.
    enum class StatusMode { hidden, drafting, ready };

    // The user-defaults switch of the thinking glow (off when absent).
    static constexpr const char* kThinkingGlowKey = "ambientThinkingGlowEnabled";
    // The placeholder base of a new view, until the controller sets its own.
    static constexpr const char* kDefaultPlaceholderBase = "Quor is drafting a reply";

    // Animation keys of the layers.
    static constexpr const char* kSpinKey = "spin";
    static constexpr const char* kBreatheKey = "breathe";
    static constexpr const char* kSettleKey = "settle";
    static constexpr const char* kGlowFadeKey = "glowFade";
    static constexpr const char* kCaretPulseKey = "pulse";
    static constexpr const char* kAcceptRingKey = "acceptRing";
    static constexpr const char* kLiftKey = "lift";

    // A new view in `complete` with the text " ", measured as a 140 by 38 capsule.
    static std::shared_ptr<StackPillView> make(Rect frame = {});
    explicit StackPillView(Rect frame);
    ~StackPillView() override;

    // ---- Set by the controller right after construction.
    std::optional<std::string> trace;  // only for log lines
    bool isReplyPill = false;
    // Called on a mouse-down inside the pill.
    std::function<void()> onClicked;
    // The text the proposal rewrites; present only when the controller's
    // highlight checks pass. Changed words are highlighted in `complete`.
    std::optional<std::string> diffOriginalText;
    // The placeholder text without its dots ("Quor is thinking", ...).
    std::string placeholderBase = kDefaultPlaceholderBase;

    // ---- Operations of the controller and the accept path.
    // Keycap and status line for the current state; `pop` lets a reply pill's keycap pop.
    void updateKeycapForState(bool pop);
    // Leaves the placeholder and shows `text`, measuring the pill again.
    void setBodyText(const std::string& text);
    // Shows the placeholder base with dots that run 3, 0, 1, 2, ... every 0.4 s.
    void showPlaceholder();
    PillState pillState() const { return pillState_; }
    void setPillState(PillState state);
    // The thinking glow for a pill that opened with its final text.
    void revealGlow();
    // One diagnostic line comparing the received text with what is shown.
    void logPillDisplay(const std::string& received);

    // ---- What the last measurement chose.
    double cachedPillWidth() const { return cachedPillWidth_; }
    double cachedPillHeight() const { return cachedPillHeight_; }
    LayoutMode currentLayoutMode() const { return currentLayoutMode_; }
    int lineCount() const { return lineCount_; }
    bool isTruncated() const { return isTruncated_; }
    double lastMeasuredSingleLineWidth() const { return lastMeasuredSingleLineWidth_; }
    double lastMeasuredMaxCardWidth() const { return lastMeasuredMaxCardWidth_; }

    // ---- View overrides.
    void layout() override;
    View* hitTest(platform::ui::Point pointInSuperview) override;
    void mouseDown(const platform::ui::MouseEvent& e) override;

    // ---- What the pill shows (tests and pictures read these).
    const std::string& bodyText() const { return bodyText_; }
    bool isShowingPlaceholder() const { return isShowingPlaceholder_; }
    int placeholderDots() const { return placeholderDots_; }
    StatusMode statusMode() const { return statusMode_; }
    int statusDots() const { return statusDots_; }
    const Theme& currentTheme() const { return currentTheme_; }
    bool glowActive() const { return glowActive_; }
    bool glowSettled() const { return glowSettled_; }
    bool glowSettlePending() const { return glowSettlePending_; }
    const View& pillContainer() const { return *pillContainer_; }
    const VisualEffectView& blurView() const { return *blurView_; }
    const TextField& bodyLabel() const { return *bodyLabel_; }
    const TextField& statusLabel() const { return *statusLabel_; }
    const ImageView& iconView() const { return *iconView_; }
    const View& streamCaretView() const { return *streamCaretView_; }
    const KeycapView& keycap() const { return *keycap_; }
    const Layer& innerStrokeLayer() const { return *innerStrokeLayer_; }
    const GradientLayer& tintGradientLayer() const { return *tintGradientLayer_; }
    const Layer& acceptRingLayer() const { return *acceptRingLayer_; }
    const Layer& ambientGlowLayer() const { return *ambientGlowLayer_; }
    const Layer& glowBloomLayer() const { return *glowBloomLayer_; }
    const Layer& glowRingLayer() const { return *glowRingLayer_; }
    const ShapeLayer& glowRingMask() const { return *glowRingMask_; }
    const GradientLayer& glowSpinLayer() const { return *glowSpinLayer_; }
    const Layer& shadowLayer(int index) const;  // 1, 2 or 3

    // The shape under a shadow caster: `rect` shrunk by `spread` (at most to
    // one point short of its middle), with the radius shrunk to match.
    static platform::ui::Path pillShadowPath(const Rect& rect, double spread, double radius);

private:
    std::weak_ptr<StackPillView> weakSelf();

    // ---- Theme and text (stack_pill_view.cpp).
    void applyTheme(const Theme& theme);
    void updateIcon();
    // The star symbol configured in the accent, or none when the system has no such symbol.
    std::shared_ptr<platform::ui::Image> configuredStar() const;
    void renderBodyText();
    // The same with the changed-word ranges already found for the shown text.
    void renderBodyText(const std::vector<UTF16Range>& changed);
    AttributedString placeholderString(const platform::ui::Color& ink, int dots) const;
    // The ranges of `text` to set apart: the changed words when the state is
    // complete, an original text is present and `text` is not blank; none otherwise.
    std::vector<UTF16Range> changedWordHighlight(const std::string& text) const;
    // The body text in the body font (the measured form: no colour unless
    // given), with the `changed` ranges in semibold and, with `accent`, in the accent.
    AttributedString bodyString(const std::string& text, std::optional<platform::ui::Color> ink, bool card,
                                const std::vector<UTF16Range>& changed = {}, bool accent = false) const;
    // `bodyText` without the white space and line breaks around its words, or
    // one space when nothing is left.
    std::string shownText() const;
    void updateStatusLine();
    void startStatusTimer();
    void stopStatusTimer();
    void stopPlaceholderTimer();
    bool isThinkingGlowEnabled() const;

    // ---- Measurement and layout (pill_layout.cpp).
    void measurePillLayout();
    // Both measures take the changed-word ranges of the shown text, found once per measurement.
    double measureSingleLineWidth(const std::vector<UTF16Range>& changed) const;
    double maxCardWidth() const;
    struct CardMeasure {
        int lineCount = 1;
        bool truncated = false;
        double height = 0;
    };
    CardMeasure measureCard(double widest, const std::vector<UTF16Range>& changed) const;
    double keycapWidth() const;
    void applyBodyLabelLineBreak();
    void layoutCapsule(double w, double h);
    void layoutCard(double w, double h);
    void layoutPillLayers();
    void logPillMeasure();

    // ---- Glow and flourishes (pill_glow.cpp).
    // Sets up the halo, the bloom and the ring with its colour wheel, in that order.
    void buildGlowLayers();
    void layoutGlowLayers(const Rect& containerFrame, double cornerRadius);
    void startGlow();
    void settleGlow();
    void stopGlow();
    void applyGlowForState();
    void startCaretPulse();
    void stopCaretPulse();
    void updateCaretForState();
    void playAcceptAnimation();

    // ---- Views and layers.
    std::shared_ptr<View> pillContainer_;
    std::shared_ptr<VisualEffectView> blurView_;
    std::shared_ptr<View> tintView_;
    std::shared_ptr<Layer> innerStrokeLayer_;
    std::shared_ptr<GradientLayer> tintGradientLayer_;
    std::shared_ptr<ImageView> iconView_;
    std::shared_ptr<TextField> bodyLabel_;
    std::shared_ptr<View> streamCaretView_;
    std::shared_ptr<KeycapView> keycap_;
    std::shared_ptr<TextField> statusLabel_;
    std::shared_ptr<Layer> acceptRingLayer_;
    std::shared_ptr<Layer> ambientGlowLayer_;
    std::shared_ptr<Layer> glowBloomLayer_;
    std::shared_ptr<Layer> glowRingLayer_;
    std::shared_ptr<ShapeLayer> glowRingMask_;
    std::shared_ptr<GradientLayer> glowSpinLayer_;
    std::shared_ptr<Layer> shadow1Layer_, shadow2Layer_, shadow3Layer_;
    std::shared_ptr<LayoutConstraint> pillHeightConstraint_;

    // ---- State.
    bool glowActive_ = false;
    bool glowSettled_ = false;
    double glowStartTime_ = 0;  // media time in seconds
    bool glowSettlePending_ = false;
    std::string bodyText_ = " ";
    PillState pillState_ = PillState::complete;
    Theme currentTheme_ = Theme::standard();
    bool isShowingPlaceholder_ = false;
    StatusMode statusMode_ = StatusMode::hidden;
    int statusDots_ = 3;
    std::shared_ptr<platform::foundation::Timer> statusTimer_;
    double lastMeasuredSingleLineWidth_ = 0;
    double lastMeasuredMaxCardWidth_ = 0;
    bool measureLogged_ = false;
    LayoutMode currentLayoutMode_ = LayoutMode::capsule;
    int lineCount_ = 1;
    bool isTruncated_ = false;
    double cachedPillWidth_ = 140;
    double cachedPillHeight_ = 38;
    int placeholderDots_ = 0;
    std::shared_ptr<platform::foundation::Timer> placeholderTimer_;
    // The first state is set while the view is built; it is not a change the glow follows.
    bool constructing_ = true;
};

std::string_view layoutModeName(StackPillView::LayoutMode mode);
std::string_view pillStateName(StackPillView::PillState state);

}  // namespace quor::pill
