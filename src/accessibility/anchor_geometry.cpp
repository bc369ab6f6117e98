// Where an overlay goes next to the text the user writes in another
// application: frames and caret bounds read through the accessibility
// interface, the plausibility tests that keep an overlay off nonsense
// coordinates, the conversion to window-system coordinates, and the caret,
// field and window steps the anchor cascade tries.

#include "accessibility/accessibility_manager.hpp"

#include "core/logger.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <cmath>
#include <deque>

namespace quor::accessibility {
namespace ax = platform::ax;
namespace display = platform::display;
namespace text = platform::foundation::text;

namespace {

constexpr double kScreenSlack = 4000;
constexpr double kMaxFieldWidth = 1100;
constexpr double kMaxFieldHeight = 120;

Rect primaryFrameOrStandIn() {
    const auto* s = primaryScreen();
    return s ? s->frame : Rect(0, 0, 4000, 3000);
}

bool finite(const Rect& r) { return r.isFinite(); }

// Rectangles in this file keep the signs they were read with: an accessibility
// rectangle's width is what the application reported.
double w(const Rect& r) { return r.size.width; }
double h(const Rect& r) { return r.size.height; }
double x(const Rect& r) { return r.origin.x; }
double y(const Rect& r) { return r.origin.y; }

std::optional<std::string> offScreenReason(const Rect& r) {
    const Rect s = primaryFrameOrStandIn();
    if (x(r) < s.minX() - kScreenSlack || x(r) > s.maxX() + kScreenSlack) {
        return "x_off_screen(x=" + wholeNumber(x(r)) + ",screen=[" + wholeNumber(s.minX() - kScreenSlack) + "," +
               wholeNumber(s.maxX() + kScreenSlack) + "])";
    }
    if (y(r) < -kScreenSlack || y(r) > s.height() + kScreenSlack) {
        return "y_off_screen(y=" + wholeNumber(y(r)) + ",allowed=[-4000," + wholeNumber(s.height() + kScreenSlack) +
               "])";
    }
    return std::nullopt;
}

std::string nonFiniteReason(const Rect& r) {
    return "non_finite(x=" + wholeNumber(x(r)) + ",y=" + wholeNumber(y(r)) + ",w=" + wholeNumber(w(r)) +
           ",h=" + wholeNumber(h(r)) + ")";
}

// A rectangle written for the probe line: "x,y,w,h".
std::string probeRectText(const Rect& r) {
    return wholeNumber(r.minX()) + "," + wholeNumber(r.minY()) + "," + wholeNumber(r.width()) + "," +
           wholeNumber(r.height());
}

}  // namespace

// ---------------------------------------------------------------- text forms

std::string wholeNumber(double value) {
    if (!std::isfinite(value)) return "nan";
    // "%.0f" of an already whole value writes every digit, however large; the
    // added 0.0 turns a negative zero into 0.
    return text::formatC("%.0f", std::trunc(value) + 0.0);
}

std::string formatPoint(Point p) { return text::formatC("{%s,%s}", wholeNumber(p.x), wholeNumber(p.y)); }

std::string formatRect(const Rect& r) {
    return text::formatC("{%s,%s,%s\u00d7%s}", wholeNumber(r.minX()), wholeNumber(r.minY()), wholeNumber(r.width()),
                         wholeNumber(r.height()));
}

std::string axRectText(const Rect& r) {
    return "ax{x=" + wholeNumber(x(r)) + ",y=" + wholeNumber(y(r)) + ",w=" + wholeNumber(w(r)) +
           ",h=" + wholeNumber(h(r)) + "}";
}

std::string AccessibilityManager::PillAnchor::logDescription() const {
    const char* name = "";
    switch (kind) {
        case Kind::caret: name = "caret"; break;
        case Kind::caretCentered: name = "caretCentered"; break;
        case Kind::fieldFrame: name = "field"; break;
        case Kind::fieldFrameInsideTop: name = "fieldInsideTop"; break;
        case Kind::clickOrigin: name = "click"; break;
        case Kind::windowRegion: name = "window"; break;
        case Kind::mouse: name = "mouse"; break;
        case Kind::stashedReply: name = "stashedReply"; break;
    }
    return name + (isRect() ? formatRect(rect) : formatPoint(point));
}

// ---------------------------------------------------------------- screens

const display::Screen* primaryScreen() {
    const auto& screens = display::Screen::screens();
    for (const auto& s : screens) {
        if (s.frame.origin.x == 0 && s.frame.origin.y == 0) return &s;
    }
    if (!screens.empty()) return &screens.front();
    return display::Screen::mainScreen();
}

const display::Screen* screenContaining(const Rect& r) {
    return display::Screen::screenContaining(Point{r.midX(), r.midY()});
}

std::string screenLabel(const display::Screen* screen) {
    if (!screen) return "nil-fallback-900";
    if (screen->frame.origin.x == 0 && screen->frame.origin.y == 0) return "zero-origin";
    const auto& screens = display::Screen::screens();
    if (!screens.empty() && &screens.front() == screen) return "screens[0]";
    if (display::Screen::mainScreen() == screen) return "NSScreen.main";
    return "unknown";
}

// ---------------------------------------------------------------- plausibility

bool isPlausibleCaretRect(const Rect& r) {
    if (!finite(r)) return false;
    if (h(r) <= 0 || w(r) < 0) return false;
    return !offScreenReason(r);
}

std::string caretRectRejectReason(const Rect& r) {
    if (!finite(r)) return nonFiniteReason(r);
    if (h(r) <= 0) return "non_positive_height(w=" + wholeNumber(w(r)) + ",h=" + wholeNumber(h(r)) + ")";
    if (w(r) < 0) return "negative_width(w=" + wholeNumber(w(r)) + ")";
    return offScreenReason(r).value_or("unknown");
}

bool isPlausibleFrame(const Rect& r) {
    if (!finite(r)) return false;
    if (w(r) <= 0 || h(r) <= 0) return false;
    return !offScreenReason(r);
}

std::string frameRejectReason(const Rect& r) {
    if (!finite(r)) return nonFiniteReason(r);
    if (w(r) <= 0 || h(r) <= 0) return "zero_or_negative_size(w=" + wholeNumber(w(r)) + ",h=" + wholeNumber(h(r)) + ")";
    return offScreenReason(r).value_or("unknown");
}

// ---------------------------------------------------------------- reads

std::optional<Rect> axFrame(const UIElement& element) {
    std::optional<ax::Value> position, size;
    if (ax::copyAttributeValue(element, ax::kAXPositionAttribute, position) != ax::Error::success || !position)
        return std::nullopt;
    if (ax::copyAttributeValue(element, ax::kAXSizeAttribute, size) != ax::Error::success || !size)
        return std::nullopt;
    const auto p = position->asPoint();
    const auto s = size->asSize();
    if (!p || !s) return std::nullopt;
    return Rect(*p, *s);
}

std::optional<Rect> boundsForRange(const UIElement& element, std::int64_t location, std::int64_t length) {
    std::optional<ax::Value> value;
    const auto err = ax::copyParameterizedAttributeValue(element, ax::kAXBoundsForRangeParameterizedAttribute,
                                                         ax::Value(ax::TextRange(location, length)), value);
    if (err != ax::Error::success || !value) return std::nullopt;
    return value->asRect();
}

// ---------------------------------------------------------------- conversion

Rect axRectToAppKit(const Rect& axRect) {
    const auto* primary = primaryScreen();
    // The window system's flip is defined once, by the screen layer; it hangs
    // from the main screen, which stands at 1440×900 when no screen is attached.
    const double flipHeight = display::Screen::main().frame.height();
    const Rect out = display::flipFromAccessibility(Rect(x(axRect), y(axRect), w(axRect), h(axRect)));
    const auto* containing = screenContaining(out);
    core::appLog("DEBUG", "axconv: in=" + axRectText(axRect) + " screen_select=" + screenLabel(primary) +
                             " screen_frame=" + (primary ? formatRect(primary->frame) : "nil") +
                             " screen_visible=" + (primary ? formatRect(primary->visibleFrame) : "nil") +
                             " flip_height=" + wholeNumber(flipHeight) + " out=appkit" + formatRect(out));
    core::appLog("DEBUG", "coord_convert: input_ax_rect=" + axRectText(axRect) +
                             " primary_screen_height=" + wholeNumber(flipHeight) +
                             " output_appkit_rect=" + formatRect(out) +
                             " containing_screen=" + (containing ? formatRect(containing->frame) : "none") +
                             " note=appKitY=primaryHeight-axOriginY-axHeight");
    return out;
}

// ---------------------------------------------------------------- steps

std::optional<Point> AccessibilityManager::resolveCaretAnchor(const UIElement& element, const std::string& bundle) {
    const std::string head = "anchor_resolve: step=caret app=" + bundle;
    std::optional<ax::Value> range;
    const auto rangeErr = ax::copyAttributeValue(element, ax::kAXSelectedTextRangeAttribute, range);
    if (rangeErr != ax::Error::success || !range) {
        core::appLog("DEBUG", head + " range_status=" + axErrorName(rangeErr) +
                                 " range=none bounds_status=skipped plausible=false reject_reason=range_missing");
        return std::nullopt;
    }
    const auto r = range->asRange();
    if (!r) {
        core::appLog("DEBUG", head + " range_status=ok range=invalid_type bounds_status=skipped plausible=false "
                                    "reject_reason=range_not_axvalue");
        return std::nullopt;
    }
    const std::string rangeHead =
        head + " range_status=ok range=" + std::to_string(r->location) + "," + std::to_string(r->length);
    std::optional<ax::Value> bounds;
    const auto boundsErr =
        ax::copyParameterizedAttributeValue(element, ax::kAXBoundsForRangeParameterizedAttribute, *range, bounds);
    if (boundsErr != ax::Error::success || !bounds) {
        core::appLog("DEBUG", rangeHead + " bounds_status=" + axErrorName(boundsErr) +
                                 " bounds_raw=none plausible=false reject_reason=bounds_query_failed");
        return std::nullopt;
    }
    if (!bounds->isAXValue()) {
        core::appLog("DEBUG", rangeHead + " bounds_status=ok bounds_raw=invalid_type plausible=false "
                                         "reject_reason=bounds_not_axvalue");
        return std::nullopt;
    }
    const auto rect = bounds->asRect();
    if (!rect) {
        core::appLog("DEBUG", rangeHead + " bounds_status=ok bounds_raw=unreadable plausible=false "
                                         "reject_reason=bounds_not_cgrect");
        return std::nullopt;
    }
    if (!isPlausibleCaretRect(*rect)) {
        core::appLog("DEBUG", rangeHead + " bounds_status=ok bounds_raw=" + axRectText(*rect) +
                                 " plausible=false reject_reason=" + caretRectRejectReason(*rect));
        return std::nullopt;
    }
    const Rect converted = axRectToAppKit(*rect);
    core::appLog("DEBUG", rangeHead + " bounds_status=ok bounds_raw=" + axRectText(*rect) +
                             " plausible=true appkit=" + formatRect(converted));
    return Point{converted.minX(), converted.minY()};
}

std::optional<Rect> AccessibilityManager::resolveFieldAnchor(const UIElement& element, const std::string& bundle) {
    const std::string head = "anchor_resolve: step=field app=" + bundle;
    const auto frame = axFrame(element);
    if (!frame) {
        core::appLog("DEBUG", head + " frame_status=missing frame_raw=none plausible=false "
                                    "reject_reason=position_or_size_unreadable");
        return std::nullopt;
    }
    const std::string frameHead = head + " frame_status=ok frame_raw=" + axRectText(*frame);
    const std::string widthText = " width=" + wholeNumber(w(*frame));
    if (!isPlausibleFrame(*frame)) {
        core::appLog("DEBUG", frameHead + widthText + " plausible=false reject_reason=" + frameRejectReason(*frame));
        return std::nullopt;
    }
    if (w(*frame) > kMaxFieldWidth && !hasSelectedTextRange(element)) {
        core::appLog("DEBUG", frameHead + widthText + " plausible=false reject_reason=too_wide");
        return std::nullopt;
    }
    auto edges = [](const Rect& r) {
        return " visual_top_y=" + wholeNumber(r.maxY()) + " visual_bottom_y=" + wholeNumber(r.minY());
    };
    if (h(*frame) <= kMaxFieldHeight) {
        const Rect converted = axRectToAppKit(*frame);
        core::appLog("DEBUG", frameHead + widthText + " plausible=true appkit=" + formatRect(converted) + edges(converted));
        return converted;
    }
    if (const auto child = findChildAnchor(element, kMaxFieldHeight)) {
        const Rect converted = axRectToAppKit(*child);
        core::appLog("DEBUG", frameHead + " too_tall=true descended=true descendant_raw=" + axRectText(*child) +
                                 " plausible=true appkit=" + formatRect(converted) + edges(converted));
        return converted;
    }
    const Rect converted = axRectToAppKit(*frame);
    core::appLog("DEBUG", frameHead + " too_tall=true descended=false plausible=true appkit=" + formatRect(converted) +
                             edges(converted) + " note=using_top_anchor");
    return converted;
}

std::optional<Rect> AccessibilityManager::findChildAnchor(const UIElement& element, double maxHeight) {
    std::deque<std::pair<UIElement, int>> queue{{element, 0}};
    int taken = 0;
    while (!queue.empty() && taken < 40) {
        const auto [current, depth] = queue.front();
        queue.pop_front();
        ++taken;
        if (depth > 2) continue;
        for (const auto& child : axChildren(current)) {
            const auto frame = axFrame(child);
            if (!frame || !finite(*frame) || w(*frame) <= 0 || h(*frame) <= 0 || offScreenReason(*frame)) continue;
            if (w(*frame) > kMaxFieldWidth) continue;
            if (w(*frame) >= 40 && h(*frame) <= maxHeight) return frame;
            queue.emplace_back(child, depth + 1);
        }
    }
    return std::nullopt;
}

std::optional<Rect> AccessibilityManager::resolveWindowAnchor(const std::string& bundle) {
    const std::string head = "anchor_resolve: step=window app=" + bundle;
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front) {
        core::appLog("DEBUG", head + " window_status=no_frontmost_pid");
        return std::nullopt;
    }
    std::optional<ax::Value> window;
    const auto err =
        ax::copyAttributeValue(ax::createApplication(front->processIdentifier()), ax::kAXFocusedWindowAttribute, window);
    const auto windowElement = window ? window->asElement() : std::nullopt;
    if (err != ax::Error::success || !windowElement) {
        core::appLog("DEBUG", head + " window_status=" + axErrorName(err) + " window_raw=none");
        return std::nullopt;
    }
    const auto frame = axFrame(*windowElement);
    if (!frame) {
        core::appLog("DEBUG", head + " window_status=ok window_raw=none reject_reason=position_or_size_unreadable");
        return std::nullopt;
    }
    if (!isPlausibleFrame(*frame)) {
        core::appLog("DEBUG", head + " window_status=ok window_raw=" + axRectText(*frame) +
                                 " plausible=false reject_reason=" + frameRejectReason(*frame));
        return std::nullopt;
    }
    const Rect converted = axRectToAppKit(*frame);
    core::appLog("DEBUG", head + " window_status=ok window_raw=" + axRectText(*frame) +
                             " plausible=true appkit=" + formatRect(converted));
    return converted;
}

AccessibilityManager::PillAnchor AccessibilityManager::estimateCaretX(std::int64_t count, const std::string& bundle,
                                                                      const Rect& field) {
    if (count <= 0 || !(field.width() >= 400)) return PillAnchor::fieldFrame(field);
    const auto stored = platform::foundation::UserDefaults::standard().objectForKey("ambientCaretEstCharWidth");
    double glyph = 7.5;
    if (stored) {
        glyph = platform::foundation::UserDefaults::standard().doubleForKey("ambientCaretEstCharWidth");
        if (!std::isfinite(glyph) || glyph < 1) glyph = 1;
    }
    const double est = field.minX() + glyph * static_cast<double>(count);
    const double clamped = std::min(std::max(est, field.minX()), std::max(field.minX(), field.maxX() - 60));
    core::appLog("INFO", "caret_x_estimate: app=" + bundle + " field_minX=" + wholeNumber(field.minX()) +
                            " field_w=" + wholeNumber(field.width()) + " chars=" + std::to_string(count) +
                            " avg_w=" + text::shortestDouble(glyph) + " est_x=" + wholeNumber(est) +
                            " clamped_x=" + wholeNumber(clamped) + " y_unchanged=" + wholeNumber(field.minY()));
    return PillAnchor::fieldFrame(
        Rect(clamped, field.minY(), std::max(field.maxX() - clamped, 1.0), field.height()));
}

void AccessibilityManager::pillCaretProbe(double px, double py) {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    const std::string bundle = front && front->bundleIdentifier() ? *front->bundleIdentifier() : "?";
    const auto element = focusedElement();
    auto attr = [&](std::string_view name) {
        return element ? axStringAttribute(*element, name).value_or("nil") : std::string("nil");
    };
    std::optional<ax::TextRange> range;
    if (element) range = axSelectedTextRange(*element);
    std::string frameText = "failed:no_focus";
    if (element) {
        const auto f = axFrame(*element);
        if (!f) {
            frameText = "failed:frame_unreadable";
        } else if (!finite(*f)) {
            frameText = "failed:nan";
        } else if (w(*f) <= 0 && h(*f) <= 0) {
            frameText = "failed:zero_size";
        } else {
            frameText = probeRectText(axRectToAppKit(*f));
        }
    }
    std::string boundsText = "failed:no_focus";
    if (element && !range) boundsText = "failed:no_sel";
    if (element && range) {
        auto b = boundsForRange(*element, range->location, 0);
        if (!b) b = boundsForRange(*element, range->location, 1);
        if (!b) {
            boundsText = "failed:param_unsupported";
        } else if (!finite(*b)) {
            boundsText = "failed:nan";
        } else if (h(*b) <= 0) {
            boundsText = "failed:zero_size";
        } else {
            boundsText = probeRectText(axRectToAppKit(*b));
        }
    }
    const display::Screen* screen = display::Screen::screenContaining(Point{px, py});
    if (!screen) screen = primaryScreen();
    if (!screen) screen = display::Screen::mainScreen();
    core::appLog("INFO", "pill_caret_probe: bundle=" + bundle + " focus_role=" + attr(ax::kAXRoleAttribute) +
                            " subrole=" + attr(ax::kAXSubroleAttribute) + " id=" + attr(ax::kAXIdentifierAttribute) +
                            " sel_range=" +
                            (range ? std::to_string(range->location) + "," + std::to_string(range->length) : "nil") +
                            " outlook_tech=" + frameText + " bounds_range=" + boundsText +
                            " current_final=" + wholeNumber(px) + "," + wholeNumber(py) +
                            " screen=" + (screen ? probeRectText(screen->frame) : "nil"));
}

}  // namespace quor::accessibility
