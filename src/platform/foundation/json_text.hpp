#pragma once
// JSON text that crosses the program's edge, both ways.
//
// Out: values written as text when they may hold text from outside the
// program (a callback's code, another application's field, the model's
// output, an HTTP header). The JSON library refuses to write a string that is
// not UTF-8 by throwing; here that is never an exception: either the text is
// repaired, or the caller is told that it cannot be written.
//
// In: text from outside (a file anyone may edit, a server's answer, a line
// typed by hand) parsed with a bound on its nesting. The library parses
// without recursion, but copying, printing and comparing a value recurse once
// per level, and so do the program's own walks over one: text nested a
// million deep would overflow the stack wherever it went next.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor::platform::foundation {

// The value as JSON text; bytes that are not UTF-8 are written as U+FFFD.
// For what is sent or shown, where a repaired copy serves as well.
std::string jsonText(const nlohmann::json& value);
std::string jsonText(const nlohmann::ordered_json& value);

// The value as JSON text; none when a string in it is not UTF-8. For what is
// stored, where a silently changed copy would be lost data.
std::optional<std::string> exactJsonText(const nlohmann::json& value);

// A JSON number that is a whole 64-bit integer, also when written with a
// fraction of zero (3600.0); none for a number no such integer holds (beyond
// about ±9.2e18, not finite, with a fraction) and for anything not a number.
std::optional<std::int64_t> wholeInt64(const nlohmann::json& value);

// How many arrays and objects deep outside JSON may nest. What the program
// reads nests a dozen levels at most (its own files, the services' answers,
// the simulator's scenarios); the bound leaves ample room above that and
// keeps any walk over a value to a small part of a thread's stack.
inline constexpr std::size_t kOutsideJsonDepthLimit = 512;

// Outside JSON text that nests deeper than kOutsideJsonDepthLimit.
class JsonTooDeepError : public std::runtime_error {
public:
    JsonTooDeepError();
};

// Outside JSON text parsed as the library's parse does. With exceptions,
// text that is not JSON throws the library's parse_error and text nested too
// deep a JsonTooDeepError; without, either gives a discarded value.
nlohmann::json parseOutsideJson(std::string_view text, bool allowExceptions = true);

}  // namespace quor::platform::foundation
