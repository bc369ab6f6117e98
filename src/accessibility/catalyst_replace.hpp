#pragma once
// The Catalyst chat and note applications: an atomic accessibility write of
// the field's new text, and when the field shows that nothing happened, the
// whole new text pasted over a select-all, checked 300 ms later.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_completion.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quor::accessibility {

void ambientCatalystReplace(AccessibilityManager& manager, std::int64_t tracked, const std::string& replacement,
                            const std::string& source, bool checkIdentity, const std::string& bundle,
                            const RunningApplicationRef& targetApplication, const std::string& scope,
                            const std::optional<std::string>& trace, ReplaceCompletion completion = {});

}  // namespace quor::accessibility
