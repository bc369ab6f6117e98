// The command palette's remnant: dismiss on a closed palette does nothing at
// all; on one put into the open state it removes the key tap (when there is
// one) before writing the dismiss line, fades the window out over 0.32 s (at
// once with reduced motion), calls onDismiss and returns every field it
// names to its first value.

#include "core/logger.hpp"
#include "platform/events/events.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"
#include "tonepanel/command_palette.hpp"

#include <gtest/gtest.h>

namespace quor::tonepanel {
namespace {

namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace ws = platform::workspace;
using Controller = CommandPaletteController;

// Fixture for the palette's dismiss path: each test starts and ends with the UI layer reset, and
// counts both the onDismiss calls and the workspace activations seen by the observer that
// openWithoutOpening installs.
class CommandPaletteTest : public quor::testing::DesktopTest {
protected:
    // Resetting before connecting clears windows and state an earlier test may have left;
    // onDismiss is hooked here, before any test body runs, so every dismissal is counted in
    // dismissed.
    CommandPaletteTest() {
        ui::resetUserInterfaceForTesting();
        ui::connectToDesktop();
        palette.onDismiss = [this] { ++dismissed; };
    }
    // Resets again on teardown so panels, taps and observers a test leaves behind do not reach the
    // next test.
    ~CommandPaletteTest() override { ui::resetUserInterfaceForTesting(); }

    // The palette's own lines in the program's log.
    std::vector<std::string> paletteLines() {
        std::vector<std::string> out;
        // Only the "Quor" unified log is read, and log order is kept, because the tests compare
        // the palette's lines as an exact ordered list.
        for (const auto& m : env.logs().unifiedMessages("Quor")) {
            if (m.starts_with("command_palette:")) out.push_back(m);
        }
        return out;
    }

    // The state an opening would leave: a window on screen with its card, a
    // request running, a workspace observer and the fields of a session.
    void openWithoutOpening() {
        // Each field is set directly instead of through an open call, so dismiss is tested on its
        // own; these are the fields the tests below expect back at their first values.
        palette.commandModeActive = true;
        palette.window = std::make_shared<ui::Panel>(ui::Rect{400, 400, 360, 240}, ui::kWindowStyleNonactivatingPanel);
        palette.cardView = std::make_shared<ui::View>(ui::Rect{12, 12, 336, 216});
        palette.cardView->setWantsLayer(true);
        palette.window->contentView()->addSubview(palette.cardView);
        // Ordering the window front makes it visible, which the fade test needs so it can watch
        // visibility turn false.
        palette.window->orderFront();
        palette.ringView = std::make_shared<PaletteRingView>(ui::Rect{0, 0, 360, 240});
        palette.listContainer = std::make_shared<ui::View>();
        palette.footerHints = std::make_shared<ui::View>();
        palette.statusLabel = ui::TextField::labelWithString("Rewriting…");
        palette.rowViews.push_back(
            std::make_shared<PaletteRowView>(false, ui::TextField::labelWithString("Rewrite"), nullptr));
        palette.cancelToken = std::make_shared<engines::RewriteCancellationToken>(3);
        palette.phase = Controller::Phase::generating;
        palette.askBuffer = "make it shorter";
        palette.inputFocused = true;
        palette.pendingApply = Controller::PendingApply{engines::RewriteInstruction::shorten(), "in", "out", nullptr};
        palette.composeContext = context::ComposeContext{};
        // The observer only bumps activations; once dismiss removes it, activating another
        // application must leave the count at 0.
        palette.workspaceObserver = ws::Workspace::shared().notificationCenter().addObserver(
            std::string(ws::kDidActivateApplicationNotification), [this](const fnd::Notification&) { ++activations; });
        palette.sourceApp = ws::Workspace::shared().currentApplication();
    }
    void addInterceptTap() {
        // A session-level key-down tap at the head that returns every event unchanged; only its
        // existence and its removal by dismiss matter here.
        palette.interceptTap = ev::eventTapCreate(
            ev::EventTapLocation::session, ev::EventTapPlacement::headInsert, ev::EventTapOptions::defaultTap,
            ev::eventMaskBit(ev::EventType::keyDown), [](auto, auto, const ev::EventRef& e, void*) { return e; },
            nullptr);
        // ASSERT inside a void helper returns from the helper only, but a failed create still
        // marks the test as failed.
        ASSERT_TRUE(palette.interceptTap);
        palette.interceptSource = ev::machPortCreateRunLoopSource(palette.interceptTap);
        // Adding the source to the common modes lets the tap test check that dismiss takes it off
        // all of them.
        platform::ax::runLoopAddSource(palette.interceptSource, fnd::kCommonModes);
    }

    Controller palette;
    int dismissed = 0;
    int activations = 0;
};

TEST_F(CommandPaletteTest, DismissingAClosedPaletteDoesNothing) {
    // A closed palette ignores both reasons: no log line and no onDismiss call.
    palette.dismiss("quor_paused");
    palette.dismiss("app_terminating");
    EXPECT_TRUE(paletteLines().empty());
    EXPECT_EQ(dismissed, 0);
}

TEST_F(CommandPaletteTest, AnOpenPaletteWithoutATapWritesOnlyTheDismissLine) {
    openWithoutOpening();
    // Copied before dismiss clears the field, so the cancellation can still be checked afterwards.
    const auto token = palette.cancelToken;
    palette.dismiss("quor_paused");
    EXPECT_EQ(paletteLines(), std::vector<std::string>{"command_palette: action=dismiss reason=quor_paused"});
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(token->cancelled.get());
    // Every field the dismissal names is back to its first value.
    EXPECT_FALSE(palette.commandModeActive);
    EXPECT_EQ(palette.cancelToken, nullptr);
    EXPECT_EQ(palette.phase, Controller::Phase::menu);
    EXPECT_EQ(palette.askBuffer, "");
    EXPECT_FALSE(palette.inputFocused);
    EXPECT_FALSE(palette.pendingApply);
    EXPECT_FALSE(palette.composeContext);
    EXPECT_EQ(palette.window, nullptr);
    EXPECT_EQ(palette.cardView, nullptr);
    EXPECT_EQ(palette.ringView, nullptr);
    EXPECT_EQ(palette.listContainer, nullptr);
    EXPECT_EQ(palette.footerHints, nullptr);
    EXPECT_EQ(palette.statusLabel, nullptr);
    EXPECT_TRUE(palette.rowViews.empty());
    EXPECT_FALSE(palette.workspaceObserver);
    EXPECT_EQ(palette.sourceApp, nullptr);
    auto other = desktop->addApplication({std::string("com.apple.Notes"), 700, std::string("Notes"), std::nullopt});
    // If the observer were still registered, this activation would raise activations above 0.
    desktop->activate(other);
    EXPECT_EQ(activations, 0) << "the workspace observer is gone";
    // A second dismiss finds the palette closed again, so dismissed stays at 1.
    palette.dismiss("quor_paused");
    EXPECT_EQ(dismissed, 1) << "closed now";
}

TEST_F(CommandPaletteTest, TheTapGoesFirstDisabledAndOffTheCommonModes) {
    openWithoutOpening();
    addInterceptTap();
    // Both handles are copied because dismiss nulls the fields the checks below still need to
    // read.
    const auto tap = palette.interceptTap;
    const auto source = palette.interceptSource;
    palette.dismiss("app_terminating");
    // The tap is removed and logged before the dismiss line is written.
    EXPECT_EQ(paletteLines(), (std::vector<std::string>{"command_palette: intercept tap removed",
                                                        "command_palette: action=dismiss reason=app_terminating"}));
    EXPECT_FALSE(ev::eventTapIsEnabled(tap));
    // Masking with kCommonModes gives 0 only when the source is left in none of the common modes.
    EXPECT_EQ(source->modes() & fnd::kCommonModes, 0);
    EXPECT_EQ(palette.interceptTap, nullptr);
    EXPECT_EQ(palette.interceptSource, nullptr);
}

TEST_F(CommandPaletteTest, TheWindowFadesOutOverAThirdOfASecondOrAtOnceWithReducedMotion) {
    struct Case {
        bool reduceMotion;
    };
    // Both settings share one fixture; openWithoutOpening runs each pass to refill the fields that
    // the previous dismiss cleared.
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.reduceMotion ? "reduced motion" : "full motion");
        ws::Workspace::shared().setAccessibilityDisplayShouldReduceMotion(c.reduceMotion);
        openWithoutOpening();
        const auto window = palette.window;
        const auto card = palette.cardView;
        palette.dismiss("quor_paused");
        if (c.reduceMotion) {
            // With reduced motion the window is hidden at once and no scale animation is added to
            // the card.
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(card->layer().animationForKey(kPaletteDismissScaleKey), nullptr);
            continue;
        }
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(card->layer().animationForKey(kPaletteDismissScaleKey), nullptr);
        // 0.16 s is half of the 0.32 s fade, so the presented alpha is strictly between 0 and 1
        // and the window still shows.
        env.advance(fnd::seconds(0.16));
        EXPECT_GT(window->presentedAlpha(), 0.0);
        EXPECT_LT(window->presentedAlpha(), 1.0);
        EXPECT_TRUE(window->isVisible());
        // Another 0.16 s brings the total to 0.32 s, the end of the fade, at which point the
        // window is off screen.
        env.advance(fnd::seconds(0.16));
        EXPECT_FALSE(window->isVisible());
        EXPECT_NEAR(card->layer().presentation()->transform.scaleX, kPaletteDismissScale, 1e-9) << "held at the end";
    }
}

}  // namespace
}  // namespace quor::tonepanel
