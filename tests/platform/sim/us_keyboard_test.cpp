/*
 * Checks the US-layout lookup. For each character in the table, usKeyStroke gives a key code and
 * whether shift is held, or nothing when the character has no key of its own, and usShifted gives
 * what that key yields with shift.
 */
#include "platform/sim/us_keyboard.hpp"

#include <gtest/gtest.h>

namespace quor::platform::sim {
namespace {

TEST(UsKeyboard, CharactersMapToTheirKeyAndShift) {
    struct Case {
        std::string character;
        std::optional<KeyStroke> stroke;
        std::string shifted;
    };
    // A character that needs shift shares its unshifted partner's code: "A" and "a" must match on
    // code and differ only in shift.
    const Case cases[] = {
        {"a", KeyStroke{0, false}, "A"},
        {"A", KeyStroke{0, true}, "A"},
        {"1", KeyStroke{18, false}, "!"},
        {"!", KeyStroke{18, true}, "!"},
        {"'", KeyStroke{39, false}, "\""},
        {" ", KeyStroke{49, false}, " "},
        {"\n", KeyStroke{36, false}, "\n"},
        {"\u00e9", std::nullopt, "\u00e9"},  // no key of its own on the US layout
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        const auto stroke = usKeyStroke(c.character);
        ASSERT_EQ(stroke.has_value(), c.stroke.has_value());
        if (stroke) {
            EXPECT_EQ(stroke->code, c.stroke->code);
            EXPECT_EQ(stroke->shift, c.stroke->shift);
        }
        EXPECT_EQ(usShifted(c.character), c.shifted);
    }
}

}  // namespace
}  // namespace quor::platform::sim
