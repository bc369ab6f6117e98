/*
 * Owns a Cairo ARGB32 image surface sized in pixels from the area times the scale. It sets a
 * transform so that drawing uses points with y going up from the bottom of the area. drawBitmap
 * composites another Bitmap onto it. finish copies the surface rows out into a packed Bitmap that
 * also carries the area's origin and the scale.
 */
#include "platform/ui/canvas.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace quor::platform::ui {

// Destroys the context before the surface it draws on.
struct Canvas::Cairo {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Cairo() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

Canvas::Canvas(const Rect& area, const RenderOptions& o) : cairo_(std::make_unique<Cairo>()) {
    // Sizes are rounded up and kept at least 1 pixel. For example, a width of 100.25 at scale 2
    // gives ceil(200.5) = 201 pixels.
    const int pw = std::max(1, static_cast<int>(std::ceil(area.width() * o.scale)));
    const int ph = std::max(1, static_cast<int>(std::ceil(area.height() * o.scale)));
    cairo_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_->cr = cairo_create(cairo_->surface);
    cairo_t* cr = cairo_->cr;
    // Scaling first makes the translate and the flip act in points: y = 0 lands on the bottom row
    // and y = height on the top row.
    cairo_scale(cr, o.scale, o.scale);
    cairo_translate(cr, 0, area.height());
    cairo_scale(cr, 1, -1);
    if (o.background) {
        const Color& b = *o.background;
        // Saving and restoring keeps the background source from staying on the context handed to
        // callers.
        cairo_save(cr);
        cairo_set_source_rgba(cr, b.red, b.green, b.blue, b.alpha);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    context_ = std::make_unique<GraphicsContext>(cr, false);
    bitmap_.pixelWidth = pw;
    bitmap_.pixelHeight = ph;
    bitmap_.scale = o.scale;
    bitmap_.origin = area.origin;
}

Canvas::~Canvas() = default;

void* Canvas::cairo() const { return cairo_->cr; }

void Canvas::drawBitmap(const Bitmap& picture, Point origin, double alpha) {
    // An empty picture draws nothing.
    if (picture.pixelWidth <= 0 || picture.pixelHeight <= 0) return;
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.pixelWidth, picture.pixelHeight);
    // The flush comes before writing to the pixel data directly, and mark_dirty after it, so Cairo
    // sees the new pixels.
    cairo_surface_flush(source);
    const int stride = cairo_image_surface_get_stride(source);
    unsigned char* data = cairo_image_surface_get_data(source);
    // Rows are copied one at a time because Cairo's stride may exceed width × 4, while the
    // picture's pixels are packed.
    for (int y = 0; y < picture.pixelHeight; ++y) {
        std::copy(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.pixelWidth,
                  picture.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * picture.pixelWidth,
                  reinterpret_cast<std::uint32_t*>(data + y * stride));
    }
    cairo_surface_mark_dirty(source);
    cairo_t* cr = cairo_->cr;
    cairo_save(cr);
    // The picture's rows run top down: place its top-left corner, in points, y flipped back.
    cairo_translate(cr, origin.x, origin.y + picture.pixelHeight / picture.scale);
    cairo_scale(cr, 1 / picture.scale, -1 / picture.scale);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0));
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

Bitmap Canvas::finish() {
    cairo_surface_flush(cairo_->surface);
    const int stride = cairo_image_surface_get_stride(cairo_->surface);
    const unsigned char* data = cairo_image_surface_get_data(cairo_->surface);
    Bitmap out = bitmap_;
    // Rows are stored packed, with no stride padding, and the top row comes first.
    out.pixels.resize(static_cast<std::size_t>(out.pixelWidth) * out.pixelHeight);
    for (int y = 0; y < out.pixelHeight; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        std::copy(row, row + out.pixelWidth, out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.pixelWidth);
    }
    return out;
}

}  // namespace quor::platform::ui
