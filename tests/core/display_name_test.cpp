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
    // The messages of the log file, without time and level.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : env.logFileLines()) {
            const auto levelEnd = line.find("] ", line.find("] [") + 3);
            out.push_back(line.substr(levelEnd + 2));
        }
        return out;
    }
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
        EXPECT_EQ(readUserDisplayName(), c.expected) << c.stored.value_or("<missing>");
    }
}

TEST_F(DisplayNameTest, SavingStoresTrimmedNameAndLogsItsSource) {
    saveUserDisplayName("  Ada \"A\" L.\n", NameSource::userConfirmed);
    saveUserDisplayName("Ada", NameSource::systemPrefill);
    saveUserDisplayName("Bea", NameSource::settingsEdit);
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

TEST_F(DisplayNameTest, BadgeSwitchIsOffUntilWrittenTrue) {
    EXPECT_FALSE(isCursorGlyphEnabled());
    UserDefaults::standard().setBool("com.quor.glyph.enabled", false);
    EXPECT_FALSE(isCursorGlyphEnabled());
    UserDefaults::standard().setBool("com.quor.glyph.enabled", true);
    EXPECT_TRUE(isCursorGlyphEnabled());
    // A registered default counts as written.
    UserDefaults::standard().removeObjectForKey("com.quor.glyph.enabled");
    UserDefaults::standard().registerDefaults({{"com.quor.glyph.enabled", true}});
    EXPECT_TRUE(isCursorGlyphEnabled());
}

TEST_F(DisplayNameTest, StallStageLineOnlyWithDiagnostics) {
    UserDefaults::standard().setString("logLevel", "DEBUG");
    resetLoggerForTesting();
    const double start = platform::foundation::systemUptime();
    env.clock().advanceBy(std::chrono::microseconds(12'345));
    logStallStage("render", true, "", start);
    UserDefaults::standard().setBool("diagnosticsEnabled", true);
    logStallStage("render", true, "", start);
    logStallStage("apply", false, "path=surgical chars=12", start);
    const std::vector<std::string> expected = {
        "stall_stage: stage=render thread=main elapsed_ms=12.3",
        "stall_stage: stage=apply thread=bg elapsed_ms=12.3 path=surgical chars=12",
    };
    EXPECT_EQ(messages(), expected);
}

}  // namespace
}  // namespace quor::core
