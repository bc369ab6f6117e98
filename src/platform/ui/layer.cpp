/*
 * Implements the layer tree, keyed animations, property access by key path, and the self-drawing
 * of gradient and shape layers. addAnimation stamps a begin time, stores the animation in a
 * per-layer list and schedules finish on the main loop. presentation() clones the layer and
 * replays each stored animation onto the clone through applyAt, reading model values from the
 * original, so animations never touch the model fields. set() reads the presented value, writes
 * the model and then adds an implicit animation from that old value. Parents own sublayers by
 * shared_ptr, and each child keeps a raw back pointer that removal and the parent's destructor
 * clear.
 */
#include "platform/ui/layer.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/graphics_context.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace quor::platform::ui {
namespace {

// Starts at 1 and increases per call. Ids tell scheduled finishes apart even when a key is reused.
std::uint64_t nextAnimationId() {
    static std::uint64_t id = 0;
    return ++id;
}

// The time inside one cycle (0 to duration) at `elapsed` seconds after the
// start, or none when the animation has no effect then.
std::optional<double> cycleTime(const Animation& a, double elapsed) {
    // A non-positive duration falls back to 0.25 s, as applyAt does too.
    const double d = a.duration > 0 ? a.duration : 0.25;
    // Before the start, only a backwards fill holds the first frame.
    if (elapsed < 0) {
        if (a.fillMode == FillMode::Backwards || a.fillMode == FillMode::Both) return 0.0;
        return std::nullopt;
    }
    const double active = a.activeDuration();
    // After the active duration, a forwards fill holds the final frame. That is the end of a
    // cycle, or 0 when autoreversing, because each forward and backward pair ends back at the
    // start.
    if (elapsed >= active) {
        if (a.fillMode != FillMode::Forwards && a.fillMode != FillMode::Both) return std::nullopt;
        return a.autoreverses ? 0.0 : d;
    }
    // Elapsed time wraps by one cycle, or two when autoreversing, and the second half runs
    // backwards. For example, with d = 1 and autoreverse on, elapsed 1.3 gives t = 2 − 1.3 = 0.7.
    const double period = d * (a.autoreverses ? 2 : 1);
    double t = std::fmod(elapsed, period);
    if (a.autoreverses && t > d) t = period - t;
    return t;
}

// Writes into target what the animation presents at `elapsed`; model supplies missing endpoints.
// Does nothing where cycleTime gives none.
void applyAt(const Animation& a, double elapsed, Layer& target, const Layer& model) {
    const auto local = cycleTime(a, elapsed);
    if (!local) return;
    const double d = a.duration > 0 ? a.duration : 0.25;
    // Eased progress from the timing function, taken over the cycle time divided by the duration.
    const double eased = a.timingFunction.evaluate(*local / d);
    switch (a.kind) {
        case Animation::Kind::Group:
            // Children run on the group's eased timeline, shifted by their own beginTime. For
            // example, in a 1 s group a child with beginTime 0.2 sees elapsed 0 at eased time 0.2.
            for (const auto& child : a.animations) applyAt(child, eased * d - child.beginTime, target, model);
            return;
        case Animation::Kind::Basic: {
            // Missing endpoints fall back to the value presented so far and to the model value. A
            // key path either layer lacks leaves target unchanged.
            const auto current = target.valueForKeyPath(a.keyPath);
            const auto modelValue = model.valueForKeyPath(a.keyPath);
            if (!current || !modelValue) return;
            const AnimationValue from = a.fromValue.value_or(*current);
            const AnimationValue to = a.toValue.value_or(*modelValue);
            target.setValueForKeyPath(a.keyPath, interpolate(from, to, eased));
            return;
        }
        case Animation::Kind::Keyframe: {
            const auto& v = a.values;
            if (v.empty()) return;
            if (v.size() == 1) {
                target.setValueForKeyPath(a.keyPath, v.front());
                return;
            }
            // keyTimes are used only when they match values one to one; otherwise they spread
            // evenly, so three values give 0, 0.5 and 1.
            std::vector<double> times = a.keyTimes;
            if (times.size() != v.size()) {
                times.clear();
                for (std::size_t i = 0; i < v.size(); ++i) times.push_back(static_cast<double>(i) / (v.size() - 1));
            }
            std::size_t i = 0;
            while (i + 2 < v.size() && eased > times[i + 1]) ++i;
            // The search stops at the last segment, so progress past it stays there with t clamped
            // to 1. For example, times 0, 0.5, 1 and eased 0.75 pick segment 1 with t = 0.5. A
            // zero-length span jumps to its end value.
            const double span = times[i + 1] - times[i];
            const double t = span > 0 ? std::clamp((eased - times[i]) / span, 0.0, 1.0) : 1.0;
            target.setValueForKeyPath(a.keyPath, interpolate(v[i], v[i + 1], t));
            return;
        }
    }
}


// Uses locations only when they match colors one to one; otherwise spreads evenly, and a lone
// colour sits at 0.
double locationOf(const GradientLayer& g, std::size_t i) {
    if (g.locations.size() == g.colors.size()) return g.locations[i];
    return g.colors.size() > 1 ? static_cast<double>(i) / (g.colors.size() - 1) : 0.0;
}

// Holds the end colours outside the stops and otherwise mixes linearly between the two stops
// around t; coinciding stops take the later colour.
Color gradientColor(const GradientLayer& g, double t) {
    const auto n = g.colors.size();
    if (n == 0) return Color::clear();
    if (t <= locationOf(g, 0)) return g.colors.front();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double a = locationOf(g, i), b = locationOf(g, i + 1);
        if (t <= b) return Color::mix(g.colors[i], g.colors[i + 1], b > a ? (t - a) / (b - a) : 1.0);
    }
    return g.colors.back();
}

// Stops use the same locations as gradientColor, so all three gradient types place colours alike.
void addStops(cairo_pattern_t* p, const GradientLayer& g) {
    for (std::size_t i = 0; i < g.colors.size(); ++i) {
        const Color& c = g.colors[i];
        cairo_pattern_add_color_stop_rgba(p, locationOf(g, i), c.red, c.green, c.blue, c.alpha);
    }
}

}  // namespace

// Each `then` applies after the one before, giving scale, then rotation, then translation.
AffineTransform LayerTransform::affine() const {
    return AffineTransform::scale(scaleX, scaleY)
        .then(AffineTransform::rotation(rotation))
        .then(AffineTransform::translation(translationX, translationY));
}

// Children may outlive this layer through other owners, so their back pointers are cleared rather
// than left dangling.
Layer::~Layer() {
    for (auto& s : sublayers_) {
        if (s->superlayer_ == this) s->superlayer_ = nullptr;
    }
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    // A null layer, or the layer itself, is ignored.
    if (!layer || layer.get() == this) return;
    // The extra reference matters when `layer` refers to an entry of the old parent's vector,
    // which removal erases.
    auto keep = layer;
    keep->removeFromSuperlayer();
    // Removal runs first, so when the layer moves within this parent, index counts positions after
    // it left.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = this;
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    // An unknown sibling puts the layer at the bottom, index 0.
    insertSublayer(layer, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    // An unknown sibling puts the layer on top.
    insertSublayer(layer, it == sublayers_.end() ? sublayers_.size()
                                                 : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    auto& v = parent->sublayers_;
    // Erases every entry that points to this layer.
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& l) { return l.get() == this; }), v.end());
}

void Layer::addAnimation(Animation animation, const std::string& key) {
    const double now = foundation::mediaTime();
    // A begin time of 0 means now; any other value is kept as given.
    if (animation.beginTime == 0) animation.beginTime = now;
    const std::uint64_t id = nextAnimationId();
    // Empty keys become "animation-" plus the id, so each is distinct. An existing animation under
    // the key is removed first, and its onStop receives false.
    const std::string k = key.empty() ? "animation-" + std::to_string(id) : key;
    removeAnimation(k);
    // Seconds from now until the active span ends. It is negative for one that already ended, and
    // scheduling clamps that to zero.
    const double endsIn = animation.beginTime + animation.activeDuration() - now;
    animations_.push_back({k, std::move(animation), id});
    Transaction::noteAnimation(endsIn);
    // An infinite animation is never finished and stays until removed.
    if (std::isinf(endsIn)) return;
    // The weak pointer keeps the pending callback from holding the layer alive. It is empty unless
    // the layer is owned by a shared_ptr.
    std::weak_ptr<Layer> weak = weak_from_this();
    foundation::mainLoop().asyncAfter(foundation::seconds(std::max(0.0, endsIn)), [weak, id] {
        // Finishing by id leaves alone a newer animation that took the same key.
        if (auto self = weak.lock()) self->finish(id);
    });
}

void Layer::finish(std::uint64_t id) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& r) { return r.id == id; });
    if (it == animations_.end()) return;
    // onStop is copied before the record may be erased. It runs at once with true, even when the
    // animation is kept.
    auto onStop = it->animation.onStop;
    if (it->animation.removedOnCompletion) animations_.erase(it);
    if (onStop) onStop(true);
}

void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& r) { return r.key == key; });
    if (it == animations_.end()) return;
    auto onStop = it->animation.onStop;
    animations_.erase(it);
    // Removal reports false later on the main loop, not during this call.
    if (onStop) foundation::mainLoop().async([onStop] { onStop(false); });
}

void Layer::removeAllAnimations() {
    while (!animations_.empty()) removeAnimation(animations_.front().key);
}

const Animation* Layer::animationForKey(const std::string& key) const {
    for (const auto& r : animations_) {
        if (r.key == key) return &r.animation;
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : animations_) keys.push_back(r.key);
    return keys;
}

std::shared_ptr<Layer> Layer::presentation(std::optional<double> mediaTime) const {
    // clone() keeps the dynamic type, so gradient and shape fields survive. The copy shares the
    // model's sublayer pointers but has no animations or parent.
    auto p = clone();
    p->animations_.clear();
    p->superlayer_ = nullptr;
    const double now = mediaTime.value_or(foundation::mediaTime());
    // Animations replay in the order added, each reading the clone as left by earlier ones, so a
    // later animation on the same key path overwrites an earlier one.
    for (const auto& r : animations_) applyAt(r.animation, now - r.animation.beginTime, *p, *this);
    return p;
}

void Layer::set(const std::string& keyPath, const AnimationValue& value) {
    // Read before the write, so a change made mid-animation starts from what is presented.
    const auto before = presentation()->valueForKeyPath(keyPath);
    // An unknown key path or a value of the wrong type changes nothing and adds no animation.
    if (!setValueForKeyPath(keyPath, value)) return;
    if (isViewBacked || Transaction::disableActions() || !before) return;
    Animation implicit = Animation::basic(keyPath, *before, value, Transaction::animationDuration());
    implicit.timingFunction = TimingFunction::defaultTiming();
    // Keyed by the key path, so a new change replaces a running implicit animation of the same
    // property.
    addAnimation(implicit, keyPath);
}

std::optional<AnimationValue> Layer::valueForKeyPath(const std::string& k) const {
    if (k == "opacity") return opacity;
    // An unset background reads as clear, so it can still be interpolated.
    if (k == "backgroundColor") return backgroundColor.value_or(Color::clear());
    if (k == "borderColor") return borderColor;
    if (k == "borderWidth") return borderWidth;
    if (k == "cornerRadius") return cornerRadius;
    if (k == "shadowOpacity") return shadowOpacity;
    if (k == "shadowRadius") return shadowRadius;
    if (k == "shadowColor") return shadowColor;
    // shadowOffset is read as a Point, and setValueForKeyPath expects a Point for it.
    if (k == "shadowOffset") return Point{shadowOffset.width, shadowOffset.height};
    if (k == "position") return position();
    if (k == "bounds") return bounds();
    // Both size components come from frame, matching bounds().
    if (k == "bounds.size.width") return frame.width();
    if (k == "bounds.size.height") return frame.height();
    if (k == "frame") return frame;
    if (k == "transform.scale" || k == "transform.scale.x") return transform.scaleX;
    if (k == "transform.scale.y") return transform.scaleY;
    if (k == "transform.rotation.z" || k == "transform.rotation") return transform.rotation;
    if (k == "transform.translation.x") return transform.translationX;
    if (k == "transform.translation.y") return transform.translationY;
    return std::nullopt;
}

bool Layer::setValueForKeyPath(const std::string& k, const AnimationValue& v) {
    // Dispatches on the type the variant holds, so a value of the wrong type for a key returns
    // false without a change.
    const double* d = std::get_if<double>(&v);
    const Color* c = std::get_if<Color>(&v);
    const Point* p = std::get_if<Point>(&v);
    const Rect* r = std::get_if<Rect>(&v);
    if (d) {
        if (k == "opacity") opacity = *d;
        else if (k == "borderWidth") borderWidth = *d;
        else if (k == "cornerRadius") cornerRadius = *d;
        else if (k == "shadowOpacity") shadowOpacity = *d;
        else if (k == "shadowRadius") shadowRadius = *d;
        else if (k == "transform.scale") transform.scaleX = transform.scaleY = *d;
        else if (k == "transform.scale.x") transform.scaleX = *d;
        else if (k == "transform.scale.y") transform.scaleY = *d;
        else if (k == "transform.rotation.z" || k == "transform.rotation") transform.rotation = *d;
        else if (k == "transform.translation.x") transform.translationX = *d;
        else if (k == "transform.translation.y") transform.translationY = *d;
        else if (k == "bounds.size.width" || k == "bounds.size.height") {
            // The size changes about the anchor point, as a bounds change does.
            const Point pos = position();
            // Negative sizes clamp to 0 and position stays put. For example, frame (0, 0, 100, 50)
            // with anchor (0.5, 0.5) and width 200 keeps position (50, 25) and gives frame (−50,
            // 0, 200, 50).
            const double w = k == "bounds.size.width" ? std::max(0.0, *d) : frame.width();
            const double h = k == "bounds.size.height" ? std::max(0.0, *d) : frame.height();
            frame = Rect(pos.x - anchorPoint.x * w, pos.y - anchorPoint.y * h, w, h);
        } else return false;
        return true;
    }
    if (c) {
        if (k == "backgroundColor") backgroundColor = *c;
        else if (k == "borderColor") borderColor = *c;
        else if (k == "shadowColor") shadowColor = *c;
        else return false;
        return true;
    }
    if (p) {
        if (k == "shadowOffset") shadowOffset = {p->x, p->y};
        else if (k == "position") {
            // Moves the frame so the anchor lands on the point, keeping its size.
            frame.origin = {p->x - anchorPoint.x * frame.width(), p->y - anchorPoint.y * frame.height()};
        } else return false;
        return true;
    }
    if (r) {
        if (k == "frame") frame = *r;
        else if (k == "bounds") {
            // Only the rectangle's size is used; its origin is ignored and position is kept.
            const Point pos = position();
            frame = Rect(pos.x - anchorPoint.x * r->width(), pos.y - anchorPoint.y * r->height(), r->width(),
                         r->height());
        } else return false;
        return true;
    }
    return false;
}

// The base layer has no content of its own.
void Layer::drawSelf(GraphicsContext&) const {}

void GradientLayer::drawSelf(GraphicsContext& g) const {
    if (colors.empty()) return;
    auto* cr = static_cast<cairo_t*>(g.cairo());
    const double w = frame.width(), h = frame.height();
    // Unit points scale to the layer's space. For example, the defaults on a 100 by 40 layer run
    // from (50, 0) to (50, 40).
    const Point s{startPoint.x * w, startPoint.y * h}, e{endPoint.x * w, endPoint.y * h};
    cairo_pattern_t* pattern = nullptr;
    switch (type) {
        case Type::Axial:
            pattern = cairo_pattern_create_linear(s.x, s.y, e.x, e.y);
            addStops(pattern, *this);
            break;
        case Type::Radial: {
            // Centred on the start point; the end point is a corner of the ellipse's box.
            const double rx = std::max(std::abs(e.x - s.x), 1e-6), ry = std::max(std::abs(e.y - s.y), 1e-6);
            // A unit circle is mapped to an ellipse of radii rx and ry around s. cairo's pattern
            // matrix maps user space to pattern space, hence the inversion; the 1e-6 floor keeps
            // the matrix invertible.
            pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
            addStops(pattern, *this);
            cairo_matrix_t m;
            cairo_matrix_init_translate(&m, s.x, s.y);
            cairo_matrix_scale(&m, rx, ry);
            cairo_matrix_invert(&m);
            cairo_pattern_set_matrix(pattern, &m);
            break;
        }
        case Type::Conic: {
            // Sweeps the colours once around the start point, beginning towards the end point.
            pattern = cairo_pattern_create_mesh();
            // The angle from the start point towards the end point, where the sweep begins.
            const double start = std::atan2(e.y - s.y, e.x - s.x);
            // Twice the diagonal reaches past every corner while the start point lies within the
            // bounds.
            const double radius = std::hypot(w, h) * 2;
            // 180 slices of two degrees each.
            const int segments = 180;
            for (int i = 0; i < segments; ++i) {
                const double t0 = static_cast<double>(i) / segments, t1 = static_cast<double>(i + 1) / segments;
                // Angles decrease with t, so in y-up space the colours sweep clockwise.
                const double a0 = start - t0 * 2 * M_PI, a1 = start - t1 * 2 * M_PI;
                const Color c0 = gradientColor(*this, t0), c1 = gradientColor(*this, t1);
                cairo_mesh_pattern_begin_patch(pattern);
                // Each patch is a triangle, with its last side back at the centre. Corners 0 and 1
                // take the colour at t0, and corners 2 and 3 the colour at t1.
                cairo_mesh_pattern_move_to(pattern, s.x, s.y);
                cairo_mesh_pattern_line_to(pattern, s.x + radius * std::cos(a0), s.y + radius * std::sin(a0));
                cairo_mesh_pattern_line_to(pattern, s.x + radius * std::cos(a1), s.y + radius * std::sin(a1));
                cairo_mesh_pattern_line_to(pattern, s.x, s.y);
                cairo_mesh_pattern_set_corner_color_rgba(pattern, 0, c0.red, c0.green, c0.blue, c0.alpha);
                cairo_mesh_pattern_set_corner_color_rgba(pattern, 1, c0.red, c0.green, c0.blue, c0.alpha);
                cairo_mesh_pattern_set_corner_color_rgba(pattern, 2, c1.red, c1.green, c1.blue, c1.alpha);
                cairo_mesh_pattern_set_corner_color_rgba(pattern, 3, c1.red, c1.green, c1.blue, c1.alpha);
                cairo_mesh_pattern_end_patch(pattern);
            }
            break;
        }
    }
    cairo_save(cr);
    // A gradient fills the layer's rounded shape, as its background would.
    if (cornerRadius > 0) {
        // The radius is capped at half the shorter side.
        const double r = std::min(cornerRadius, std::min(w, h) / 2);
        tracePath(cr, Path::roundedRect(Rect(0, 0, w, h), r, r, cornerCurve));
    } else {
        cairo_rectangle(cr, 0, 0, w, h);
    }
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    // cairo_set_source took its own reference and restore released it, so this drops the last one.
    cairo_pattern_destroy(pattern);
}

void ShapeLayer::drawSelf(GraphicsContext& g) const {
    if (!path) return;
    // A fully transparent fill is skipped. The stroke is drawn after the fill, so it lies on top.
    if (fillColor && fillColor->alpha > 0) g.fill(*path, *fillColor, fillRule);
    if (strokeColor && lineWidth > 0) g.stroke(*path, *strokeColor, lineWidth);
}

}  // namespace quor::platform::ui
