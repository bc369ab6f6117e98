/*
 * Builds the panel's rounded background from three nested pieces: a behind-window blur view, a
 * tint view inside it, and a thin stroke layer on the tint's layer. The constructor creates and
 * nests them. The two subviews follow the parent's size through autoresizing, while layout()
 * recomputes the stroke layer's frame and radius from the current bounds.
 */
#include "tonepanel/tone_surface_view.hpp"

#include "platform/ui/animation.hpp"
#include "tonepanel/panel_colors.hpp"

namespace quor::tonepanel {
namespace ui = platform::ui;

namespace {

// The material number of the HUD window's blur.
constexpr int kHUDWindowMaterial = 13;
// The inner stroke sits this far inside the outer border.
constexpr double kInnerStrokeInset = 0.5;

// Gives each subview the outer view's radius and clipping. The width and height mask lets it track
// the parent's size without code in layout().
void roundAndMask(ui::View& view) {
    view.setWantsLayer(true);
    view.layer().cornerRadius = ToneSurfaceView::kCornerRadius;
    view.layer().cornerCurve = ui::CornerCurve::Continuous;
    view.layer().masksToBounds = true;
    view.autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
}

}  // namespace

std::shared_ptr<ToneSurfaceView> ToneSurfaceView::make(ui::Rect frame) {
    return std::make_shared<ToneSurfaceView>(frame);
}

ToneSurfaceView::ToneSurfaceView(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    layer().cornerRadius = kCornerRadius;
    layer().cornerCurve = ui::CornerCurve::Continuous;
    layer().masksToBounds = true;
    layer().borderColor = panelBorderColor;
    layer().borderWidth = 1;

    blurView_ = std::make_shared<ui::VisualEffectView>(bounds());
    blurView_->blendingMode = ui::VisualEffectView::BlendingMode::BehindWindow;
    blurView_->material = kHUDWindowMaterial;
    blurView_->state = ui::VisualEffectView::State::Active;
    blurView_->appearance = "darkAqua";
    roundAndMask(*blurView_);
    addSubview(blurView_);

    tintView_ = std::make_shared<ui::View>(bounds());
    roundAndMask(*tintView_);
    tintView_->layer().backgroundColor = panelTintColor;
    blurView_->addSubview(tintView_);

    // As a layer rather than a view, it gets its frame and radius from layout() instead of an
    // autoresizing mask.
    innerStroke_ = ui::Layer::make();
    innerStroke_->borderWidth = 0.5;
    innerStroke_->borderColor = panelInnerStrokeColor;
    innerStroke_->cornerCurve = ui::CornerCurve::Continuous;
    tintView_->layer().addSublayer(innerStroke_);
}

void ToneSurfaceView::layout() {
    View::layout();
    // Disabling actions applies the new frame at once instead of animating it during a resize.
    // With kCornerRadius 16, the stroke's radius is 15.5, so its curve stays parallel to the outer
    // border.
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    innerStroke_->frame = bounds().insetBy(kInnerStrokeInset, kInnerStrokeInset);
    innerStroke_->cornerRadius = kCornerRadius - kInnerStrokeInset;
    ui::Transaction::commit();
}

}  // namespace quor::tonepanel
