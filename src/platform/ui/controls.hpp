#pragma once
// The controls the windows are built of: text fields (labels and inputs),
// image views, buttons, the progress indicator, visual-effect views (a flat
// translucent fill stands in for the blur) and stack views.

#include "platform/ui/attributed_string.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class TextField : public View {
public:
    explicit TextField(Rect frame = {});
    // A one-line, non-editable label that clips.
    static std::shared_ptr<TextField> labelWithString(const std::string& text);
    // A non-editable label that wraps words over as many lines as it needs.
    static std::shared_ptr<TextField> wrappingLabelWithString(const std::string& text);
    static std::shared_ptr<TextField> labelWithAttributedString(const AttributedString& text);
    // An editable, bezelled input field.
    static std::shared_ptr<TextField> textFieldWithString(const std::string& text);

    std::string stringValue() const { return value_.string(); }
    // Plain text in the field's font, colour and paragraph settings.
    void setStringValue(const std::string& text);
    const AttributedString& attributedStringValue() const { return value_; }
    void setAttributedStringValue(const AttributedString& text);

    Font font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    TextAlignment alignment = TextAlignment::Natural;
    // How plain text breaks; an attributed value with a paragraph style breaks as that style says.
    LineBreakMode lineBreakMode = LineBreakMode::Clipping;
    int maximumNumberOfLines = 1;  // 0: no limit
    bool truncatesLastVisibleLine = false;
    double preferredMaxLayoutWidth = 0;
    bool isEditable = false;
    bool isSelectable = false;
    bool isBordered = false;
    bool isBezeled = false;
    bool drawsBackground = false;
    Color backgroundColor = Color::white();
    bool isEnabled = true;
    std::string placeholderString;
    std::optional<AttributedString> placeholderAttributedString;
    // The field's text changed (typed) and the user pressed Return.
    std::function<void(const std::string&)> onChange;
    std::function<void(const std::string&)> onSubmit;

    // Typing into an editable field (the key path of the desktop calls these).
    void insertText(const std::string& text);
    void deleteBackward();
    void submit();

    // The text does not fit: it was cut by the line limit or the break mode.
    bool isTruncated();

    Size intrinsicContentSize() const override;
    Size measure(std::optional<double> width) override;
    void draw(GraphicsContext& context, const Rect& dirty) override;

    // The laid-out options of the text inside a given width.
    TextLayoutOptions layoutOptions(std::optional<double> textWidth) const;
    bool wraps() const;
    // Padding between the field's edges and its text.
    EdgeInsets textInsets() const;
    double firstBaselineFromTop() const override;
    double lastBaselineFromBottom() const override;

private:
    void restyle();
    // What sizes the field: its text, or the attributed placeholder while it is empty.
    const AttributedString& measuredText() const;
    AttributedString value_;
    Font font_ = Font::systemFont(13);
    Color textColor_ = Color::labelColor();
    bool styledByCaller_ = false;
};

enum class ImageScaling { ProportionallyDown, AxesIndependently, None, ProportionallyUpOrDown };

class ImageView : public View {
public:
    explicit ImageView(Rect frame = {}) : View(frame) {}
    static std::shared_ptr<ImageView> withImage(std::shared_ptr<Image> image);

    std::shared_ptr<Image> image;
    ImageScaling imageScaling = ImageScaling::ProportionallyDown;
    std::optional<Color> contentTintColor;
    std::optional<SymbolConfiguration> symbolConfiguration;

    // The rectangle the image is drawn in, inside the bounds.
    Rect imageRect() const;
    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirty) override;
};

class Button : public View {
public:
    enum class BezelStyle { Rounded, Inline, RegularSquare, TexturedRounded, Recessed };
    explicit Button(Rect frame = {});
    static std::shared_ptr<Button> withTitle(const std::string& title, std::function<void()> action);
    static std::shared_ptr<Button> withImage(std::shared_ptr<Image> image, std::function<void()> action);

    std::string title;
    std::optional<AttributedString> attributedTitle;
    std::shared_ptr<Image> image;
    Font font = Font::systemFont(13);
    BezelStyle bezelStyle = BezelStyle::Rounded;
    bool isBordered = true;
    bool isEnabled = true;
    bool isHighlighted = false;
    std::optional<Color> contentTintColor;
    std::optional<Color> bezelColor;
    std::string keyEquivalent;  // "\r" for the default button
    // The target-action pair: called with the button as sender on a click.
    std::function<void()> action;

    // A click: highlight, then the action (nothing when disabled).
    void performClick();
    void mouseDown(const MouseEvent& e) override;
    void mouseUp(const MouseEvent& e) override;

    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirty) override;
};

class ProgressIndicator : public View {
public:
    enum class Style { Bar, Spinning };
    explicit ProgressIndicator(Rect frame = {}) : View(frame) {}

    Style style = Style::Spinning;
    bool isIndeterminate = true;
    bool isDisplayedWhenStopped = true;
    double minValue = 0, maxValue = 100, doubleValue = 0;
    double controlSize = 16;  // the spinner's diameter
    std::optional<Color> tintColor;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }

    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirty) override;

private:
    bool animating_ = false;
    double startedAt_ = 0;
};

class VisualEffectView : public View {
public:
    enum class BlendingMode { BehindWindow, WithinWindow };
    enum class State { FollowsWindowActiveState, Active, Inactive };
    explicit VisualEffectView(Rect frame = {}) : View(frame) {}

    int material = 0;  // the system's material number (13: the HUD window's)
    BlendingMode blendingMode = BlendingMode::BehindWindow;
    State state = State::FollowsWindowActiveState;
    std::string appearance;  // "darkAqua", "aqua" or empty (the window's)
    bool isEmphasized = false;

    // The flat colour that stands in for the blurred material.
    Color fillColor() const;
    void draw(GraphicsContext& context, const Rect& dirty) override;
};

class StackView : public View {
public:
    enum class Orientation { Horizontal, Vertical };
    enum class Alignment { Leading, Trailing, CenterX, Top, Bottom, CenterY, Width, Height, FirstBaseline, LastBaseline };
    enum class Distribution { GravityAreas, Fill, FillEqually, EqualSpacing };

    explicit StackView(Rect frame = {}) : View(frame) {}
    static std::shared_ptr<StackView> withViews(const std::vector<std::shared_ptr<View>>& views,
                                                Orientation orientation = Orientation::Horizontal);

    Orientation orientation = Orientation::Horizontal;
    std::optional<Alignment> alignment;  // none: centred across the axis
    double spacing = 8;
    EdgeInsets edgeInsets;
    Distribution distribution = Distribution::GravityAreas;
    bool detachesHiddenViews = true;

    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(const std::shared_ptr<View>& view);
    void insertArrangedSubview(const std::shared_ptr<View>& view, std::size_t index);
    void removeArrangedSubview(const View* view);
    void setCustomSpacing(double spacing, const View* after);
    double customSpacingAfter(const View* view) const;

    Size measure(std::optional<double> width) override;
    void layout() override;

protected:
    bool managesSubviewLayout(const View& v) const override;

private:
    std::vector<std::shared_ptr<View>> visibleArranged() const;
    double spacingAfter(const View* v) const;
    std::vector<std::shared_ptr<View>> arranged_;
    std::vector<std::pair<const View*, double>> customSpacing_;
};

}  // namespace quor::platform::ui
