#pragma once
// Outlook's compose window and Chrome: the source text is selected through
// the accessibility range, a synthetic Command-C proves that exactly the
// source is selected, and only then the replacement is pasted with Command-V.
// The user's pasteboard is saved first and put back afterwards.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_completion.hpp"
#include "platform/foundation/text.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quor::accessibility {

// Outlook: checks the setting and the extent, activates the target (else the
// frontmost application) and runs the select step 60 ms later. `completion`
// learns whether the replacement was pasted or the replace gave up.
void outlookAmbientReplace(AccessibilityManager& manager, std::int64_t tracked, const std::string& replacement,
                           const std::string& source, const RunningApplicationRef& targetApplication,
                           const std::string& scope, const std::optional<std::string>& trace,
                           ReplaceCompletion completion = {});

// Chrome: the select step on the focused element; the caller has done the
// begin step (trimmed the replacement and activated the target 60 ms before).
void chromeAmbientReplace(AccessibilityManager& manager, const std::string& trace, const std::string& source,
                          const std::string& replacement, const std::string& scope, std::int64_t tracked,
                          const std::string& app, ReplaceCompletion completion = {});

// The UTF-16 range of the occurrence of `source` in `value` that the user
// most likely means: the one that ends at the caret or nearest before it;
// the first after it when none ends before; with no caret (negative), the
// last one. None when the source does not occur.
std::optional<platform::foundation::text::UTF16Range> sourceRangeNearCaret(const std::string& value,
                                                                          const std::string& source,
                                                                          std::int64_t caret);

}  // namespace quor::accessibility
