#pragma once
// The tone panel's dark rounded surface: a blurred HUD material under a
// tinted layer, with a faint outer border and an inner stroke half a point
// inside it. Drawn behind the panel's content; it holds no state.

#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"

#include <memory>

namespace quor::tonepanel {

class ToneSurfaceView final : public platform::ui::View {
public:
    // The surface's corner radius; the inner stroke's is half a point less.
    static constexpr double kCornerRadius = 16;

    static std::shared_ptr<ToneSurfaceView> make(platform::ui::Rect frame);
    explicit ToneSurfaceView(platform::ui::Rect frame);

    // Keeps the inner stroke half a point inside the bounds.
    void layout() override;

    const platform::ui::VisualEffectView& blurView() const { return *blurView_; }
    const platform::ui::View& tintView() const { return *tintView_; }
    const platform::ui::Layer& innerStroke() const { return *innerStroke_; }

private:
    std::shared_ptr<platform::ui::VisualEffectView> blurView_;
    std::shared_ptr<platform::ui::View> tintView_;
    std::shared_ptr<platform::ui::Layer> innerStroke_;
};

}  // namespace quor::tonepanel
