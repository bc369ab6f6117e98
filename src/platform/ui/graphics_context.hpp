#pragma once
// A drawing context over Cairo. User space is y-up (the window system's
// default) unless the context is flipped; drawing text and images keeps them
// upright either way. Views draw into it, image drawing handlers draw into it,
// and the renderer draws layers with it.

#include "platform/ui/attributed_string.hpp"
#include "platform/ui/graphics.hpp"

#include <optional>
#include <vector>

namespace quor::platform::ui {

class Image;

// Makes `path` the current path of `cairo` (a cairo_t*), replacing any.
void tracePath(void* cairo, const Path& path);

class GraphicsContext {
public:
    // `cairo` is a cairo_t*; `flipped` tells whether its user space is y-down.
    GraphicsContext(void* cairo, bool flipped);

    void* cairo() const { return cairo_; }
    bool isFlipped() const { return flipped_; }

    void save();
    void restore();
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void concat(const AffineTransform& t);
    // Makes y grow the other way inside a box of `height` at the current origin.
    void flip(double height);

    void fill(const Path& path, const Color& color, FillRule rule = FillRule::NonZero);
    void fillRect(const Rect& r, const Color& color) { fill(Path::rect(r), color); }
    void stroke(const Path& path, const Color& color, double lineWidth);
    void clip(const Path& path, FillRule rule = FillRule::NonZero);

    // Text whose laid-out box has `box` as its frame (only its origin and, when
    // the options give none, its width matter).
    void drawText(const AttributedString& text, const Rect& box, const TextLayoutOptions& options = {});
    // Draws at `point`, the box's origin (bottom left in y-up space).
    void drawText(const AttributedString& text, Point point);
    // A template image is drawn as a mask in `tint` (black when none is given).
    void drawImage(const Image& image, const Rect& dest, double alpha = 1, std::optional<Color> tint = {});

    // Everything drawn until the matching `endGroup` is composited with this opacity.
    void beginGroup();
    void endGroup(double alpha);

private:
    void* cairo_;
    bool flipped_;
    std::vector<bool> saved_;
};

}  // namespace quor::platform::ui
