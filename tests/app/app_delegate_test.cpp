#include "app/app_delegate.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::app {
namespace {

using platform::foundation::UserDefaults;

class AppDelegateTest : public testing::QuorTest {};

TEST(BootLine, ListsTheSettingsAndTheFixedFlags) {
    struct Case {
        std::optional<bool> userAmbient, userVoice, userGwt;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, {},
         "boot_config: AmbientMode=true voiceFewShotEnabled=true GwtEnabled=true | flags: ambient=true "
         "replyAssist=false commandPalette=false threeTone=true askQuor=false translate=false "
         "composeAssist=false calendar=false"},
        {false, true, false,
         "boot_config: AmbientMode=false voiceFewShotEnabled=true GwtEnabled=false | flags: ambient=true "
         "replyAssist=false commandPalette=false threeTone=true askQuor=false translate=false "
         "composeAssist=false calendar=false"},
    };
    for (const auto& c : cases) {
        testing::TestEnvironment env;  // one process per case: a new home, log file and logger
        auto& defaults = UserDefaults::standard();
        if (c.userAmbient) defaults.setBool("AmbientMode", *c.userAmbient);
        if (c.userVoice) defaults.setBool("voiceFewShotEnabled", *c.userVoice);
        if (c.userGwt) defaults.setBool("GwtEnabled", *c.userGwt);
        AppDelegate().applicationWillFinishLaunching();
        const auto lines = env.logFileLines();
        ASSERT_EQ(lines.size(), 1u);
        const auto line = testing::splitLogFileLine(lines[0]);
        EXPECT_EQ(line.level, "INFO");
        EXPECT_EQ(line.message, c.expected);
        EXPECT_EQ(env.logs().unifiedMessages("Quor"), std::vector<std::string>{c.expected});
    }
}

TEST_F(AppDelegateTest, RegisteredDefaultsSitBelowTheUsersValues) {
    UserDefaults::standard().setBool("GwtEnabled", false);
    AppDelegate().registerBootDefaults();
    auto& defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.boolForKey("GwtEnabled"));
    defaults.removeObjectForKey("GwtEnabled");
    EXPECT_TRUE(defaults.boolForKey("GwtEnabled"));
    EXPECT_TRUE(defaults.boolForKey("AmbientMode"));
}

// A delegate that records the application's calls in order.
struct RecordingDelegate : AppDelegate {
    std::vector<std::string> calls;
    void applicationWillFinishLaunching() override {
        calls.push_back("willFinish");
        AppDelegate::applicationWillFinishLaunching();
    }
    void applicationDidFinishLaunching() override { calls.push_back("didFinish"); }
    void applicationWillTerminate() override { calls.push_back("willTerminate"); }
};

TEST_F(AppDelegateTest, BootLineComesOnceBeforeAnythingElseAndTerminateReachesTheDelegate) {
    platform::ui::Application::resetForTesting();
    auto& app = platform::ui::Application::shared();
    auto delegate = std::make_shared<RecordingDelegate>();
    app.setDelegate(delegate);
    env.loop().asyncAfter(platform::foundation::seconds(1), [&] { app.terminate(); });
    app.run();  // on the manual clock: runs until terminate stops the loop
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willFinish", "didFinish", "willTerminate"}));
    EXPECT_TRUE(delegate->applicationSupportsSecureRestorableState());
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("boot_config: "), std::string::npos);
}

}  // namespace
}  // namespace quor::app
