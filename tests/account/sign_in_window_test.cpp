// The sign-in window: its welcome step, the model-setup step over every
// download state, the close button in each step, abandoning a pending browser
// sign-in when it becomes key again, and a picture of every visible state.

#include "account/auth_controller.hpp"
#include "account/oauth_callback_server.hpp"
#include "account/sign_in_window.hpp"
#include "account_pictures.hpp"

#include "engines/model_download_notifications.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "support/loopback_client.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor::account {
namespace {

namespace fnd = platform::foundation;
using State = engines::ModelDownloadManager::State;
using engines::ModelCatalog;
using engines::ModelDownloadError;

// One model spec shared by every State built below; no expectation reads its fields back, so only
// the view's derived text and bar values are checked.
const ModelCatalog::ModelSpec kSpec{"model.gguf", "https://models.example/model.gguf", "", 0, "qwen3", "16gb"};

class SignInWindowTest : public quor::testing::QuorTest {
protected:
    // Both singletons are reset before the controller is made, so each test starts from a fresh
    // welcome step. The view's readers are bound to the fixture's state and eta fields: a test
    // assigns them and posts the notification to drive the view.
    SignInWindowTest() {
        ui::resetUserInterfaceForTesting();
        AuthController::resetForTesting();
        controller = SignInWindowController::make();
        view().readDownloadState = [this] { return state; };
        view().readEtaText = [this] { return eta; };
    }
    // The controller is dropped first, while the UI and auth singletons it was made against still
    // exist; both are then reset so the next test inherits nothing.
    ~SignInWindowTest() override {
        controller.reset();
        AuthController::resetForTesting();
        ui::resetUserInterfaceForTesting();
    }

    SignInView& view() { return controller->signInView(); }
    // The notification carries no object or info, so the view must pull the new state through
    // readDownloadState rather than from the payload.
    static void postStateChanged() {
        fnd::NotificationCenter::defaultCenter().post({engines::quorModelDownloadStateChanged, {}, {}});
    }
    // The window is laid out before rendering so the picture shows current frames. The ASSERT only
    // returns from snap, so a failed render does not stop the calling test.
    void snap(const std::string& name) {
        SCOPED_TRACE(name);
        ui::Window& window = controller->window();
        window.layoutIfNeeded();
        ASSERT_TRUE(ui::renderWindowToPNG(window, testing::picturesFolder() / ("sign-in-" + name + ".png")));
    }

    std::shared_ptr<SignInWindowController> controller;
    State state = State::unknown();
    std::optional<std::string> eta;
};

TEST_F(SignInWindowTest, TheWindowIsA480By420DarkWindowWithOnlyItsCloseButton) {
    ui::Window& w = controller->window();
    EXPECT_EQ(w.contentRectForFrameRect(w.frame()).size, (ui::Size{480, 420}));
    EXPECT_EQ(w.styleMask(), ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    EXPECT_TRUE(w.miniaturizeButtonHidden && w.zoomButtonHidden && !w.closeButtonHidden);
    EXPECT_FALSE(w.isReleasedWhenClosed);
    EXPECT_EQ(w.appearance, "darkAqua");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(view().titleLabel().stringValue(), "Welcome to Quor");
    EXPECT_TRUE(view().continueButton().isHidden());
    EXPECT_TRUE(view().progressBox().isHidden());
    EXPECT_EQ(view().statusLabel().stringValue(), "");
    EXPECT_FALSE(view().spinner().isAnimating());
}

TEST_F(SignInWindowTest, TheSetupStepFollowsEveryDownloadState) {
    const ui::Color secondary = SettingsPalette::textSecondary();
    const ui::Color red = colorFromHex("F87171", 1);
    const double unchanged = -1;
    struct Case {
        const char* name;
        State state;
        std::optional<std::string> eta;
        const char* percent;
        double fraction;  // unchanged: the bar keeps what it showed
        const char* detail;
        ui::Color detailColor;
        const char* etaLine;
    };
    // Worked values: 0.456 shows "45%", so the percent is truncated, not rounded; 1.3 shows "130%"
    // while the bar clamps to 1; NaN leaves the percent empty and the bar at 0; a failure keeps
    // the bar at its preset 0.5; unknown and cancelled reset the bar to 0 with an empty eta line.
    const std::vector<Case> cases = {
        {"downloading", State::downloading(kSpec, 0.456), "~3 minutes remaining", "45%", 0.456,
         "Downloading the writing model", secondary, "~3 minutes remaining"},
        {"downloading without a remaining time", State::downloading(kSpec, 0.2), std::nullopt, "20%", 0.2,
         "Downloading the writing model", secondary, "This takes a few minutes"},
        {"above one fills the bar", State::downloading(kSpec, 1.3), std::nullopt, "130%", 1,
         "Downloading the writing model", secondary, "This takes a few minutes"},
        {"not a number", State::downloading(kSpec, std::numeric_limits<double>::quiet_NaN()), std::nullopt, "", 0,
         "Downloading the writing model", secondary, "This takes a few minutes"},
        {"verifying", State::verifying(kSpec), std::nullopt, "99%", 0.99, "Verifying download…", secondary,
         "Almost done"},
        {"failed", State::failed(kSpec, ModelDownloadError::checksumMismatch("a", "b")), std::nullopt, "", unchanged,
         "Setup failed — the download was corrupted", red, "Quor will retry the next time it starts"},
        {"unknown", State::unknown(), std::nullopt, "", 0, "Preparing the writing model…", secondary, ""},
        {"cancelled", State::cancelled(), std::nullopt, "", 0, "Preparing the writing model…", secondary, ""},
    };
    // The welcome step ignores the notification, so the view is moved to the setup step once
    // before the cases run.
    view().showSignedIn("ada@example.com");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the bar showed before: half.
        view().progressBar().setFraction(0.5, false);
        state = c.state;
        eta = c.eta;
        postStateChanged();
        EXPECT_EQ(view().titleLabel().stringValue(), "Setting up Quor");
        EXPECT_FALSE(view().progressBox().isHidden());
        EXPECT_TRUE(view().continueButton().isHidden());
        EXPECT_EQ(view().progressPercentLabel().stringValue(), c.percent);
        EXPECT_DOUBLE_EQ(view().progressBar().fraction(), c.fraction == unchanged ? 0.5 : c.fraction);
        EXPECT_EQ(view().progressDetailLabel().stringValue(), c.detail);
        EXPECT_EQ(view().progressDetailLabel().textColor(), c.detailColor);
        EXPECT_EQ(view().progressEtaLabel().stringValue(), c.etaLine);
    }
}

TEST_F(SignInWindowTest, AFailureStaysRedThroughTheNextUpdateOfTheSameFailure) {
    view().showSignedIn(std::nullopt);
    state = State::downloading(kSpec, 0.3);
    postStateChanged();
    state = State::failed(kSpec, ModelDownloadError::engineLoadFailed("no memory"));
    postStateChanged();
    // The same failure is posted a second time to show that a repeated update neither recolours
    // the text nor touches the bar.
    postStateChanged();
    EXPECT_EQ(view().progressDetailLabel().textColor(), colorFromHex("F87171", 1));
    EXPECT_EQ(view().progressDetailLabel().stringValue(), "Setup failed — couldn't start the model");
    // 0.3 comes from the downloading update before the failure; the failure did not move the bar.
    EXPECT_DOUBLE_EQ(view().progressBar().fraction(), 0.3);
    // Leaving the failed state restores the secondary colour.
    state = State::downloading(kSpec, 0.1);
    postStateChanged();
    EXPECT_EQ(view().progressDetailLabel().textColor(), SettingsPalette::textSecondary());
}

TEST_F(SignInWindowTest, TheSignedInLinePrefixesTheEmailWhenThereIsOne) {
    struct Case {
        std::optional<std::string> email;
        const char* intro;
    };
    const std::vector<Case> cases = {
        {"ada@example.com", "Signed in as ada@example.com. Quor is ready — it works in every app on your Mac."},
        {std::nullopt, "You're signed in. Quor is ready — it works in every app on your Mac."},
        {"", "You're signed in. Quor is ready — it works in every app on your Mac."},
    };
    state = State::alreadyDownloaded(kSpec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email.value_or("<none>"));
        // A fresh controller per case, so each starts from the welcome step. Only
        // readDownloadState is rewired; with alreadyDownloaded the view goes straight to the ready
        // step.
        controller = SignInWindowController::make();
        view().readDownloadState = [this] { return state; };
        view().showSignedIn(c.email);
        EXPECT_EQ(view().introLabel().stringValue(), c.intro);
        EXPECT_EQ(view().titleLabel().stringValue(), "You're all set");
        EXPECT_FALSE(view().continueButton().isHidden());
        EXPECT_TRUE(view().signInButton().isHidden());
        EXPECT_TRUE(view().progressBox().isHidden());
    }
    // After the loop the last case, the empty string, is the one stored.
    EXPECT_EQ(view().signedInEmail(), std::nullopt);  // the empty e-mail is kept as none
}

TEST_F(SignInWindowTest, TheButtonsReportAndTheNotificationIsIgnoredBeforeSignIn) {
    int signIns = 0, continues = 0;
    controller->onSignIn = [&] { ++signIns; };
    controller->onContinue = [&] { ++continues; };
    state = State::downloading(kSpec, 0.7);
    postStateChanged();  // still the welcome step
    EXPECT_EQ(view().titleLabel().stringValue(), "Welcome to Quor");

    // Pressed in the misconfigured state all the same: the spinner and the browser line, nothing else.
    view().statusLabel().setStringValue("Sign-in is temporarily unavailable.");
    // A default event is enough to trigger the button's action.
    view().signInButton().mouseDown({});
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(view().spinner().isAnimating());
    EXPECT_EQ(view().statusLabel().stringValue(), "Continue in your browser…");

    // With the model already downloaded, showSignedIn goes straight to the ready step, stopping
    // the spinner and clearing the status line the sign-in press set.
    state = State::alreadyDownloaded(kSpec);
    view().showSignedIn(std::nullopt);
    EXPECT_FALSE(view().spinner().isAnimating());
    EXPECT_EQ(view().statusLabel().stringValue(), "");
    view().continueButton().mouseDown({});
    EXPECT_EQ(continues, 1);
}

TEST_F(SignInWindowTest, TheCloseButtonHidesTheWelcomeStepAndContinuesFromTheSignedInStep) {
    int continues = 0;
    controller->onContinue = [&] { ++continues; };
    ui::Window& w = controller->window();
    w.makeKeyAndOrderFront();
    w.performClose();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(continues, 0);
    // Closing the welcome step only hides the window; the auth state stays at its reset value.
    EXPECT_EQ(AuthController::shared().state(), AuthState::unknown());

    w.makeKeyAndOrderFront();
    view().showSignedIn(std::nullopt);
    w.performClose();
    EXPECT_EQ(continues, 1);
    EXPECT_TRUE(w.isVisible());  // the delegate's onContinue hides it; the close itself is refused

    // Without an onContinue the signed-in step only hides.
    controller->onContinue = nullptr;
    w.performClose();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SignInWindowTest, BecomingKeyAbandonsAPendingBrowserSignIn) {
    auto& auth = AuthController::shared();
    auto& server = auth.callbackServer();
    // The server must be listening for the later refused connection to mean anything; if no
    // callback port can be bound, the test is skipped instead of failing.
    try {
        server.startCallbackServer([](const std::string&) {});
    } catch (const OAuthCallbackServer::StartError&) {
        GTEST_SKIP() << "every callback port is held by another program on this machine";
    }
    const auto port = server.boundPort();
    ASSERT_TRUE(port);
    // Set directly to simulate a browser sign-in that is still waiting.
    auth.signInInFlight = true;
    // A probe connection shows the server accepts before the window becomes key; only a valid
    // descriptor is closed.
    const int before = quor::testing::connectToLoopback(*port);
    EXPECT_GE(before, 0);
    if (before >= 0) ::close(before);

    // Becoming key must clear the in-flight flag and stop the server, so the second probe is
    // refused.
    controller->window().makeKeyAndOrderFront();
    EXPECT_FALSE(auth.signInInFlight);
    EXPECT_LT(quor::testing::connectToLoopback(*port), 0) << "a late callback finds no server";
}

// ---- Pictures

TEST_F(SignInWindowTest, PicturesOfEveryStep) {
    // Ordered front without making it key.
    controller->window().orderFront();
    snap("welcome");

    // Pressing sign-in starts the spinner and shows the browser line, giving the waiting picture.
    view().signInButton().mouseDown({});
    snap("waiting-for-browser");

    const std::vector<std::pair<std::string, std::string>> messages = {
        {"error-failed", kSignInFailedText},
        {"error-port-busy", kSignInPortBusyText},
        {"misconfigured", "Sign-in is temporarily unavailable."},
    };
    for (const auto& [name, text] : messages) {
        // The spinner is stopped so each message picture shows the text alone, as after a finished
        // attempt.
        view().spinner().stopAnimation();
        view().statusLabel().setStringValue(text);
        snap(name);
        // Every message wraps inside the column.
        EXPECT_LE(view().statusLabel().frame().width(), SignInView::kColumnWidth) << name;
        EXPECT_FALSE(view().statusLabel().isTruncated()) << name;
    }
    // Measuring at the column width gives a positive height for the last message set.
    EXPECT_GT(view().statusLabel().measure(SignInView::kColumnWidth).height, 0);

    // The eta is set before showSignedIn so the first setup frame already shows it.
    state = State::downloading(kSpec, 0.456);
    eta = "~3 minutes remaining";
    view().showSignedIn("ada@example.com");
    snap("setting-up-45");
    state = State::verifying(kSpec);
    postStateChanged();
    snap("verifying");
    // The two sizes are 5 × 2^30 and 2^30 bytes.
    state = State::failed(kSpec, ModelDownloadError::insufficientDiskSpace(5LL << 30, 1LL << 30));
    postStateChanged();
    snap("failed");
    state = State::alreadyDownloaded(kSpec);
    postStateChanged();
    snap("ready-with-email");

    // A new controller for the no-email picture; the old one is released. Only readDownloadState
    // is rewired, and the alreadyDownloaded state leads directly to the ready step.
    controller = SignInWindowController::make();
    view().readDownloadState = [this] { return state; };
    controller->window().orderFront();
    view().showSignedIn(std::nullopt);
    snap("ready-without-email");
}

TEST_F(SignInWindowTest, ThePortBusyMessageWrapsInsideTheColumn) {
    controller->window().orderFront();
    view().statusLabel().setStringValue(kSignInPortBusyText);
    controller->window().layoutIfNeeded();
    const auto& label = view().statusLabel();
    // The label takes exactly the column width, not just at most.
    EXPECT_DOUBLE_EQ(label.frame().width(), SignInView::kColumnWidth);
    EXPECT_GE(label.layoutOptions(label.frame().width()).width.value_or(0), 0);
    // More than 20 points of height is taken as a second line, so the text wrapped instead of
    // widening the label.
    EXPECT_GT(label.frame().height(), 20) << "two lines";
}

}  // namespace
}  // namespace quor::account
