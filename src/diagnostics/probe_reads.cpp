/*
 * Typed wrappers over the accessibility attribute calls that the diagnostic probes share. Every
 * attribute read goes through read(), which turns any non-success result into an absent value. The
 * typed readers then narrow that value with its as* conversions, so a value of the wrong type also
 * comes back absent. boundsForRange is the one read that keeps the failure reason, as a status
 * string; the remaining functions judge or format what the probes read.
 */
#include "diagnostics/probe_reads.hpp"

#include "platform/foundation/number_format.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>

#include <cmath>

namespace quor::diagnostics {
namespace ax = platform::ax;
namespace text = platform::foundation::text;

namespace {
// The widest and tallest caret rectangle the probes believe.
constexpr double kMaxCaretWidth = 2000;
constexpr double kMaxCaretHeight = 200;

// Any error code, not only a missing attribute, collapses to nullopt here, so callers cannot tell
// an unsupported attribute from a failing call.
std::optional<ax::Value> read(const UIElement& element, std::string_view attribute) {
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(element, attribute, value) != ax::Error::success) return std::nullopt;
    return value;
}
}  // namespace

std::optional<UIElement> focusedUIElement(const UIElement& element) {
    const auto value = read(element, "AXFocusedUIElement");
    return value ? value->asElement() : std::nullopt;
}

// Code 0 is answered directly without asking axErrorName.
std::string axErrorDescription(std::int32_t code) { return code == 0 ? "success" : ax::axErrorName(code); }

std::optional<std::string> readString(const UIElement& element, std::string_view attribute) {
    const auto value = read(element, attribute);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

std::optional<std::int64_t> readInt(const UIElement& element, std::string_view attribute) {
    const auto value = read(element, attribute);
    return value ? value->asInteger() : std::nullopt;
}

std::optional<TextRange> readRange(const UIElement& element, std::string_view attribute) {
    const auto value = read(element, attribute);
    return value ? value->asRange() : std::nullopt;
}

std::optional<Rect> readRect(const UIElement& element, std::string_view attribute) {
    const auto value = read(element, attribute);
    return value ? value->asRect() : std::nullopt;
}

RangeBounds boundsForRange(const UIElement& element, TextRange range) {
    std::optional<ax::Value> value;
    const auto error = ax::copyParameterizedAttributeValue(element, "AXBoundsForRange", ax::Value(range), value);
    if (error != ax::Error::success) return {axErrorDescription(ax::code(error)), std::nullopt};
    // A success that carries no value, or a value that is not an AXValue rectangle, gets the
    // status "not-AXValue" rather than an error name.
    if (!value || !value->isAXValue() || !value->asRect()) return {"not-AXValue", std::nullopt};
    return {"ok", value->asRect()};
}

bool isPlausible(const std::optional<Rect>& rect) {
    if (!rect) return false;
    const auto& r = *rect;
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height)) {
        return false;
    }
    // Width 0 passes, since a caret may be a zero-width line, but height must be positive: a 2×18
    // rectangle passes, while 2×0 or 2×250 does not.
    return r.size.width >= 0 && r.size.width <= kMaxCaretWidth && r.size.height > 0 &&
           r.size.height <= kMaxCaretHeight;
}

// rects must be non-empty, because front() seeds both bounds. Each field takes its own minimum and
// maximum, so low and high need not equal any single reading.
std::string rectSpreadText(const std::vector<Rect>& rects) {
    auto low = rects.front();
    auto high = rects.front();
    for (const auto& r : rects) {
        low.origin.x = std::min(low.origin.x, r.origin.x);
        low.origin.y = std::min(low.origin.y, r.origin.y);
        low.size.width = std::min(low.size.width, r.size.width);
        low.size.height = std::min(low.size.height, r.size.height);
        high.origin.x = std::max(high.origin.x, r.origin.x);
        high.origin.y = std::max(high.origin.y, r.origin.y);
        high.size.width = std::max(high.size.width, r.size.width);
        high.size.height = std::max(high.size.height, r.size.height);
    }
    return platform::foundation::text::formatC("x∈[%.1f,%.1f] y∈[%.1f,%.1f] w∈[%.1f,%.1f] h∈[%.1f,%.1f]", low.origin.x,
                                         high.origin.x, low.origin.y, high.origin.y, low.size.width,
                                         high.size.width, low.size.height, high.size.height);
}

std::string valuePreview(std::string_view value, std::size_t characters) {
    // Line feeds are replaced before the cut, so each one uses two of the `characters`: "a\nb"
    // with 3 gives a, backslash, n.
    return text::prefix(text::replacingOccurrences(value, "\n", "\\n"), characters);
}

}  // namespace quor::diagnostics
