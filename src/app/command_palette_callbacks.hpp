#pragma once
// What the command palette asks of the rest of the program: the five
// callbacks the delegate hands it, each answering from the typing monitor or
// the voice examples. Every callback holds the delegate weakly; once the
// delegate is gone an event does nothing and a query gives its neutral answer
// (absent). The palette installs them when it is built (its voice callback
// also passes the input text, which the examples do not depend on).

#include "context/detected_thread.hpp"
#include "platform/workspace/workspace.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quor::app {

struct CommandPaletteCallbacks {
    // The palette closed: leaves command mode (with a DEBUG line) when it was on.
    std::function<void()> onDismiss;
    // The palette wrote into the field: the typing buffer no longer matches it.
    std::function<void()> onFieldMutated;
    // The typing buffer.
    std::function<std::optional<std::string>()> bufferTextProvider;
    // A reply drafted for a thread in an application: nothing to do here.
    std::function<void(const context::DetectedThread& thread, const platform::workspace::RunningApplicationRef& app)>
        onDraftReply;
    // Voice examples for a compose to the recipient (high confidence when one is named).
    std::function<std::optional<std::string>(const std::optional<std::string>& recipient,
                                             const platform::workspace::RunningApplicationRef& app)>
        voiceFewShotProvider;
};

}  // namespace quor::app
