/*
 * Builds images whose content is a drawing function replayed into any destination rectangle. There
 * are four kinds: PNG files loaded through cairo and painted flipped into the y-up context,
 * symbols looked up in a static table of unit-square drawing functions, handler drawings scaled
 * from their own size, and an empty image. Two function-local statics hold process-wide state: the
 * resource directory that named() searches, and the list of symbols tests have hidden.
 * resetForTesting restores both. A symbol image starts with no drawer and only gets its size and
 * drawer from withSymbolConfiguration, which systemSymbol calls with a default configuration.
 */
#include "platform/ui/image.hpp"

#include "platform/ui/graphics_context.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#ifndef QUOR_RESOURCE_DIR
#define QUOR_RESOURCE_DIR "resources"
#endif

namespace quor::platform::ui {
namespace {

// Names added by hideSystemSymbolForTesting. Duplicates are kept, and only resetForTesting empties
// the list.
std::vector<std::string>& hiddenSymbols() {
    static std::vector<std::string> names;
    return names;
}

std::filesystem::path& resourceDir() {
    // Initialised once from the QUOR_RESOURCE_DIR macro, a relative path unless the build defines
    // it, so it resolves against the working directory. setResourceDirectory overwrites it and
    // resetForTesting puts the macro value back.
    static std::filesystem::path dir = QUOR_RESOURCE_DIR;
    return dir;
}

// ---- The symbol stand-ins. Each draws in a unit square (y up) with a
// stroke width that follows the weight; the fill colour is the context's.

double strokeFor(FontWeight w) {
    // Stroke width in unit-square units, so Regular strokes at 0.08 of the glyph height. The
    // return after the switch covers values outside the listed cases.
    switch (w) {
        case FontWeight::UltraLight: return 0.04;
        case FontWeight::Thin: return 0.05;
        case FontWeight::Light: return 0.065;
        case FontWeight::Regular: return 0.08;
        case FontWeight::Medium: return 0.09;
        case FontWeight::Semibold: return 0.10;
        case FontWeight::Bold: return 0.115;
        case FontWeight::Heavy: return 0.13;
        case FontWeight::Black: return 0.145;
    }
    return 0.08;
}

// Each curve runs from one tip to the next with both control points at the same inner point, k =
// 0.18 r along each axis, pinching the sides inward. For example, r = 0.1 puts the control points
// 0.018 from the centre on each axis.
Path star4(Point c, double r) {
    const double k = r * 0.18;
    Path p;
    p.moveTo({c.x, c.y + r});
    p.curveTo({c.x + k, c.y + k}, {c.x + k, c.y + k}, {c.x + r, c.y});
    p.curveTo({c.x + k, c.y - k}, {c.x + k, c.y - k}, {c.x, c.y - r});
    p.curveTo({c.x - k, c.y - k}, {c.x - k, c.y - k}, {c.x - r, c.y});
    p.curveTo({c.x - k, c.y + k}, {c.x - k, c.y + k}, {c.x, c.y + r});
    p.close();
    return p;
}

// The first point starts the subpath and later ones extend it, so an empty list gives an empty
// path. The path is left open; callers close it when they fill it as a shape.
Path polyline(std::initializer_list<Point> pts) {
    Path p;
    bool first = true;
    for (const auto& pt : pts) {
        if (first) p.moveTo(pt);
        else p.lineTo(pt);
        first = false;
    }
    return p;
}

// Cuts `path` out of what is drawn so far, by stroking (or filling) it clear.
void cutOut(GraphicsContext& g, const Path& path, double width, bool fill) {
    // The CLEAR operator makes whatever the path covers transparent, whatever the colour passed.
    // Save and restore keep the operator change to this call. In a symbol drawer this clears only
    // inside the group pushed by withSymbolConfiguration, not the destination underneath.
    auto* c = static_cast<cairo_t*>(g.cairo());
    cairo_save(c);
    cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
    if (fill) g.fill(path, Color::black());
    else g.stroke(path, Color::black(), width);
    cairo_restore(c);
}

using SymbolDrawer = void (*)(GraphicsContext&, const Color&, double);

// aspect sizes the image box from the point size; draw paints into the unit square with the fill
// colour and the weight's stroke width.
struct SymbolDefinition {
    double aspect;  // width / height
    SymbolDrawer draw;
};

const std::map<std::string, SymbolDefinition>& symbols() {
    // Built once on first call and read-only afterwards. withSymbolConfiguration indexes it with
    // at(), so its name must be a key here.
    static const std::map<std::string, SymbolDefinition> table = {
        {"wand.and.stars",
         {1.0,
          [](GraphicsContext& g, const Color& c, double w) {
              g.stroke(polyline({{0.1, 0.1}, {0.62, 0.62}}), c, w * 1.4);
              g.fill(star4({0.78, 0.8}, 0.17), c);
              g.fill(star4({0.4, 0.86}, 0.1), c);
              g.fill(star4({0.86, 0.42}, 0.1), c);
          }}},
        {"sparkles",
         {1.0,
          [](GraphicsContext& g, const Color& c, double) {
              g.fill(star4({0.4, 0.42}, 0.36), c);
              g.fill(star4({0.8, 0.82}, 0.16), c);
              g.fill(star4({0.82, 0.2}, 0.1), c);
          }}},
        {"checkmark.circle.fill",
         {1.0,
          [](GraphicsContext& g, const Color& c, double w) {
              g.fill(Path::ellipse({0.02, 0.02, 0.96, 0.96}), c);
              // The check is cleared out of the filled disc, so the mark shows whatever lies
              // beneath rather than a second colour.
              cutOut(g, polyline({{0.28, 0.5}, {0.44, 0.33}, {0.72, 0.68}}), w * 1.2, false);
          }}},
        {"gearshape",
         {1.0,
          [](GraphicsContext& g, const Color& c, double w) {
              Path teeth;
              for (int i = 0; i < 8; ++i) {
                  // One tooth every 45 degrees, each a disc of diameter 0.2 centred 0.4 from the
                  // middle. For example, i = 2 centres a tooth at (0.5, 0.9).
                  const double a = i * M_PI / 4;
                  const Point cpt{0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)};
                  teeth.addPath(Path::ellipse({cpt.x - 0.1, cpt.y - 0.1, 0.2, 0.2}));
              }
              g.fill(teeth, c);
              g.fill(Path::ellipse({0.14, 0.14, 0.72, 0.72}), c);
              // The fill flag clears the whole hole disc; the width argument goes unused on that
              // branch.
              cutOut(g, Path::ellipse({0.34, 0.34, 0.32, 0.32}), w, true);
          }}},
        {"hand.raised",
         {0.9,
          [](GraphicsContext& g, const Color& c, double w) {
              Path hand = Path::roundedRect({0.22, 0.05, 0.6, 0.5}, 0.22, 0.22);
              // Four fingers 0.15 apart, each 0.6 tall except the last at 0.46, then a thumb at
              // the left. All subpaths are stroked together, so where they overlap their outlines
              // cross.
              for (int i = 0; i < 4; ++i) hand.addPath(Path::roundedRect({0.22 + i * 0.15, 0.35, 0.13, 0.6 - (i == 3 ? 0.14 : 0.0)}, 0.065, 0.065));
              hand.addPath(Path::roundedRect({0.05, 0.22, 0.13, 0.35}, 0.065, 0.065));
              g.stroke(hand, c, w);
          }}},
        {"lightbulb",
         {0.75,
          [](GraphicsContext& g, const Color& c, double w) {
              g.stroke(Path::ellipse({0.15, 0.32, 0.7, 0.64}), c, w);
              g.stroke(polyline({{0.35, 0.18}, {0.65, 0.18}}), c, w);
              g.stroke(polyline({{0.4, 0.06}, {0.6, 0.06}}), c, w);
          }}},
        {"bubble.left",
         {1.1,
          [](GraphicsContext& g, const Color& c, double w) {
              Path p = Path::roundedRect({0.06, 0.22, 0.88, 0.68}, 0.3, 0.3);
              p.addPath(polyline({{0.2, 0.26}, {0.1, 0.06}, {0.36, 0.22}}));
              g.stroke(p, c, w);
          }}},
        {"chevron.left",
         {0.6,
          [](GraphicsContext& g, const Color& c, double w) {
              g.stroke(polyline({{0.75, 0.9}, {0.25, 0.5}, {0.75, 0.1}}), c, w * 1.3);
          }}},
        {"flame.fill",
         {0.8,
          [](GraphicsContext& g, const Color& c, double) {
              Path p;
              p.moveTo({0.5, 0.02});
              p.curveTo({0.2, 0.02}, {0.06, 0.25}, {0.12, 0.48});
              p.curveTo({0.18, 0.68}, {0.38, 0.78}, {0.45, 0.98});
              p.curveTo({0.6, 0.82}, {0.62, 0.66}, {0.58, 0.56});
              p.curveTo({0.7, 0.62}, {0.76, 0.72}, {0.78, 0.78});
              p.curveTo({0.94, 0.55}, {0.92, 0.3}, {0.82, 0.18});
              p.curveTo({0.74, 0.08}, {0.62, 0.02}, {0.5, 0.02});
              p.close();
              g.fill(p, c);
          }}},
        {"arrow.triangle.2.circlepath",
         {1.1,
          [](GraphicsContext& g, const Color& c, double w) {
              Path top;
              // Two arcs of 0.8 pi each leave gaps around angles pi and 0, where the filled arrow
              // heads sit at the left and right edges.
              top.arc({0.5, 0.5}, 0.36, M_PI * 0.15, M_PI * 0.95);
              Path bottom;
              bottom.arc({0.5, 0.5}, 0.36, M_PI * 1.15, M_PI * 1.95);
              g.stroke(top, c, w);
              g.stroke(bottom, c, w);
              Path heads = polyline({{0.0, 0.58}, {0.28, 0.58}, {0.14, 0.4}});
              heads.close();
              heads.addPath(polyline({{0.72, 0.42}, {1.0, 0.42}, {0.86, 0.6}}));
              heads.close();
              g.fill(heads, c);
          }}},
    };
    return table;
}

}  // namespace

void Image::setResourceDirectory(std::filesystem::path dir) { resourceDir() = std::move(dir); }
std::filesystem::path Image::resourceDirectory() { return resourceDir(); }

std::shared_ptr<Image> Image::fromPNG(const std::filesystem::path& file) {
    std::error_code ec;
    // Checking first makes a missing file return null without a cairo load. An error from the
    // check also counts as absent.
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    // cairo returns an error surface rather than null on failure, and that surface still has to be
    // destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Shared ownership lets every copy of the image's drawer keep the surface alive; the last one
    // destroys it.
    std::shared_ptr<cairo_surface_t> surface(s, cairo_surface_destroy);
    const double pw = cairo_image_surface_get_width(s), ph = cairo_image_surface_get_height(s);
    // A file named NAME@2x.png holds two pixels per point.
    const double scale = file.stem().string().ends_with("@2x") ? 2.0 : 1.0;
    // Size is in points, so a 64-pixel-wide @2x file reports width 32. The drawer scales by pixel
    // count, so the whole bitmap fills dest whatever that scale.
    return std::make_shared<Image>(Size{pw / scale, ph / scale}, [surface, pw, ph](GraphicsContext& g, const Rect& d) {
        auto* c = static_cast<cairo_t*>(g.cairo());
        cairo_save(c);
        // Pixel rows run downwards; the context is y-up here.
        cairo_translate(c, d.minX(), d.maxY());
        // The negative y scale with the origin at dest's top edge flips rows: pixel row 0 lands at
        // maxY and row ph at minY.
        cairo_scale(c, d.width() / pw, -d.height() / ph);
        cairo_set_source_surface(c, surface.get(), 0, 0);
        // Smooths resampling when dest differs from the pixel size.
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
        cairo_paint(c);
        cairo_restore(c);
    });
}

std::shared_ptr<Image> Image::named(const std::string& name) {
    // When both files exist, the @2x asset wins. The name is recorded only on the image that
    // loaded.
    for (const auto& file : {resourceDir() / (name + "@2x.png"), resourceDir() / (name + ".png")}) {
        if (auto image = fromPNG(file)) {
            image->name_ = name;
            return image;
        }
    }
    return nullptr;
}

bool Image::hasSystemSymbol(const std::string& name) {
    const auto& hidden = hiddenSymbols();
    // A symbol counts only when the table has it and no test has hidden it.
    return symbols().count(name) > 0 && std::find(hidden.begin(), hidden.end(), name) == hidden.end();
}

void Image::hideSystemSymbolForTesting(const std::string& name) { hiddenSymbols().push_back(name); }

void Image::resetForTesting() {
    hiddenSymbols().clear();
    resourceDir() = QUOR_RESOURCE_DIR;
}

std::shared_ptr<Image> Image::systemSymbol(const std::string& name, const std::string& description) {
    if (!hasSystemSymbol(name)) return nullptr;
    // Only carries the name and description; the image returned is the configured copy, not this
    // one.
    auto image = std::make_shared<Image>(Size{}, Drawer{});
    image->symbolName_ = name;
    image->accessibilityDescription_ = description;
    return image->withSymbolConfiguration(SymbolConfiguration{});
}

std::shared_ptr<Image> Image::withSymbolConfiguration(const SymbolConfiguration& config) const {
    // Images that are not symbols give null rather than a configured copy.
    if (symbolName_.empty()) return nullptr;
    const SymbolDefinition def = symbols().at(symbolName_);
    auto image = std::make_shared<Image>(*this);
    image->symbolConfiguration_ = config;
    // A symbol's box is a little taller than its point size, as the system's are.
    const double h = config.pointSize * 1.15;
    // For example, the default point size 13 gives h = 14.95, and aspect 0.75 gives a width of
    // about 11.2.
    image->size_ = {h * def.aspect, h};
    const double stroke = strokeFor(config.weight);
    // Only the first palette colour is used; having any palette turns the template flag off.
    const std::optional<Color> palette =
        config.paletteColors.empty() ? std::nullopt : std::optional<Color>(config.paletteColors.front());
    // An unconfigured symbol is a template: it takes the colour of where it is shown.
    image->template_ = !palette;
    // Captures the definition, stroke and colour by value, so the drawer depends on nothing in
    // this image.
    image->drawer_ = [def, stroke, palette](GraphicsContext& g, const Rect& d) {
        auto* c = static_cast<cairo_t*>(g.cairo());
        cairo_save(c);
        // Drawing into a group keeps cutOut's clearing inside the symbol. Popping the group and
        // painting it composites the result onto the destination.
        cairo_push_group(c);
        g.translate(d.minX(), d.minY());
        // Dividing by aspect maps the unit height and width to the same length when dest has the
        // symbol's proportions. For example, dest 16.4 by 14.95 with aspect 1.1 scales both axes
        // by about 14.95.
        g.scale(d.width() / def.aspect, d.height());
        // Unit space: x from 0 to aspect, y from 0 to 1; glyphs are drawn in 0..1 and centred.
        g.translate((def.aspect - 1) / 2, 0);
        // Template symbols, with no palette, draw in black.
        def.draw(g, palette.value_or(Color::black()), stroke);
        cairo_pop_group_to_source(c);
        cairo_paint(c);
        cairo_restore(c);
    };
    return image;
}

std::shared_ptr<Image> Image::applicationIcon() {
    // A resource asset takes precedence over the drawn icon.
    if (auto asset = named("AppIcon")) return asset;
    static constexpr Size kIconSize{128, 128};
    auto icon = withDrawing(kIconSize, [](GraphicsContext& g) {
        const Rect tile(8, 8, 112, 112);
        // The tile is inset 8 points on every side of the 128-point canvas.
        g.fill(Path::roundedRect(tile, 26, 26, CornerCurve::Continuous), Color::hex(0xFF6B35));
        TextAttributes a;
        a.font = Font::systemFont(72, FontWeight::Bold);
        a.foregroundColor = Color::white();
        const AttributedString q("Q", a);
        const Size s = q.size();
        // Centres the glyph using its measured size.
        g.drawText(q, Point{(kIconSize.width - s.width) / 2, (kIconSize.height - s.height) / 2});
    });
    // Both paths give the image the same name.
    icon->name_ = "AppIcon";
    return icon;
}

std::shared_ptr<Image> Image::empty(Size size) {
    // A no-op drawer rather than none, so the image has a drawer that paints nothing.
    return std::make_shared<Image>(size, [](GraphicsContext&, const Rect&) {});
}

std::shared_ptr<Image> Image::withDrawing(Size size, std::function<void(GraphicsContext&)> handler) {
    // The handler draws in its own 0..size space. For example, size 128 drawn into a 64-wide dest
    // scales x by 0.5.
    return std::make_shared<Image>(size, [size, handler = std::move(handler)](GraphicsContext& g, const Rect& d) {
        g.save();
        g.translate(d.minX(), d.minY());
        g.scale(d.width() / size.width, d.height() / size.height);
        handler(g);
        g.restore();
    });
}

void Image::draw(GraphicsContext& context, const Rect& dest) const {
    // An image without a drawer, such as the placeholder in systemSymbol, draws nothing.
    if (drawer_) drawer_(context, dest);
}

}  // namespace quor::platform::ui
