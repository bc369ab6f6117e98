/*
 * Implements views: a tree of shared subviews, each backed by a layer whose frame and flip flag
 * mirror the view's. Frames come from autoresizing masks when a superview resizes, or from active
 * layout constraints. A LayoutEngine built on a container resolves those constraints one subview
 * at a time in several passes, and also estimates the container's fitting size from what its
 * pinned subviews need. Points convert between views by walking each one up to the window's space
 * and back down. Mouse events bubble to superviews, and a process-wide stack of cursors backs the
 * current cursor.
 */
#include "platform/ui/view.hpp"

#include "platform/ui/graphics_context.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quor::platform::ui {

// ---- Cursors

namespace {
// The stack starts with the arrow and pop never removes that last entry, so back() always has a
// cursor.
std::vector<Cursor>& cursorStack() {
    static std::vector<Cursor> stack{Cursor::arrow()};
    return stack;
}

// The pointing hand as people recognise it, in 16 x 22 points (y up): the
// index finger raised at the fist's edge, on the side of the thumb, the other
// three fingers folded beside it as a row of knuckles, the thumb out to the
// side below the finger. The fingertip, at the top, is where it points. A
// finger raised from the middle of the fist, with folded fingers on both
// sides, reads as a rude gesture once the picture is enlarged.
void drawPointingHand(GraphicsContext& g) {
    // The index finger; the middle, ring and little fingers folded; the back of the hand.
    Path hand = Path::roundedRect({5, 9, 3, 12}, 1.5, 1.5);
    // The shapes use y pointing up. The index finger spans x 5 to 8 and reaches y 21, while these
    // three knuckles step down to its right.
    hand.addPath(Path::roundedRect({8, 7, 2.6, 7.5}, 1.3, 1.3));
    hand.addPath(Path::roundedRect({10.6, 7, 2.4, 6.8}, 1.2, 1.2));
    hand.addPath(Path::roundedRect({13, 6, 2, 6.6}, 1, 1));
    // The back of the hand is the 10 x 10 square at the bottom, which the fingers overlap.
    hand.addPath(Path::roundedRect({5, 1, 10, 10}, 3, 3));
    // The thumb: a capsule from inside the palm out to the upper left.
    hand.addPath(Path::roundedRect({0, -1.5, 6.3, 3}, 1.5, 1.5)
                     .transformed(AffineTransform::rotation(2.5).then(AffineTransform::translation(6.45, 3.43))));
    // Stroked twice as wide under the fill: where the parts overlap, the fill
    // covers their outlines and only the hand's own outline stays.
    g.stroke(hand, Color::black(), 2);
    g.fill(hand, Color::white());
    // The creases between the folded fingers, down from each knuckle.
    Path creases;
    // Each crease runs from a knuckle's top down to y 10, inside the back of the hand.
    for (const Point top : {Point{8, 13.6}, Point{10.6, 12.9}, Point{13, 11.8}}) {
        creases.moveTo(top);
        creases.lineTo({top.x, 10});
    }
    g.stroke(creases, Color::black(), 1);
}
}  // namespace

// set replaces the top entry, so a pop still returns to whatever lay beneath it.
void Cursor::set() const { cursorStack().back() = *this; }
void Cursor::push() const { cursorStack().push_back(*this); }
void Cursor::pop() {
    if (cursorStack().size() > 1) cursorStack().pop_back();
}
Cursor Cursor::current() { return cursorStack().back(); }

std::shared_ptr<Image> Cursor::image() const {
    // Cursors are matched by name; any other name gets a blank 16 x 16 image.
    if (name_ == "pointingHand") {
        return Image::withDrawing({16, 22}, drawPointingHand);
    }
    if (name_ == "arrow") {
        return Image::withDrawing({12, 18}, [](GraphicsContext& g) {
            Path p;
            // The arrow's tip sits at (1, 17), the top-left of the 12 x 18 image in y-up space.
            p.moveTo({1, 17});
            p.lineTo({1, 2});
            p.lineTo({4.5, 5.5});
            p.lineTo({7, 0.5});
            p.lineTo({9, 1.5});
            p.lineTo({6.5, 6.5});
            p.lineTo({11, 6.5});
            p.close();
            g.fill(p, Color::black());
            // The fill comes first so the white outline stays visible on top of it.
            g.stroke(p, Color::white(), 1);
        });
    }
    return Image::empty({16, 16});
}

// ---- Constraints

namespace {
// Declared ahead of their definitions, which need View's members.
void attach(View* v, const std::shared_ptr<LayoutConstraint>& c);
void detach(View* v, const LayoutConstraint* c);
}  // namespace

void LayoutConstraint::setActive(bool active) {
    // The constraint lives in its items' lists, which hold it.
    if (active) activate({shared_from_this()});
    else deactivate({shared_from_this()});
}

void LayoutConstraint::setConstant(double c) {
    constant = c;
    // Changing the constant only marks the first item for layout; frames change at the next layout
    // pass.
    if (firstItem) firstItem->setNeedsLayout();
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        // Null and already-active constraints are skipped, so activating twice never adds a
        // duplicate entry to a view's list.
        if (!c || c->active_) continue;
        c->active_ = true;
        if (c->firstItem) attach(c->firstItem, c);
        // A constraint that relates a view to itself is attached only once.
        if (c->secondItem && c->secondItem != c->firstItem) attach(c->secondItem, c);
    }
}

void LayoutConstraint::deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        if (!c || !c->active_) continue;
        c->active_ = false;
        if (c->firstItem) detach(c->firstItem, c.get());
        // detach removes every entry pointing at the constraint, so calling it twice for the same
        // view is harmless.
        if (c->secondItem) detach(c->secondItem, c.get());
    }
}

namespace {
std::shared_ptr<LayoutConstraint> makeConstraint(const LayoutAnchor& a, LayoutRelation rel, const LayoutAnchor* b,
                                                 double m, double c) {
    auto k = std::make_shared<LayoutConstraint>();
    k->firstItem = a.view;
    k->firstAttribute = a.attribute;
    k->relation = rel;
    k->secondItem = b ? b->view : nullptr;
    // A constant constraint has no second item and a multiplier of 0; its second attribute repeats
    // the first one.
    k->secondAttribute = b ? b->attribute : a.attribute;
    k->multiplier = m;
    k->constant = c;
    // Constraining a view turns off its autoresizing, because resizeSubviewsWithOldSize skips
    // views with this flag off.
    if (a.view) a.view->translatesAutoresizingMaskIntoConstraints = false;
    return k;
}
}  // namespace

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& o, double c) const {
    return makeConstraint(*this, LayoutRelation::Equal, &o, 1, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintGreaterThanOrEqualTo(const LayoutAnchor& o, double c) const {
    return makeConstraint(*this, LayoutRelation::GreaterThanOrEqual, &o, 1, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintLessThanOrEqualTo(const LayoutAnchor& o, double c) const {
    return makeConstraint(*this, LayoutRelation::LessThanOrEqual, &o, 1, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& o, double m, double c) const {
    return makeConstraint(*this, LayoutRelation::Equal, &o, m, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualToConstant(double c) const {
    return makeConstraint(*this, LayoutRelation::Equal, nullptr, 0, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintGreaterThanOrEqualToConstant(double c) const {
    return makeConstraint(*this, LayoutRelation::GreaterThanOrEqual, nullptr, 0, c);
}
std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintLessThanOrEqualToConstant(double c) const {
    return makeConstraint(*this, LayoutRelation::LessThanOrEqual, nullptr, 0, c);
}

// ---- The layout engine

namespace {
bool horizontal(LayoutAttribute a) {
    // Leading and Trailing are treated as Left and Right; the engine has no right-to-left case.
    return a == LayoutAttribute::Leading || a == LayoutAttribute::Trailing || a == LayoutAttribute::Left ||
           a == LayoutAttribute::Right || a == LayoutAttribute::Width || a == LayoutAttribute::CenterX;
}
bool isSize(LayoutAttribute a) { return a == LayoutAttribute::Width || a == LayoutAttribute::Height; }
bool isMinEdge(LayoutAttribute a) {
    return a == LayoutAttribute::Leading || a == LayoutAttribute::Left || a == LayoutAttribute::Top;
}
bool isMaxEdge(LayoutAttribute a) {
    return a == LayoutAttribute::Trailing || a == LayoutAttribute::Right || a == LayoutAttribute::Bottom;
}

// One constraint seen from `subject`: subject.attr REL other.otherAttr × m + c (other none: a constant).
struct Relation {
    LayoutAttribute attr;
    LayoutRelation rel;
    View* other;
    LayoutAttribute otherAttr;
    double m, c;
};

LayoutRelation flipped(LayoutRelation r) {
    // Swapping the two sides of an inequality reverses its direction.
    if (r == LayoutRelation::GreaterThanOrEqual) return LayoutRelation::LessThanOrEqual;
    if (r == LayoutRelation::LessThanOrEqual) return LayoutRelation::GreaterThanOrEqual;
    return r;
}

// The relations of `s` with views outside it (its own content's constraints are its business).
std::vector<Relation> relationsOf(const View& s) {
    std::vector<Relation> out;
    for (const auto& k : s.constraints()) {
        if (!k->isActive()) continue;
        if (k->firstItem == &s) {
            // Constraints that reach into the subject's own descendants are skipped; they belong
            // to the subject's own layout.
            if (k->secondItem && k->secondItem->isDescendantOf(&s) && k->secondItem != &s) continue;
            out.push_back({k->firstAttribute, k->relation, k->secondItem, k->secondAttribute, k->multiplier,
                           k->constant});
        } else if (k->secondItem == &s && k->firstItem && !k->firstItem->isDescendantOf(&s)) {
            if (k->multiplier == 0) continue;
            out.push_back({k->secondAttribute, flipped(k->relation), k->firstItem, k->firstAttribute,
                           1 / k->multiplier, -k->constant / k->multiplier});
        }
    }
    return out;
}

// A rectangle with y measured from the container's top.
struct TopDown {
    // With y measured from the top, an attribute value reads the same whether or not the container
    // is flipped.
    double x, y, w, h;
};

double attributeValue(const TopDown& f, LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::Leading:
        // Leading reads as the left edge, and Trailing reads as the right edge in the next case.
        case LayoutAttribute::Left: return f.x;
        case LayoutAttribute::Trailing:
        case LayoutAttribute::Right: return f.x + f.w;
        case LayoutAttribute::CenterX: return f.x + f.w / 2;
        case LayoutAttribute::Width: return f.w;
        case LayoutAttribute::Top: return f.y;
        case LayoutAttribute::Bottom: return f.y + f.h;
        case LayoutAttribute::CenterY: return f.y + f.h / 2;
        case LayoutAttribute::Height: return f.h;
    }
    return 0;
}

TopDown toTopDown(const Rect& r, double containerHeight, bool flippedContainer) {
    // In an unflipped container y runs upwards, so the top is H - maxY. In a container 100 high, a
    // rect at y 10 with height 20 has its top at 70.
    return {r.minX(), flippedContainer ? r.minY() : containerHeight - r.maxY(), r.width(), r.height()};
}
Rect fromTopDown(const TopDown& t, double containerHeight, bool flippedContainer) {
    return {t.x, flippedContainer ? t.y : containerHeight - t.y - t.h, t.w, t.h};
}

// What one axis of a subview needs of its container: space before it, its size, space after it.
struct AxisNeed {
    // pinned is set when the subview is tied with an equality to another view on this axis; only
    // pinned subviews count towards the container's extent.
    double before = 0, size = 0, after = 0;
    bool pinned = false;
};
}  // namespace

// Lays out one container's direct subviews, recording each frame it settles in resolved so that
// later siblings can depend on it. W and H are the container's size.
struct LayoutEngine {
    View& container;
    double W, H;
    std::map<const View*, TopDown> resolved;

    std::optional<TopDown> frameOf(View* v) {
        // The container itself spans the whole space. A resolved sibling gives its new frame;
        // anything else gives nothing, and callers fall back to currentFrame.
        if (v == &container) return TopDown{0, 0, W, H};
        if (auto it = resolved.find(v); it != resolved.end()) return it->second;
        return std::nullopt;
    }

    // The current frame of any view of the tree, in the container's top-down space.
    TopDown currentFrame(View* v) {
        if (v->superview() == &container) return toTopDown(v->frame(), H, container.isFlipped());
        // A deeper view's bounds are converted through the view tree into the container's space.
        const Rect r = container.convertRectFromView(v->bounds(), v);
        return toTopDown(r, H, container.isFlipped());
    }

    // Resolves one axis of `s`; false when a sibling it depends on is not resolved yet and `strict`.
    bool resolveAxis(View& s, const std::vector<Relation>& rels, bool horiz, std::optional<double> knownWidth,
                     TopDown& out, bool strict) {
        // Only equalities fix edges and centres. For sizes, the equality sets the value and the
        // inequalities set a floor or a ceiling. When several relations set the same value, the
        // last one wins.
        std::optional<double> size, minEdge, maxEdge, centre, sizeMin, sizeMax;
        for (const auto& r : rels) {
            if (horizontal(r.attr) != horiz) continue;
            double value = r.c;
            if (r.other) {
                auto f = frameOf(r.other);
                if (!f) {
                    // Only siblings make the subview wait. Views elsewhere in the tree are read at
                    // their current frame, as are siblings on the final, non-strict pass.
                    if (strict && r.other->superview() == s.superview()) return false;
                    f = currentFrame(r.other);
                }
                value = attributeValue(*f, r.otherAttr) * r.m + r.c;
            }
            if (isSize(r.attr)) {
                if (r.rel == LayoutRelation::Equal) size = value;
                else if (r.rel == LayoutRelation::GreaterThanOrEqual) sizeMin = value;
                else sizeMax = value;
            } else if (r.rel == LayoutRelation::Equal) {
                if (isMinEdge(r.attr)) minEdge = value;
                else if (isMaxEdge(r.attr)) maxEdge = value;
                else centre = value;
            }
        }
        if (!size) {
            // Leading at 10 and trailing at 190 give a size of 180. Without both edges the view
            // measures itself, and the vertical axis uses the width already found.
            if (minEdge && maxEdge) size = *maxEdge - *minEdge;
            else {
                const Size m = s.measure(horiz ? std::nullopt : knownWidth);
                size = horiz ? m.width : m.height;
            }
        }
        if (sizeMin) size = std::max(*size, *sizeMin);
        if (sizeMax) size = std::min(*size, *sizeMax);
        // The floor and the ceiling apply in that order, and a negative size becomes 0.
        size = std::max(0.0, *size);
        const TopDown cur = currentFrame(&s);
        double origin = horiz ? cur.x : cur.y;
        // The minimum edge wins over the maximum edge, which wins over the centre. Without any of
        // them the view keeps its current origin on this axis.
        if (minEdge) origin = *minEdge;
        else if (maxEdge) origin = *maxEdge - *size;
        else if (centre) origin = *centre - *size / 2;
        if (horiz) out.x = origin, out.w = *size;
        else out.y = origin, out.h = *size;
        return true;
    }

    // Subviews that the container manages itself, and those with no outside relations, are left
    // alone. Up to 8 passes run, deferring any subview whose sibling is not resolved yet. If
    // subview A depends on B, which comes later, B resolves in pass 0 and A in pass 1. The eighth
    // pass is not strict, so cycles still end with current frames.
    void run() {
        std::vector<View*> pending;
        for (const auto& sv : container.subviews()) {
            if (container.managesSubviewLayout(*sv)) continue;
            if (relationsOf(*sv).empty()) continue;
            pending.push_back(sv.get());
        }
        for (int pass = 0; pass < 8 && !pending.empty(); ++pass) {
            const bool strict = pass < 7;
            std::vector<View*> next;
            for (View* s : pending) {
                const auto rels = relationsOf(*s);
                TopDown f = currentFrame(s);
                // The horizontal axis resolves first, so the vertical axis can measure at the
                // resolved width f.w.
                if (!resolveAxis(*s, rels, true, std::nullopt, f, strict) ||
                    !resolveAxis(*s, rels, false, f.w, f, strict)) {
                    next.push_back(s);
                    continue;
                }
                resolved[s] = f;
                // The frame converts back from top-down form into the container's own coordinates.
                s->setFrame(fromTopDown(f, H, container.isFlipped()));
            }
            pending = std::move(next);
        }
    }

    // ---- Fitting: what the subviews need of the container along one axis.
    AxisNeed needOf(View& s, bool horiz, std::optional<double> containerWidth, std::map<const View*, AxisNeed>& memo,
                    int depth = 0) {
        // The depth limit of 16 stops chains of sibling references from recursing without end.
        if (auto it = memo.find(&s); it != memo.end()) return it->second;
        AxisNeed n;
        const auto rels = relationsOf(s);
        std::optional<double> size;
        bool followsContainer = false;
        std::optional<double> lead, trail;
        for (const auto& r : rels) {
            if (horizontal(r.attr) != horiz) continue;
            if (isSize(r.attr)) {
                // Equal and at-least constants give the largest value, so width at least 40
                // together with width equal to 60 gives 60. A size tied to the container takes no
                // space of its own.
                if (!r.other && r.rel != LayoutRelation::LessThanOrEqual) size = std::max(size.value_or(0), r.c);
                else if (r.other == &container) followsContainer = true;
                continue;
            }
            if (r.rel != LayoutRelation::Equal || !r.other) continue;
            n.pinned = true;
            if (r.other == &container) {
                // A trailing constant is normally negative, so -c is the margin: a trailing
                // constant of -8 needs 8 points after the subview. A centred subview needs the
                // absolute offset on both sides.
                if (isMinEdge(r.attr) && isMinEdge(r.otherAttr)) lead = r.c;
                else if (isMaxEdge(r.attr) && isMaxEdge(r.otherAttr)) trail = -r.c;
                else if (!isMinEdge(r.attr) && !isMaxEdge(r.attr)) lead = std::abs(r.c), trail = std::abs(r.c);
            } else if (r.other->superview() == &container && depth < 16) {
                const AxisNeed o = needOf(*r.other, horiz, containerWidth, memo, depth + 1);
                // When chained to a sibling, the space before this subview is everything the
                // sibling needs up to its far edge, plus the gap. A sibling with 8 before, size 50
                // and a gap of 4 gives 62.
                if (isMinEdge(r.attr) && isMaxEdge(r.otherAttr)) lead = o.before + o.size + r.c;
                else if (isMaxEdge(r.attr) && isMinEdge(r.otherAttr)) trail = o.after + o.size - r.c;
            }
        }
        if (!size) {
            if (followsContainer) size = 0;
            else if (!horiz && containerWidth) {
                // The subview's width inside a container of known width.
                const AxisNeed h = needOf(s, true, std::nullopt, memo, depth + 1);
                double w = h.size;
                bool bothEdges = false;
                for (const auto& r : rels) {
                    if (r.other == &container && horizontal(r.attr) && isMaxEdge(r.attr)) bothEdges = true;
                }
                double before = 0, after = 0;
                for (const auto& r : rels) {
                    if (r.other != &container || !horizontal(r.attr) || r.rel != LayoutRelation::Equal) continue;
                    if (isMinEdge(r.attr)) before = r.c;
                    if (isMaxEdge(r.attr)) after = -r.c;
                    if (r.attr == LayoutAttribute::Width) w = *containerWidth * r.m + r.c;
                }
                // Pinned at both edges, the width is the container's width minus both margins. 300
                // with a leading margin of 10 and a trailing constant of -10 gives 280, and the
                // height is then measured at that width.
                if (bothEdges) w = *containerWidth - before - after;
                size = s.measure(w).height;
            } else {
                const Size m = s.measure(std::nullopt);
                size = horiz ? m.width : m.height;
            }
        }
        n.size = *size;
        n.before = lead.value_or(0);
        n.after = trail.value_or(0);
        memo[&s] = n;
        return n;
    }

    // Returns the largest before + size + after over the pinned subviews; when no subview is
    // pinned the result is empty and measure falls back.
    std::optional<double> extent(bool horiz, std::optional<double> width) {
        std::map<const View*, AxisNeed> memo;
        std::optional<double> best;
        for (const auto& sv : container.subviews()) {
            if (relationsOf(*sv).empty()) continue;
            const AxisNeed n = needOf(*sv, horiz, width, memo);
            if (!n.pinned) continue;
            best = std::max(best.value_or(0), n.before + n.size + n.after);
        }
        return best;
    }
};

// ---- Views

View::View(Rect frame) : frame_(frame), layer_(Layer::make()) {
    layer_->frame = frame;
    // An anchor point at the origin makes the layer's frame match the view's frame.
    layer_->anchorPoint = {0, 0};
    layer_->isViewBacked = true;
    // The closure captures the raw view pointer; the destructor clears it.
    layer_->drawContent = [this](GraphicsContext& g, const Layer&) { draw(g, bounds()); };
}

View::~View() {
    // Clears the draw closure so the layer cannot call into this view if the layer is still held
    // elsewhere.
    layer_->drawContent = nullptr;
    for (auto& sv : subviews_) sv->superview_ = nullptr;
    // The list is copied because deactivate detaches each constraint from this view's own list
    // while iterating.
    auto constraints = constraints_;
    LayoutConstraint::deactivate(constraints);
}

namespace {
void attach(View* v, const std::shared_ptr<LayoutConstraint>& c) {
    // constraints() hands out a const list, so the cast is what lets attach and detach edit it.
    auto& list = const_cast<std::vector<std::shared_ptr<LayoutConstraint>>&>(v->constraints());
    list.push_back(c);
    v->setNeedsLayout();
    // The superview is marked as well, since it lays out this view.
    if (v->superview()) v->superview()->setNeedsLayout();
}
void detach(View* v, const LayoutConstraint* c) {
    auto& list = const_cast<std::vector<std::shared_ptr<LayoutConstraint>>&>(v->constraints());
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& k) { return k.get() == c; }), list.end());
}
}  // namespace

void View::setFrame(const Rect& frame) {
    const Size old = frame_.size;
    frame_ = frame;
    layer_->frame = frame;
    // Only a change of size resizes the subviews and marks the view for layout; a move does not.
    if (old != frame.size) {
        resizeSubviewsWithOldSize(old);
        needsLayout_ = true;
    }
}

void View::setHidden(bool h) { layer_->hidden = h; }

void View::resizeSubviewsWithOldSize(Size old) {
    const double dw = frame_.width() - old.width, dh = frame_.height() - old.height;
    for (auto& sv : subviews_) {
        const unsigned m = sv->autoresizingMask;
        // Subviews that cannot resize, and subviews placed by constraints, keep their frames.
        if (m == kViewNotSizable || !sv->translatesAutoresizingMaskIntoConstraints) continue;
        Rect f = sv->frame();
        auto share = [](double delta, bool a, bool b, bool c, int which) {
            // The size change is shared equally among the flexible parts, so a width 30 larger
            // with a flexible left margin and width moves x by 15 and widens the subview by 15. A
            // flexible right margin takes its share implicitly.
            const int parts = int(a) + int(b) + int(c);
            if (parts == 0) return 0.0;
            const bool mine = which == 0 ? a : which == 1 ? b : c;
            return mine ? delta / parts : 0.0;
        };
        const bool minX = m & kViewMinXMargin, w = m & kViewWidthSizable, maxX = m & kViewMaxXMargin;
        const bool minY = m & kViewMinYMargin, h = m & kViewHeightSizable, maxY = m & kViewMaxYMargin;
        f.origin.x += share(dw, minX, w, maxX, 0);
        f.size.width += share(dw, minX, w, maxX, 1);
        // In a flipped view the minimum-y margin is at the top.
        f.origin.y += share(dh, minY, h, maxY, 0);
        f.size.height += share(dh, minY, h, maxY, 1);
        sv->setFrame(f);
    }
}

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return v->window_;
}

void View::setWindowForTree(Window* w) { window_ = w; }

bool View::isDescendantOf(const View* other) const {
    for (const View* v = this; v; v = v->superview_) {
        if (v == other) return true;
    }
    return false;
}

void View::addSubview(const std::shared_ptr<View>& view) { addSubview(view, Ordering::Above, nullptr); }

void View::addSubview(const std::shared_ptr<View>& view, Ordering ordering, const View* sibling) {
    if (!view || view.get() == this) return;
    // keep holds a reference while the view leaves its old superview, which may have held the last
    // one.
    auto keep = view;
    keep->removeFromSuperview();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    // A null or unknown sibling places the view at the very top, or at the very bottom for Below.
    if (!sibling || it == subviews_.end()) {
        if (ordering == Ordering::Above) {
            subviews_.push_back(keep);
            layer_->addSublayer(keep->layer_);
        } else {
            subviews_.insert(subviews_.begin(), keep);
            // A view added at the bottom goes below the layer of the view that was first before
            // it.
            if (subviews_.size() > 1) layer_->insertSublayerBelow(keep->layer_, subviews_[1]->layer_.get());
            else layer_->addSublayer(keep->layer_);
        }
    } else if (ordering == Ordering::Above) {
        subviews_.insert(it + 1, keep);
        layer_->insertSublayerAbove(keep->layer_, sibling->layer_.get());
    } else {
        subviews_.insert(it, keep);
        layer_->insertSublayerBelow(keep->layer_, sibling->layer_.get());
    }
    keep->superview_ = this;
    // The layer's flip follows the view's, as syncLayerTree also ensures.
    keep->layer_->geometryFlipped = keep->isFlipped();
    needsLayout_ = true;
    keep->viewDidMoveToSuperview();
    // viewDidMoveToWindow runs only when the new tree is attached to a window.
    if (window()) keep->viewDidMoveToWindow();
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    // Erasing this view from the parent's list could drop its last owner, so this keeps it alive
    // until the notifications run.
    auto keep = shared_from_this();
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    auto& v = parent->subviews_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& s) { return s.get() == this; }), v.end());
    parent->needsLayout_ = true;
    viewDidMoveToSuperview();
    viewDidMoveToWindow();
}

// ---- Coordinates: every view maps to and from its window's space through its superviews.

namespace {
Point toSuper(const View& v, Point p) {
    const Rect f = v.frame();
    // Works through the distance from the bottom edge so that flipped and unflipped views combine.
    // An unflipped view at (10, 20, 100, 50) in a flipped superview sends (5, 5) to (15, 65).
    const double y = v.isFlipped() ? f.height() - p.y : p.y;  // distance from the bottom edge
    const bool superFlipped = v.superview() && v.superview()->isFlipped();
    return {f.minX() + p.x, superFlipped ? f.maxY() - y : f.minY() + y};
}
Point fromSuper(const View& v, Point p) {
    const Rect f = v.frame();
    const bool superFlipped = v.superview() && v.superview()->isFlipped();
    const double fromBottom = superFlipped ? f.maxY() - p.y : p.y - f.minY();
    return {p.x - f.minX(), v.isFlipped() ? f.height() - fromBottom : fromBottom};
}
Point toWindow(const View* v, Point p) {
    // Every view up to the root applies its own frame, the root's frame included.
    for (; v; v = v->superview()) p = toSuper(*v, p);
    return p;
}
Point fromWindow(const View* v, Point p) {
    if (!v) return p;
    // Converts into the superview first, recursing down from the root.
    return fromSuper(*v, fromWindow(v->superview(), p));
}
}  // namespace

Point View::convertPointToView(Point p, const View* other) const {
    return fromWindow(other, toWindow(this, p));
}
Point View::convertPointFromView(Point p, const View* other) const {
    return fromWindow(this, toWindow(other, p));
}
Rect View::convertRectToView(const Rect& r, const View* other) const {
    // Converts two opposite corners and rebuilds a rect from them, since a flip between the views
    // can swap which corner is minimum.
    const Point a = convertPointToView({r.minX(), r.minY()}, other);
    const Point b = convertPointToView({r.maxX(), r.maxY()}, other);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}
Rect View::convertRectFromView(const Rect& r, const View* other) const {
    const Point a = convertPointFromView({r.minX(), r.minY()}, other);
    const Point b = convertPointFromView({r.maxX(), r.maxY()}, other);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// ---- Layout

Size View::measure(std::optional<double> width) {
    const Size intrinsic = intrinsicContentSize();
    std::optional<double> ownW, ownH;
    for (const auto& k : constraints_) {
        if (k->firstItem != this || k->secondItem || k->relation == LayoutRelation::LessThanOrEqual) continue;
        // Equal and at-least constants on the view itself give the largest value; at-most
        // constants are ignored.
        if (k->firstAttribute == LayoutAttribute::Width) ownW = std::max(ownW.value_or(0), k->constant);
        if (k->firstAttribute == LayoutAttribute::Height) ownH = std::max(ownH.value_or(0), k->constant);
    }
    LayoutEngine engine{*this, frame_.width(), frame_.height(), {}};
    // A view placed by its frame keeps that size; one placed by constraints has none of its own.
    const Size fallback = translatesAutoresizingMaskIntoConstraints ? frame_.size : Size{0, 0};
    // The width comes from the caller, then the view's own constraint, then a non-negative
    // intrinsic width, then what its subviews need, then the fallback. The height follows the same
    // order, measuring the subviews at that width.
    double w = width ? *width
               : ownW ? *ownW
               : intrinsic.width >= 0 ? intrinsic.width
                                      : engine.extent(true, std::nullopt).value_or(fallback.width);
    double h = ownH ? *ownH
               : intrinsic.height >= 0 ? intrinsic.height
                                       : engine.extent(false, w).value_or(fallback.height);
    return {w, h};
}

bool View::subviewFollowsSize(const View& s, bool horiz) const {
    // True when a relation of s ties its width, or its height, to this view.
    for (const auto& r : relationsOf(s)) {
        if (r.other == this && isSize(r.attr) && horizontal(r.attr) == horiz) return true;
    }
    return false;
}

Size View::sizeForSubview(View& s, Size container, std::optional<double> knownWidth, std::optional<double> knownHeight) {
    LayoutEngine engine{*this, container.width, container.height, {}};
    const auto rels = relationsOf(s);
    TopDown f{0, 0, 0, 0};
    if (knownWidth) f.w = *knownWidth;
    else engine.resolveAxis(s, rels, true, std::nullopt, f, false);
    if (knownHeight) f.h = *knownHeight;
    else engine.resolveAxis(s, rels, false, f.w, f, false);
    return {f.w, f.h};
}

void View::layout() {
    LayoutEngine engine{*this, frame_.width(), frame_.height(), {}};
    // Places this view's direct subviews from their constraints; the subviews lay out their own
    // content in layoutSubtreeIfNeeded.
    engine.run();
}

void View::layoutSubtreeIfNeeded() {
    // Lays out every view regardless of needsLayout_, parent before children, so children lay out
    // inside their new frames.
    layout();
    needsLayout_ = false;
    // Iterates over a copy, so subviews added or removed during layout do not upset the loop.
    for (auto& sv : std::vector<std::shared_ptr<View>>(subviews_)) sv->layoutSubtreeIfNeeded();
}

void View::syncLayerTree() {
    // Makes each layer's frame and flip agree with its view after frames were set directly.
    layer_->frame = frame_;
    layer_->geometryFlipped = isFlipped();
    for (auto& sv : subviews_) sv->syncLayerTree();
}

void View::draw(GraphicsContext&, const Rect&) {}

// ---- Events

View* View::hitTest(Point p) {
    // p is in the superview's coordinates. Hidden views, and any view whose frame misses p, return
    // nothing for their whole subtree.
    if (isHidden() || !frame_.contains(p)) return nullptr;
    const Point local = fromSuper(*this, p);
    // Later subviews are drawn above earlier ones, so they are tested first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (View* hit = (*it)->hitTest(local)) return hit;
    }
    return this;
}

void View::mouseDown(const MouseEvent& e) {
    // Unhandled mouse events bubble up the chain; the root drops them.
    if (superview_) superview_->mouseDown(e);
}
void View::mouseUp(const MouseEvent& e) {
    if (superview_) superview_->mouseUp(e);
}
void View::mouseDragged(const MouseEvent& e) {
    if (superview_) superview_->mouseDragged(e);
}
void View::rightMouseDown(const MouseEvent& e) {
    if (superview_) superview_->rightMouseDown(e);
}

void View::addTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    // An area that already has an owner keeps it.
    if (area && !area->owner) area->owner = this;
    trackingAreas_.push_back(area);
}

void View::removeTrackingArea(const std::shared_ptr<TrackingArea>& area) {
    trackingAreas_.erase(std::remove(trackingAreas_.begin(), trackingAreas_.end(), area), trackingAreas_.end());
}

void View::addCursorRect(const Rect& r, const Cursor& cursor) { cursorRects_.emplace_back(r, cursor); }

ViewAnimator View::animator() { return ViewAnimator(*this); }

void ViewAnimator::animateFrom(const AnimationValue& presented, const AnimationValue& to, const char* keyPath,
                               const char* key) {
    auto& ctx = AnimationContext::current();
    // With no animation context duration, nothing animates and the caller's value takes effect at
    // once.
    if (ctx.duration <= 0) return;
    Animation a = Animation::basic(keyPath, presented, to, ctx.duration);
    a.timingFunction = ctx.timingFunction;
    view_.layer().addAnimation(a, key);
    AnimationContext::noteAnimation(ctx.duration);
}

void ViewAnimator::setAlphaValue(double alpha) {
    // Starting from the presentation layer lets a running animation continue from where it is
    // shown. The model value is then set so that it is the end state.
    animateFrom(view_.layer().presentation()->opacity, alpha, "opacity", "alphaValue");
    view_.setAlphaValue(alpha);
}

void ViewAnimator::setFrame(const Rect& frame) {
    animateFrom(view_.layer().presentation()->frame, frame, "frame", "frame");
    view_.setFrame(frame);
}

}  // namespace quor::platform::ui
