#pragma once
// A conversation thread found in the frontmost application, as the command
// palette holds one and hands it to its reply callback. A plain value;
// nothing in the program creates one yet.

#include "platform/foundation/geometry.hpp"

#include <optional>
#include <string>

namespace quor::context {

struct DetectedThread {
    std::string appKind;      // the kind of application the thread was found in
    std::string threadLabel;  // a short label of the thread
    std::string threadText;   // the thread's text
    std::optional<platform::foundation::Rect> composeFrame;  // the compose field's frame
    bool insertViaKeystroke = false;  // text goes in by synthetic keystrokes

    friend bool operator==(const DetectedThread&, const DetectedThread&) = default;
};

}  // namespace quor::context
