/*
 * Tests the one-time purge of three calendar keychain entries under the "com.quor.app" service,
 * and the updater that the shared UpdateController holds. The fixture passes
 * purgeCalendarKeychainOnce a delete function. That function records each call as "service
 * account" and can fail one call by its index. marked() reads the defaults flag that makes later
 * runs skip the purge. Together they check that a run tries all three deletes even when one fails,
 * that it sets the flag only when none failed, and that it writes one console line and nothing to
 * the log file.
 */
#include "app/keychain_purge.hpp"
#include "app/update_controller.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quor::app {
namespace {

namespace fnd = platform::foundation;
using fnd::Keychain;
using fnd::KeychainStatus;
using fnd::UserDefaults;

class KeychainPurgeTest : public testing::QuorTest {
protected:
    // Deletes through the real keychain and remembers each call; `failAt`
    // makes that call (0-based) fail as an unreadable store does.
    KeychainDelete recording(int failAt = -1) {
        return [this, failAt](const std::string& service, const std::string& account) {
            calls.push_back(service + " " + account);
            // The call was already pushed, so size minus one is this call's 0-based index. For
            // example, failAt = 1 fails the second call, the refresh token, and the default of -1
            // matches no call.
            if (static_cast<int>(calls.size()) - 1 == failAt) return KeychainStatus::ioError;
            return Keychain::deleteGenericPassword(service, account);
        };
    }
    bool marked() const { return UserDefaults::standard().boolForKey(kCalendarKeychainPurgedKey); }

    std::vector<std::string> calls;
    // The purge's order. All three are tried even when an item is absent: in the first test the
    // refresh token was never stored and is still deleted.
    const std::vector<std::string> threeDeletes = {
        "com.quor.app com.quor.app.google.calendar.access_token",
        "com.quor.app com.quor.app.google.calendar.refresh_token",
        "com.quor.app com.quor.app.google.calendar.email",
    };
};

TEST_F(KeychainPurgeTest, DeletesTheThreeTokensOnceAndSaysSoOnTheConsole) {
    ASSERT_EQ(Keychain::setGenericPassword("com.quor.app", "com.quor.app.google.calendar.access_token", "a"),
              KeychainStatus::success);
    ASSERT_EQ(Keychain::setGenericPassword("com.quor.app", "com.quor.app.google.calendar.email", "e"),
              KeychainStatus::success);
    ASSERT_EQ(Keychain::setGenericPassword("com.quor.app", "supabase.session", "s"), KeychainStatus::success);

    purgeCalendarKeychainOnce(recording());  // first launch: the refresh token was never stored
    EXPECT_EQ(calls, threeDeletes);
    // Only the unrelated session entry is left, so the purge deletes nothing outside its three
    // accounts.
    EXPECT_EQ(Keychain::accounts("com.quor.app"), std::vector<std::string>{"supabase.session"});
    EXPECT_TRUE(marked());
    EXPECT_EQ(env.logs().consoleLines(), std::vector<std::string>{"[CalendarKeychainPurge] completed"});
    EXPECT_TRUE(env.logFileLines().empty()) << "not the program's own log";

    calls.clear();
    purgeCalendarKeychainOnce(recording());  // second launch
    EXPECT_TRUE(calls.empty());
    // The console still holds just the first run's line: the run after the marker was set deleted
    // and logged nothing.
    EXPECT_EQ(env.logs().consoleLines().size(), 1u);
}

TEST_F(KeychainPurgeTest, AFailedDeleteLeavesTheMarkerUnsetSoTheNextLaunchTriesAgain) {
    // Fails the second delete, the refresh token's, while the first and third still go through the
    // real keychain.
    purgeCalendarKeychainOnce(recording(1));
    EXPECT_EQ(calls, threeDeletes) << "the other tokens are still deleted";
    EXPECT_FALSE(marked());
    EXPECT_TRUE(env.logs().consoleLines().empty());

    calls.clear();
    purgeCalendarKeychainOnce(recording());
    EXPECT_EQ(calls, threeDeletes);
    EXPECT_TRUE(marked());
}

TEST_F(KeychainPurgeTest, AnUnreadableKeychainIsAFailure) {
    std::filesystem::create_directories(Keychain::storeFile().parent_path());
    // Text that is not a keychain makes the store unreadable. The default delete then reports a
    // failure with no injected one, and the marker stays unset.
    std::ofstream(Keychain::storeFile()) << "not a keychain";
    purgeCalendarKeychainOnce();
    EXPECT_FALSE(marked());

    // With the damaged store removed, the next run succeeds and sets the marker.
    std::filesystem::remove(Keychain::storeFile());
    purgeCalendarKeychainOnce();
    EXPECT_TRUE(marked());
}

TEST(UpdateControllerTest, TheSharedControllerHasAStartedUpdaterThatTakesChecks) {
    auto& controller = UpdateController::shared();
    EXPECT_EQ(&controller, &UpdateController::shared());
    EXPECT_TRUE(controller.updaterController.isUpdaterStarted());
    const int before = controller.updaterController.checkForUpdatesCount();
    controller.updaterController.checkForUpdates();
    EXPECT_EQ(controller.updaterController.checkForUpdatesCount(), before + 1);

    // Built with false, an updater reports not started. The started updater checked above
    // therefore comes from how the shared controller builds its own.
    StandardUpdaterController notStarted(false);
    EXPECT_FALSE(notStarted.isUpdaterStarted());
}

}  // namespace
}  // namespace quor::app
