#pragma once
// The words that values take in the key=value fields of the program's log
// lines, written in one place so that every line spells them alike: a
// Boolean is "true" or "false", a missing trace is "-", another missing value
// "?", a length is counted in user-perceived characters, and a trace is the
// first 8 characters of its request's UUID text.

#include "platform/foundation/text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// "true" or "false".
constexpr const char* boolWord(bool value) { return value ? "true" : "false"; }

// The trace, or "-" when there is none.
inline std::string traceOrDash(const std::optional<std::string>& trace) { return trace ? *trace : "-"; }

// The value, or "?" when there is none.
inline std::string orQuestion(const std::optional<std::string>& value) { return value ? *value : "?"; }

// A text's length as a log field writes it: its user-perceived characters.
inline std::string characterCountField(std::string_view text) {
    return std::to_string(platform::foundation::text::characterCount(text));
}

// How many leading characters of a request's UUID text make its trace: enough
// to tell the requests of one session apart, short enough for every line.
inline constexpr std::size_t kTraceLength = 8;

// The trace of a UUID text.
inline std::string traceOfID(std::string_view uuidText) {
    return platform::foundation::text::prefix(uuidText, kTraceLength);
}

}  // namespace quor::core
