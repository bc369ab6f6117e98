/*
 * Draws layer trees, windows, images and status items into Cairo canvases and returns them as
 * bitmaps that can be sampled, cropped or saved as PNG. Each entry point first brings the view
 * tree's layers up to date (layout, frames, flipping), then walks the layers recursively through
 * drawLayer. drawLayer reads animated geometry from each layer's presentation at one media time,
 * and takes sublayers and draw callbacks from the model. Opacity, masks and shadows are composited
 * through Cairo groups and blurred A8 alpha masks built in device pixels.
 */
#include "platform/ui/render.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/ui/canvas.hpp"
#include "platform/ui/graphics_context.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/view.hpp"
#include "platform/ui/window.hpp"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace quor::platform::ui {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// Three box passes along each axis approximate a Gaussian blur of the alpha channel.
void blurAlpha(cairo_surface_t* s, double sigma) {
    // The blur radius is sigma rounded to whole pixels, so a sigma below 0.5 leaves the surface
    // untouched. For example, sigma 2.4 gives r = 2 and a 5-pixel box.
    const int r = static_cast<int>(std::lround(sigma));
    if (r < 1) return;
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // One buffer sized to the longer side serves both the row passes and the column passes.
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](int count, auto get, auto set) {
        // The line is copied out first because set overwrites pixels that the sliding sum still
        // has to subtract later.
        for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = get(i);
        int sum = 0;
        const int window = 2 * r + 1;
        // Pixels beyond either end count as zero, so edges fade. For example, r = 1 and the line
        // [0, 255, 0] start with sum 255 and come out as [85, 85, 85].
        for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < count; ++i) {
            set(i, sum / window);
            const int out = i - r, in = i + r + 1;
            if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
            if (in < count) sum += line[static_cast<std::size_t>(in)];
        }
    };
    for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < h; ++y) {
            unsigned char* row = data + y * stride;
            pass(w, [&](int x) { return row[x]; }, [&](int x, int v) { row[x] = static_cast<unsigned char>(v); });
        }
        for (int x = 0; x < w; ++x) {
            pass(h, [&](int y) { return data[y * stride + x]; },
                 [&](int y, int v) { data[y * stride + x] = static_cast<unsigned char>(v); });
        }
    }
    cairo_surface_mark_dirty(s);
}

// Shrinks the radius with the inset, never below zero, so an inset outline stays concentric with
// the layer. For example, cornerRadius 6 with a 4-point border gives inset 2 and radius 4.
Path roundedBounds(const Layer& p, double inset = 0) {
    const Rect b = p.bounds().insetBy(inset, inset);
    const double r = std::max(0.0, p.cornerRadius - inset);
    return r > 0 ? Path::roundedRect(b, r, r, p.cornerCurve) : Path::rect(b);
}

void drawLayer(GraphicsContext& g, const Layer& model, double time, bool withShadow);

// The layer's body: background, contents, own drawing, sublayers and border (no shadow).
void drawBody(GraphicsContext& g, const Layer& model, const Layer& p, double time) {
    auto* cr = static_cast<cairo_t*>(g.cairo());
    const Rect b = p.bounds();
    // The background is filled before the clip, and it follows the rounded corners whether or not
    // masksToBounds is set.
    if (p.backgroundColor && p.backgroundColor->alpha > 0) g.fill(roundedBounds(p), *p.backgroundColor);
    g.save();
    if (p.masksToBounds) g.clip(roundedBounds(p));
    if (p.contents) g.drawImage(*p.contents, b);
    // drawContent and the sublayers come from the model, while geometry and colours come from the
    // presentation copy.
    p.drawSelf(g);
    if (model.drawContent) model.drawContent(g, p);
    for (const auto& sub : model.sublayers()) drawLayer(g, *sub, time, true);
    g.restore();
    // The border is stroked after the restore, so masksToBounds does not clip it and it lies above
    // the sublayers. It is stroked half its width inside, so its outer edge meets the bounds.
    if (p.borderWidth > 0 && p.borderColor.alpha > 0) {
        cairo_save(cr);
        g.stroke(roundedBounds(p, p.borderWidth / 2), p.borderColor, p.borderWidth);
        cairo_restore(cr);
    }
}

void drawShadow(GraphicsContext& g, const Layer& model, const Layer& p, double time) {
    auto* cr = static_cast<cairo_t*>(g.cairo());
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Where the shadow's shape lands on the target, with room for the blur.
    const double scale = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
    // The square root of the determinant is the mean axis scale, so sigma is in device pixels. For
    // example, shadowRadius 10 at scale 2 gives sigma 10, and the margin below is then 32 pixels.
    const double sigma = p.shadowRadius / 2 * scale;
    const Rect shapeBox = p.shadowPath ? p.shadowPath->boundingBox() : p.bounds();
    double x0 = shapeBox.minX(), y0 = shapeBox.minY(), x1 = shapeBox.maxX(), y1 = shapeBox.maxY();
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    double dx0 = 1e18, dy0 = 1e18, dx1 = -1e18, dy1 = -1e18;
    // All four corners are projected, so a rotated or flipped layer still gets a device box that
    // contains it.
    for (int i = 0; i < 4; ++i) {
        double x = xs[i], y = ys[i];
        cairo_user_to_device(cr, &x, &y);
        dx0 = std::min(dx0, x), dy0 = std::min(dy0, y), dx1 = std::max(dx1, x), dy1 = std::max(dy1, y);
    }
    const double margin = std::ceil(sigma * 3 + 2);
    const int ox = static_cast<int>(std::floor(dx0 - margin)), oy = static_cast<int>(std::floor(dy0 - margin));
    const int w = static_cast<int>(std::ceil(dx1 + margin)) - ox, h = static_cast<int>(std::ceil(dy1 + margin)) - oy;
    // The shadow is skipped for an empty box or one larger than 8000 pixels on a side.
    if (w <= 0 || h <= 0 || w > 8000 || h > 8000) return;
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h), cairo_surface_destroy);
    {
        Context mc(cairo_create(mask.get()), cairo_destroy);
        cairo_matrix_t shifted = m;
        // Shifting the translation makes device pixel (ox, oy) land on the mask's (0, 0).
        shifted.x0 -= ox;
        shifted.y0 -= oy;
        cairo_set_matrix(mc.get(), &shifted);
        GraphicsContext mg(mc.get(), g.isFlipped());
        if (p.shadowPath) {
            mg.fill(*p.shadowPath, Color::black());
        } else {
            // Without a shadowPath, the shadow takes the shape of the body's own alpha, contents
            // and sublayers included.
            drawBody(mg, model, p, time);
        }
    }
    blurAlpha(mask.get(), sigma);
    // The offset is in the layer's space; y up unless that space is flipped.
    double offX = p.shadowOffset.width, offY = p.shadowOffset.height;
    cairo_user_to_device_distance(cr, &offX, &offY);
    cairo_save(cr);
    // Drawing in identity space puts the mask at device pixels, which match the coordinates it was
    // built in.
    cairo_identity_matrix(cr);
    const Color c = p.shadowColor;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * std::clamp(p.shadowOpacity, 0.0, 1.0));
    cairo_mask_surface(cr, mask.get(), ox + offX, oy + offY);
    cairo_restore(cr);
}

void drawLayer(GraphicsContext& g, const Layer& model, double time, bool withShadow) {
    // The presentation is held by value here, so p stays valid for the whole call.
    const auto presented = model.presentation(time);
    const Layer& p = *presented;
    // A hidden or fully transparent layer is skipped along with its sublayers, shadow and border.
    if (p.hidden || p.opacity <= 0) return;
    auto* cr = static_cast<cairo_t*>(g.cairo());
    g.save();
    g.translate(p.frame.minX(), p.frame.minY());
    if (!p.transform.isIdentity()) {
        // The transform pivots on the anchor point, a fraction of the frame size. For example,
        // anchor (0.5, 0.5) on a 100×40 frame pivots at (50, 20).
        const double ax = p.anchorPoint.x * p.frame.width(), ay = p.anchorPoint.y * p.frame.height();
        g.translate(ax, ay);
        g.concat(p.transform.affine());
        g.translate(-ax, -ay);
    }
    if (p.geometryFlipped) g.flip(p.frame.height());
    // Grouping composites the layer once, so overlapping sublayers do not show through each other.
    // The shadow is drawn inside the group too, and it fades and is masked with the body.
    const bool grouped = p.opacity < 1 || p.mask;
    if (grouped) cairo_push_group(cr);
    if (withShadow && p.shadowOpacity > 0 && p.shadowColor.alpha > 0) drawShadow(g, model, p, time);
    drawBody(g, model, p, time);
    if (grouped) {
        cairo_pattern_t* content = cairo_pop_group(cr);
        if (p.mask) {
            cairo_push_group(cr);
            // The mask layer is drawn without its shadow, and only its alpha is used.
            drawLayer(g, *p.mask, time, false);
            cairo_pattern_t* maskPattern = cairo_pop_group(cr);
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, maskPattern);
            cairo_pattern_destroy(maskPattern);
            cairo_pattern_destroy(content);
            content = cairo_pop_group(cr);
        }
        cairo_set_source(cr, content);
        cairo_paint_with_alpha(cr, std::clamp(p.opacity, 0.0, 1.0));
        cairo_pattern_destroy(content);
    }
    g.restore();
}

// An explicit mediaTime makes renders repeatable; otherwise the clock's current time is used.
double timeOf(const RenderOptions& o) { return o.mediaTime.value_or(foundation::mediaTime()); }

void prepareTree(View& v) {
    // Layout runs first so that the frames copied below are final.
    v.layoutSubtreeIfNeeded();
    // Each view's layer is flipped relative to its superview's when the two differ.
    std::function<void(View&, bool)> sync = [&](View& view, bool parentFlipped) {
        view.layer().frame = view.frame();
        // The flag holds the flip relative to the parent: a flipped view inside an unflipped one
        // gets true, and a flipped view inside a flipped one gets false. The root is compared
        // against unflipped.
        view.layer().geometryFlipped = view.isFlipped() != parentFlipped;
        for (const auto& s : view.subviews()) sync(*s, view.isFlipped());
    };
    sync(v, false);
}

}  // namespace

Color Bitmap::colorAt(Point p) const {
    // Points map to pixels by origin and scale, with y counted up from the bottom row. For
    // example, at scale 2 with pixelHeight 200, (10.3, 0.2) gives x 20, yUp 0 and row 199.
    const int x = static_cast<int>(std::floor((p.x - origin.x) * scale));
    const int yUp = static_cast<int>(std::floor((p.y - origin.y) * scale));
    const int y = pixelHeight - 1 - yUp;
    if (x < 0 || y < 0 || x >= pixelWidth || y >= pixelHeight) return Color::clear();
    const std::uint32_t v = pixels[static_cast<std::size_t>(y) * pixelWidth + x];
    const double a = ((v >> 24) & 0xff) / 255.0;
    // Zero alpha returns clear before the divisions; other colours are un-premultiplied.
    if (a == 0) return Color::clear();
    return {((v >> 16) & 0xff) / 255.0 / a, ((v >> 8) & 0xff) / 255.0 / a, (v & 0xff) / 255.0 / a, a};
}

Bitmap Bitmap::cropped(const Rect& region) const {
    // Pixel columns left to right, rows counted up from the bottom.
    const int x0 = std::max(0, static_cast<int>(std::floor((region.minX() - origin.x) * scale)));
    const int x1 = std::min(pixelWidth, static_cast<int>(std::ceil((region.maxX() - origin.x) * scale)));
    const int up0 = std::max(0, static_cast<int>(std::floor((region.minY() - origin.y) * scale)));
    const int up1 = std::min(pixelHeight, static_cast<int>(std::ceil((region.maxY() - origin.y) * scale)));
    Bitmap out;
    out.scale = scale;
    // No overlap yields a zero-sized bitmap that keeps only the scale.
    if (x1 <= x0 || up1 <= up0) return out;
    out.pixelWidth = x1 - x0;
    out.pixelHeight = up1 - up0;
    out.origin = {origin.x + x0 / scale, origin.y + up0 / scale};
    out.pixels.reserve(static_cast<std::size_t>(out.pixelWidth) * out.pixelHeight);
    // Rows from the bottom map to stored rows from the top. For example, pixelHeight 200 with up0
    // 10 and up1 30 copies rows 170 to 189.
    for (int row = pixelHeight - up1; row < pixelHeight - up0; ++row) {
        const auto start = pixels.begin() + static_cast<std::ptrdiff_t>(row) * pixelWidth + x0;
        out.pixels.insert(out.pixels.end(), start, start + out.pixelWidth);
    }
    return out;
}

bool Bitmap::writePNG(const std::filesystem::path& file) const {
    if (pixelWidth <= 0 || pixelHeight <= 0) return false;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight), cairo_surface_destroy);
    cairo_surface_flush(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    for (int y = 0; y < pixelHeight; ++y) {
        // Rows are copied one at a time because the surface's stride can exceed the width times
        // four bytes.
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y) * pixelWidth,
                  pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * pixelWidth,
                  reinterpret_cast<std::uint32_t*>(data + y * stride));
    }
    cairo_surface_mark_dirty(s.get());
    std::error_code ec;
    // A failure to create the directories is not checked here; only the PNG write's status decides
    // the result.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    return cairo_surface_write_to_png(s.get(), file.c_str()) == CAIRO_STATUS_SUCCESS;
}

Bitmap renderLayer(const Layer& layer, const RenderOptions& o) {
    const Rect area{0, 0, layer.frame.width(), layer.frame.height()};
    Canvas c(area, o);
    GraphicsContext g(static_cast<cairo_t*>(c.cairo()), false);
    // Shifting by the frame origin cancels drawLayer's own translation, so the layer's frame lands
    // at the canvas origin.
    g.translate(-layer.frame.minX(), -layer.frame.minY());
    drawLayer(g, layer, timeOf(o), true);
    return c.finish();
}

Bitmap renderView(View& v, const RenderOptions& o) {
    prepareTree(v);
    return renderLayer(v.layer(), o);
}

Bitmap renderWindow(Window& w, const RenderOptions& o) {
    w.layoutIfNeeded();
    if (w.contentView()) prepareTree(*w.contentView());
    const double t = timeOf(o);
    const Rect frame = w.presentedFrame();
    // A window with a shadow gets a 24-point margin on every side so the blur has room.
    const double margin = w.hasShadow ? 24 : 0;
    const Rect area{-margin, -margin, frame.width() + 2 * margin, frame.height() + 2 * margin};
    Canvas c(area, o);
    auto* cr = static_cast<cairo_t*>(c.cairo());
    GraphicsContext g(cr, false);
    g.translate(margin, margin);
    // The window itself, then its shadow under it, at the window's alpha.
    cairo_push_group(cr);
    const Rect content = w.contentRectForFrameRect({0, 0, frame.width(), frame.height()});
    if (w.backgroundColor.alpha > 0) g.fillRect({0, 0, frame.width(), frame.height()}, w.backgroundColor);
    const bool titled = w.styleMask() & kWindowStyleTitled;
    if (titled && !(w.styleMask() & kWindowStyleFullSizeContentView) && !w.titlebarAppearsTransparent) {
        // The title bar strip sits above the content rectangle, because y points up here.
        g.fillRect({0, content.maxY(), frame.width(), Window::kTitleBarHeight}, Color::rgb255(226, 226, 226));
    }
    if (w.contentView()) {
        g.save();
        g.translate(content.minX(), content.minY());
        drawLayer(g, w.contentView()->layer(), t, true);
        g.restore();
    }
    if (titled) {
        const double top = frame.height() - Window::kTitleBarHeight;
        const bool hidden[3] = {w.closeButtonHidden, w.miniaturizeButtonHidden, w.zoomButtonHidden};
        // Three 12-point circles start at x 9, 29 and 49, each 8 points below the top; a hidden
        // button leaves its slot empty.
        for (int i = 0; i < 3; ++i) {
            if (hidden[i]) continue;
            g.fill(Path::ellipse({9.0 + i * 20, top + 8, 12, 12}),
                   i == 0 ? Color::rgb255(255, 95, 87) : i == 1 ? Color::rgb255(254, 188, 46) : Color::rgb255(40, 200, 64));
        }
        if (!w.title.empty() && !w.titleHidden) {
            TextAttributes a;
            a.font = Font::systemFont(13, FontWeight::Semibold);
            a.foregroundColor = Color::black(0.8);
            const AttributedString title(w.title, a);
            const auto m = measureText(title);
            g.drawText(title, Rect((frame.width() - m.size.width) / 2, top + (Window::kTitleBarHeight - m.size.height) / 2,
                                   m.size.width + 1, m.size.height));
        }
    }
    cairo_pattern_t* body = cairo_pop_group(cr);
    if (w.hasShadow) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, c.pixelWidth(), c.pixelHeight()),
                     cairo_surface_destroy);
        {
            Context mc(cairo_create(mask.get()), cairo_destroy);
            // The mask takes the canvas's matrix, so the group's pattern lines up with its pixels.
            cairo_set_matrix(mc.get(), &m);  // the group's pattern is in the canvas's user space
            cairo_set_source(mc.get(), body);
            cairo_paint(mc.get());
        }
        // The blur is 8 points in device pixels, and the shadow is moved 6 points along the device
        // y axis.
        blurAlpha(mask.get(), 8 * o.scale);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35 * w.presentedAlpha());
        cairo_mask_surface(cr, mask.get(), 0, 6 * o.scale);
        cairo_restore(cr);
    }
    // The body is painted after the shadow, so the shadow shows only around and beneath it.
    cairo_set_source(cr, body);
    cairo_paint_with_alpha(cr, std::clamp(w.presentedAlpha(), 0.0, 1.0));
    cairo_pattern_destroy(body);
    return c.finish();
}

Bitmap renderImage(const Image& image, const RenderOptions& o, std::optional<Color> tint) {
    const Size s = image.size();
    Canvas c({0, 0, s.width, s.height}, o);
    GraphicsContext g(static_cast<cairo_t*>(c.cairo()), false);
    g.drawImage(image, {0, 0, s.width, s.height}, 1, tint);
    return c.finish();
}

Bitmap renderStatusItem(StatusItem& item, const RenderOptions& o) {
    Window& w = item.window();
    const Rect f = w.frame();
    // A stretch of light menu bar around the item.
    const Rect area{f.minX() - 8, f.minY(), f.width() + 16, f.height()};
    RenderOptions opts = o;
    // Without a chosen background, the light bar colour fills the strip.
    if (!opts.background) opts.background = Color::rgb255(236, 236, 238, 1);
    Canvas c(area, opts);
    GraphicsContext g(static_cast<cairo_t*>(c.cairo()), false);
    g.translate(f.minX() - area.minX(), 0);
    if (w.contentView()) {
        prepareTree(*w.contentView());
        drawLayer(g, w.contentView()->layer(), timeOf(o), true);
    }
    Bitmap b = c.finish();
    // For example, an item at x 500 that is 20 points wide gives a strip from 492 to 528 with
    // origin (-8, 0), so colorAt({0, 0}) reads the item's bottom-left pixel.
    b.origin = {area.minX() - f.minX(), 0};  // item coordinates: (0, 0) is the item's bottom left
    return b;
}

bool renderWindowToPNG(Window& w, const std::filesystem::path& file, const RenderOptions& o) {
    return renderWindow(w, o).writePNG(file);
}

std::vector<std::filesystem::path> saveWindowPictures(const std::filesystem::path& dir, const std::string& stem,
                                                      const RenderOptions& options) {
    std::vector<std::filesystem::path> written;
    int n = 0;
    for (Window* w : Window::visibleWindows()) {
        // Only untitled, unidentified status-level windows that are not panels are checked against
        // the status bar's items; any other window is always saved.
        if (w->level == kStatusWindowLevel && w->identifier.empty() && w->title.empty() && !w->isPanel()) {
            bool isItem = false;
            for (const auto& item : StatusBar::system().items()) isItem = isItem || &item->window() == w;
            if (isItem) continue;
        }
        std::string name = !w->identifier.empty() ? w->identifier : !w->title.empty() ? w->title : "window";
        for (auto& c : name) {
            // Any character other than a letter, a digit, '-' or '_' becomes '-'. For example, "My
            // App: Prefs" becomes "My-App--Prefs".
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '-';
        }
        // The number counts up for every window that gets this far, so a failed write leaves a gap
        // in the numbering.
        const auto file = dir / (stem + "-" + std::to_string(++n) + "-" + name + ".png");
        if (renderWindowToPNG(*w, file, options)) written.push_back(file);
    }
    return written;
}

}  // namespace quor::platform::ui
