#pragma once
// The delegate's debug hooks: a streaming reply draft on a fixed sample
// e-mail that logs every token and its outcome; the Outlook reply-pill
// positioning test, which shows a preview reply pill where a reply pill would
// go and logs how that place was found; and the compose-left handlers, which
// cancel a compose window's reply draft and close a reply pill when the
// window goes away. The delegate installs them at launch, each holding this
// object weakly; nothing in this build calls them.

#include "accessibility/accessibility_manager.hpp"
#include "engines/rewrite_types.hpp"
#include "pill/stack_pill_controller.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::app {

// The setting that lets the positioning test run (absent: off).
inline constexpr const char* kOutlookReplyAllPositioningTestKey = "outlookReplyAllPositioningTestEnabled";

class DebugHooks : public std::enable_shared_from_this<DebugHooks> {
public:
    // The sample thread of the debug reply stream.
    static const std::string& debugSampleEmailThread();

    // `outlookReplyHandle` is the delegate's slot for an Outlook compose's draft.
    DebugHooks(std::shared_ptr<pill::StackPillController> pill, engines::ReplyDraftBackend& backend,
               std::function<bool()> isEngineReady, std::shared_ptr<engines::ReplyDraftHandle>& outlookReplyHandle);

    void startDebugReplyStream();
    void cancelDebugReplyStream();
    static void logDebugReplyToken(const std::string& piece);
    static void logDebugReplyCompletion(const engines::ReplyDraftResult& result);

    void handleOutlookReplyAllComposeReady(const platform::ax::UIElement& body,
                                           const std::optional<platform::foundation::Rect>& frame,
                                           const std::optional<platform::foundation::Rect>& second,
                                           const platform::workspace::RunningApplicationRef& app);
    void runOutlookReplyPositioningTest(const platform::ax::UIElement& body, const platform::foundation::Rect& frame,
                                        const std::optional<platform::foundation::Rect>& second,
                                        const platform::workspace::RunningApplicationRef& app);

    void handleOutlookComposeLeft();
    void handleGmailComposeLeft();
    void handleLinkedInComposeLeft();

    std::uint64_t outlookReplyGeneration = 0;
    std::uint64_t gmailReplyGeneration = 0;
    std::uint64_t linkedinReplyGeneration = 0;
    std::shared_ptr<engines::ReplyDraftHandle> gmailReplyHandle;
    std::shared_ptr<engines::ReplyDraftHandle> linkedinReplyHandle;
    std::optional<std::string> lastLinkedInThreadSignature;
    std::shared_ptr<engines::ReplyDraftHandle> debugReplyStreamHandle;

private:
    // Cancels and drops the window's draft, raises its generation and closes a reply pill.
    void composeLeft(std::shared_ptr<engines::ReplyDraftHandle>& handle, std::uint64_t& generation,
                     const std::string& reason);

    std::shared_ptr<pill::StackPillController> pill_;
    engines::ReplyDraftBackend& backend_;
    std::function<bool()> isEngineReady_;
    std::shared_ptr<engines::ReplyDraftHandle>& outlookReplyHandle_;
};

}  // namespace quor::app
