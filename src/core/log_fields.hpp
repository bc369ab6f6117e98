#pragma once
// The words that values take in the key=value fields of the program's log
// lines, written in one place so that every line spells them alike: a
// Boolean is "true" or "false", a missing trace is "-".

#include <optional>
#include <string>

namespace quor::core {

// "true" or "false".
constexpr const char* boolWord(bool value) { return value ? "true" : "false"; }

// The trace, or "-" when there is none.
inline std::string traceOrDash(const std::optional<std::string>& trace) { return trace ? *trace : "-"; }

}  // namespace quor::core
