#pragma once
// The accessibility reads the diagnostic probes share: the focused element,
// typed attribute reads that say "absent" for any failure, the caret
// rectangle of a range with the status the probes log, the probes' test of a
// plausible caret rectangle, and the names of result codes.

#include "platform/ax/accessibility.hpp"
#include "platform/foundation/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::diagnostics {

using platform::ax::TextRange;
using platform::ax::UIElement;
using platform::foundation::Rect;

// AXFocusedUIElement of the system-wide element or an application element.
std::optional<UIElement> focusedUIElement(const UIElement& element);
// The name of a result code: "success" for 0, the accessibility names for the
// others, "unknown(<code>)" for a code without one.
std::string axErrorDescription(std::int32_t code);

// A string attribute (absent when the read fails, gives nothing or no text).
std::optional<std::string> readString(const UIElement& element, std::string_view attribute);
// An integer attribute, or a number's integer value.
std::optional<std::int64_t> readInt(const UIElement& element, std::string_view attribute);
// An attribute holding a range.
std::optional<TextRange> readRange(const UIElement& element, std::string_view attribute);
// An attribute holding a rectangle (AXFrame).
std::optional<Rect> readRect(const UIElement& element, std::string_view attribute);

// AXBoundsForRange of a range: "ok" with the rectangle, else the result
// code's name or "not-AXValue" without one.
struct RangeBounds {
    std::string status;
    std::optional<Rect> rect;
};
RangeBounds boundsForRange(const UIElement& element, TextRange range);

// A caret rectangle the probes believe: present, finite, 0 ≤ width ≤ 2000 and
// 0 < height ≤ 200. The position is not judged.
bool isPlausible(const std::optional<Rect>& rect);

// "x∈[lo,hi] y∈[lo,hi] w∈[lo,hi] h∈[lo,hi]" (one decimal) over a non-empty
// list: how far repeated readings of one rectangle spread.
std::string rectSpreadText(const std::vector<Rect>& rects);

// A text with every line feed written as backslash and "n", cut to its first
// `characters` characters: the probes' value previews.
std::string valuePreview(std::string_view text, std::size_t characters);

}  // namespace quor::diagnostics
