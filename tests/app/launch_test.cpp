// The whole program's launch on the manual clock: the real delegate, the
// components that exist, real files in the test's home.

#include "accessibility/accessibility_manager.hpp"
#include "account/auth_controller.hpp"
#include "app/app_delegate.hpp"
#include "app/pause_manager.hpp"
#include "app/program.hpp"
#include "app/update_controller.hpp"
#include "context/event_log_store.hpp"
#include "context/sent_turn_harvester.hpp"
#include "diagnostics/stall_watchdog.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/model_catalog.hpp"
#include "engines/model_download_manager.hpp"
#include "engines/model_download_notifications.hpp"
#include "engines/rewrite_client.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/login_item.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/testing.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/local_http_server.hpp"
#include "support/nested_json.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace quor::app {
namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace ws = platform::workspace;
using account::AuthController;
using account::AuthEvent;
using account::AuthSession;

// The boot defaults' line of a fresh home.
constexpr const char* kBootConfigLine =
    "boot_config: AmbientMode=true voiceFewShotEnabled=true GwtEnabled=true | flags: ambient=true replyAssist=false "
    "commandPalette=false threeTone=true askQuor=false translate=false composeAssist=false calendar=false";

// The one session used for sign-ins. Its e-mail is what the state and currentEmail report after
// signing in with it.
const AuthSession kAda{"5f0c1a2e-0000-4000-8000-000000000001", "ada@example.com"};

// Puts every shared instance the launch touches back to its first state.
void resetProgramState() {
    ui::resetUserInterfaceForTesting();
    ui::Application::resetForTesting();
    ui::StatusBar::resetForTesting();
    ev::resetForTesting();
    platform::ax::resetTrustForTesting();
    ws::Workspace::shared().resetForTesting();
    ws::resetBundleLocationsForTesting();
    PauseManager::shared().resetForTesting();
    AuthController::resetForTesting();
    accessibility::AccessibilityManager::resetSharedForTesting();
    engines::LocalRewriteEngine::resetSharedForTesting();
    engines::ModelDownloadManager::resetSharedForTesting();
    engines::RewriteClient::resetSharedForTesting();
    UpdateController::resetSharedForTesting();
    // The harvester's queued ticks end before the store they write to goes.
    context::SentTurnHarvester::resetSharedForTesting();
    context::EventLogStore::resetSharedForTesting();
    // Armed once, it would stay armed (and silent) through every later launch.
    diagnostics::MainThreadStallWatchdog::resetSharedForTesting();
}

class LaunchTest : public testing::QuorTest {
protected:
    // Each test starts from reset shared state, with the bundle inside the fake disk's
    // Applications folder. The disk-image test replaces this path to raise the relocation alert.
    LaunchTest() {
        resetProgramState();
        // Installed in Applications, so the relocation offer stays silent.
        ws::setFileSystemRoot(env.home() / "disk");
        const fs::path bundle = env.home() / "disk" / "Applications" / "Quor.app";
        ws::writeBundleInfo(bundle, "com.quor.app");
        ws::setMainBundlePath(bundle);
    }
    // Terminates only if a launch happened. It then waits for off-thread work, so no engine thread
    // logs or reaches the delegate after its release, and resets shared state for the next test.
    ~LaunchTest() override {
        if (delegate) ui::Application::shared().terminate();
        waitForEngineIdle();
        delegate.reset();
        resetProgramState();
    }

    void launch() {
        delegate = startQuor();
        settle();
    }
    // A zero advance runs whatever is due now on the manual clock without letting any timer's time
    // pass.
    void settle() { env.advance(fnd::Duration::zero()); }
    void signIn(const AuthSession& session = kAda) {
        AuthController::shared().applyAuthEvent(AuthEvent::signedIn, session);
        settle();
    }
    void signOut() {
        AuthController::shared().applyAuthEvent(AuthEvent::signedOut, std::nullopt);
        settle();
    }
    // The tap counts as running while the delegate's hotkey monitor is monitoring.
    bool tapRunning() { return delegate->hotkeys().isMonitoring(); }

    // The engine loads and the download verifies off the main thread: wait for
    // that work (the clock stands still meanwhile), not for a time.
    static void waitForEngineIdle() {
        // The work is expected to settle within 60 seconds with an empty list returned. Anything
        // in that list fails the test.
        EXPECT_EQ(fnd::settleBackgroundWork(fnd::mainLoop(), std::chrono::seconds(60)), std::vector<std::string>{});
    }

    // The log file's messages, without time and level.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : env.logFileLines()) {
            // For a line "[t] [INFO] Quor launched", "] [" is found after the time. The next "] "
            // after it closes the level, and the two characters past it start "Quor launched". A
            // line without "] [" is kept whole.
            const auto level = line.find("] [");
            out.push_back(level == std::string::npos ? line : line.substr(line.find("] ", level + 3) + 2));
        }
        return out;
    }
    // The launch's own lines in order, without the sent-turn backfill's: that
    // one comes from the event log's queue whenever the backfill is done.
    std::vector<std::string> launchSteps() {
        waitForEngineIdle();
        auto all = messages();
        // Backfill lines are dropped because their place depends on when the event log's queue
        // runs. The check below still requires exactly one completion line among all messages.
        std::erase_if(all, [](const std::string& m) { return m.starts_with("EventLogStore: sent_turns backfill"); });
        EXPECT_EQ(count("EventLogStore: sent_turns backfill done"), 1u);
        return all;
    }
    std::size_t count(const std::string& needle) {
        const auto all = messages();
        return std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(needle) != m.npos; });
    }
    std::size_t indexOf(const std::string& needle) {
        const auto all = messages();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) return i;
        }
        // A missing needle gets the list's size, so it sorts after every present line. An
        // EXPECT_LT with a missing first needle therefore fails.
        return all.size();
    }
    std::size_t openedPanes() {
        const auto requests = ws::Workspace::shared().requests();
        // Counts only requests that open the accessibility pane's URL. Other workspace requests
        // are ignored.
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.kind == "openURL" && r.target == kAccessibilityPaneURL; });
    }
    // Counts the unified log's ModelDownload messages, which the boot test expects to grow by one
    // for each download run.
    std::size_t downloadRuns() { return env.logs().unifiedMessages("ModelDownload").size(); }

    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(LaunchTest, AFreshHomeLaunchesInOrderWithTheStatusItemAndNoTap) {
    fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
    launch();
    const auto lines = launchSteps();
    // The whole launch, each step that speaks in its place: the boot defaults,
    // the launch line, start at login, the stall watchdog, the manual-
    // accessibility activator, then the sign-in start.
    const std::vector<std::string> expected = {
        kBootConfigLine,
        "Quor launched (worker configured: false)",
        "LaunchAtLogin: enabled status=1",
        "LaunchAtLogin: first_launch auto_enable ok=true status=1",
        "main_stall_watchdog: disabled (diagnosticsEnabled=NO)",
        "manual_ax: activator started",
        "auth: Supabase not configured (no URL/anon key)",
    };
    // The whole list must match in order. A new line anywhere in the launch, or two steps swapped,
    // fails here.
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(count("Paused"), 0u);
    EXPECT_EQ(count("Resumed"), 0u);
    EXPECT_EQ(ui::StatusBar::system().items().size(), 1u);
    EXPECT_TRUE(UpdateController::exists());
    EXPECT_TRUE(UpdateController::shared().updaterController.isUpdaterStarted());
    // The launch sets the accessory policy, so the program shows itself through the single status
    // item checked above.
    EXPECT_EQ(ui::Application::shared().activationPolicy(), ui::ActivationPolicy::Accessory);
    // No sign-in service is configured in a fresh home.
    EXPECT_EQ(AuthController::shared().state(), account::AuthState::misconfigured());
    EXPECT_EQ(lines.back(), "auth: Supabase not configured (no URL/anon key)");
    // No one is signed in, so neither the tap nor the post-sign-in boot has started.
    EXPECT_FALSE(tapRunning());
    EXPECT_FALSE(delegate->postAuthBootStarted());
}

// The steps that speak keep their places when more of them have something to
// say: a pause still running is applied after the watchdog is armed and
// before the activator starts.
TEST_F(LaunchTest, WithAPauseAndTheDiagnosticsOnTheLaunchKeepsItsOrder) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setString("logLevel", "DEBUG");
    // diagnosticsEnabled turns the watchdog line from disabled to armed. The probe keys are on
    // too, yet none of them adds a line among the launch steps.
    for (const char* key : {"diagnosticsEnabled", "CaretBoundsProbe", "TestEnhancedUI", "ManualAXProbe",
                            "GmailComposeProbe"}) {
        defaults.setBool(key, true);
    }
    // Pausing before launch stores a pause that the launch finds still running.
    PauseManager::shared().pauseFor(PauseMode::oneHour);
    launch();
    const std::vector<std::string> expected = {
        kBootConfigLine,
        "Quor launched (worker configured: false)",
        "LaunchAtLogin: enabled status=1",
        "LaunchAtLogin: first_launch auto_enable ok=true status=1",
        "main_stall_watchdog: armed interval_ms=100 threshold_ms=250 grace_s=4",
        "Paused",
        "manual_ax: activator started",
        "auth: Supabase not configured (no URL/anon key)",
    };
    EXPECT_EQ(launchSteps(), expected);
}

TEST_F(LaunchTest, APauseStillRunningAtLaunchIsAppliedAndADoubleTapWaitsForItsEnd) {
    PauseManager::shared().pauseFor(PauseMode::oneHour);
    launch();
    // The pause is applied after the launch line, not before it.
    EXPECT_LT(indexOf("Quor launched"), indexOf("Paused"));
    EXPECT_TRUE(delegate->hotkeys().isPaused);

    signIn();
    ASSERT_TRUE(tapRunning());
    int fires = 0;
    const auto installed = delegate->hotkeys().onDoubleTapCommand;
    // Wraps the installed handler so each fire is counted while the delegate's own reaction still
    // runs.
    delegate->hotkeys().onDoubleTapCommand = [&] {
        ++fires;
        installed();
    };
    const auto doubleTap = [&] {
        // Each pass posts a flags-changed event with the command mask and then one without it, a
        // press and a release. Two passes make the double tap.
        for (int i = 0; i < 2; ++i) {
            ev::eventPost(ev::EventTapLocation::hid, ev::eventCreateFlagsChanged(nullptr, 55, ev::kEventFlagMaskCommand));
            ev::eventPost(ev::EventTapLocation::hid, ev::eventCreateFlagsChanged(nullptr, 55, 0));
            settle();
        }
    };
    doubleTap();
    // While paused, the double tap reaches no handler.
    EXPECT_EQ(fires, 0);
    // One hour on the manual clock reaches the pause's end, and the resume is logged once.
    env.advance(fnd::seconds(3600));
    EXPECT_EQ(count("Resumed"), 1u);
    doubleTap();
    EXPECT_EQ(fires, 1);
}

TEST_F(LaunchTest, APauseThatEndedWhileQuitIsResumedAtLaunch) {
    PauseManager::shared().pauseFor(PauseMode::oneHour);
    // Drops the in-memory pause while its mode and end time stay in the defaults, as after a quit.
    PauseManager::shared().resetForTesting();  // the program quit; the stored pause stays
    auto& defaults = fnd::UserDefaults::standard();
    // The stored mode must be present for the end time written below to matter at launch.
    ASSERT_EQ(defaults.integerForKey("quor.pause.mode"), 1);
    // An end time of 1.0 is before the clock's now. The launch therefore logs Resumed and never
    // Paused.
    defaults.setDouble("quor.pause.until", 1.0);  // long past
    launch();
    EXPECT_EQ(count("Resumed"), 1u);
    EXPECT_EQ(count("Paused"), 0u);
    EXPECT_FALSE(delegate->hotkeys().isPaused);
}

TEST_F(LaunchTest, AConfiguredWorkerIsAnnouncedAndWarmedUp) {
    testing::LocalHttpServer server;
    std::mutex mutex;
    std::condition_variable reached;
    bool posted = false;
    // The handler answers with a single done event and wakes the test. The wait below passes only
    // if the launch posts to /rewrite within 30 seconds.
    server.server().Post("/rewrite", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("data: {\"type\":\"done\"}\n\n", "text/event-stream");
        std::lock_guard lock(mutex);
        posted = true;
        reached.notify_all();
    });
    server.start();
    fnd::UserDefaults::standard().setString("WorkerURL", server.url("/"));
    // With both a worker URL and this keychain secret set, the launch line reports the worker as
    // configured.
    fnd::Keychain::setGenericPassword("com.quor.app", "WorkerSecret", "s3cret");
    launch();
    // Index 1, because the boot defaults' line always comes first.
    EXPECT_EQ(messages().at(1), "Quor launched (worker configured: true)");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(reached.wait_for(lock, std::chrono::seconds(30), [&] { return posted; }));
}

// A file a disk, a sync tool or an earlier crash left damaged is read as
// unreadable (or moved aside and started afresh), kept for the user, and the
// program starts all the same.
TEST_F(LaunchTest, ADamagedFileNeverStopsTheLaunch) {
    enum class Store { keychain, defaults, loginItems };
    struct Case {
        const char* name;
        Store store;
        std::optional<std::string> text;  // none: a folder in the file's place
    };
    // A well-formed keychain item. The cut-off case keeps only its first 30 characters; the deep
    // case sets it beside deep, so only the nesting is at fault.
    const std::string secret = R"({"service":"com.quor.app","account":"WorkerSecret","secret":"czE="})";
    const std::string deep = testing::nestedArrays();
    const std::vector<Case> cases = {
        {"keychain: an item that is not an object", Store::keychain, R"({"items":[1]})"},
        {"keychain: not an object", Store::keychain, "[null]"},
        {"keychain: a secret that is not a text", Store::keychain,
         R"({"items":[{"service":"com.quor.app","account":"WorkerSecret","secret":7}]})"},
        {"keychain: an account that is not a text", Store::keychain,
         R"({"items":[{"service":"com.quor.app","account":{},"secret":"czE="}]})"},
        {"keychain: cut off", Store::keychain, R"({"items":[)" + secret.substr(0, 30)},
        {"keychain: nested deep", Store::keychain, R"({"items":[)" + secret + "," + deep + "]}"},
        {"keychain: a folder", Store::keychain, std::nullopt},
        {"settings: nested deep", Store::defaults, R"({"WorkerURL":"http://127.0.0.1:9/","x":)" + deep + "}"},
        {"settings: cut off", Store::defaults, R"({"WorkerURL":"http://127.)"},
        {"settings: not a dictionary", Store::defaults, "[1]"},
        {"settings: a folder", Store::defaults, std::nullopt},
        {"login items: nested deep", Store::loginItems, R"({"mainApp":1,"x":)" + deep + "}"},
        {"login items: a folder", Store::loginItems, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment and reset state for each case, so one case's damaged file or shared
        // instance never reaches the next.
        testing::TestEnvironment caseEnv;
        resetProgramState();
        // Picks which store's file this case damages.
        const fs::path file = c.store == Store::keychain   ? fnd::Keychain::storeFile()
                              : c.store == Store::defaults ? fnd::UserDefaults::standardFile()
                                                           : fnd::LoginItemService::storeFile();
        if (c.text) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << *c.text;
        } else {
            fs::create_directories(file);
        }
        fnd::UserDefaults::resetStandardForTesting();  // read as at the process's start

        auto d = startQuor();
        caseEnv.advance(fnd::Duration::zero());
        ASSERT_NE(d, nullptr);
        const auto lines = caseEnv.logFileMessages();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Quor launched (worker configured: false)"), lines.end());
        // The damaged file is kept: in its place, or moved aside. (The login-
        // item service's own record is rewritten by the first launch's
        // registration, a folder in its place excepted.)
        fs::path kept = file;
        // Damaged settings are expected beside their old name with ".corrupt" added. A damaged
        // keychain file is expected to stay where it was.
        if (c.store == Store::defaults) kept += ".corrupt";
        // A damaged login-item file with text is rewritten by the launch's registration, so only
        // the resulting enabled status is checked.
        if (c.store == Store::loginItems && c.text) {
            EXPECT_EQ(fnd::LoginItemService::mainApp().status(), fnd::LoginItemStatus::enabled);
        } else if (c.text) {
            std::ifstream in(kept, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.text);
        } else {
            EXPECT_TRUE(fs::is_directory(kept));
        }
        // Terminates and waits for off-thread work before the next case's environment replaces
        // this one.
        ui::Application::shared().terminate();
        waitForEngineIdle();
    }
}

TEST_F(LaunchTest, ADiskImageStartAnsweredQuitWiresNothingAndTearsDownCleanly) {
    ws::resetBundleLocationsForTesting();
    const fs::path root = env.home() / "disk";
    ws::setFileSystemRoot(root);
    fs::create_directories(root / "Applications");
    const fs::path image = root / "Volumes" / "Quor" / "Quor.app";
    ws::writeBundleInfo(image, "com.quor.app");
    ws::setMainBundlePath(image);
    std::vector<std::string> alerts;
    // Answers every alert with the second button and records its text, so the test sees both which
    // alert came and that quitting followed.
    ui::Alert::setChooser([&](ui::Alert& alert) {
        alerts.push_back(alert.messageText);
        alert.respond(ui::kAlertSecondButtonReturn);  // "Quit"
    });
    platform::ax::setProcessTrusted(true);
    launch();
    EXPECT_EQ(alerts, std::vector<std::string>{"Move Quor to your Applications folder?"});
    EXPECT_TRUE(ui::Application::shared().isTerminating());
    EXPECT_EQ(count("relocate: user declined, quitting"), 1u);
    // Declining the move wires nothing: no status item and no auth-state callback.
    EXPECT_TRUE(ui::StatusBar::system().items().empty());
    EXPECT_FALSE(AuthController::shared().onStateChange);
    // No trust monitoring: a sign-in and a poll later start nothing.
    signIn();
    // Two seconds lets any trust poll fire. None was set up, so the tap stays off even though
    // trust and a sign-in are present.
    env.advance(fnd::seconds(2));
    EXPECT_FALSE(tapRunning());
    EXPECT_FALSE(delegate->postAuthBootStarted());
}

// ---- Sign-in state and trust, as sequences of events.

struct Step {
    enum class Kind { trust, revoke, signIn, signOut, misconfigure, grantNotice, wait };
    Kind kind;
    double seconds = 0;
};

TEST_F(LaunchTest, TheTapRunsOnlyWhileSignedInAndTrusted) {
    using K = Step::Kind;
    struct Case {
        const char* name;
        bool trustedAtLaunch;
        std::vector<Step> steps;
        bool tapAtEnd;
        std::size_t panesOpened;
    };
    // Each row gives the trust at launch, then the steps. The last two fields are whether the tap
    // runs at the end and how many times the accessibility pane was opened.
    const std::vector<Case> cases = {
        {"access granted while signed out starts nothing", false, {{K::trust}, {K::wait, 1.0}}, false, 0},
        {"signing in then starts the tap", false, {{K::trust}, {K::wait, 1.0}, {K::signIn}}, true, 0},
        {"signing out stops the tap while access is held", true, {{K::signIn}, {K::signOut}}, false, 0},
        {"a second sign-in restarts the tap", true, {{K::signIn}, {K::signOut}, {K::signIn}}, true, 0},
        {"the grant notice while signed out does nothing", false, {{K::grantNotice}}, false, 0},
        {"the grant notice with access held re-applies trust", true, {{K::signIn}, {K::grantNotice}}, true, 0},
        {"the grant notice without access opens the pane each time", false,
         {{K::signIn}, {K::grantNotice}, {K::grantNotice}}, false, 2},
        {"trust revoked while signed in stops the tap at the poll", true,
         {{K::signIn}, {K::revoke}, {K::wait, 1.0}}, false, 0},
        {"misconfigured starts nothing", true, {{K::misconfigure}, {K::wait, 1.0}}, false, 0},
        {"unknown starts nothing", true, {{K::wait, 2.0}}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestEnvironment caseEnv;
        resetProgramState();
        // Trust is set before startQuor, so the launch sees it from the start.
        platform::ax::setProcessTrusted(c.trustedAtLaunch);
        auto d = startQuor();
        caseEnv.advance(fnd::Duration::zero());
        for (const auto& step : c.steps) {
            switch (step.kind) {
                case K::trust: platform::ax::setProcessTrusted(true); break;
                case K::revoke: platform::ax::setProcessTrusted(false); break;
                case K::signIn: AuthController::shared().applyAuthEvent(AuthEvent::signedIn, kAda); break;
                case K::signOut: AuthController::shared().applyAuthEvent(AuthEvent::signedOut, std::nullopt); break;
                case K::misconfigure:
                    // What the sign-in controller reports without a configuration.
                    d->handleAuthStateChange(account::AuthState::misconfigured());
                    break;
                case K::grantNotice:
                    // The begin-grant notice. With access held it re-applies trust; without access
                    // it opens the pane once per notice; signed out it does nothing.
                    fnd::NotificationCenter::defaultCenter().post({engines::quorBeginAccessibilityGrant, {}, {}});
                    break;
                case K::wait: caseEnv.advance(fnd::seconds(step.seconds)); break;
            }
            // A zero advance after every step runs the callbacks that step queued before the next
            // step comes.
            caseEnv.advance(fnd::Duration::zero());
        }
        EXPECT_EQ(d->hotkeys().isMonitoring(), c.tapAtEnd);
        // The workspace's requests are reset with the shared state for each case, so this count
        // belongs to this case alone.
        EXPECT_EQ(openedPanes(), c.panesOpened);
        ui::Application::shared().terminate();
        waitForEngineIdle();
    }
}

TEST_F(LaunchTest, RevokedTrustStopsTheTapAtTheNextPollNotBefore) {
    platform::ax::setProcessTrusted(true);
    launch();
    signIn();
    ASSERT_TRUE(tapRunning());
    // Revoked at 0.5 seconds, the tap still runs at 0.9 and stops at 1.0. The change is noticed
    // only when the poll fires, not when trust changes.
    env.advance(fnd::seconds(0.5));
    platform::ax::setProcessTrusted(false);
    env.advance(fnd::seconds(0.4));
    EXPECT_TRUE(tapRunning());
    env.advance(fnd::seconds(0.1));
    EXPECT_FALSE(tapRunning());
}

TEST_F(LaunchTest, TheBootRunsOnceInOrderAndASecondSignInOnlyRestartsTheTap) {
    for (const bool ambient : {true, false}) {
        SCOPED_TRACE(ambient ? "AmbientMode on" : "AmbientMode off");
        testing::TestEnvironment caseEnv;
        resetProgramState();
        fnd::UserDefaults::standard().setBool("AmbientMode", ambient);
        platform::ax::setProcessTrusted(true);
        auto d = startQuor();
        caseEnv.advance(fnd::Duration::zero());
        // No settle after the event: the checks below show the boot and the tap start within
        // applyAuthEvent itself.
        AuthController::shared().applyAuthEvent(AuthEvent::initialSession, kAda);
        // Before the main loop turns: the boot has run and the tap runs; the
        // download run is a task that comes after. (The load runs on its own
        // thread and may or may not have ended by now; it is counted below.)
        EXPECT_TRUE(d->postAuthBootStarted());
        EXPECT_TRUE(d->hotkeys().isMonitoring());
        EXPECT_EQ(d->ambient().isRunning(), ambient);  // the typing monitor only while AmbientMode is on
        // The download run is queued as a task, so nothing is logged until the zero advance below
        // runs it.
        EXPECT_TRUE(caseEnv.logs().unifiedMessages("ModelDownload").empty());
        caseEnv.advance(fnd::Duration::zero());
        waitForEngineIdle();
        EXPECT_EQ(caseEnv.logs().unifiedMessages("ModelDownload").size(), 1u);
        // After idle, no model load is still in flight.
        EXPECT_EQ(engines::LocalRewriteEngine::shared().stateSnapshot().loadInFlight, false);

        // Signing out stops both the tap and the typing monitor.
        AuthController::shared().applyAuthEvent(AuthEvent::signedOut, std::nullopt);
        caseEnv.advance(fnd::Duration::zero());
        EXPECT_FALSE(d->hotkeys().isMonitoring());
        EXPECT_FALSE(d->ambient().isRunning());
        AuthController::shared().applyAuthEvent(AuthEvent::signedIn, kAda);
        caseEnv.advance(fnd::seconds(1));
        waitForEngineIdle();
        EXPECT_TRUE(d->hotkeys().isMonitoring());
        const auto all = caseEnv.logFileLines();
        const auto loads = std::count_if(all.begin(), all.end(), [](const std::string& l) {
            return l.find("local_rewrite_engine: load_") != std::string::npos;
        });
        EXPECT_EQ(loads, 1);  // one load attempt: no model, so one load_failed line
        EXPECT_EQ(caseEnv.logs().unifiedMessages("ModelDownload").size(), 1u);
        ui::Application::shared().terminate();
    }
}

// hasInstalledModel is true only when a file named like the first catalogue model sits in the
// models folder. Its size and contents are ignored, and a plain file where the folder belongs
// counts as no model.
TEST_F(LaunchTest, HasInstalledModelLooksOnlyForACatalogueFileByName) {
    const auto& catalog = engines::ModelCatalog::shared();
    ASSERT_FALSE(catalog.models.empty());
    const std::string modelName = catalog.models.begin()->second.filename;
    const fs::path folder = env.home() / "Library" / "Application Support" / "Quor" / "models";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"no folder", [] {}, false},
        {"an empty folder", [&] { fs::create_directories(folder); }, false},
        {"an empty catalogue file",
         [&] {
             fs::create_directories(folder);
             std::ofstream(folder / modelName);
         },
         true},
        {"a catalogue file of any size",
         [&] {
             fs::create_directories(folder);
             std::ofstream(folder / modelName) << "not a model at all";
         },
         true},
        {"only an unrelated file",
         [&] {
             fs::create_directories(folder);
             std::ofstream(folder / "notes.txt") << "x";
         },
         false},
        {"a plain file where the folder should be",
         [&] {
             fs::create_directories(folder.parent_path());
             std::ofstream(folder) << "x";
         },
         false},
    };
    // A delegate that was never launched, because the check needs no startQuor.
    AppDelegate d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The error code absorbs the missing folder of the first case and of the "no folder" case.
        fs::remove_all(folder.parent_path(), ec);
        c.arrange();
        EXPECT_EQ(d.hasInstalledModel(), c.installed);
    }
    fs::remove_all(folder.parent_path());
    EXPECT_FALSE(d.hasInstalledModel());
    EXPECT_TRUE(fs::is_directory(folder));  // looking creates the folder
}

TEST_F(LaunchTest, OnceTheDelegateIsGoneNoCallbackReachesIt) {
    platform::ax::setProcessTrusted(true);
    launch();
    signIn();
    ASSERT_TRUE(tapRunning());
    // The weak pointer proves the delegate is freed, not just unreferenced by the fixture.
    const std::weak_ptr<AppDelegate> weak = delegate;
    waitForEngineIdle();  // the boot's model load logs from its own thread
    delegate.reset();
    ASSERT_TRUE(weak.expired());
    const auto before = messages().size();
    // A pause, a trust loss with a poll, a grant notice and a sign-out. Each would reach a live
    // delegate.
    PauseManager::shared().pauseFor(PauseMode::oneHour);
    platform::ax::setProcessTrusted(false);
    env.advance(fnd::seconds(1));
    fnd::NotificationCenter::defaultCenter().post({engines::quorBeginAccessibilityGrant, {}, {}});
    AuthController::shared().applyAuthEvent(AuthEvent::signedOut, std::nullopt);
    settle();
    EXPECT_EQ(count("Paused"), 0u);
    EXPECT_EQ(openedPanes(), 0u);
    const auto after = messages();
    // Exactly one new line, the sign-out's own log, shows that no delegate callback ran.
    ASSERT_EQ(after.size(), before + 1);  // the auth line, nothing of the delegate
    EXPECT_EQ(after.back(), "auth: event=SIGNED_OUT signedIn=false");
}

TEST_F(LaunchTest, TeardownStopsTheTapAndNoTrustCallComesAfterQuit) {
    platform::ax::setProcessTrusted(true);
    launch();
    signIn();
    ASSERT_TRUE(tapRunning());
    // Termination stops the tap at once, without a settle.
    ui::Application::shared().terminate();
    EXPECT_FALSE(tapRunning());
    const auto before = messages();
    platform::ax::setProcessTrusted(false);
    // A revoke and then a re-grant, each followed by three seconds, span polls in both directions.
    // The unchanged log shows no trust callback ran after quit.
    env.advance(fnd::seconds(3));
    platform::ax::setProcessTrusted(true);
    env.advance(fnd::seconds(3));
    EXPECT_FALSE(tapRunning());
    EXPECT_EQ(messages(), before);
}

// ---- The account state.

TEST(AuthState, EqualityComparesTheCaseAndTheEmail) {
    using S = account::AuthState;
    // Equality compares the case and the e-mail, so two signed-in states with no e-mail are equal.
    EXPECT_EQ(S::signedIn(std::nullopt), S::signedIn(std::nullopt));
    EXPECT_NE(S::signedIn(std::nullopt), S::signedIn("a@b.c"));
    EXPECT_NE(S::signedIn("a@b.c"), S::signedIn("x@b.c"));
    EXPECT_EQ(S::signedOut(), S::signedOut());
    EXPECT_NE(S::unknown(), S::signedOut());
}

TEST_F(LaunchTest, EachAuthEventIsLoggedAndOnlyARealChangeIsDelivered) {
    struct Case {
        const char* name;
        AuthEvent event;
        std::optional<AuthSession> session;
        const char* line;
        std::optional<account::AuthState> delivered;  // none: onStateChange not called
        std::optional<std::string> email;
    };
    // A session with no e-mail, so signing in with it differs from kAda's signed-in state.
    const AuthSession noEmail{"5f0c1a2e-0000-4000-8000-000000000002", std::nullopt};
    using S = account::AuthState;
    // One sequence: each row runs on the state the rows before it left.
    const std::vector<Case> cases = {
        {"an initial session without a session", AuthEvent::initialSession, std::nullopt,
         "auth: event=INITIAL_SESSION signedIn=false", S::signedOut(), std::nullopt},
        {"an initial session with a session", AuthEvent::initialSession, kAda,
         "auth: event=INITIAL_SESSION signedIn=true", S::signedIn("ada@example.com"), "ada@example.com"},
        {"a token refresh with the same e-mail", AuthEvent::tokenRefreshed, kAda,
         "auth: event=TOKEN_REFRESHED signedIn=true", std::nullopt, "ada@example.com"},
        {"an absent e-mail against a present one", AuthEvent::userUpdated, noEmail,
         "auth: event=USER_UPDATED signedIn=true", S::signedIn(std::nullopt), std::nullopt},
        {"password recovery only logs", AuthEvent::passwordRecovery, std::nullopt,
         "auth: event=PASSWORD_RECOVERY signedIn=true", std::nullopt, std::nullopt},
        {"user deleted only logs", AuthEvent::userDeleted, std::nullopt, "auth: event=USER_DELETED signedIn=true",
         std::nullopt, std::nullopt},
        {"an MFA challenge only logs", AuthEvent::mfaChallengeVerified, std::nullopt,
         "auth: event=MFA_CHALLENGE_VERIFIED signedIn=true", std::nullopt, std::nullopt},
        {"a session-carrying event without a session signs out", AuthEvent::signedIn, std::nullopt,
         "auth: event=SIGNED_IN signedIn=false", S::signedOut(), std::nullopt},
        {"signed in again", AuthEvent::signedIn, kAda, "auth: event=SIGNED_IN signedIn=true",
         S::signedIn("ada@example.com"), "ada@example.com"},
        {"signed out", AuthEvent::signedOut, kAda, "auth: event=SIGNED_OUT signedIn=false", S::signedOut(),
         std::nullopt},
    };
    auto& auth = AuthController::shared();
    std::vector<S> delivered;
    std::vector<bool> gateAtDelivery;
    // Records the gate's value at each delivery to check that it was updated before onStateChange
    // was called.
    auth.onStateChange = [&](const S& state) {
        delivered.push_back(state);
        gateAtDelivery.push_back(account::signedInGate());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        gateAtDelivery.clear();
        const auto linesBefore = messages().size();
        auth.applyAuthEvent(c.event, c.session);
        const auto lines = messages();
        // Every event logs exactly one line, even one that changes no state.
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), c.line);
        // A delivery happens only when the state actually changes. A token refresh with the same
        // e-mail, or an event that only logs, delivers nothing.
        if (c.delivered) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0], *c.delivered);
            EXPECT_EQ(gateAtDelivery[0], c.delivered->isSignedIn());  // set before the delivery
        } else {
            EXPECT_TRUE(delivered.empty());
        }
        EXPECT_EQ(auth.currentEmail(), c.email);
        // After every event the gate agrees with the controller's state, delivered or not.
        EXPECT_EQ(account::signedInGate(), auth.state().isSignedIn());
    }
}

}  // namespace
}  // namespace quor::app
