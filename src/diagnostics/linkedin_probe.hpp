#pragma once
// The LinkedIn probe: asked by the hot-key route when a Chrome browser is in
// front and `linkedInProbeEnabled` is on, it tells whether the front window
// shows LinkedIn messaging and, when it does, writes that window's text and
// editable elements and a summary of its tree (roles, message-sized texts) to
// the application log. No state is kept between calls.

#include "context/ax_snapshot.hpp"
#include "platform/ax/value.hpp"
#include "platform/workspace/workspace.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quor::diagnostics {

struct LinkedInProbe {
    // Entries the web-area search takes at most, and the depth it stops at.
    static constexpr int kWebAreaSearchLimit = 600;
    static constexpr int kWebAreaMaxDepth = 15;
    // Entries the tree walk takes at most, and the deepest level it handles.
    static constexpr int kTreeWalkLimit = 6000;
    static constexpr int kTreeMaxDepth = 40;
    // A static text this long (in characters) is a message bubble.
    static constexpr std::size_t kBubbleMinChars = 12;
    // A short static text this close under the window's top may name the recipient.
    static constexpr double kRecipientBand = 140;

    // Whether the application's front window shows LinkedIn messaging; logs
    // one "linkedin_detect:" line and, when it does, the tree.
    static bool detectLinkedInMessaging(const platform::workspace::RunningApplicationRef& app);
    static void dumpLinkedInTree(const platform::ax::UIElement& application, const platform::ax::UIElement& window);
    // The URL and the document of the first web area that has either.
    static std::pair<std::optional<std::string>, std::optional<std::string>> webAreaURL(
        const platform::ax::UIElement& window);
    // "<none>", or "{x=..,y=..,w=..,h=..}" in whole numbers.
    static std::string frameText(const std::optional<context::AXFrame>& frame);
};

}  // namespace quor::diagnostics
