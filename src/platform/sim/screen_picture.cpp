/*
 * Paints the whole simulated desktop into one bitmap, back to front, so each later layer covers
 * the earlier ones: the screens' backdrop, the menu bar with the frontmost application's name and
 * the status items, the simulated applications' windows drawn from their accessibility trees, the
 * program's own visible windows, an optional alert, and last the pointer. Element frames are
 * flipped out of accessibility coordinates. Text fields place each character with the field's own
 * layout, so the picture shows the same positions the field reports.
 */
#include "platform/sim/screen_picture.hpp"

#include "platform/display/screen.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/text.hpp"
#include "platform/ui/alert_picture.hpp"
#include "platform/ui/canvas.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/window.hpp"

#include <algorithm>

namespace quor::platform::sim {

namespace text = foundation::text;
using ui::Color;
using ui::GraphicsContext;
using ui::Path;

namespace {

const Color kDesktopColor = Color::rgb255(88, 120, 160);
const Color kMenuBarColor = Color::rgb255(236, 236, 238);
const Color kWindowColor = Color::rgb255(250, 250, 250);
const Color kTitleBarColor = Color::rgb255(232, 232, 232);
const Color kSelectionColor = Color::rgb255(179, 215, 255);
const Color kFocusRingColor = Color::rgb255(0, 122, 255, 0.6);
// The title bar the desktop's windows draw at their top.
constexpr double kTitleBarHeight = 28;
// Where an alert stands: this share of the main screen's height below its top.
constexpr double kAlertTopShare = 0.22;

ui::AttributedString styled(const std::string& s, const ui::Font& font, Color color) {
    ui::TextAttributes a;
    a.font = font;
    a.foregroundColor = color;
    return ui::AttributedString(s, a);
}

// Every element frame passes through here before drawing, because the canvas is drawn in
// window-system coordinates, not accessibility ones.
Rect onScreen(const Rect& accessibilityFrame) { return display::flipFromAccessibility(accessibilityFrame); }

// A text element's field: its box, its selection, its characters at the
// places the field's own layout gives them, and the caret when it has the focus.
void drawTextElement(GraphicsContext& g, const Element& e, bool hasFocus) {
    // Callers must check that both frame and text are present; drawElement does so before calling.
    const Rect frame = *e.frame;
    const TextState& t = *e.text;
    const Rect box = onScreen(frame);
    g.fill(Path::rect(box), Color::white());
    g.stroke(Path::rect(box.insetBy(0.5, 0.5)), Color::black(0.25), 1);
    if (hasFocus) g.stroke(Path::roundedRect(box.insetBy(-1.5, -1.5), 3, 3), kFocusRingColor, 3);
    g.save();
    g.clip(Path::rect(box));
    const auto& sel = t.selection;
    if (sel.length > 0) {
        for (const auto& line : t.lines(frame)) {
            const auto start = std::max<std::int64_t>(sel.location, static_cast<std::int64_t>(line.start));
            const auto end = std::min<std::int64_t>(sel.end(), static_cast<std::int64_t>(line.start + line.length));
            if (end <= start) continue;
            if (const auto r = t.boundsForRange({start, end - start}, frame)) g.fill(Path::rect(onScreen(*r)), kSelectionColor);
        }
    }
    const ui::Font font = ui::Font::monospacedSystemFont(12, ui::FontWeight::Regular);
    // Centres the font's own line height inside the layout's fixed line height by lifting each
    // glyph half the difference.
    const double lift = (TextLayout::kLineHeight - font.lineHeight()) / 2;
    std::int64_t offset = 0;
    // Offsets count UTF-16 units, the unit of the field's ranges: a character outside the basic
    // plane takes 2, so the next one starts 2 later. Line breaks draw nothing but still advance
    // the offset, and "\r\n" counts as one character of 2 units.
    for (const auto& character : text::characters(t.valueUTF8())) {
        const auto units = static_cast<std::int64_t>(text::toUTF16(character).size());
        const bool lineBreak = character == "\n" || character == "\r" || character == "\r\n";
        if (!lineBreak) {
            if (const auto r = t.boundsForRange({offset, units}, frame)) {
                const Rect place = onScreen(*r);
                // A secure field draws a bullet in each character's place, so the positions stay
                // those of the real text.
                g.drawText(styled(t.secure ? "\u2022" : character, font, Color::black(0.85)),
                           Point{place.minX(), place.minY() + lift});
            }
        }
        offset += units;
    }
    // The caret shows only in the focused field with an empty selection: a 1.5-point bar, 1 point
    // shorter than the line at the top and at the bottom.
    if (hasFocus && sel.length == 0) {
        if (const auto r = t.boundsForRange({sel.location, 0}, frame)) {
            const Rect line = onScreen(*r);
            g.fill(Path::rect({line.minX() - 0.5, line.minY() + 1, 1.5, line.height() - 2}), Color::black());
        }
    }
    g.restore();
}

// The element's text for its box: its value, title, description or identifier, else its role.
std::string labelOf(const Element& e) {
    // An empty attribute counts as absent, so the first non-empty one wins and the role is the
    // last resort.
    for (const char* attribute : {"AXValue", "AXTitle", "AXDescription", "AXIdentifier"}) {
        if (auto s = e.stringAttribute(attribute); !s.empty()) return s;
    }
    return e.role();
}

void drawElement(GraphicsContext& g, const ElementRef& e, const std::optional<Rect>& parentFrame,
                 const ElementRef& focus) {
    if (e->frame && e->text) {
        drawTextElement(g, *e, e == focus);
        return;
    }
    // A box only where the element has a place of its own; the rest of the
    // tree shows through its children.
    const bool ownPlace = e->frame && (!parentFrame || *e->frame != *parentFrame);
    const bool leaf = e->children().empty();
    if (ownPlace && leaf) {
        const Rect box = onScreen(*e->frame);
        g.fill(Path::roundedRect(box, 4, 4), Color::rgb255(240, 242, 246));
        g.stroke(Path::roundedRect(box.insetBy(0.5, 0.5), 4, 4), Color::black(0.2), 1);
        ui::TextLayoutOptions options;
        // The label gets at least one line and one point of width; a box 34 high allows (34 - 4) /
        // 14 = 2 lines.
        options.width = std::max(1.0, box.width() - 8);
        options.maximumNumberOfLines = std::max(1, static_cast<int>((box.height() - 4) / 14));
        options.truncatesLastVisibleLine = true;
        const auto label = styled(labelOf(*e), ui::Font::systemFont(11), Color::black(0.7));
        const double h = ui::measureText(label, options).size.height;
        g.save();
        g.clip(Path::rect(box));
        // The label hangs from the box's top, 2 points down, since y grows upward here.
        g.drawText(label, Rect(box.minX() + 4, box.maxY() - 2 - h, box.width() - 8, h), options);
        g.restore();
    }
    for (const auto& child : e->children()) {
        // A child listed again elsewhere in the tree is drawn where it lives.
        if (child->parent() == e) drawElement(g, child, e->frame, focus);
    }
}

// The shadow is the frame moved 4 points down and grown by 2. Children are clipped to the rounded
// frame, and the border is stroked after the clip is lifted so it is not cut.
void drawApplicationWindow(GraphicsContext& g, const ElementRef& window, const ElementRef& focus) {
    const Rect frame = onScreen(*window->frame);
    g.fill(Path::roundedRect(frame.offsetBy(0, -4).insetBy(-2, -2), 12, 12), Color::black(0.12));
    g.fill(Path::roundedRect(frame, 10, 10), kWindowColor);
    g.save();
    g.clip(Path::roundedRect(frame, 10, 10));
    const Rect titleBar{frame.minX(), frame.maxY() - kTitleBarHeight, frame.width(), kTitleBarHeight};
    g.fill(Path::rect(titleBar), kTitleBarColor);
    // The three title-bar circles sit 20 points apart, starting 9 points from the left edge.
    for (int i = 0; i < 3; ++i) {
        g.fill(Path::ellipse({titleBar.minX() + 9.0 + i * 20, titleBar.minY() + 8, 12, 12}),
               i == 0 ? Color::rgb255(255, 95, 87) : i == 1 ? Color::rgb255(254, 188, 46) : Color::rgb255(40, 200, 64));
    }
    if (const auto title = window->stringAttribute("AXTitle"); !title.empty()) {
        const auto label = styled(title, ui::Font::systemFont(13, ui::FontWeight::Semibold), Color::black(0.8));
        const ui::Size s = ui::measureText(label).size;
        g.drawText(label, Point{titleBar.midX() - s.width / 2, titleBar.midY() - s.height / 2});
    }
    for (const auto& child : window->children()) {
        if (child->parent() == window) drawElement(g, child, window->frame, focus);
    }
    g.restore();
    g.stroke(Path::roundedRect(frame.insetBy(0.5, 0.5), 10, 10), Color::black(0.25), 1);
}

// The bar spans the top of the main screen, as thick as the status bar. The frontmost application
// shows its localized name, else its bundle label. Each visible status item is rendered on the
// bar's colour and placed at its window's frame plus the bitmap's origin.
void drawMenuBar(ui::Canvas& canvas, const Desktop& desktop, double scale) {
    GraphicsContext& g = canvas.context();
    const auto& main = display::Screen::main();
    const double height = ui::StatusBar::system().thickness();
    g.fill(Path::rect({main.frame.minX(), main.frame.maxY() - height, main.frame.width(), height}), kMenuBarColor);
    if (const auto front = desktop.frontmost()) {
        const auto name = styled(front->running()->localizedName().value_or(front->bundleLabel()),
                                 ui::Font::systemFont(13, ui::FontWeight::Bold), Color::black(0.85));
        const double h = ui::measureText(name).size.height;
        g.drawText(name, Point{main.frame.minX() + 14, main.frame.maxY() - height / 2 - h / 2});
    }
    for (const auto& item : ui::StatusBar::system().items()) {
        if (!item->isVisible) continue;
        ui::RenderOptions options;
        options.scale = scale;
        options.background = kMenuBarColor;
        const ui::Bitmap b = ui::renderStatusItem(*item, options);
        const Rect f = item->window().frame();
        canvas.drawBitmap(b, {f.minX() + b.origin.x, f.minY() + b.origin.y});
    }
}

// The window pass uses this to skip status item windows, which drawMenuBar has already drawn.
bool isStatusItemWindow(const ui::Window* w) {
    for (const auto& item : ui::StatusBar::system().items()) {
        if (&item->window() == w) return true;
    }
    return false;
}

// The arrow hangs below its tip, because y grows upward on this canvas.
void drawPointer(GraphicsContext& g, Point tip) {
    Path arrow;
    arrow.moveTo(tip);
    arrow.lineTo({tip.x, tip.y - 17});
    arrow.lineTo({tip.x + 4.5, tip.y - 13});
    arrow.lineTo({tip.x + 7.5, tip.y - 20});
    arrow.lineTo({tip.x + 10, tip.y - 19});
    arrow.lineTo({tip.x + 7, tip.y - 12});
    arrow.lineTo({tip.x + 12, tip.y - 12});
    arrow.close();
    g.fill(arrow, Color::black());
    g.stroke(arrow, Color::white(), 1);
}

}  // namespace

ui::Bitmap renderScreen(const Desktop& desktop, const ScreenPictureOptions& options) {
    const auto& screens = display::Screen::screens();
    // The area is the union of all screens, starting from the main one: a main 0,0,1440,900 and a
    // second screen at 1440,0,1920,1080 give 0,0,3360,1080.
    Rect area = display::Screen::main().frame;
    for (const auto& s : screens) {
        const double x0 = std::min(area.minX(), s.frame.minX()), y0 = std::min(area.minY(), s.frame.minY());
        const double x1 = std::max(area.maxX(), s.frame.maxX()), y1 = std::max(area.maxY(), s.frame.maxY());
        area = Rect(x0, y0, x1 - x0, y1 - y0);
    }
    ui::RenderOptions canvasOptions;
    canvasOptions.scale = options.scale;
    ui::Canvas canvas(area, canvasOptions);
    GraphicsContext& g = canvas.context();
    // From here on the canvas is drawn in window-system coordinates.
    g.translate(-area.minX(), -area.minY());

    for (const auto& s : screens) g.fill(Path::rect(s.frame), kDesktopColor);
    drawMenuBar(canvas, desktop, options.scale);

    const auto front = desktop.frontmost();
    const ElementRef focus = front ? front->focusedElement() : nullptr;
    // Reversing the list puts its first entry last, so that entry is painted on top. An
    // application's window is matched by number; applications whose tree is not visible are
    // skipped, and only the frontmost application's windows get the focus.
    auto list = desktop.windowList();
    std::reverse(list.begin(), list.end());
    for (const auto& info : list) {
        const auto app = desktop.application(info.ownerPID);
        if (!app || !app->treeVisible()) continue;
        for (const auto& w : app->windows()) {
            if (static_cast<std::int64_t>(w->id()) == info.windowNumber) drawApplicationWindow(g, w, app == front ? focus : nullptr);
        }
    }

    // The program's own windows are painted after every application window, so they cover them,
    // with the same reversal for stacking.
    auto windows = ui::Window::visibleWindows();
    std::reverse(windows.begin(), windows.end());
    for (ui::Window* w : windows) {
        if (isStatusItemWindow(w)) continue;
        ui::RenderOptions windowOptions;
        windowOptions.scale = options.scale;
        const ui::Bitmap b = ui::renderWindow(*w, windowOptions);
        const Rect f = w->presentedFrame();
        canvas.drawBitmap(b, {f.minX() + b.origin.x, f.minY() + b.origin.y});
    }

    // The alert is centred across the main screen, its top 22% of the screen's height below the
    // top: on a 900-point screen its top sits at 702. Its size in points is its pixels divided by
    // its scale.
    if (options.alert) {
        ui::RenderOptions alertOptions;
        alertOptions.scale = options.scale;
        const ui::Bitmap b = ui::renderAlert(*options.alert, alertOptions);
        const Rect main = display::Screen::main().frame;
        const double width = b.pixelWidth / b.scale, height = b.pixelHeight / b.scale;
        const Point origin{main.midX() - width / 2, main.maxY() - main.height() * kAlertTopShare - height};
        canvas.drawBitmap(b, origin);
    }

    // The pointer is painted last, so nothing hides it.
    drawPointer(g, events::AppEvent::mouseLocation());
    return canvas.finish();
}

}  // namespace quor::platform::sim
