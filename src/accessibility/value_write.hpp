#pragma once
// The smaller write-back operations the replace paths share or choose
// between: read-back checks after an accessibility write, an accessibility
// write of a text at the caret, typing a text with the US layout's key codes,
// the long-tail select-then-paste threshold, and typing a text at the caret
// of the target application.

#include "accessibility/accessibility_manager.hpp"
#include "platform/events/event.hpp"
#include "platform/events/events.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quor::accessibility {

// Two attempts, each after a 20 ms sleep: the element's "AXValue" contains
// `expected`.
bool verifyAXWrite(const UIElement& element, const std::string& expected);
// The same attempts, but the value must equal `expected`.
bool verifyFieldValue(const UIElement& element, const std::string& expected);

// Writes the text at the focused field's caret: "AXSelectedText" first, the
// whole "AXValue" with the text spliced in at the caret when that write is
// refused. True when the text was written.
bool axValueSetInsert(const std::string& text, const std::string& app, const std::string& scope,
                      const std::optional<std::string>& trace);

// A character's key on the US layout and whether Shift is held for it.
struct KeyCodeEntry {
    std::uint16_t keyCode = 0;
    bool shift = false;
};
// Letters, digits, the punctuation keys, space and tab; built once.
const std::map<std::string, KeyCodeEntry, std::less<>>& keyCodeByCharacter();

struct KeystrokeCounts {
    int keycoded = 0;  // characters typed with their own key code
    int fallback = 0;  // characters typed as bare Unicode on key 0
    bool posted = false;  // false when an event could not be made and nothing was typed
};
// Types the text character by character from the source, sleeping
// `delayMicros` between characters. Every event is created first: when one
// cannot be, nothing is typed.
KeystrokeCounts typeKeystrokes(const std::string& text, const platform::events::EventSourceRef& source,
                               const std::string& app, std::int64_t delayMicros,
                               platform::events::EventTapLocation tap);

// The number of characters from which a long accepted extent in a Chromium
// browser goes to select-then-paste; the largest integer means never.
std::int64_t longTailSelectPasteThreshold();

// Types the text (trailing line breaks dropped) at the caret of the target
// (else the frontmost application) 150 ms after activating it. False when
// there was nothing to type.
bool caretInsert(const std::string& text, const RunningApplicationRef& targetApplication);

}  // namespace quor::accessibility
