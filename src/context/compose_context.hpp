#pragma once
// The elements of a new-message compose window: what a compose watcher would
// hand over when it finds one. A plain value; nothing in the program creates
// one yet, and the command palette only keeps an optional one.

#include "platform/ax/value.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/workspace/workspace.hpp"

#include <cstdint>
#include <optional>

namespace quor::context {

struct ComposeContext {
    enum class Kind : std::uint8_t { gmail, outlook };

    Kind kind = Kind::gmail;
    platform::ax::UIElement bodyElement;                   // the message body field
    platform::foundation::Rect bodyFrame;                  // the body field's frame
    std::optional<platform::ax::UIElement> subjectElement;  // the subject field
    std::optional<platform::ax::UIElement> toElement;       // the recipients field
    platform::workspace::RunningApplicationRef sourceApp;  // the application the window belongs to
};

}  // namespace quor::context
