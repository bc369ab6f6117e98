// The settings page's actions: start at login (and its first-launch
// enabling), the pause switch and its menu, the account row and sign-out,
// the support links, the update check, quit and the uninstall notice.

#include "settings_fixture.hpp"

#include "account/auth_backend.hpp"
#include "account/glass_controls.hpp"
#include "account/launch_at_login.hpp"
#include "account/settings_actions.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/ui/application.hpp"
#include "support/local_http_server.hpp"

namespace quor::account::testing {
namespace {

using fnd::LoginItemService;
using fnd::LoginItemStatus;

// Adds lookups of controls by their visible title and a prefix filter over log messages, on top of
// SettingsTest's recorded hooks and panel handling.
class SettingsActionsTest : public SettingsTest {
protected:
    // Signed in, the panel open on the settings page.
    void openSettingsPage(std::optional<std::string> email = std::string("ada@example.com")) {
        // Sign-in must come before open, because an opening decides which page is built;
        // showPage(true) then switches to the settings page.
        signIn(std::move(email));
        open();
        content().showPage(true);
    }
    GlassButton* glassButton(const std::string& title) {
        // Returns the first matching GlassButton in the view tree, or nullptr, which callers
        // assert against.
        return find<GlassButton>([&](GlassButton& b) { return b.titleLabel().stringValue() == title; });
    }
    ui::Button* button(const std::string& title) {
        return find<ui::Button>([&](ui::Button& b) { return b.title == title; });
    }
    std::vector<std::string> logMessages(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& m : env.logFileMessages()) {
            // rfind from position 0 matches only at the start, which makes this a starts-with
            // test.
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }
};

// ---- Start at login.

TEST_F(SettingsActionsTest, TheFirstLaunchSwitchesStartAtLoginOnOnce) {
    // Each case begins as a first launch with the login item unregistered, runs its own setup,
    // calls the first-launch routine, and compares only the log lines that call added.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::vector<std::string> lines;
        LoginItemStatus after;
    };
    const Case cases[] = {
        {"not registered", [] {},
         {"LaunchAtLogin: enabled status=1", "LaunchAtLogin: first_launch auto_enable ok=true status=1"},
         LoginItemStatus::enabled},
        {"already enabled", [] { LoginItemService::mainApp().registerItem(); },
         {"LaunchAtLogin: first_launch already_enabled"}, LoginItemStatus::enabled},
        {"registration fails", [] { LoginItemService::failNextCall("Operation not permitted"); },
         {"LaunchAtLogin: enable_failed error=Operation not permitted",
          "LaunchAtLogin: first_launch auto_enable ok=false status=0"},
         LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The routine sets this flag in all three cases, the failed registration included.
        fnd::UserDefaults::standard().removeObjectForKey(kLaunchAtLoginDidAutoEnableKey);
        LoginItemService::mainApp().unregisterItem();
        LoginItemService::resetForTesting();
        // Lines from earlier cases remain in the log file, so this count marks where this case's
        // lines begin; the erase below drops the older ones.
        const auto start = logMessages("LaunchAtLogin:").size();
        c.before();
        enableLaunchAtLoginOnFirstLaunch();
        auto lines = logMessages("LaunchAtLogin:");
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(LoginItemService::mainApp().status(), c.after);
        EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(kLaunchAtLoginDidAutoEnableKey));
    }
    // The full lines carry the level tag; only the failing case produces this error-level line, so
    // it is checked once after the loop.
    const auto errors = env.logFileLines();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& l) {
        return l.find("[ERROR] LaunchAtLogin: enable_failed") != std::string::npos;
    }));
}

// The flag set by the first call makes the second call a no-op: it logs nothing, so the user's
// choice to turn it off stands.
TEST_F(SettingsActionsTest, TheSecondLaunchLeavesAUserWhoTurnedItOffAlone) {
    enableLaunchAtLoginOnFirstLaunch();
    ASSERT_TRUE(isLaunchAtLoginEnabled());
    disableLaunchAtLogin();
    const auto before = logMessages("LaunchAtLogin:").size();
    enableLaunchAtLoginOnFirstLaunch();
    EXPECT_EQ(logMessages("LaunchAtLogin:").size(), before);
    EXPECT_FALSE(isLaunchAtLoginEnabled());
}

// After each click the toggle reflects the login item's actual status, not the state it asked for.
TEST_F(SettingsActionsTest, TheToggleShowsTheRealStatus) {
    LoginItemService::mainApp().registerItem();
    openSettingsPage();
    auto* toggle = content().launchToggle();
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isOn());

    // clickAt builds a mouse event at the view's centre in window coordinates; the toggle acts on
    // mouse-down.
    toggle->mouseDown(clickAt(*toggle));  // off
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(LoginItemService::mainApp().status(), LoginItemStatus::notRegistered);

    LoginItemService::setApprovalRequired(true);
    toggle->mouseDown(clickAt(*toggle));  // on, but waiting for approval
    // With approval required, registering leaves the raw status at 2 rather than enabled, and the
    // toggle stays off while the status is not enabled.
    EXPECT_EQ(fnd::loginItemStatusRawValue(LoginItemService::mainApp().status()), 2);
    EXPECT_FALSE(toggle->isOn());

    // Turning it off while approval is pending unregisters the item, bringing the status back to
    // notRegistered.
    content().setLaunchAtLogin(false);  // turned off while approval is pending
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(LoginItemService::mainApp().status(), LoginItemStatus::notRegistered);

    LoginItemService::setApprovalRequired(false);
    // The failed registration leaves the toggle off and logs the error message exactly once.
    LoginItemService::failNextCall("Operation not permitted");
    toggle->mouseDown(clickAt(*toggle));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(logMessages("LaunchAtLogin: enable_failed error=Operation not permitted").size(), 1u);
}

// ---- Pause.

TEST_F(SettingsActionsTest, ThePauseMenuOffersThreeTimedPausesAndKeepsThePanelOpen) {
    openSettingsPage();
    auto* pill = content().pausePill();
    ASSERT_TRUE(pill);
    ASSERT_FALSE(pill->paused());
    std::vector<std::pair<std::string, long long>> offered;
    bool suppressedWhileOpen = false, openWhileNotKey = false;
    // Runs while the menu is open. It records each item's title and raw mode, confirms the panel
    // suppresses dismissal, takes key status away and waits 0.3 s to show the panel stays visible,
    // then chooses an item.
    ui::Menu::setChooser([&](ui::Menu& menu) {
        // any_cast throws unless representedObject holds a long long, which would fail the test.
        for (const auto& item : menu.items()) offered.emplace_back(item->title, std::any_cast<long long>(item->representedObject));
        suppressedWhileOpen = panel->suppressDismiss();
        panel->window().resignKeyWindow();  // the menu takes key status
        env.advance(seconds(0.3));
        openWhileNotKey = panel->window().isVisible();
        menu.chooseItemWithTitle("Paused for 5 hours");
    });
    // The right half of the pill, at unit point 0.75, opens the menu; the left half resumes.
    pill->mouseDown(clickAt(*pill, {0.75, 0.5}));

    // The items follow the order of the hooks' pauseChoices, not the order of raw values: 1, 4, 2.
    const std::vector<std::pair<std::string, long long>> expected = {
        {"Paused for 1 hour", 1}, {"Paused for 5 hours", 4}, {"Paused for 24 hours", 2}};
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(suppressedWhileOpen);
    EXPECT_TRUE(openWhileNotKey);
    // Choosing "Paused for 5 hours" passes its raw value 4 to pauseFor, and the recording hook
    // sets paused because 4 is non-zero.
    EXPECT_EQ(pauses, std::vector<int>{4});
    EXPECT_TRUE(pill->paused());
    EXPECT_FALSE(pill->indicator().animationKeys().empty());  // it slides over
    // Once the menu closes, dismissal suppression is lifted and the panel becomes key again.
    EXPECT_FALSE(panel->suppressDismiss());
    EXPECT_TRUE(panel->window().isKeyWindow());
}

// Cancelling the menu calls no pause hook, yet the panel is still made key again and stays
// visible.
TEST_F(SettingsActionsTest, ADismissedMenuChangesNothingAndRekeysThePanel) {
    openSettingsPage();
    auto* pill = content().pausePill();
    ui::Menu::setChooser([&](ui::Menu& menu) {
        panel->window().resignKeyWindow();
        menu.cancelTracking();
    });
    pill->mouseDown(clickAt(*pill, {0.75, 0.5}));
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(pill->paused());
    EXPECT_TRUE(panel->window().isKeyWindow());
    EXPECT_TRUE(panel->window().isVisible());
}

TEST_F(SettingsActionsTest, AnItemWithoutAValidModeIsIgnored) {
    openSettingsPage();
    // Four objects that are not valid modes: empty, a string, and 5 and -1, neither of which is
    // offered. pickPause calls no hook for any of them.
    for (const std::any& object : {std::any(), std::any(std::string("4")), std::any(5LL), std::any(-1LL)}) {
        ui::MenuItem item("Paused for ever", {});
        item.representedObject = object;
        content().pickPause(item);
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(content().pausePill()->paused());
}

TEST_F(SettingsActionsTest, TheActiveHalfResumesAtOnceAndAnOpeningShowsThePauseState) {
    paused = true;
    openSettingsPage();
    auto* pill = content().pausePill();
    ASSERT_TRUE(pill->paused());
    // Clicking the left half while paused calls pauseFor(0), which the hook records as a resume.
    pill->mouseDown(clickAt(*pill, {0.25, 0.5}));
    EXPECT_EQ(pauses, std::vector<int>{0});
    EXPECT_FALSE(pill->paused());

    paused = true;  // paused elsewhere (the timer, the menu-bar) meanwhile
    // refreshStats reads isPauseActive again, so the pill follows a pause made outside the panel.
    content().refreshStats();
    EXPECT_TRUE(pill->paused());
}

// ---- Account.

TEST_F(SettingsActionsTest, TheAccountRowShowsTheEmailOrAccount) {
    openSettingsPage();
    EXPECT_TRUE(shows("ada@example.com"));
    EXPECT_TRUE(button("Sign out"));
    // Closes and resets the auth controller so the second opening builds from a session that has
    // no email.
    close();
    AuthController::resetForTesting();
    openSettingsPage(std::nullopt);
    EXPECT_TRUE(shows(kAccountFallbackTitle));
}

TEST_F(SettingsActionsTest, SignOutWithTheBackendFailingStillEndsOnTheSignedOutPage) {
    quor::testing::LocalHttpServer backend;
    int logouts = 0;
    // The logout endpoint always answers 500, so the sign-out request fails.
    backend.server().Post("/auth/v1/logout", [&](const httplib::Request&, httplib::Response& response) {
        ++logouts;
        response.status = 500;
    });
    backend.start();
    // The defaults point the auth client at the local server; the session written to the keychain,
    // expiring an hour from now, is what start() restores.
    fnd::UserDefaults::standard().setString("SupabaseURL", backend.url());
    fnd::UserDefaults::standard().setString("SupabaseAnonKey", "public-anon-key");
    HostedAuthClient::StoredSession session;
    session.accessToken = "access-1";
    session.refreshToken = "refresh-1";
    session.expiresAt = fnd::wallSeconds() + 3600;
    session.user = {"user-1", "ada@example.com"};
    fnd::Keychain::setGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount,
                                      encodeStoredSession(session));
    auto& auth = AuthController::shared();
    auth.start();
    // start() restores the session in background work; settling runs that work and what it posts
    // back before the state is checked.
    fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30));
    ASSERT_TRUE(auth.state().isSignedIn());

    open();
    content().showPage(true);
    auto* signOut = button("Sign out");
    ASSERT_TRUE(signOut);
    signOut->performClick();
    // A short clock step followed by a settle lets the sign-out request run and its result post
    // back.
    env.advance(seconds(0.01));
    fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30));
    EXPECT_EQ(logouts, 1);
    // Despite the 500, the local state ends signed out, and the failure is logged once.
    EXPECT_EQ(auth.state(), AuthState::signedOut());
    EXPECT_EQ(env.logs().unifiedMessagesContaining("auth: sign-out failed").size(), 1u);
    // The signed-out page appears only after reopening, because the page is chosen when the panel
    // opens.
    close();
    open();
    EXPECT_TRUE(shows("Sign in to get started"));
}

// ---- Support and footer.

TEST_F(SettingsActionsTest, BothContactButtonsOpenTheOneProfileAddress) {
    openSettingsPage();
    for (const char* title : {"DM a bug", "Request a feature"}) {
        auto* b = glassButton(title);
        ASSERT_TRUE(b) << title;
        b->mouseDown(clickAt(*b));
    }
    // openedURLs records every open in order, so the two buttons give two identical entries.
    EXPECT_EQ(platform::workspace::Workspace::shared().openedURLs(),
              (std::vector<std::string>{kSocialProfileURL, kSocialProfileURL}));
    EXPECT_TRUE(shows(std::string("Posts and replies on X — ") + kSocialHandle));
}

TEST_F(SettingsActionsTest, CheckForUpdatesAsksTheUpdaterOnce) {
    openSettingsPage();
    auto* b = glassButton("Check for updates");
    ASSERT_TRUE(b);
    b->mouseDown(clickAt(*b));
    // The button calls the hooks' checkForUpdates, which the fixture counts.
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(SettingsActionsTest, UninstallOnlyExplainsAndQuitTerminates) {
    openSettingsPage();
    std::vector<std::string> alerts;
    // Records the message, the informative text and the first button's title, then answers with
    // the first button.
    ui::Alert::setChooser([&](ui::Alert& alert) {
        alerts.push_back(alert.messageText + " | " + alert.informativeText + " | " + alert.buttons().at(0));
        alert.respond(ui::kAlertFirstButtonReturn);
    });
    auto* uninstall = button("Uninstall Quor…");
    ASSERT_TRUE(uninstall);
    uninstall->performClick();
    EXPECT_EQ(alerts, (std::vector<std::string>{std::string(kUninstallAlertMessage) + " | " +
                                                kUninstallAlertInformative + " | OK"}));
    const auto console = env.logs().consoleLines();
    EXPECT_NE(std::find(console.begin(), console.end(), kUninstallConsoleLine), console.end());
    // Uninstall only shows the alert and prints a console line; the app is not terminating.
    EXPECT_FALSE(ui::Application::shared().isTerminating());

    button("Quit Quor")->performClick();
    EXPECT_TRUE(ui::Application::shared().isTerminating());
    // Resets the shared application after Quit, so its terminating state does not reach later
    // tests.
    ui::Application::resetForTesting();
}

}  // namespace
}  // namespace quor::account::testing
