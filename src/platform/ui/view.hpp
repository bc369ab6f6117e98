#pragma once
// Views: a retained tree with frames in the superview's space (y up unless the
// superview is flipped), each backed by a layer that is a sublayer of its
// superview's layer, in subview order after the superview's own sublayers that
// were added before it. Views lay out their subviews by pin constraints
// (edges, centres, widths and heights with constants) or by autoresizing;
// fitting sizes follow from intrinsic sizes (text) and the constraints. It is
// a small layout: constraints relate a view to its superview, its siblings or
// any view already laid out in the same window, and sizes are solved in one
// direction, from what is known to what is not.

#include "platform/ui/animation.hpp"
#include "platform/ui/graphics.hpp"
#include "platform/ui/layer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class GraphicsContext;
class Image;
class View;
class Window;

inline constexpr double kNoIntrinsicMetric = -1;

struct MouseEvent {
    enum class Type { Down, Up, Dragged, Moved, Entered, Exited, RightDown };
    Type type = Type::Down;
    Point locationInWindow;
    int clickCount = 1;
    std::uint64_t modifierFlags = 0;
    double timestamp = 0;
};

struct KeyEvent {
    bool isKeyUp = false;
    std::uint16_t keyCode = 0;
    std::string characters;  // UTF-8
    std::uint64_t modifierFlags = 0;
};

// ---- Cursors

class Cursor {
public:
    static Cursor arrow() { return Cursor("arrow"); }
    static Cursor pointingHand() { return Cursor("pointingHand"); }
    static Cursor iBeam() { return Cursor("iBeam"); }
    static Cursor openHand() { return Cursor("openHand"); }
    static Cursor closedHand() { return Cursor("closedHand"); }

    const std::string& name() const { return name_; }
    // The cursor's picture (the pointing hand and the arrow are drawn; others are empty).
    std::shared_ptr<Image> image() const;

    void set() const;
    void push() const;
    static void pop();
    static Cursor current();

    friend bool operator==(const Cursor&, const Cursor&) = default;

private:
    explicit Cursor(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// ---- Tracking areas

enum TrackingOptions : unsigned {
    kTrackingMouseEnteredAndExited = 0x01,
    kTrackingMouseMoved = 0x02,
    kTrackingCursorUpdate = 0x04,
    kTrackingActiveWhenFirstResponder = 0x10,
    kTrackingActiveInKeyWindow = 0x20,
    kTrackingActiveInActiveApp = 0x40,
    kTrackingActiveAlways = 0x80,
    kTrackingInVisibleRect = 0x200,
};

struct TrackingArea {
    Rect rect;  // in the owner's bounds; ignored with kTrackingInVisibleRect
    unsigned options = 0;
    View* owner = nullptr;
};

// ---- Constraints

enum class LayoutAttribute { Leading, Trailing, Left, Right, Top, Bottom, Width, Height, CenterX, CenterY };
enum class LayoutRelation { Equal, GreaterThanOrEqual, LessThanOrEqual };

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    View* firstItem = nullptr;
    LayoutAttribute firstAttribute = LayoutAttribute::Width;
    LayoutRelation relation = LayoutRelation::Equal;
    View* secondItem = nullptr;  // none for a constant size
    LayoutAttribute secondAttribute = LayoutAttribute::Width;
    double multiplier = 1;
    double constant = 0;
    float priority = 1000;

    bool isActive() const { return active_; }
    void setActive(bool active);
    void setConstant(double c);
    static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

private:
    bool active_ = false;
};

struct LayoutAnchor {
    View* view;
    LayoutAttribute attribute;

    std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualTo(const LayoutAnchor& other,
                                                                     double constant = 0) const;
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualTo(const LayoutAnchor& other,
                                                                  double constant = 0) const;
    // Dimensions: this = other × multiplier + constant.
    std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double multiplier,
                                                        double constant) const;
    std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const;
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToConstant(double constant) const;
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToConstant(double constant) const;
};

// ---- Views

enum AutoresizingMask : unsigned {
    kViewNotSizable = 0,
    kViewMinXMargin = 1,
    kViewWidthSizable = 2,
    kViewMaxXMargin = 4,
    kViewMinYMargin = 8,
    kViewHeightSizable = 16,
    kViewMaxYMargin = 32,
};

class ViewAnimator;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // ---- Geometry
    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    void setFrameOrigin(Point p) { setFrame({p, frame_.size}); }
    void setFrameSize(Size s) { setFrame({frame_.origin, s}); }
    Rect bounds() const { return {0, 0, frame_.width(), frame_.height()}; }
    virtual bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped) { flipped_ = flipped; }

    // Converts between this view's space and another view's in the same tree
    // (none: the window's space).
    Point convertPointToView(Point p, const View* other) const;
    Point convertPointFromView(Point p, const View* other) const;
    Rect convertRectToView(const Rect& r, const View* other) const;
    Rect convertRectFromView(const Rect& r, const View* other) const;

    // ---- Layer and appearance
    Layer& layer() { return *layer_; }
    const Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPointer() const { return layer_; }
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool w) { wantsLayer_ = w; }
    double alphaValue() const { return layer_->opacity; }
    void setAlphaValue(double a) { layer_->opacity = a; }
    bool isHidden() const { return layer_->hidden; }
    void setHidden(bool h);
    std::string identifier;
    std::string toolTip;

    // ---- Tree
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    Window* window() const;
    void addSubview(const std::shared_ptr<View>& view);
    enum class Ordering { Below, Above };
    // Ordered relative to `sibling` (none: at the back or the front).
    void addSubview(const std::shared_ptr<View>& view, Ordering ordering, const View* sibling);
    void removeFromSuperview();
    bool isDescendantOf(const View* other) const;
    virtual void viewDidMoveToWindow() {}
    virtual void viewDidMoveToSuperview() {}

    // ---- Layout
    unsigned autoresizingMask = kViewNotSizable;
    bool translatesAutoresizingMaskIntoConstraints = true;
    LayoutAnchor leadingAnchor() { return {this, LayoutAttribute::Leading}; }
    LayoutAnchor trailingAnchor() { return {this, LayoutAttribute::Trailing}; }
    LayoutAnchor leftAnchor() { return {this, LayoutAttribute::Left}; }
    LayoutAnchor rightAnchor() { return {this, LayoutAttribute::Right}; }
    LayoutAnchor topAnchor() { return {this, LayoutAttribute::Top}; }
    LayoutAnchor bottomAnchor() { return {this, LayoutAttribute::Bottom}; }
    LayoutAnchor widthAnchor() { return {this, LayoutAttribute::Width}; }
    LayoutAnchor heightAnchor() { return {this, LayoutAttribute::Height}; }
    LayoutAnchor centerXAnchor() { return {this, LayoutAttribute::CenterX}; }
    LayoutAnchor centerYAnchor() { return {this, LayoutAttribute::CenterY}; }
    // The active constraints that name this view.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
    // How strongly the view keeps to its content's size (stacks give extra room
    // to the view that holds on least); 250 unless set.
    float contentHuggingPriority(bool horizontal) const { return hugging_[horizontal ? 0 : 1]; }
    void setContentHuggingPriority(float priority, bool horizontal) { hugging_[horizontal ? 0 : 1] = priority; }
    float contentCompressionResistancePriority(bool horizontal) const { return resistance_[horizontal ? 0 : 1]; }
    void setContentCompressionResistancePriority(float p, bool horizontal) { resistance_[horizontal ? 0 : 1] = p; }
    // Where the text's baselines are, for stacks that align them (0 and 0 without text).
    virtual double firstBaselineFromTop() const { return 0; }
    virtual double lastBaselineFromBottom() const { return 0; }
    // The smallest size that holds the content, from intrinsic sizes and constraints.
    Size fittingSize() { return measure(std::nullopt); }
    // The fitting size when the width is given (wrapping text grows downwards).
    virtual Size measure(std::optional<double> width);

    // Places the subviews (constraints, then autoresizing); subclasses call the base first.
    virtual void layout();
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view and every descendant.
    void layoutSubtreeIfNeeded();

    // ---- Drawing: custom content over the layer's background, in the view's bounds.
    virtual void draw(GraphicsContext& context, const Rect& dirty);
    void setNeedsDisplay() {}

    // ---- Events
    // The deepest visible view under `point` (in the superview's space), or none.
    virtual View* hitTest(Point pointInSuperview);
    virtual void mouseDown(const MouseEvent& e);
    virtual void mouseUp(const MouseEvent& e);
    virtual void mouseDragged(const MouseEvent& e);
    virtual void mouseMoved(const MouseEvent&) {}
    virtual void mouseEntered(const MouseEvent&) {}
    virtual void mouseExited(const MouseEvent&) {}
    virtual void rightMouseDown(const MouseEvent& e);
    virtual bool acceptsFirstMouse() const { return false; }

    void addTrackingArea(const std::shared_ptr<TrackingArea>& area);
    void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);
    const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
    virtual void updateTrackingAreas() {}
    // Cursor rectangles: `resetCursorRects` adds them with `addCursorRect`.
    virtual void resetCursorRects() {}
    void addCursorRect(const Rect& r, const Cursor& cursor);
    void discardCursorRects() { cursorRects_.clear(); }
    const std::vector<std::pair<Rect, Cursor>>& cursorRects() const { return cursorRects_; }

    // Changes made through the animator animate within the current animation context.
    ViewAnimator animator();

    // The size of a subview from its own constraints and content, in a container of
    // `containerSize` (stacks size their arranged views with it).
    Size sizeForSubview(View& subview, Size containerSize, std::optional<double> knownWidth,
                        std::optional<double> knownHeight);
    // Whether a subview's size along an axis follows this view's (a width or height constraint relative to it).
    bool subviewFollowsSize(const View& subview, bool horizontal) const;

protected:
    // Keeps the layer in step with the view (frame, flippedness) before drawing.
    friend class Window;
    friend struct LayoutEngine;
    void syncLayerTree();
    void setWindowForTree(Window* window);
    void resizeSubviewsWithOldSize(Size old);
    virtual bool managesSubviewLayout(const View&) const { return false; }

private:
    friend class LayoutConstraint;
    Rect frame_;
    bool flipped_ = false;
    bool wantsLayer_ = false;
    bool needsLayout_ = true;
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_;
    View* superview_ = nullptr;
    Window* window_ = nullptr;  // set on the root view of a window
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
    std::vector<std::pair<Rect, Cursor>> cursorRects_;
    float hugging_[2] = {250, 250};
    float resistance_[2] = {750, 750};
};

class ViewAnimator {
public:
    explicit ViewAnimator(View& view) : view_(view) {}
    void setAlphaValue(double alpha);
    void setFrame(const Rect& frame);

private:
    // Adds an animation from the presented value when the current animation
    // context has a duration; the model value is set by the caller.
    void animateFrom(const AnimationValue& presented, const AnimationValue& to, const char* keyPath,
                     const char* key);
    View& view_;
};

}  // namespace quor::platform::ui
