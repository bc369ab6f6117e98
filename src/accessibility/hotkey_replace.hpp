#pragma once
// The picked rewrite of the tone panel replaces the selection it was made
// from: an accessibility write of the selected text with a read-back check,
// else a paste through the pasteboard with a synthetic Command-V, after which
// the user's pasteboard is put back.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_completion.hpp"

#include <optional>
#include <string>

namespace quor::accessibility {

// Writes `text` over the selection of `element` (the element the selection
// was read from) in the target (else the frontmost) application. True once
// the text is written or the paste is scheduled; the completion tells how the
// chain ended.
bool replaceSelection(AccessibilityManager& manager, const UIElement& element, const std::string& text,
                      const RunningApplicationRef& targetApplication, ReplaceCompletion completion = {});

// What an accessibility write that did not show yet may still do: the field
// as it was before the write, to tell later whether the write landed after all.
struct PendingAXWrite {
    UIElement element;
    std::string valueBefore;
};

// The pasteboard path: snapshot, activation, and the paste 150 ms later. True.
bool replaceSelectedText(const std::string& text, const RunningApplicationRef& application, const std::string& bundle,
                         std::optional<PendingAXWrite> pending = std::nullopt, ReplaceCompletion completion = {});

// The paste step: writes the text, posts Command-V into the application when
// it is frontmost, and restores the snapshot 100 ms later while the
// pasteboard still holds the program's own write.
void pasteReplacement(const std::string& text, const RunningApplicationRef& application, const std::string& bundle,
                      const PasteboardSnapshot& snapshot, const std::optional<PendingAXWrite>& pending,
                      const ReplaceCompletion& completion);

}  // namespace quor::accessibility
