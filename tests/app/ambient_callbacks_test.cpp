// The delegate's ambient callbacks on the typing monitor, the stack pill and
// the command palette: what each does while the delegate lives, and the
// neutral answer each gives once it is gone.

#include "app/app_delegate.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "core/logger.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::app {
namespace {

namespace ev = platform::events;
namespace ui = platform::ui;
namespace fnd = platform::foundation;
using PillAnchor = accessibility::AccessibilityManager::PillAnchor;

class AmbientCallbacksTest : public testing::DesktopTest {
protected:
    AmbientCallbacksTest() {
        fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
        core::resetLoggerForTesting();
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::connectToDesktop();
        delegate = std::make_shared<AppDelegate>();
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        settle();
    }
    ~AmbientCallbacksTest() override {
        if (delegate) delegate->applicationWillTerminate();
        delegate.reset();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
        ev::setOwnWindowRouting({});
    }
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    void openPill() {
        delegate->stackPill().beginCached(PillAnchor::caret({600, 600}), nullptr, engines::RewriteScope::full("hi there"),
                                          {{engines::ToneChoice::friendly, "Hi there!"}}, nullptr, std::nullopt);
        settle();
    }

    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AmbientCallbacksTest, TheMonitorsQueries) {
    auto& monitor = delegate->ambient();
    EXPECT_FALSE(monitor.isPanelVisible());
    openPill();
    EXPECT_TRUE(monitor.isPanelVisible());
    delegate->stackPill().teardown("test");
    EXPECT_FALSE(monitor.isPanelVisible());

    EXPECT_TRUE(monitor.isGwtEnabled());  // registered true at launch
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    EXPECT_FALSE(monitor.isGwtEnabled());
    EXPECT_FALSE(monitor.isVelocityTriggerEnabled());  // not registered
    fnd::UserDefaults::standard().setBool("gwtVelocityTriggerEnabled", true);
    EXPECT_TRUE(monitor.isVelocityTriggerEnabled());
}

TEST_F(AmbientCallbacksTest, EscOnAReplyPillCancelsAndDropsTheHeldDraft) {
    auto& pill = delegate->stackPill();
    ASSERT_TRUE(pill.onReplyDismissed);
    pill.onReplyDismissed();  // none held: nothing changes
    EXPECT_FALSE(delegate->outlookReplyHandle);

    auto draft = std::make_shared<engines::StreamingDraftHandle>();
    delegate->outlookReplyHandle = draft;
    pill.onReplyDismissed();
    EXPECT_TRUE(draft->cancelled.get());
    EXPECT_FALSE(delegate->outlookReplyHandle);
}

TEST_F(AmbientCallbacksTest, ThePalettesHandlers) {
    const auto palette = delegate->commandPaletteCallbacks();
    auto& monitor = delegate->ambient();

    palette.onDismiss();  // command mode off: nothing, not even a line
    EXPECT_TRUE(lines("command_palette:").empty());
    monitor.commandModeActive = true;
    palette.onDismiss();
    EXPECT_FALSE(monitor.commandModeActive);
    EXPECT_EQ(lines("command_palette:"), std::vector<std::string>{"command_palette: command_mode_exited"});

    EXPECT_EQ(palette.bufferTextProvider(), std::optional<std::string>(""));
    palette.onFieldMutated();  // an empty buffer: clearBuffer still ends the burst
    EXPECT_EQ(palette.bufferTextProvider(), std::optional<std::string>(monitor.buffer()));
    palette.onDraftReply(context::DetectedThread{}, nullptr);

    // Without a recipient the confidence is "none", so no examples.
    EXPECT_EQ(palette.voiceFewShotProvider(std::nullopt, nullptr), std::nullopt);
}

TEST_F(AmbientCallbacksTest, OnceTheDelegateIsGoneEveryCallbackGivesItsNeutralAnswer) {
    auto& monitor = delegate->ambient();
    auto& pill = delegate->stackPill();
    const auto isPanelVisible = monitor.isPanelVisible;
    const auto isGwtEnabled = monitor.isGwtEnabled;
    const auto isVelocity = monitor.isVelocityTriggerEnabled;
    const auto onTrigger = monitor.onTrigger;
    const auto onEarlyFire = monitor.onEarlyFire;
    const auto onBurstReset = monitor.onBurstReset;
    const auto onAccept = pill.onAccept;
    const auto onAcceptedRewrite = pill.onAcceptedRewrite;
    const auto count = pill.liveBufferGraphemeCount;
    const auto text = pill.liveBufferText;
    const auto onGenerationComplete = pill.onGenerationComplete;
    const auto onReplyDismissed = pill.onReplyDismissed;
    const auto palette = delegate->commandPaletteCallbacks();
    fnd::UserDefaults::standard().setBool("gwtVelocityTriggerEnabled", true);
    EXPECT_EQ(count(), 0);

    delegate->applicationWillTerminate();
    delegate.reset();
    const auto before = env.logs().unifiedMessages("Quor").size();
    EXPECT_FALSE(isPanelVisible());
    EXPECT_FALSE(isGwtEnabled());
    EXPECT_FALSE(isVelocity());
    EXPECT_EQ(count(), -1);
    EXPECT_EQ(text(), std::nullopt);
    EXPECT_EQ(palette.bufferTextProvider(), std::nullopt);
    EXPECT_EQ(palette.voiceFewShotProvider(std::string("Sam"), nullptr), std::nullopt);
    onTrigger(engines::RewriteScope::full("Thanks"), std::make_shared<engines::AmbientTiming>("Mail"));
    onEarlyFire("Thanks", "idle", std::make_shared<engines::AmbientTiming>("Mail"));
    onBurstReset();
    onAccept();
    onAcceptedRewrite("Thanks!");
    onGenerationComplete("Thanks", {{engines::ToneChoice::friendly, "Thanks!"}}, std::nullopt);
    onReplyDismissed();
    palette.onDismiss();
    palette.onFieldMutated();
    palette.onDraftReply(context::DetectedThread{}, nullptr);
    settle();
    EXPECT_EQ(env.logs().unifiedMessages("Quor").size(), before);
}

}  // namespace
}  // namespace quor::app
