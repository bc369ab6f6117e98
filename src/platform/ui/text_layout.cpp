// Fonts, attributed strings and their layout, on Pango at 72 points per inch
// with unhinted metrics, so that a width is the same on every machine that has
// the same font.

#include "platform/foundation/text.hpp"
#include "platform/ui/attributed_string.hpp"
#include "platform/ui/font.hpp"
#include "platform/ui/graphics_context.hpp"
#include "platform/ui/image.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quor::platform::ui {
namespace {

namespace text = foundation::text;

// Turns hinting off and leaves glyph positions unrounded, so measured widths stay fractional and
// do not depend on the display. Pango keeps its own copy of the font options, which is why they
// are destroyed right after being set.
void applyNoHinting(PangoContext* ctx) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(ctx, FALSE);
}

// One font map and context for the whole program (main thread only).
PangoContext* sharedContext() {
    // The lambda runs only once, on first use, and the context it creates lives for the rest of
    // the program.
    static PangoContext* ctx = [] {
        // Pango would load fontconfig's configuration and caches on a thread
        // of its own and take them over through glib's futex-based locks, which
        // a race detector cannot see; loaded here first, on this thread, they
        // are never handed across threads.
        FcInit();
        PangoFontMap* map = pango_cairo_font_map_new();
        // At 72 dots per inch one point equals one device unit, so sizes given in points need no
        // conversion.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        PangoContext* c = pango_font_map_create_context(map);
        applyNoHinting(c);
        return c;
    }();
    return ctx;
}

// Matches family names without regard to ASCII case. Only the array of family pointers is freed;
// the families themselves belong to the font map.
bool familyInstalled(const char* name) {
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(pango_context_get_font_map(sharedContext()), &families, &n);
    bool found = false;
    for (int i = 0; i < n && !found; ++i) found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), name) == 0;
    g_free(families);
    return found;
}

// Heavy maps to Pango's ultrabold and Black to Pango's heavy, because Pango's heavy is the heavier
// of the two.
PangoWeight pangoWeight(FontWeight w) {
    switch (w) {
        case FontWeight::UltraLight: return PANGO_WEIGHT_ULTRALIGHT;
        case FontWeight::Thin: return PANGO_WEIGHT_THIN;
        case FontWeight::Light: return PANGO_WEIGHT_LIGHT;
        case FontWeight::Regular: return PANGO_WEIGHT_NORMAL;
        case FontWeight::Medium: return PANGO_WEIGHT_MEDIUM;
        case FontWeight::Semibold: return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::Bold: return PANGO_WEIGHT_BOLD;
        case FontWeight::Heavy: return PANGO_WEIGHT_ULTRABOLD;
        case FontWeight::Black: return PANGO_WEIGHT_HEAVY;
    }
    return PANGO_WEIGHT_NORMAL;
}

using FontDescription = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

FontDescription describe(const Font& f) {
    FontDescription d(pango_font_description_new(), pango_font_description_free);
    pango_font_description_set_family(d.get(), f.family.c_str());
    // An absolute size is in device units and is not rescaled by the resolution; multiplying by
    // PANGO_SCALE converts points into Pango units.
    pango_font_description_set_absolute_size(d.get(), f.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(d.get(), pangoWeight(f.weight));
    pango_font_description_set_style(d.get(), f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// Clamps to 0 through 1 and rounds to a 16-bit channel, so 0.5 becomes 32767.5 + 0.5 = 32768 and
// 1.5 becomes 65535.
guint16 channel(double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); }

// The list takes ownership of the attribute. start and end are byte offsets into the concatenated
// UTF-8 text.
void insert(PangoAttrList* list, PangoAttribute* a, guint start, guint end) {
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
}

PangoUnderline pangoUnderline(UnderlineStyle s) {
    switch (s) {
        case UnderlineStyle::None: return PANGO_UNDERLINE_NONE;
        case UnderlineStyle::Single: return PANGO_UNDERLINE_SINGLE;
        // Thick has no counterpart in Pango and draws as a single underline.
        case UnderlineStyle::Thick: return PANGO_UNDERLINE_SINGLE;
        case UnderlineStyle::Double: return PANGO_UNDERLINE_DOUBLE;
    }
    return PANGO_UNDERLINE_NONE;
}

// The first run that has a paragraph style sets the paragraph behaviour for the whole string;
// styles in later runs are ignored.
const ParagraphStyle* firstParagraphStyle(const AttributedString& s) {
    for (const auto& r : s.runs()) {
        if (r.attributes.paragraphStyle) return &*r.attributes.paragraphStyle;
    }
    return nullptr;
}

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// Holds a configured layout together with the line limits that Pango cannot enforce itself;
// measurePrepared and drawText apply those limits.
struct Prepared {
    Layout layout{nullptr, g_object_unref};
    int maxLines = 0;      // lines kept (0: all)
    bool clipsLines = false;  // lines past maxLines are cut without an ellipsis
    // The paragraph style's maximum line height (0: none). Pango never makes a
    // line lower than its tallest glyph (an emoji from a fallback font), but a
    // maximum caps every line, as the text system's paragraph styles do.
    double lineHeightCap = 0;
};

// Concatenates the runs into one UTF-8 string and gives each run's attributes its byte range. It
// then applies paragraph settings and fits the layout to the requested width and line limits.
Prepared prepare(const AttributedString& s, const TextLayoutOptions& o) {
    Prepared p;
    p.layout = Layout(pango_layout_new(sharedContext()), g_object_unref);
    PangoLayout* layout = p.layout.get();
    std::string all;
    PangoAttrList* attrs = pango_attr_list_new();
    const Font base = defaultTextFont();
    auto baseDesc = describe(base);
    pango_layout_set_font_description(layout, baseDesc.get());
    for (const auto& run : s.runs()) {
        // Runs "ab" and "cd" give byte ranges [0, 2) and [2, 4).
        const guint start = static_cast<guint>(all.size());
        all += run.text;
        const guint end = static_cast<guint>(all.size());
        const auto& a = run.attributes;
        const Font font = a.font.value_or(base);
        // The temporary description lives until the end of this full expression, and the attribute
        // copies it.
        insert(attrs, pango_attr_font_desc_new(describe(font).get()), start, end);
        // The OpenType tnum feature gives every digit the same advance.
        if (font.monospacedDigits) insert(attrs, pango_attr_font_features_new("tnum"), start, end);
        if (a.foregroundColor) {
            const auto& c = *a.foregroundColor;
            insert(attrs, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), start, end);
            // The alpha is kept at 1 or above out of 65535, so a fully transparent colour still
            // produces a nonzero alpha attribute.
            insert(attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))), start, end);
        }
        if (a.backgroundColor) {
            const auto& c = *a.backgroundColor;
            insert(attrs, pango_attr_background_new(channel(c.red), channel(c.green), channel(c.blue)), start, end);
            insert(attrs, pango_attr_background_alpha_new(std::max<guint16>(1, channel(c.alpha))), start, end);
        }
        // The kern is converted from points to Pango units and applied as extra letter spacing; a
        // kern of zero adds no attribute.
        if (a.kern && *a.kern != 0) {
            insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(std::lround(*a.kern * PANGO_SCALE))), start,
                   end);
        }
        // Every strikethrough style other than None is drawn as a single line.
        if (a.strikethroughStyle != UnderlineStyle::None) {
            insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
            if (a.strikethroughColor) {
                const auto& c = *a.strikethroughColor;
                insert(attrs, pango_attr_strikethrough_color_new(channel(c.red), channel(c.green), channel(c.blue)),
                       start, end);
            }
        }
        if (a.underlineStyle != UnderlineStyle::None) {
            insert(attrs, pango_attr_underline_new(pangoUnderline(a.underlineStyle)), start, end);
        }
        // Pango's rise lifts the run above the baseline by the offset when the offset is positive.
        if (a.baselineOffset && *a.baselineOffset != 0) {
            insert(attrs, pango_attr_rise_new(static_cast<int>(std::lround(*a.baselineOffset * PANGO_SCALE))), start,
                   end);
        }
        if (a.attachment) {
            const Rect& b = a.attachment->bounds;
            // Pango measures y downwards from the baseline, so the rectangle's y is the negated
            // top of the bounds. Bounds with y -3 and height 16 put the top 13 points above the
            // baseline, giving -13 x 1024.
            PangoRectangle r{static_cast<int>(std::lround(b.origin.x * PANGO_SCALE)),
                             static_cast<int>(std::lround(-(b.origin.y + b.height()) * PANGO_SCALE)),
                             static_cast<int>(std::lround(b.width() * PANGO_SCALE)),
                             static_cast<int>(std::lround(b.height() * PANGO_SCALE))};
            // The shape keeps a raw pointer to the attachment with no copy or release function, so
            // the attachment must outlive the layout; renderShape reads it back.
            insert(attrs, pango_attr_shape_new_with_data(&r, &r, a.attachment.get(), nullptr, nullptr), start, end);
        }
    }
    pango_layout_set_text(layout, all.c_str(), static_cast<int>(all.size()));
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list, so this reference can be dropped.
    pango_attr_list_unref(attrs);

    const ParagraphStyle* ps = firstParagraphStyle(s);
    // An explicit option overrides the paragraph style, which in turn overrides the default of
    // word wrapping.
    const LineBreakMode mode = o.lineBreakMode.value_or(ps ? ps->lineBreakMode : LineBreakMode::WordWrapping);
    const TextAlignment align = o.alignment.value_or(ps ? ps->alignment : TextAlignment::Natural);
    if (ps && ps->lineSpacing > 0) pango_layout_set_spacing(layout, static_cast<int>(ps->lineSpacing * PANGO_SCALE));
    // lineHeightMultiple is passed to Pango as a line-spacing factor.
    if (ps && ps->lineHeightMultiple > 0) pango_layout_set_line_spacing(layout, static_cast<float>(ps->lineHeightMultiple));
    if (ps && (ps->minimumLineHeight > 0 || ps->maximumLineHeight > 0)) {
        // Every line takes the font's height, held between the minimum and the maximum.
        const Font font = s.runs().front().attributes.font.value_or(base);
        double h = font.lineHeight();
        if (ps->minimumLineHeight > 0) h = std::max(h, ps->minimumLineHeight);
        if (ps->maximumLineHeight > 0) h = std::min(h, ps->maximumLineHeight);
        if (ps->maximumLineHeight > 0) p.lineHeightCap = h;
        // The attribute list is edited in place after it is attached, so the layout must be told
        // its context changed before it recomputes.
        PangoAttrList* list = pango_layout_get_attributes(layout);
        insert(list, pango_attr_line_height_new_absolute(static_cast<int>(std::lround(h * PANGO_SCALE))), 0,
               static_cast<guint>(all.size()));
        pango_layout_context_changed(layout);
    }
    switch (align) {
        case TextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case TextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        // Justified keeps left alignment and only stretches the lines; Natural and Left fall
        // through to Pango's default.
        case TextAlignment::Justified: pango_layout_set_justify(layout, TRUE); break;
        default: break;
    }

    const bool truncating = mode == LineBreakMode::TruncatingHead || mode == LineBreakMode::TruncatingTail ||
                            mode == LineBreakMode::TruncatingMiddle;
    // Without a width the layout never wraps or ellipsizes, and no line limit applies.
    if (!o.width) return p;
    // Flooring keeps the layout's width from ever exceeding the width requested.
    const int width = static_cast<int>(std::floor(*o.width * PANGO_SCALE));
    // Clipping sets no width on the layout, so each paragraph stays on one line. drawText clips
    // the drawing and aligns it.
    if (mode == LineBreakMode::Clipping) {
        // One line per paragraph; the drawing is clipped to the width.
        p.maxLines = o.maximumNumberOfLines;
        p.clipsLines = o.maximumNumberOfLines > 0;
        return p;
    }
    pango_layout_set_width(layout, width);
    // Word-and-character wrapping breaks between words and falls back to breaking inside a word
    // that is longer than the line.
    pango_layout_set_wrap(layout, mode == LineBreakMode::CharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    if (truncating) {
        // A truncating label is one line unless it may take more; then the last line is cut.
        const int lines = o.maximumNumberOfLines > 1 ? o.maximumNumberOfLines : 1;
        pango_layout_set_ellipsize(layout, mode == LineBreakMode::TruncatingHead     ? PANGO_ELLIPSIZE_START
                                           : mode == LineBreakMode::TruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                      : PANGO_ELLIPSIZE_END);
        // In Pango a negative height limits each paragraph to that many lines and ellipsizes the
        // last one.
        pango_layout_set_height(layout, -lines);
        p.maxLines = lines;
    } else if (o.maximumNumberOfLines > 0 && o.truncatesLastVisibleLine) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -o.maximumNumberOfLines);
        p.maxLines = o.maximumNumberOfLines;
    } else if (o.maximumNumberOfLines > 0) {
        // Without an ellipsis, the extra lines are dropped by measurement and cut off by
        // drawText's clip.
        p.maxLines = o.maximumNumberOfLines;
        p.clipsLines = true;
    }
    return p;
}

// A Pango unit is 1/PANGO_SCALE points, so 1024 units equal one point.
double toPoints(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE; }

// Walks the layout's lines up to the kept count. The width is the widest logical line, and the
// height is the bottom of the last kept line, or the sum of capped line heights when a cap is set.
TextMeasurement measurePrepared(const Prepared& p, const AttributedString& s) {
    TextMeasurement m;
    // Empty text returns a default measurement without touching the layout.
    if (s.empty() || s.string().empty()) return m;
    PangoLayout* layout = p.layout.get();
    const int total = pango_layout_get_line_count(layout);
    const int shown = p.maxLines > 0 ? std::min(total, p.maxLines) : total;
    m.lineCount = shown;
    // Text counts as truncated when Pango ellipsized it or when lines past maxLines were dropped.
    m.truncated = pango_layout_is_ellipsized(layout) || shown < total;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    double width = 0, bottom = 0;
    // Extreme starting values let the first inked line set the bounds. If nothing is inked, inkX0
    // stays above inkX1 and inkBounds keeps its default.
    double inkX0 = 1e18, inkY0 = 1e18, inkX1 = -1e18, inkY1 = -1e18;
    int index = 0;
    // The iterator already starts on the first line, so the loop tests at the bottom and stops at
    // the kept count.
    do {
        if (index >= shown) break;
        PangoRectangle ink, logical;
        pango_layout_iter_get_line_extents(iter, &ink, &logical);
        if (index == 0) m.firstBaseline = toPoints(pango_layout_iter_get_baseline(iter));
        m.lineWidths.push_back(toPoints(logical.width));
        width = std::max(width, toPoints(logical.width));
        bottom = p.lineHeightCap > 0 ? bottom + std::min(toPoints(logical.height), p.lineHeightCap)
                                     : toPoints(logical.y + logical.height);
        if (ink.width > 0 && ink.height > 0) {
            inkX0 = std::min(inkX0, toPoints(ink.x)), inkY0 = std::min(inkY0, toPoints(ink.y));
            inkX1 = std::max(inkX1, toPoints(ink.x + ink.width)), inkY1 = std::max(inkY1, toPoints(ink.y + ink.height));
        }
        ++index;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    // Kerning adds its space after every character, the last one included;
    // Pango leaves it off the end of the text.
    const auto& lastRun = s.runs().back();
    if (lastRun.attributes.kern && !m.lineWidths.empty()) {
        m.lineWidths.back() += *lastRun.attributes.kern;
        width = std::max(width, m.lineWidths.back());
    }
    m.size = {width, bottom};
    if (inkX0 <= inkX1) m.inkBounds = Rect(inkX0, inkY0, inkX1 - inkX0, inkY1 - inkY0);
    return m;
}

// Pango calls this for each shape attribute while drawText has it installed. Calls made only to
// build a path are ignored, and the image is drawn at the current point offset by the shape's
// logical rectangle.
void renderShape(cairo_t* cr, PangoAttrShape* attr, gboolean doPath, gpointer) {
    if (doPath || !attr->data) return;
    const auto* attachment = static_cast<const TextAttachment*>(attr->data);
    if (!attachment->image) return;
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    // Pango's logical rectangle has y negative above the baseline, so adding it moves the
    // destination up from the baseline point.
    const Rect dest(x + toPoints(attr->logical_rect.x), y + toPoints(attr->logical_rect.y),
                    toPoints(attr->logical_rect.width), toPoints(attr->logical_rect.height));
    cairo_save(cr);
    GraphicsContext gc(cr, true);
    gc.drawImage(*attachment->image, dest);
    cairo_restore(cr);
}

}  // namespace

// ---- Fonts

const std::string& Font::systemFamily() {
    // Decided once, on first use: Inter when the font map lists it, otherwise DejaVu Sans.
    static const std::string family = familyInstalled("Inter") ? "Inter" : "DejaVu Sans";
    return family;
}

const std::string& Font::monospacedFamily() {
    static const std::string family = "DejaVu Sans Mono";
    return family;
}

Font Font::systemFont(double size, FontWeight weight) { return Font{systemFamily(), size, weight, false, false}; }
// Identical to systemFont except that the last field, monospacedDigits, is set, so prepare adds
// the tnum feature.
Font Font::monospacedDigitSystemFont(double size, FontWeight weight) {
    return Font{systemFamily(), size, weight, false, true};
}
Font Font::monospacedSystemFont(double size, FontWeight weight) {
    return Font{monospacedFamily(), size, weight, false, false};
}
Font Font::italicized() const {
    Font f = *this;
    f.italic = true;
    return f;
}
Font Font::withSize(double size) const {
    Font f = *this;
    f.pointSize = size;
    return f;
}

namespace {
PangoFontMetrics* metricsOf(const Font& f) {
    // Pango returns metrics with a reference the caller must release; ascender and descender
    // release it after reading one value. A null language selects Pango's default.
    return pango_context_get_metrics(sharedContext(), describe(f).get(), nullptr);
}
}  // namespace

double Font::ascender() const {
    PangoFontMetrics* m = metricsOf(*this);
    const double v = toPoints(pango_font_metrics_get_ascent(m));
    pango_font_metrics_unref(m);
    return v;
}
double Font::descender() const {
    PangoFontMetrics* m = metricsOf(*this);
    const double v = toPoints(pango_font_metrics_get_descent(m));
    pango_font_metrics_unref(m);
    return v;
}
// The line height is ascent plus descent with no extra leading; prepare uses it when clamping to
// minimum and maximum line heights.
double Font::lineHeight() const { return ascender() + descender(); }

// A 12-point system font at the default weight, used wherever a run has no font of its own.
Font defaultTextFont() { return Font::systemFont(12); }

// ---- Attributed strings

void TextAttributes::merge(const TextAttributes& o) {
    // Only attributes present in o replace existing ones, so merging can never clear an attribute.
    // A style of None leaves an existing style in place.
    if (o.font) font = o.font;
    if (o.foregroundColor) foregroundColor = o.foregroundColor;
    if (o.backgroundColor) backgroundColor = o.backgroundColor;
    if (o.kern) kern = o.kern;
    if (o.paragraphStyle) paragraphStyle = o.paragraphStyle;
    if (o.strikethroughStyle != UnderlineStyle::None) strikethroughStyle = o.strikethroughStyle;
    if (o.strikethroughColor) strikethroughColor = o.strikethroughColor;
    if (o.underlineStyle != UnderlineStyle::None) underlineStyle = o.underlineStyle;
    if (o.baselineOffset) baselineOffset = o.baselineOffset;
    if (o.attachment) attachment = o.attachment;
}

AttributedString::AttributedString(std::string t, TextAttributes attributes) {
    // Empty text adds no run, so an empty attributed string has no runs and carries no attributes.
    if (!t.empty()) runs_.push_back({std::move(t), std::move(attributes)});
}

AttributedString AttributedString::attachment(std::shared_ptr<TextAttachment> a) {
    TextAttributes attrs;
    attrs.attachment = std::move(a);
    // One object replacement character stands for the attachment: one UTF-16 unit and three UTF-8
    // bytes.
    return AttributedString("\xEF\xBF\xBC", attrs);  // U+FFFC
}

void AttributedString::append(const AttributedString& other) {
    // Runs are copied as they are; neighbouring runs with equal attributes are not joined.
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
}
void AttributedString::append(std::string t, TextAttributes attributes) {
    if (!t.empty()) runs_.push_back({std::move(t), std::move(attributes)});
}

std::string AttributedString::string() const {
    std::string s;
    for (const auto& r : runs_) s += r.text;
    return s;
}

std::size_t AttributedString::length() const {
    std::size_t n = 0;
    // Lengths and offsets here count UTF-16 units, as addAttributes and attributesAt expect.
    for (const auto& r : runs_) n += text::utf16Length(r.text);
    return n;
}

void AttributedString::setAttributes(const TextAttributes& attributes) {
    // All runs collapse into a single run carrying exactly these attributes; an empty string stays
    // empty.
    const std::string all = string();
    runs_.clear();
    append(all, attributes);
}

// Splits each run that overlaps the range into at most three pieces and merges the attributes into
// the middle piece. For "hello" with location 1 and length 2, this gives "h", then "el" with the
// merged attributes, then "lo".
void AttributedString::addAttributes(std::size_t location, std::size_t length, const TextAttributes& attributes) {
    const std::size_t end = location + length;
    std::vector<Run> out;
    std::size_t at = 0;
    for (auto& run : runs_) {
        const std::size_t n = text::utf16Length(run.text);
        // Clamping to the run turns the range into run-local offsets with a no greater than b. A
        // range outside the run gives a equal to b, and the run is copied unchanged.
        const std::size_t a = std::clamp(location, at, at + n) - at, b = std::clamp(end, at, at + n) - at;
        if (a == b) {
            out.push_back(run);
        } else {
            if (a > 0) out.push_back({text::substringUTF16(run.text, {0, a}), run.attributes});
            Run middle{text::substringUTF16(run.text, {a, b - a}), run.attributes};
            middle.attributes.merge(attributes);
            out.push_back(std::move(middle));
            if (b < n) out.push_back({text::substringUTF16(run.text, {b, n - b}), run.attributes});
        }
        at += n;
    }
    runs_ = std::move(out);
}

TextAttributes AttributedString::attributesAt(std::size_t offset) const {
    std::size_t at = 0;
    for (const auto& r : runs_) {
        const std::size_t n = text::utf16Length(r.text);
        // Returns the attributes of the run that contains the offset; an offset at or past the end
        // returns default attributes.
        if (offset < at + n) return r.attributes;
        at += n;
    }
    return {};
}

// Measures with default options: no width and no line limit.
Size AttributedString::size() const { return measureText(*this).size; }

Rect AttributedString::boundingRect(Size size, bool usesLineFragmentOrigin) const {
    if (!usesLineFragmentOrigin) {
        TextLayoutOptions one;
        one.maximumNumberOfLines = 1;
        const auto m = measureText(*this, one);
        // One line, measured from the baseline's origin upwards.
        return {0, -(m.size.height - m.firstBaseline), m.size.width, m.size.height};
    }
    TextLayoutOptions o;
    // A width of zero or less leaves the layout unbounded.
    if (size.width > 0) o.width = size.width;
    const auto m = measureText(*this, o);
    return {0, 0, m.size.width, m.size.height};
}

Rect AttributedString::boundingRect(Size size, unsigned options) const {
    const bool fragments = options & kUsesLineFragmentOrigin;
    if (!(options & kUsesDeviceMetrics)) {
        // Device metrics, or line fragments with truncation, are handled below; every other
        // combination uses the boolean overload.
        if (!fragments || !(options & kTruncatesLastVisibleLine)) return boundingRect(size, fragments);
    }
    TextLayoutOptions o;
    if (fragments && size.width > 0) o.width = size.width;
    if (!fragments) o.maximumNumberOfLines = 1;
    const auto m = measureText(*this, o);
    if (options & kUsesDeviceMetrics) {
        // The ink, from the top of the lines (line-fragment origin) or upwards from the first baseline.
        if (fragments) return m.inkBounds;
        // Rewrites the ink rectangle relative to the first baseline with y pointing up. Ink
        // spanning top-down y 2 to 14 with a baseline of 12 gives y -2 and height 12.
        return {m.inkBounds.minX(), m.firstBaseline - m.inkBounds.maxY(), m.inkBounds.width(), m.inkBounds.height()};
    }
    return {0, 0, m.size.width, m.size.height};
}

TextMeasurement measureText(const AttributedString& s, const TextLayoutOptions& options) {
    // Each call builds and discards a fresh layout on the shared context.
    const Prepared p = prepare(s, options);
    return measurePrepared(p, s);
}

void drawText(void* cairoContext, const AttributedString& s, Point topLeft, const TextLayoutOptions& options) {
    if (s.empty()) return;
    auto* cr = static_cast<cairo_t*>(cairoContext);
    const Prepared p = prepare(s, options);
    // The shape renderer is installed on the shared context only while this call draws, so
    // attachments draw here but not during measurement.
    pango_cairo_context_set_shape_renderer(sharedContext(), renderShape, nullptr, nullptr);
    cairo_save(cr);
    const auto m = measurePrepared(p, s);
    if (p.clipsLines || (options.width && options.lineBreakMode == LineBreakMode::Clipping)) {
        // When no width is given, the clip is made far wider than the text, so only the height
        // limits it.
        const double w = options.width.value_or(m.size.width + 1000);
        cairo_rectangle(cr, topLeft.x, topLeft.y, w, m.size.height);
        cairo_clip(cr);
    }
    // A layout without a width (one line that clips) is aligned here, in the given width.
    double dx = 0;
    // A width below zero means the layout has no width of its own, which happens only in the
    // clipping mode. With a width of 100, text 60 wide and centre alignment, dx is 20.
    if (options.width && pango_layout_get_width(p.layout.get()) < 0) {
        const ParagraphStyle* ps = firstParagraphStyle(s);
        const TextAlignment align = options.alignment.value_or(ps ? ps->alignment : TextAlignment::Natural);
        if (align == TextAlignment::Center) dx = (*options.width - m.size.width) / 2;
        else if (align == TextAlignment::Right) dx = *options.width - m.size.width;
    }
    // Runs without a foreground colour draw in opaque black.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_move_to(cr, topLeft.x + dx, topLeft.y);
    pango_cairo_show_layout(cr, p.layout.get());
    cairo_restore(cr);
    // Clearing the renderer keeps later layouts on the shared context from calling into it.
    pango_cairo_context_set_shape_renderer(sharedContext(), nullptr, nullptr, nullptr);
}

}  // namespace quor::platform::ui
