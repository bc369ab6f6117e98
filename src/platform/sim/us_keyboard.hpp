#pragma once
// The US keyboard layout of the simulated desktop: which key (and whether
// Shift) types a character. The desktop uses it to turn a typed character
// into its key events, the scenario driver to post a named key or type text.

#include <cstdint>
#include <optional>
#include <string>

namespace quor::platform::sim {

// The US-layout key of a character a user types, and whether Shift is held
// for it (none for characters without a key).
struct KeyStroke {
    std::uint16_t code = 0;
    bool shift = false;
};
std::optional<KeyStroke> usKeyStroke(const std::string& character);
// What the character's key types with Shift held ("1" gives "!", "a" gives "A");
// the character itself when Shift changes nothing.
std::string usShifted(const std::string& character);

}  // namespace quor::platform::sim
