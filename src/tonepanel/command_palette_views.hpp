#pragma once
// The command palette's three small views, kept with the palette's remnant:
// a click button that dims while pressed, the ring around the palette's card,
// and a menu row. Nothing in the program builds them while the palette stays
// switched off.

#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quor::tonepanel {

// A view that acts as a button: dims while pressed, clicks on a release
// inside, shows its cursor over the whole of it, and takes the first click
// of an inactive window.
class PaletteClickButton final : public platform::ui::View {
public:
    PaletteClickButton(std::function<void()> onClick,
                       platform::ui::Cursor cursor = platform::ui::Cursor::pointingHand(), bool dimsOnPress = true);

    const std::function<void()> onClick;
    platform::ui::Cursor cursor;
    bool dimsOnPress;

    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const platform::ui::MouseEvent& e) override;
    void mouseUp(const platform::ui::MouseEvent& e) override;
    void resetCursorRects() override;
};

// The ring around the card: a clipping layer with rounded corners that a
// shimmer would be drawn in.
class PaletteRingView final : public platform::ui::View {
public:
    explicit PaletteRingView(platform::ui::Rect frame);

    const std::shared_ptr<platform::ui::Layer> clip;
    std::shared_ptr<platform::ui::GradientLayer> shimmer;

    void layout() override;
};

// One menu row; no behaviour of its own.
class PaletteRowView final : public platform::ui::View {
public:
    PaletteRowView(bool disabled, std::shared_ptr<platform::ui::TextField> labelField,
                   std::shared_ptr<platform::ui::View> enterChip);

    const bool disabled;
    std::vector<std::shared_ptr<platform::ui::ShapeLayer>> iconShapes;
    const std::shared_ptr<platform::ui::TextField> labelField;
    const std::shared_ptr<platform::ui::View> enterChip;
};

}  // namespace quor::tonepanel
