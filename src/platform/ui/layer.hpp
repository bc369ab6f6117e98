#pragma once
// Layers: the retained tree that windows show. Each layer has a frame in its
// superlayer's space (y up unless the superlayer's geometry is flipped), and
// the visual properties that the window system's layers have. Gradient and
// shape layers draw their own content. Keyed animations change what a layer
// presents, not its model values; `presentation()` computes the presented
// layer at the current media time.

#include "platform/ui/animation.hpp"
#include "platform/ui/graphics.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class GraphicsContext;
class Image;

// The parts of a layer's transform that animations address by key path
// ("transform.scale", "transform.rotation.z", "transform.translation.y").
struct LayerTransform {
    double scaleX = 1, scaleY = 1;
    double rotation = 0;  // radians, counter-clockwise
    double translationX = 0, translationY = 0;

    static LayerTransform scale(double s) { return {s, s, 0, 0, 0}; }
    static LayerTransform rotationZ(double r) { return {1, 1, r, 0, 0}; }
    static LayerTransform translation(double x, double y) { return {1, 1, 0, x, y}; }
    // Scale, then rotate, then translate, about the origin.
    AffineTransform affine() const;
    bool isIdentity() const { return *this == LayerTransform{}; }
    friend bool operator==(const LayerTransform&, const LayerTransform&) = default;
};

enum class ContentsGravity { Resize, ResizeAspect, Center };

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    virtual ~Layer();
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

    // ---- Geometry
    Rect frame;
    Point anchorPoint{0.5, 0.5};  // transforms turn and scale about it (unit coordinates)
    bool geometryFlipped = false;  // sublayers and content are laid out y-down
    Rect bounds() const { return {0, 0, frame.width(), frame.height()}; }
    Point position() const {
        return {frame.minX() + anchorPoint.x * frame.width(), frame.minY() + anchorPoint.y * frame.height()};
    }

    // ---- Appearance
    bool hidden = false;
    double opacity = 1;
    std::optional<Color> backgroundColor;
    Color borderColor = Color::black();
    double borderWidth = 0;
    double cornerRadius = 0;
    CornerCurve cornerCurve = CornerCurve::Circular;
    bool masksToBounds = false;
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Size shadowOffset{0, -3};
    std::optional<Path> shadowPath;
    LayerTransform transform;
    std::shared_ptr<Layer> mask;  // its alpha masks this layer; the mask is not a sublayer
    std::shared_ptr<const Image> contents;
    ContentsGravity contentsGravity = ContentsGravity::Resize;
    std::string name;

    // Custom content, drawn over the background in the layer's own space
    // (the space of `bounds`, y-down when `geometryFlipped`).
    std::function<void(GraphicsContext&, const Layer& presented)> drawContent;

    // ---- Tree
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void removeFromSuperlayer();

    // ---- Animations
    // Adds under `key` (replacing one with that key; an empty key gets a fresh one).
    void addAnimation(Animation animation, const std::string& key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const Animation* animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // A copy of this layer with the values its animations present at `mediaTime`
    // (now when not given). Its sublayers are this layer's (model) sublayers.
    std::shared_ptr<Layer> presentation(std::optional<double> mediaTime = {}) const;

    // A property change with its implicit action: on a standalone layer, outside a
    // transaction that disables actions, the property animates from its presented
    // value to `value` over the transaction's duration (0.25 s) under the key path;
    // a view's own layer changes at once. Assigning a field directly is a change
    // without an action, as inside a transaction with actions disabled.
    void set(const std::string& keyPath, const AnimationValue& value);
    // True for the layer that backs a view (the view decides how it animates).
    bool isViewBacked = false;

    // Reads and writes an animatable property by key path; false or none for others.
    std::optional<AnimationValue> valueForKeyPath(const std::string& keyPath) const;
    bool setValueForKeyPath(const std::string& keyPath, const AnimationValue& value);

    // Draws this layer's own content (the background and border are the renderer's).
    virtual void drawSelf(GraphicsContext& context) const;
    virtual std::shared_ptr<Layer> clone() const { return std::make_shared<Layer>(*this); }

    // Copies carry the values, not the tree's links (presentation copies).
    Layer(const Layer&) = default;
    Layer& operator=(const Layer&) = default;

private:
    struct Running {
        std::string key;
        Animation animation;
        std::uint64_t id;
    };
    void finish(std::uint64_t id);

    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::vector<Running> animations_;
};

class GradientLayer : public Layer {
public:
    enum class Type { Axial, Radial, Conic };
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }

    Type type = Type::Axial;
    std::vector<Color> colors;
    std::vector<double> locations;  // evenly spread when empty
    Point startPoint{0.5, 0};      // unit coordinates of the bounds (y up unless flipped)
    Point endPoint{0.5, 1};

    void drawSelf(GraphicsContext& context) const override;
    std::shared_ptr<Layer> clone() const override { return std::make_shared<GradientLayer>(*this); }
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }

    std::optional<Path> path;
    std::optional<Color> fillColor = Color::black();
    FillRule fillRule = FillRule::NonZero;
    std::optional<Color> strokeColor;
    double lineWidth = 1;

    void drawSelf(GraphicsContext& context) const override;
    std::shared_ptr<Layer> clone() const override { return std::make_shared<ShapeLayer>(*this); }
};

}  // namespace quor::platform::ui
