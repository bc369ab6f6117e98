#pragma once
// Replacing only the tail of the field that an accepted ambient proposal was
// made from: the tracked characters are deleted with synthetic Delete keys
// and the replacement is inserted at the caret, the text before the tail left
// alone. A proposal over the whole field first tries one accessibility write
// of the whole value; the Catalyst chat applications go their own way.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_completion.hpp"
#include "platform/events/events.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::accessibility {

struct SurgicalReplaceRequest {
    bool verifyIdentity = false;  // check the live field still ends with the source first
    std::string source;           // the tail of the field the proposal was made from
    std::string scope;            // "full" or "clause"
    std::string app;              // bundle id, "unknown" without one
    std::optional<std::string> trace;
    std::int64_t tracked = 0;     // characters to delete
    std::string replacement;      // trailing line breaks already dropped
    RunningApplicationRef targetApp;  // for the Catalyst path
    std::int64_t preGapMs = 20;   // between the last Delete and the insert
    std::vector<std::string> chunks;  // the replacement cut for typing
    std::int64_t chunkDelayMicros = 5000;
};

// Runs the replace; the completion is called once with whether the new text
// was written (or handed to a write that reports itself), false when the
// path stopped or failed. When the insert after the Delete keys fails, the
// deleted text is typed back.
void ambientSurgicalReplace(AccessibilityManager& manager, const SurgicalReplaceRequest& request,
                            ReplaceCompletion completion = {});

enum class AtomicTailOutcome { applied, notApplicable, uncertain };
struct AtomicTailResult {
    AtomicTailOutcome outcome = AtomicTailOutcome::notApplicable;
    // The whole value was selected for the write: the selection must be put
    // back to a caret before anything else types into the field.
    bool rangeWritten = false;
    std::optional<UIElement> element;
    std::size_t valueUTF16 = 0;  // UTF-16 length of the value before the write
};
// Writes the focused field's value without its last `count` characters
// followed by the replacement, in one accessibility write over the whole
// value, and reads it back.
AtomicTailResult axAtomicTailReplace(const std::string& replacement, std::int64_t count);

// How the replacement goes in after the Delete keys, chosen per application.
enum class InsertMechanism { applescriptPaste, axValueSet, keystrokeKeycoded, keystrokeUnicode };
// The log word: "applescript_paste", "ax_value_set", "keystroke_keycoded" or "keystroke_unicode".
const char* insertMechanismName(InsertMechanism mechanism);
InsertMechanism insertMechanismFor(const std::string& app);
// Where the path's synthetic keys are posted, chosen per application.
platform::events::EventTapLocation insertTapFor(const std::string& app);
// The log word: "annotatedSession" or "hid" (the only two taps chosen).
const char* insertTapName(platform::events::EventTapLocation tap);

// The platform's script runner: one script object made from its source and
// run. `created` false: the object could not be made; an error dictionary
// when the run failed.
struct AppleScriptRun {
    bool created = false;
    std::optional<std::map<std::string, std::string>> error;
};
using AppleScriptRunner = std::function<AppleScriptRun(const std::string& source)>;
// Without a runner, no script object can be created.
void setAppleScriptRunner(AppleScriptRunner runner);
// The script that makes System Events type Command-V.
extern const char* const kAppleScriptPasteSource;

// Pastes the text through the pasteboard and a scripted Command-V; true when
// the paste was sent. The pasteboard comes back through a restore watch.
bool appleScriptPaste(const std::string& text, const std::string& app, const std::string& scope,
                      const std::optional<std::string>& trace, AccessibilityManager& manager);

}  // namespace quor::accessibility
