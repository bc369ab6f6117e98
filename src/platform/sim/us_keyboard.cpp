/*
 * Builds, on first use, one table from each typable one-character string to its key code and Shift
 * flag, and answers both lookups from it. usKeyStroke is a direct find in that table. usShifted
 * looks up the character's key code, then scans the same table for the entry that shares that code
 * with Shift set.
 */
#include "platform/sim/us_keyboard.hpp"

#include <map>

namespace quor::platform::sim {

namespace {
const std::map<std::string, KeyStroke>& usKeyTable() {
    // The table is built by a lambda that runs once, when the function-local static is first
    // initialised; later calls return that same map.
    static const std::map<std::string, KeyStroke> table = [] {
        std::map<std::string, KeyStroke> t;
        const std::pair<char, std::uint16_t> letters[] = {
            {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
            {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'o', 31},
            {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46}};
        for (auto [c, k] : letters) {
            t[std::string(1, c)] = {k, false};
            // Each uppercase letter takes its lowercase key's code with shift true, so 'c' and 'C'
            // share code 8.
            t[std::string(1, static_cast<char>(c - 'a' + 'A'))] = {k, true};
        }
        const char* unshifted = "1234567890-=[]\\;',./`";
        const char* shifted = "!@#$%^&*()_+{}|:\"<>?~";
        const std::uint16_t codes[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24, 33, 30, 42, 41, 39, 43, 47, 44, 50};
        // The two strings and the code array are parallel, 21 entries each: position i names one
        // key. For example, "1" and "!" both get code 18, differing only in shift.
        for (int i = 0; i < 21; ++i) {
            t[std::string(1, unshifted[i])] = {codes[i], false};
            t[std::string(1, shifted[i])] = {codes[i], true};
        }
        t[" "] = {49, false};
        t["\t"] = {48, false};
        t["\n"] = {36, false};
        return t;
    }();
    return table;
}
}  // namespace

std::string usShifted(const std::string& ch) {
    const auto stroke = usKeyStroke(ch);
    // Characters without a key, and characters that already need Shift, come back unchanged.
    if (!stroke || stroke->shift) return ch;
    // The scan is linear and goes in the map's string order. For example, "1" has code 18, and the
    // scan stops at "!", the entry with code 18 and shift true.
    for (const auto& [character, s] : usKeyTable()) {
        if (s.code == stroke->code && s.shift) return character;
    }
    return ch;
}

std::optional<KeyStroke> usKeyStroke(const std::string& ch) {
    const auto& table = usKeyTable();
    const auto it = table.find(ch);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace quor::platform::sim
