#pragma once
// Two ways of writing an accepted ambient proposal through the pasteboard
// that select the whole field first.
//
// Select-then-paste selects all with Command-A, copies with Command-C (to
// learn the field's full text and to prove the selection covers it) and
// pastes that text with its last characters replaced by the proposal; when
// the copy does not prove the selection it collapses it and tries once more.
// The clipboard path (the Catalyst fallback) selects all and pastes a whole
// field text the caller assembled.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_completion.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quor::accessibility {

// Replaces the last `trackedGraphemes` characters of the focused field with
// the replacement (trailing line breaks dropped). False when there is nothing
// to replace; true once the chain is scheduled. The completion is called once
// with whether the paste was posted.
bool ambientSelectThenPaste(AccessibilityManager& manager, std::int64_t trackedGraphemes,
                            const std::string& replacement, const RunningApplicationRef& targetApplication,
                            const std::string& scope, const std::optional<std::string>& trace,
                            ReplaceCompletion completion = {});

// Selects all 150 ms after activating the target and pastes the expected
// field text 20 ms later; the pasteboard comes back 120 ms after the paste
// while it still holds that text. True. The completion is called once with
// whether the paste was posted.
bool ambientClipboardReplace(const std::string& expectedFieldText, const RunningApplicationRef& targetApplication,
                             const std::string& bundle, const std::optional<std::string>& trace,
                             ReplaceCompletion completion = {});

}  // namespace quor::accessibility
