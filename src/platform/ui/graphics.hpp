#pragma once
// Colours, paths and affine transforms: the drawing vocabulary of windows,
// views and layers. Coordinates are points; unless a caller flips it, y grows
// upwards, as in the window system.

#include "platform/foundation/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

using foundation::EdgeInsets;
using foundation::Point;
using foundation::Rect;
using foundation::Size;

// An sRGB colour with straight (not premultiplied) alpha, components 0 to 1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    // Components out of 255, as colour tables write them.
    static constexpr Color rgb255(double r, double g, double b, double a = 1) {
        return {r / 255.0, g / 255.0, b / 255.0, a};
    }
    // 0xRRGGBB.
    static constexpr Color hex(std::uint32_t rgb, double a = 1) {
        return rgb255((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, a);
    }
    static constexpr Color white(double a = 1) { return {1, 1, 1, a}; }
    static constexpr Color black(double a = 1) { return {0, 0, 0, a}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    // The system's named colours (light appearance).
    static constexpr Color systemBlue() { return rgb255(0, 122, 255); }
    static constexpr Color systemRed() { return rgb255(255, 59, 48); }
    static constexpr Color systemGreen() { return rgb255(52, 199, 89); }
    static constexpr Color systemOrange() { return rgb255(255, 149, 0); }
    static constexpr Color systemGray() { return rgb255(142, 142, 147); }
    static constexpr Color labelColor() { return black(0.85); }
    static constexpr Color secondaryLabelColor() { return black(0.5); }

    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Linear interpolation of every component (animations).
    static Color mix(const Color& a, const Color& b, double t) {
        return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
                a.alpha + (b.alpha - a.alpha) * t};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

// A 2-D affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);
    // this, then `next`.
    AffineTransform then(const AffineTransform& next) const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Rect apply(const Rect& r) const;  // the bounding box of the transformed rectangle
    std::optional<AffineTransform> inverted() const;
    bool isIdentity() const { return *this == AffineTransform{}; }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

enum class FillRule { NonZero, EvenOdd };

// The corner shape of rounded rectangles: circular arcs, or the smoother
// continuous curve whose bend starts further along each edge.
enum class CornerCurve { Circular, Continuous };

class Path {
public:
    enum class Op : std::uint8_t { Move, Line, Curve, Close };
    struct Element {
        Op op;
        Point p[3];  // Move/Line: p[0]; Curve: two control points, then the end
        friend bool operator==(const Element& x, const Element& y) {
            return x.op == y.op && x.p[0] == y.p[0] && x.p[1] == y.p[1] && x.p[2] == y.p[2];
        }
    };

    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double rx, double ry, CornerCurve curve = CornerCurve::Circular);
    static Path ellipse(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point end);
    // A quadratic curve from the current point (the origin when there is
    // none), kept as the cubic curve that draws exactly the same arc.
    void quadCurveTo(Point control, Point end);
    // Where the next element starts: the last end point, or after a close the
    // start of that subpath; the origin for an empty path.
    Point currentPoint() const;
    // Appends an arc around `centre` from angle a0 to a1 (radians, counter-clockwise when a1 > a0).
    void arc(Point centre, double radius, double a0, double a1);
    void close();
    void addPath(const Path& other);
    void addRect(const Rect& r) { addPath(rect(r)); }
    Path transformed(const AffineTransform& t) const;

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The smallest rectangle holding every point, control points included.
    Rect boundingBox() const;
    bool contains(Point p, FillRule rule = FillRule::NonZero) const;

    friend bool operator==(const Path&, const Path&) = default;

private:
    std::vector<Element> elements_;
};

// Rounds a rectangle outwards to whole points, as the window system's integral rectangle does.
Rect integralRect(const Rect& r);

// The window system's text forms: "{x, y}", "{w, h}" and "{{x, y}, {w, h}}",
// each number with up to 17 significant digits ("12", "0.5", "0.10000000000000001").
std::string stringFromPoint(Point p);
std::string stringFromSize(Size s);
std::string stringFromRect(const Rect& r);

}  // namespace quor::platform::ui
