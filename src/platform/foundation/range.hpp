#pragma once
// A range of text in UTF-16 units as the accessibility interface reports it.
// Signed, as the interface's own ranges are: an application can report a
// negative location or length, and callers must be able to see that. Ranges
// inside a known text use text::UTF16Range.

#include <cstdint>

namespace quor::platform::foundation {

struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;

    std::int64_t end() const { return location + length; }
    friend bool operator==(const Range&, const Range&) = default;
};

}  // namespace quor::platform::foundation
