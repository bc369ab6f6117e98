// The delegate's debug hooks: the debug reply stream's lines over a stand-in
// engine, and the compose-left handlers with and without a reply pill.

#include "app/debug_hooks.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "platform/sim/screen_picture.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::app {
namespace {

// Answers each draft with the pieces it is given; a cancel completes the
// draft as cancelled with what was streamed so far.
class ScriptedDrafts : public engines::ReplyDraftBackend {
public:
    struct Handle : engines::ReplyDraftHandle {
        std::function<void()> onCancel;
        void cancel() override {
            if (auto f = std::exchange(onCancel, nullptr)) f();
        }
    };
    std::shared_ptr<engines::ReplyDraftHandle> startReplyDraft(
        std::string thread, std::optional<std::string>, std::string tier, std::optional<std::string>,
        std::function<void(const std::string&)> onPiece,
        std::function<void(engines::ReplyDraftResult)> completion) override {
        threads.push_back(thread);
        tiers.push_back(tier);
        for (const auto& p : pieces) onPiece(p);
        auto handle = std::make_shared<Handle>();
        std::string partial;
        for (const auto& p : pieces) partial += p;
        handle->onCancel = [completion, partial] { completion(engines::ReplyDraftResult::cancelled(partial)); };
        return handle;
    }
    std::vector<std::string> pieces = {"Hi Dana,", "\n", "yes"};
    std::vector<std::string> threads;
    std::vector<std::string> tiers;
};

class DebugHooksTest : public testing::DesktopTest {
protected:
    std::vector<std::string> streamLines() {
        std::vector<std::string> lines;
        for (const auto& m : env.logFileMessages()) {
            if (m.starts_with("debug_reply_stream:")) lines.push_back(m);
        }
        return lines;
    }
    ScriptedDrafts drafts;
    bool ready = true;
    std::shared_ptr<engines::ReplyDraftHandle> outlookHandle;
    std::shared_ptr<pill::StackPillController> pill = pill::StackPillController::make();
    std::shared_ptr<DebugHooks> hooks =
        std::make_shared<DebugHooks>(pill, drafts, [this] { return ready; }, outlookHandle);
};

TEST_F(DebugHooksTest, TheStreamLogsEveryTokenAndEndsAnEarlierStreamAsCancelled) {
    hooks->cancelDebugReplyStream();
    hooks->startDebugReplyStream();
    hooks->startDebugReplyStream();
    hooks->cancelDebugReplyStream();
    hooks->cancelDebugReplyStream();
    ready = false;
    hooks->startDebugReplyStream();
    const std::string length = std::to_string(DebugHooks::debugSampleEmailThread().size());
    EXPECT_EQ(streamLines(), (std::vector<std::string>{
                                 "debug_reply_stream: cancel requested but no in-flight stream",
                                 "debug_reply_stream: start (thread_len=" + length + ")",
                                 "debug_reply_stream: onToken 'Hi Dana,'",
                                 "debug_reply_stream: onToken '\\n'",
                                 "debug_reply_stream: onToken 'yes'",
                                 "debug_reply_stream: onComplete=cancelled partial_len=12",
                                 "debug_reply_stream: start (thread_len=" + length + ")",
                                 "debug_reply_stream: onToken 'Hi Dana,'",
                                 "debug_reply_stream: onToken '\\n'",
                                 "debug_reply_stream: onToken 'yes'",
                                 "debug_reply_stream: cancel requested",
                                 "debug_reply_stream: onComplete=cancelled partial_len=12",
                                 "debug_reply_stream: cancel requested",
                                 "debug_reply_stream: model_not_ready — skipping",
                             }));
    EXPECT_EQ(drafts.tiers, (std::vector<std::string>{"reply", "reply"}));
    EXPECT_TRUE(DebugHooks::debugSampleEmailThread().find("Subject: Re: Q3 onboarding timeline\n\n") !=
                std::string::npos);
}

TEST_F(DebugHooksTest, AComposeLeftCancelsItsDraftAndCountsTheWindowGoing) {
    auto draft = std::make_shared<ScriptedDrafts::Handle>();
    bool cancelled = false;
    draft->onCancel = [&] { cancelled = true; };
    outlookHandle = draft;
    hooks->handleOutlookComposeLeft();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(outlookHandle, nullptr);
    EXPECT_EQ(hooks->outlookReplyGeneration, 1u);

    hooks->lastLinkedInThreadSignature = "thread-1";
    hooks->handleLinkedInComposeLeft();
    hooks->handleGmailComposeLeft();
    EXPECT_FALSE(hooks->lastLinkedInThreadSignature.has_value());
    EXPECT_EQ(hooks->linkedinReplyGeneration, 1u);
    EXPECT_EQ(hooks->gmailReplyGeneration, 1u);
}

TEST_F(DebugHooksTest, ThePositioningTestIsSkippedWhileItsSettingIsOff) {
    hooks->runOutlookReplyPositioningTest({}, platform::foundation::Rect(10.5, 20, 300, 40), std::nullopt, nullptr);
    const auto messages = env.logFileMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "outlook_reply_position: action=skip reason=flag_disabled field={10,20,300×40}"),
              messages.end());
    EXPECT_EQ(pill->window, nullptr);
}

TEST_F(DebugHooksTest, AComposeLeftLeavesAnAmbientProposalOnScreen) {
    auto notes = addApp({{"name", "Notes"}, {"bundleId", "com.example.notes"}, {"pid", 590},
                         {"windows", {{{"title", "N"}, {"frame", {100, 100, 600, 400}},
                                       {"children", {{{"kind", "textArea"}, {"text", "see u at 3"},
                                                      {"selection", {10, 0}}, {"focused", true}}}}}}}});
    desktop->activate(notes);
    settle();
    pill->beginCached(accessibility::AccessibilityManager::PillAnchor::caret({300, 400}), notes->running(),
                      engines::RewriteScope::full("see u at 3"),
                      {{engines::ToneChoice::friendly, "See you at 3!"}}, nullptr, std::nullopt);
    settle();
    ASSERT_NE(pill->window, nullptr);
    hooks->handleGmailComposeLeft();
    settle();
    EXPECT_NE(pill->window, nullptr);
    EXPECT_EQ(hooks->gmailReplyGeneration, 1u);
}

// The preview reply pill where the positioning test puts it, beside a
// simulated Outlook compose body with its caret.
TEST_F(DebugHooksTest, ThePositioningTestShowsAPreviewReplyPillAtItsAnchor) {
    platform::foundation::UserDefaults::standard().set(kOutlookReplyAllPositioningTestKey, true);
    auto outlook = addApp({{"name", "Microsoft Outlook"}, {"bundleId", "com.microsoft.Outlook"}, {"pid", 580},
                           {"windows", {{{"title", "RE: Q3 onboarding timeline"}, {"frame", {240, 120, 900, 620}},
                                         {"children", {{{"kind", "textArea"}, {"identifier", "body"},
                                                        {"text", "Hi Dana,\n\nThanks for the questions."},
                                                        {"selection", {8, 0}}, {"frame", {260, 300, 860, 300}},
                                                        {"focused", true}}}}}}}});
    desktop->activate(outlook);
    settle();
    const auto body = platform::sim::findByIdentifier(outlook, "body");
    const platform::foundation::Rect frame(260, 300, 860, 300);
    hooks->handleOutlookReplyAllComposeReady(body->handle(), frame, platform::foundation::Rect(1040, 640, 80, 28),
                                             outlook->running());
    env.advance(std::chrono::milliseconds(600));

    ASSERT_NE(pill->window, nullptr);
    EXPECT_TRUE(pill->isReplySession);
    const auto messages = env.logFileMessages();
    const auto line = std::find_if(messages.begin(), messages.end(),
                                   [](const auto& m) { return m.starts_with("outlook_reply_position: "); });
    ASSERT_NE(line, messages.end());
    EXPECT_TRUE(line->starts_with("outlook_reply_position: action=preview app=com.microsoft.Outlook "
                                  "anchor_source=stashed_reply resolved="))
        << *line;
    EXPECT_NE(line->find(" textarea={260,300,860×300} send={1040,640,80×28}"), std::string::npos) << *line;

    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto folder = (ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path()) / "pictures" / "app";
    std::filesystem::create_directories(folder, ec);
    const auto picture = platform::sim::renderScreen(*desktop, {1, nullptr});
    ASSERT_TRUE(picture.writePNG(folder / "outlook-positioning-preview.png"));

    // The compose window going away closes the preview with its reason.
    hooks->handleOutlookComposeLeft();
    env.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(pill->window, nullptr);
}

}  // namespace
}  // namespace quor::app
