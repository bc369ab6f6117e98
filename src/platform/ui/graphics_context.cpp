/*
 * Implements the Cairo-backed drawing context. Each fill, stroke or clip first makes the Path
 * Cairo's current path through tracePath, then sets the rule, colour or line style and paints.
 * Alongside Cairo's save/restore stack the context keeps a stack of flipped flags, so a flip done
 * between save and restore is undone with it. Text and image drawing rely on this to set up the
 * orientation they need for a moment.
 */
#include "platform/ui/graphics_context.hpp"

#include "platform/ui/image.hpp"

#include <cairo.h>

namespace quor::platform::ui {
namespace {
cairo_t* cr(void* p) { return static_cast<cairo_t*>(p); }

void setColor(cairo_t* c, const Color& color) { cairo_set_source_rgba(c, color.red, color.green, color.blue, color.alpha); }
}  // namespace

// cairo_new_path drops any path left from an earlier call, so each operation sees only this path.
void tracePath(void* cairo, const Path& path) {
    cairo_t* c = cr(cairo);
    cairo_new_path(c);
    for (const auto& e : path.elements()) {
        switch (e.op) {
            case Path::Op::Move: cairo_move_to(c, e.p[0].x, e.p[0].y); break;
            case Path::Op::Line: cairo_line_to(c, e.p[0].x, e.p[0].y); break;
            case Path::Op::Curve: cairo_curve_to(c, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y); break;
            case Path::Op::Close: cairo_close_path(c); break;
        }
    }
}

GraphicsContext::GraphicsContext(void* cairo, bool flipped) : cairo_(cairo), flipped_(flipped) {}

void GraphicsContext::save() {
    cairo_save(cr(cairo_));
    saved_.push_back(flipped_);
}

// A restore with no matching save leaves flipped_ unchanged.
void GraphicsContext::restore() {
    cairo_restore(cr(cairo_));
    if (!saved_.empty()) {
        flipped_ = saved_.back();
        saved_.pop_back();
    }
}

void GraphicsContext::translate(double dx, double dy) { cairo_translate(cr(cairo_), dx, dy); }
void GraphicsContext::scale(double sx, double sy) { cairo_scale(cr(cairo_), sx, sy); }

void GraphicsContext::concat(const AffineTransform& t) {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr(cairo_), &m);
}

// Maps y to height − y: with height 100, a point at y = 20 lands at 80.
void GraphicsContext::flip(double height) {
    cairo_translate(cr(cairo_), 0, height);
    cairo_scale(cr(cairo_), 1, -1);
    flipped_ = !flipped_;
}

void GraphicsContext::fill(const Path& path, const Color& color, FillRule rule) {
    cairo_t* c = cr(cairo_);
    tracePath(c, path);
    cairo_set_fill_rule(c, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    setColor(c, color);
    cairo_fill(c);
}

void GraphicsContext::stroke(const Path& path, const Color& color, double lineWidth) {
    cairo_t* c = cr(cairo_);
    tracePath(c, path);
    setColor(c, color);
    cairo_set_line_width(c, lineWidth);
    // Strokes always use round joins and caps.
    cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(c);
}

void GraphicsContext::clip(const Path& path, FillRule rule) {
    cairo_t* c = cr(cairo_);
    tracePath(c, path);
    cairo_set_fill_rule(c, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(c);
}

void GraphicsContext::drawText(const AttributedString& text, const Rect& box, const TextLayoutOptions& options) {
    TextLayoutOptions o = options;
    // A box with positive width supplies the wrap width only when the options give none.
    if (!o.width && box.width() > 0) o.width = box.width();
    save();
    // Text is laid out top-down, so in y-up space the origin moves to the box's top edge and y is
    // flipped; setting flipped_ lets nested calls see the new orientation, and restore undoes
    // both.
    if (flipped_) {
        translate(box.minX(), box.minY());
    } else {
        // The box's top edge is its maximum y; draw top-down from there.
        translate(box.minX(), box.maxY());
        scale(1, -1);
        flipped_ = true;
    }
    ui::drawText(cairo_, text, {0, 0}, o);
    restore();
}

void GraphicsContext::drawText(const AttributedString& text, Point point) {
    // Measures first so the box exactly fits the text, with no wrap width.
    const auto m = measureText(text);
    drawText(text, Rect(point.x, point.y, m.size.width, m.size.height), TextLayoutOptions{});
}

void GraphicsContext::drawImage(const Image& image, const Rect& dest, double alpha, std::optional<Color> tint) {
    // Nothing is drawn for an empty destination or an image with no area.
    if (dest.isEmpty() || image.size().width <= 0 || image.size().height <= 0) return;
    cairo_t* c = cr(cairo_);
    save();
    // Template images and partial opacity are drawn into an offscreen group first, so alpha and
    // tint apply to the image as a whole.
    const bool masked = image.isTemplate() || alpha < 1;
    if (masked) cairo_push_group(c);
    // The image draws itself y-up into `dest`.
    if (flipped_) {
        // Reflects about the destination's vertical centre (y becomes minY + maxY − y), so dest
        // stays in place while the image draws y-up.
        translate(0, dest.minY() + dest.maxY());
        scale(1, -1);
        flipped_ = false;
    }
    image.draw(*this, dest);
    if (masked) {
        cairo_pattern_t* content = cairo_pop_group(c);
        // The tint is painted through the image's alpha as a mask into a second group, which is
        // then painted with the requested opacity.
        if (image.isTemplate()) {
            setColor(c, tint.value_or(Color::black()));
            cairo_push_group(c);
            cairo_mask(c, content);
            cairo_pattern_t* tinted = cairo_pop_group(c);
            cairo_set_source(c, tinted);
            cairo_paint_with_alpha(c, alpha);
            cairo_pattern_destroy(tinted);
        } else {
            cairo_set_source(c, content);
            cairo_paint_with_alpha(c, alpha);
        }
        // The group patterns are destroyed after painting; restore then undoes the flip and the
        // source change.
        cairo_pattern_destroy(content);
    }
    restore();
}

void GraphicsContext::beginGroup() { cairo_push_group(cr(cairo_)); }

// Must follow beginGroup; the group becomes the source and is painted with the given opacity.
void GraphicsContext::endGroup(double alpha) {
    cairo_pop_group_to_source(cr(cairo_));
    cairo_paint_with_alpha(cr(cairo_), alpha);
}

}  // namespace quor::platform::ui
