/*
 * Checks that DecimalFormatter groups digits with the separator of its locale, for numbers below a
 * thousand, zero and negatives too, and that the shared formatter is one object that keeps its
 * locale across calls.
 */
#include "platform/foundation/decimal_format.hpp"

#include <gtest/gtest.h>

namespace quor::platform::foundation {
namespace {

TEST(DecimalFormatter, GroupsAsTheLocaleDoes) {
    struct Case {
        const char* locale;
        std::int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 1234567, "1,234,567"}, {"de_DE", 1234567, "1.234.567"}, {"en_US", 999, "999"},
        {"en_US", 0, "0"},               {"en_US", -1234, "-1,234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
        EXPECT_EQ(DecimalFormatter(c.locale).string(c.value), c.text);
    }
}

TEST(DecimalFormatter, TheSharedOneIsCreatedOnceForTheLocale) {
    // Pinning the shared formatter to de_DE makes "1.234" tell it apart from en_US; the reset
    // without arguments at the end keeps that locale out of later tests.
    DecimalFormatter::resetSharedForTesting("de_DE");
    const DecimalFormatter* first = &DecimalFormatter::shared();
    EXPECT_EQ(first->string(1234), "1.234");
    EXPECT_EQ(&DecimalFormatter::shared(), first);
    DecimalFormatter::resetSharedForTesting();
}

}  // namespace
}  // namespace quor::platform::foundation
