// The hot-key rewrite route on the application delegate: one hot key (a
// double tap, or a click on the pointer badge) becomes one showing of the tone
// panel over a stream in which the on-device engine writes a Professional and
// then a Friendly rewrite of the selected text.

#include "app/hotkey_route.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "app/app_delegate.hpp"
#include "app/hotkey_manager.hpp"
#include "context/recipient_probe.hpp"
#include "context/voice_examples.hpp"
#include "core/logger.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/replace_path.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/floating_panel_controller.hpp"

namespace quor::app {
namespace fnd = platform::foundation;
namespace ws = platform::workspace;
using engines::LocalRewriteEngine;
using engines::RewriteInstruction;
using engines::ToneChoice;
using StreamEvent = engines::RewriteClient::StreamEvent;

const std::vector<HotkeyToneInstruction>& hotkeyToneInstructions() {
    static const std::vector<HotkeyToneInstruction> instructions{
        {ToneChoice::professional, RewriteInstruction::toneProfessional()},
        {ToneChoice::friendly, RewriteInstruction::toneFriendly()},
    };
    return instructions;
}

namespace {

// The producer of one tone stream: each tone of the list in turn, each one
// started when the engine has answered the one before, then allDone. It
// keeps itself alive through the engine's completion and knows nothing of
// the panel: a closed panel ends the stream, and what is yielded after that
// is dropped.
struct HotkeyToneProducer : std::enable_shared_from_this<HotkeyToneProducer> {
    std::shared_ptr<tonepanel::ToneStream> continuation;
    std::string text;
    std::optional<std::string> voiceBlock;
    std::size_t next = 0;

    void runNextTone() {
        const auto& instructions = hotkeyToneInstructions();
        if (next == instructions.size()) {
            continuation->yield(StreamEvent::allDone());
            continuation->finish();
            return;
        }
        const HotkeyToneInstruction step = instructions[next++];
        LocalRewriteEngine::shared().rewrite(
            text, step.instruction, nullptr, std::nullopt, voiceBlock,
            [stream = continuation, tone = step.tone](const std::string& piece) {
                AppDelegate::yieldHotkeyToken(*stream, tone, piece);
            },
            [self = shared_from_this(), tone = step.tone](engines::RewriteResult result) {
                self->finishTone(tone, result);
            });
    }

    void finishTone(ToneChoice tone, const engines::RewriteResult& result) {
        if (result.ok()) {
            // The tone's text is what the engine returned, whatever its tokens summed to.
            continuation->yield(StreamEvent::replace(tone, result.text()));
            continuation->yield(StreamEvent::toneDone(tone));
        } else {
            core::appLog("ERROR", std::string("hotkey tone=") + engines::toneString(tone) +
                                      " failed: " + result.error().plainDescription());
            continuation->yield(StreamEvent::error(tone, kToneFailedMessage));
        }
        runNextTone();
    }
};

}  // namespace

void AppDelegate::handleHotkey() {
    clearAmbientBuffer("hotkey_fired");
    if (hasActiveStackPill()) tearDownStackPill("hotkey_fired");

    const auto frontmost = ws::Workspace::shared().frontmostApplication();
    const std::optional<std::string> bundle = ws::bundleIdentifierOf(frontmost);
    if (bundle && terminalEditorBundles().contains(*bundle)) {
        core::appLog("DEBUG", "Skipping excluded app: " + *bundle);
        return;
    }
    // Both before the selection is read: the read may move focus and pointer.
    const fnd::Point mouse = platform::events::AppEvent::mouseLocation();
    context::RecipientProbe::Result recipient = context::RecipientProbe::detectRecipient();

    HotkeySelectionTask task = HotkeySelectionTask::defaultTask;
    if (bundle && *bundle == kOutlookBundleID) {
        task = HotkeySelectionTask::outlook;
    } else if (bundle && engines::chromeBundleIDs().contains(*bundle)) {
        // A LinkedIn conversation is the LinkedIn probe's: the hot key ends with its log line.
        if (fnd::UserDefaults::standard().boolForKey(kLinkedInProbeEnabledKey) &&
            detectLinkedInMessaging(frontmost)) {
            return;
        }
        task = HotkeySelectionTask::chrome;
    }
    startHotkeySelectionTask(task, frontmost, std::move(recipient), mouse);
}

void AppDelegate::startHotkeySelectionTask(HotkeySelectionTask task, ws::RunningApplicationRef frontmost,
                                           context::RecipientProbe::Result recipient, fnd::Point mouse) {
    // The read runs as work of its own, after the hot key's event has been
    // handled; the main loop goes on while the host copies, and the route
    // continues there when the selection is in.
    fnd::mainLoop().async([weak = weak_from_this(), task, frontmost = std::move(frontmost),
                           recipient = std::move(recipient), mouse]() mutable {
        if (weak.expired()) return;
        accessibility::AccessibilityManager::shared().readSelectedText(
            frontmost, [weak, task, recipient = std::move(recipient), mouse](
                           std::optional<accessibility::SelectedText> selected) {
                auto self = weak.lock();
                if (!self) return;
                if (!selected) {
                    if (task == HotkeySelectionTask::defaultTask) core::appLog("DEBUG", "No selected text");
                    return;
                }
                self->routeHotkeyRewrite(selected->text, selected->element, recipient, mouse);
            });
    });
}

void AppDelegate::routeHotkeyRewrite(const std::string& text, std::optional<platform::ax::UIElement> element,
                                     const context::RecipientProbe::Result& recipient, fnd::Point mouse) {
    const std::string inputLen = std::to_string(fnd::text::characterCount(text));
    auto stream = std::make_shared<tonepanel::ToneStream>();
    if (LocalRewriteEngine::shared().isReady()) {
        core::appLog("INFO", "rewrite_route: mode=hotkey route=local input_len=" + inputLen);
        const auto frontmost = ws::Workspace::shared().frontmostApplication();
        auto voiceBlock =
            context::injectVoiceFewShot(recipient.recipient, recipient.confidence, frontmost, kVoiceExamplesTrace);
        startHotkeyToneStream(stream, text, std::move(voiceBlock));
    } else {
        core::appLog("INFO", "rewrite_route: mode=hotkey route=suppressed reason=engine_not_ready input_len=" + inputLen);
        failHotkeyStreamNotReady(*stream);
    }
    panelController->show(text, std::move(element), std::move(stream), recipient, mouse);
}

void AppDelegate::startHotkeyToneStream(const std::shared_ptr<tonepanel::ToneStream>& continuation,
                                        const std::string& text, std::optional<std::string> voiceBlock) {
    auto producer = std::make_shared<HotkeyToneProducer>();
    producer->continuation = continuation;
    producer->text = text;
    producer->voiceBlock = std::move(voiceBlock);
    fnd::mainLoop().async([producer] { producer->runNextTone(); });
}

void AppDelegate::dismissTonePanel() { panelController->pick(std::nullopt); }

void AppDelegate::yieldHotkeyToken(tonepanel::ToneStream& continuation, ToneChoice tone, const std::string& piece) {
    continuation.yield(StreamEvent::token(tone, piece));
}

void AppDelegate::failHotkeyStreamNotReady(tonepanel::ToneStream& continuation) {
    continuation.yield(StreamEvent::error(std::nullopt, kEngineNotReadyMessage));
    continuation.finish();
}

}  // namespace quor::app
