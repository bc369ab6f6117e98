#pragma once
// A bitmap being drawn: a Cairo surface over an area of points (y up), which
// drawing code paints through a graphics context and onto which pictures
// already rendered are laid at their place. The renderer draws every picture
// on one; a host composes whole-screen pictures on one.

#include "platform/ui/graphics_context.hpp"
#include "platform/ui/render.hpp"

#include <memory>

namespace quor::platform::ui {

class Canvas {
public:
    // User space is y-up points with `area`'s origin at (0, 0), at the
    // options' scale, painted with their background first.
    Canvas(const Rect& area, const RenderOptions& options);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    GraphicsContext& context() { return *context_; }
    // The cairo_t* under the context.
    void* cairo() const;
    double scale() const { return bitmap_.scale; }
    int pixelWidth() const { return bitmap_.pixelWidth; }
    int pixelHeight() const { return bitmap_.pixelHeight; }

    // Lays a rendered picture with its bottom-left corner at `origin` (in
    // this canvas's user space), at `alpha`. Its pixels are taken one for one
    // when its scale is this canvas's.
    void drawBitmap(const Bitmap& picture, Point origin, double alpha = 1);

    // The pixels drawn so far, with `area`'s origin as the bitmap's origin.
    Bitmap finish();

private:
    struct Cairo;
    std::unique_ptr<Cairo> cairo_;
    std::unique_ptr<GraphicsContext> context_;
    Bitmap bitmap_;
};

}  // namespace quor::platform::ui
