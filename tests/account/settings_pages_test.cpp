// The panel's pages: which one an opening shows, the model's status line and
// setup card, the grant button, and when a page is rebuilt.

#include "settings_fixture.hpp"

#include "account/glass_controls.hpp"
#include "account/google_sign_in_button.hpp"
#include "engines/model_download_notifications.hpp"

namespace quor::account::testing {
namespace {

// Uses SettingsTest as it is; each test sets the sign-in and model state before opening.
class SettingsPagesTest : public SettingsTest {};

TEST_F(SettingsPagesTest, AnOpeningAfterASignOutShowsTheSignedOutPage) {
    signIn();
    open();
    EXPECT_TRUE(shows("rewrites this month"));
    close();
    signOutLocally();
    open();
    // An opening whose sign-in state differs from the last built page rebuilds it, here as the
    // signed-out page with the Google sign-in button.
    EXPECT_EQ(content().lastBuiltSignedIn(), false);
    EXPECT_TRUE(shows("Sign in to get started"));
    EXPECT_FALSE(shows("rewrites this month"));
    EXPECT_TRUE(find<GoogleSignInButton>());
}

TEST_F(SettingsPagesTest, TheSettingsPageLeftOpenReopensOnTheMainPage) {
    signIn();
    open();
    content().showPage(true);
    EXPECT_TRUE(shows("GENERAL"));
    close();
    open();
    // An opening after close returns to the main page, even though the settings page was showing
    // when the panel closed.
    EXPECT_FALSE(content().showingSettings());
    EXPECT_TRUE(shows("rewrites this month"));
    EXPECT_FALSE(shows("GENERAL"));
}

TEST_F(SettingsPagesTest, SignedOutTheGearLeadsToHeaderSupportAndFooterOnly) {
    signOutLocally();
    open();
    content().showPage(true);
    // Signed out, the root stack holds three rows: the header, the support section and the footer.
    EXPECT_EQ(content().rootStack().arrangedSubviews().size(), 3u);
    EXPECT_TRUE(shows("Settings"));
    EXPECT_TRUE(shows("SUPPORT"));
    EXPECT_TRUE(shows("Quit Quor"));
    EXPECT_FALSE(shows("GENERAL"));
    EXPECT_FALSE(shows("Start at login"));
    EXPECT_FALSE(content().pausePill());
}

TEST_F(SettingsPagesTest, TheGearAndBackButtonsSwitchPagesAndRefitThePanel) {
    signIn();
    open();
    const double mainHeight = panel->window().frame().height();
    // On the main page the first PanelIconButton found is the gear; after the switch the first one
    // found is the back button.
    auto* gear = find<PanelIconButton>();
    ASSERT_TRUE(gear);
    gear->mouseDown(clickAt(*gear));
    EXPECT_TRUE(content().showingSettings());
    EXPECT_NE(panel->window().frame().height(), mainHeight);
    // The panel refits its height while keeping its top edge at 900.
    EXPECT_EQ(panel->window().frame().maxY(), 900);
    // The rows of the last page leave nothing behind that would move the stack.
    EXPECT_EQ(content().rootStack().frame(), (ui::Rect{18, 16, 504, content().rootStack().frame().height()}));
    auto* back = find<PanelIconButton>();
    back->mouseDown(clickAt(*back));
    EXPECT_FALSE(content().showingSettings());
    EXPECT_EQ(panel->window().frame().height(), mainHeight);
    EXPECT_EQ(content().rootStack().frame().minX(), 18);
}

TEST_F(SettingsPagesTest, TheSetupCardFollowsTheDownload) {
    signIn();
    model = ModelState::downloading(testModelSpec(), 0.426);
    open();
    ASSERT_TRUE(content().builtWithSetupCard());
    EXPECT_EQ(content().setupTitle().stringValue(), "Setting up Quor…");
    // The percentage is truncated, not rounded: 0.426 shows as "42%".
    EXPECT_EQ(content().setupPercent().stringValue(), "42%");
    EXPECT_DOUBLE_EQ(content().setupBar().fraction(), 0.426);
    EXPECT_EQ(content().setupDetail().stringValue(), "Downloading the writing model");

    // The ETA must be set before setModel, because the notification it posts triggers the refresh
    // that reads modelEtaText.
    eta = "~3 minutes remaining";
    setModel(ModelState::downloading(testModelSpec(), 0.5));
    EXPECT_EQ(content().setupDetail().stringValue(), "Downloading the writing model · ~3 minutes remaining");

    struct Case {
        const char* name;
        ModelState state;
        const char* title;
        const char* percent;
        double bar;
        const char* detail;
    };
    // The bar is clamped to 0…1 while the percentage text is not: 1.7 shows "170%" with a full
    // bar. NaN and 1e300 leave the text empty, and a failure clears the text but keeps the
    // previous 0.99 bar.
    const Case cases[] = {
        {"verifying", ModelState::verifying(testModelSpec()), "Setting up Quor…", "99%", 0.99, "Verifying download…"},
        {"failed keeps the bar", ModelState::failed(testModelSpec(), engines::ModelDownloadError::checksumMismatch("a", "b")), "Setup failed",
         "", 0.99, "the download was corrupted — Quor will retry on next launch"},
        {"not a number", ModelState::downloading(testModelSpec(), std::nan("")), "Setting up Quor…", "", 0,
         "Downloading the writing model · ~3 minutes remaining"},
        {"cancelled", ModelState::cancelled(), "Setting up Quor…", "", 0, "Preparing the writing model…"},
        {"above one", ModelState::downloading(testModelSpec(), 1.7), "Setting up Quor…", "170%", 1,
         "Downloading the writing model · ~3 minutes remaining"},
        // The same percentage as everywhere else: truncated toward zero, none beyond a whole number.
        {"below zero", ModelState::downloading(testModelSpec(), -0.456), "Setting up Quor…", "-45%", 0,
         "Downloading the writing model · ~3 minutes remaining"},
        {"far beyond", ModelState::downloading(testModelSpec(), 1e300), "Setting up Quor…", "", 1,
         "Downloading the writing model · ~3 minutes remaining"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setModel(c.state);
        EXPECT_EQ(content().setupTitle().stringValue(), c.title);
        EXPECT_EQ(content().setupPercent().stringValue(), c.percent);
        EXPECT_DOUBLE_EQ(content().setupBar().fraction(), c.bar);
        EXPECT_EQ(content().setupDetail().stringValue(), c.detail);
        // The status label stays fully opaque in every setup state; it is dimmed only once the
        // model is ready.
        EXPECT_EQ(content().downloadStatusLabel().alphaValue(), 1.0);
    }
}

TEST_F(SettingsPagesTest, TheModelFinishingSwapsTheCardForTheDimmedStatusLineAndShrinksThePanel) {
    signIn();
    model = ModelState::verifying(testModelSpec());
    open();
    ASSERT_TRUE(content().builtWithSetupCard());
    const double before = panel->window().frame().height();

    // Finishing rebuilds the page without the card, adds the status label to the root stack and
    // shrinks the panel with no fade. The top stays at 900, and the shape mask is redrawn for the
    // new height at width 600.
    setModel(ModelState::alreadyDownloaded(testModelSpec()));
    EXPECT_FALSE(content().builtWithSetupCard());
    EXPECT_EQ(content().downloadStatusLabel().stringValue(), "Quor is active");
    EXPECT_EQ(content().downloadStatusLabel().alphaValue(), kReadyStatusAlpha);
    const auto& rows = content().rootStack().arrangedSubviews();
    EXPECT_NE(std::find(rows.begin(), rows.end(), content().downloadStatusLabel().shared_from_this()), rows.end());
    const ui::Rect after = panel->window().frame();
    EXPECT_LT(after.height(), before);
    EXPECT_EQ(after.maxY(), 900);
    EXPECT_EQ(panel->window().presentedAlpha(), 1);  // no fade
    EXPECT_EQ(*panel->shapeMask()->path, *notchMaskPath(600, after.height()));
}

TEST_F(SettingsPagesTest, TheGrantButtonIsDecidedAtARebuildAndPostsTheGrant) {
    signIn();
    open();
    EXPECT_FALSE(shows("Grant Accessibility Permission"));
    platform::ax::setProcessTrusted(false);
    close();
    // Revoking trust and reopening only refreshes the page, so the grant button appears only after
    // the showPage round trip rebuilds it.
    open();  // a refresh only: the page is not rebuilt
    EXPECT_FALSE(shows("Grant Accessibility Permission"));
    content().showPage(true);
    content().showPage(false);
    auto* grant = find<GlassButton>([](GlassButton& b) {
        return b.titleLabel().stringValue() == "Grant Accessibility Permission";
    });
    ASSERT_TRUE(grant);

    int grants = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(engines::quorBeginAccessibilityGrant,
                                                         [&](const fnd::Notification&) { ++grants; });
    // Starting with dismissal suppressed and the panel not key shows that the click clears the
    // suppression and makes the panel key again.
    panel->setDismissSuppressed(true);
    panel->window().resignKeyWindow();
    grant->mouseDown(clickAt(*grant));
    EXPECT_EQ(grants, 1);
    EXPECT_FALSE(panel->suppressDismiss());
    EXPECT_TRUE(panel->window().isKeyWindow());
}

TEST_F(SettingsPagesTest, ASignInWhileOpenWaitsForTheNextOpening) {
    signOutLocally();
    open();
    signIn();
    // Even a second later, the open panel keeps the signed-out page; the next opening rebuilds it.
    env.advance(seconds(1));
    EXPECT_TRUE(shows("Sign in to get started"));
    close();
    open();
    EXPECT_TRUE(shows("rewrites this month"));
}

}  // namespace
}  // namespace quor::account::testing
