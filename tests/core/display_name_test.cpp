/*
 * Tests how the display name is read from and saved to the standard user defaults under
 * userDisplayName. Reading trims white space, including Unicode separators, and yields no value
 * when nothing is left. Saving stores the trimmed text and writes one user_identity log line
 * naming the text and its source; the fixture reads those lines back from the log file.
 */
#include "core/display_name.hpp"

#include "core/logger.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

using platform::foundation::UserDefaults;

class DisplayNameTest : public testing::QuorTest {
protected:
    std::vector<std::string> messages() { return env.logFileMessages(); }
};

TEST_F(DisplayNameTest, StoredNameIsReadTrimmed) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"Ada Lovelace", "Ada Lovelace"},
        {" \t Ada\n", "Ada"},
        {"\xC2\xA0" "Ada\xE2\x80\xA8", "Ada"},  // no-break space and line separator
        {"   \n ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.stored) UserDefaults::standard().setString("userDisplayName", *c.stored);
        else UserDefaults::standard().removeObjectForKey("userDisplayName");
        // The streamed text names the stored value in a failure report, or <missing> when the key
        // was removed.
        EXPECT_EQ(readUserDisplayName(), c.expected) << c.stored.value_or("<missing>");
    }
}

TEST_F(DisplayNameTest, SavingStoresTrimmedNameAndLogsItsSource) {
    saveUserDisplayName("  Ada \"A\" L.\n", NameSource::userConfirmed);
    saveUserDisplayName("Ada", NameSource::systemPrefill);
    saveUserDisplayName("Bea", NameSource::settingsEdit);
    // A name of only blanks is still saved, as an empty string, and still logged, so the read
    // afterwards finds no name.
    saveUserDisplayName("  ", NameSource::settingsEdit);
    EXPECT_EQ(UserDefaults::standard().stringForKey("userDisplayName"), "");
    EXPECT_EQ(readUserDisplayName(), std::nullopt);
    const std::vector<std::string> expected = {
        "user_identity: name=\"Ada \"A\" L.\" source=user_confirmed",
        "user_identity: name=\"Ada\" source=system_prefill",
        "user_identity: name=\"Bea\" source=settings_edit",
        "user_identity: name=\"\" source=settings_edit",
    };
    EXPECT_EQ(messages(), expected);
}

}  // namespace
}  // namespace quor::core
