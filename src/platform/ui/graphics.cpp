/*
 * Implements transform arithmetic, path building and queries, outward rounding of rectangles and
 * the text forms of geometry. Shapes are stored as Move, Line, Curve and Close elements, and every
 * circular or elliptic piece becomes cubic curves. contains hands the path to Cairo for
 * hit-testing; the other queries work on the element list alone.
 */
#include "platform/ui/graphics.hpp"

#include "platform/foundation/number_format.hpp"
#include "platform/ui/graphics_context.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace quor::platform::ui {

// Rotates counter-clockwise in y-up space: for π/2, cos is 0 and sin is 1, so (1, 0) maps to (0,
// 1).
AffineTransform AffineTransform::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Product that applies this transform first: translation(10, 0) then scale(2, 2) moves (1, 0) to
// (11, 0) and then to (22, 0), and the result's tx is 20.
AffineTransform AffineTransform::then(const AffineTransform& n) const {
    return {a * n.a + b * n.c,         a * n.b + b * n.d,         c * n.a + d * n.c,
            c * n.b + d * n.d,         tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

// Transforms all four corners, because under rotation any corner can be the extreme one, and
// returns their axis-aligned bounding box.
Rect AffineTransform::apply(const Rect& r) const {
    const Point pts[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                          apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const auto& p : pts) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// A zero determinant means the plane collapses onto a line or point, so there is no inverse; the
// new translation is minus the old one mapped through the inverted 2×2 part.
std::optional<AffineTransform> AffineTransform::inverted() const {
    const double det = a * d - b * c;
    if (det == 0) return std::nullopt;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return AffineTransform{ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Path Path::rect(const Rect& r) {
    Path p;
    p.moveTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
    p.close();
    return p;
}

Path Path::roundedRect(const Rect& r, double rx, double ry, CornerCurve curve) {
    // Radii are clamped to half the width and height so opposite corners cannot overlap; a zero or
    // negative radius gives a plain rectangle.
    rx = std::clamp(rx, 0.0, r.width() / 2);
    ry = std::clamp(ry, 0.0, r.height() / 2);
    if (rx <= 0 || ry <= 0) return rect(r);
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    Path p;
    if (curve == CornerCurve::Circular) {
        const double k = 0.5522847498;  // a quarter circle as one cubic
        p.moveTo({x0 + rx, y0});
        p.lineTo({x1 - rx, y0});
        p.curveTo({x1 - rx + k * rx, y0}, {x1, y0 + ry - k * ry}, {x1, y0 + ry});
        p.lineTo({x1, y1 - ry});
        p.curveTo({x1, y1 - ry + k * ry}, {x1 - rx + k * rx, y1}, {x1 - rx, y1});
        p.lineTo({x0 + rx, y1});
        p.curveTo({x0 + rx - k * rx, y1}, {x0, y1 - ry + k * ry}, {x0, y1 - ry});
        p.lineTo({x0, y0 + ry});
        p.curveTo({x0, y0 + ry - k * ry}, {x0 + rx - k * rx, y0}, {x0 + rx, y0});
        p.close();
        return p;
    }
    // Continuous corners: the bend starts about 1.5 radii from the corner
    // (less when the side is short) and meets the edges without a jump in
    // curvature; one cubic per corner with long, flat handles.
    const double ex = std::min(rx * 1.528, r.width() / 2), ey = std::min(ry * 1.528, r.height() / 2);
    // Handles are 90% of the bend length: with rx = 10 on a wide rectangle the bend starts 15.28
    // from the corner and each handle is about 13.75 long.
    const double hx = ex * 0.9, hy = ey * 0.9;  // handle lengths along each edge
    p.moveTo({x0 + ex, y0});
    p.lineTo({x1 - ex, y0});
    p.curveTo({x1 - ex + hx, y0}, {x1, y0 + ey - hy}, {x1, y0 + ey});
    p.lineTo({x1, y1 - ey});
    p.curveTo({x1, y1 - ey + hy}, {x1 - ex + hx, y1}, {x1 - ex, y1});
    p.lineTo({x0 + ex, y1});
    p.curveTo({x0 + ex - hx, y1}, {x0, y1 - ey + hy}, {x0, y1 - ey});
    p.lineTo({x0, y0 + ey});
    p.curveTo({x0, y0 + ey - hy}, {x0 + ex - hx, y0}, {x0 + ex, y0});
    p.close();
    return p;
}

Path Path::ellipse(const Rect& r) {
    // Four cubics run counter-clockwise in y-up space from the rightmost point, each using the
    // same quarter-circle constant as rounded rectangles.
    const double k = 0.5522847498, cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    Path p;
    p.moveTo({cx + rx, cy});
    p.curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    p.curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    p.curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    p.curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    p.close();
    return p;
}

// Move and Line use only p[0]; the other two slots hold default points so that element equality,
// which compares all three, stays consistent.
void Path::moveTo(Point p) { elements_.push_back({Op::Move, {p, {}, {}}}); }
void Path::lineTo(Point p) { elements_.push_back({Op::Line, {p, {}, {}}}); }
void Path::curveTo(Point c1, Point c2, Point end) { elements_.push_back({Op::Curve, {c1, c2, end}}); }
void Path::close() { elements_.push_back({Op::Close, {}}); }

// With no current point the curve starts at the origin, since currentPoint returns {} for an empty
// path.
void Path::quadCurveTo(Point control, Point end) {
    const Point start = currentPoint();
    // Degree elevation: each cubic control point lies two thirds of the way
    // from its end point to the quadratic's control point.
    const Point c1{start.x + 2.0 / 3.0 * (control.x - start.x), start.y + 2.0 / 3.0 * (control.y - start.y)};
    // For start (0, 0), control (3, 3) and end (6, 0) this gives c1 = (2, 2) and c2 = (4, 2).
    const Point c2{end.x + 2.0 / 3.0 * (control.x - end.x), end.y + 2.0 / 3.0 * (control.y - end.y)};
    curveTo(c1, c2, end);
}

Point Path::currentPoint() const {
    if (elements_.empty()) return {};
    const Element& last = elements_.back();
    switch (last.op) {
        case Op::Move:
        case Op::Line: return last.p[0];
        case Op::Curve: return last.p[2];
        case Op::Close: break;
    }
    // After a Close the pen is back at its subpath's start, so the search walks back to the latest
    // Move.
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
        if (it->op == Op::Move) return it->p[0];
    }
    return {};
}

void Path::addPath(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

void Path::arc(Point c, double radius, double a0, double a1) {
    // Splits the sweep into pieces of at most a quarter turn; a sweep of 3π/2 gives n = 3 and step
    // = π/2, and a zero sweep still gives one piece.
    const int n = std::max(1, static_cast<int>(std::ceil(std::abs(a1 - a0) / (M_PI / 2))));
    const double step = (a1 - a0) / n;
    const Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    // Starts a new subpath when the path is empty or just closed; otherwise a straight line joins
    // the current point to the arc's start.
    if (elements_.empty() || elements_.back().op == Op::Close) moveTo(start);
    else lineTo(start);
    for (int i = 0; i < n; ++i) {
        // k·radius is the handle length for a piece of angle step, and each handle lies
        // perpendicular to the radius at its end point; for step = π/2, k ≈ 0.5523.
        const double s = a0 + i * step, e = s + step, k = 4.0 / 3.0 * std::tan(step / 4);
        const Point p0{c.x + radius * std::cos(s), c.y + radius * std::sin(s)};
        const Point p3{c.x + radius * std::cos(e), c.y + radius * std::sin(e)};
        curveTo({p0.x - k * radius * std::sin(s), p0.y + k * radius * std::cos(s)},
                {p3.x + k * radius * std::sin(e), p3.y - k * radius * std::cos(e)}, p3);
    }
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    for (auto& e : out.elements_) {
        // Every slot is mapped, but only the slots an element uses matter when it is drawn or
        // measured.
        for (auto& p : e.p) p = t.apply(p);
    }
    return out;
}

Rect Path::boundingBox() const {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto& e : elements_) {
        // Counts only the slots each op uses, so Close and unused slots cannot pull the box toward
        // the origin; control points are included, so the box can exceed the drawn curve.
        const int n = e.op == Op::Curve ? 3 : e.op == Op::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, e.p[i].x), x1 = std::max(x1, e.p[i].x);
            y0 = std::min(y0, e.p[i].y), y1 = std::max(y1, e.p[i].y);
        }
    }
    // A path with no points leaves the infinities in place and yields the zero rectangle.
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Path::contains(Point p, FillRule rule) const {
    // A 1×1 alpha surface is enough because cairo_in_fill tests geometry in user space, not
    // pixels; unique_ptr releases both Cairo objects on return.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    tracePath(cr.get(), *this);
    cairo_set_fill_rule(cr.get(), rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    return cairo_in_fill(cr.get(), p.x, p.y);
}

Rect integralRect(const Rect& r) {
    // Floors the minimum edges and ceils the maximum ones: {0.5, 1.2, 2, 1} becomes {0, 1, 3, 2}.
    if (r.isEmpty()) return {};
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    return {x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

namespace {
// %.17g prints enough significant digits for a double to read back exactly, without trailing
// zeros.
std::string number(double v) { return foundation::text::formatC("%.17g", v); }
}  // namespace

std::string stringFromPoint(Point p) { return foundation::text::formatC("{%s, %s}", number(p.x), number(p.y)); }
std::string stringFromSize(Size s) { return foundation::text::formatC("{%s, %s}", number(s.width), number(s.height)); }
std::string stringFromRect(const Rect& r) {
    return foundation::text::formatC("{%s, %s}", stringFromPoint(r.origin), stringFromSize(r.size));
}

}  // namespace quor::platform::ui
