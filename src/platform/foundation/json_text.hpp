#pragma once
// JSON values written out as text when they may hold text from outside the
// program (a callback's code, another application's field, the model's
// output, an HTTP header). The JSON library refuses to write a string that is
// not UTF-8 by throwing; here that is never an exception: either the text is
// repaired, or the caller is told that it cannot be written.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quor::platform::foundation {

// The value as JSON text; bytes that are not UTF-8 are written as U+FFFD.
// For what is sent or shown, where a repaired copy serves as well.
std::string jsonText(const nlohmann::json& value);
std::string jsonText(const nlohmann::ordered_json& value);

// The value as JSON text; none when a string in it is not UTF-8. For what is
// stored, where a silently changed copy would be lost data.
std::optional<std::string> exactJsonText(const nlohmann::json& value);

}  // namespace quor::platform::foundation
