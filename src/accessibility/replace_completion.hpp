#pragma once
// How a write-back path tells its caller how it ended. Every path (the tone
// panel's replace of a selection, the ambient surgical, select-then-paste,
// clipboard and Catalyst paths) takes one, so that the caller learns once
// whether the user's text changed.

#include <functional>

namespace quor::accessibility {

// Called once, on the main thread, with whether the text really went in: true
// after a verified accessibility write, once the paste (or the typed
// replacement) was posted into the target, or when a write that did not show
// at first turned up before the paste; false when the path gave up without
// writing (or put back what it had taken).
using ReplaceCompletion = std::function<void(bool)>;

}  // namespace quor::accessibility
