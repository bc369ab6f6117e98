#pragma once
// The recipient probe: to whom the user is writing in the frontmost
// application, found once per rewrite. The application's bundle identifier
// picks the method: the focused window's title (Messages, Slack, Teams), the
// conversation header or the message bubbles (WhatsApp); Outlook and the web
// browsers are not probed and leave the recipient to the compose field.
//
// The answer is a recipient with a source word that says how it was found and
// a confidence word; "high" lets the user's earlier messages to that person
// serve as voice examples. The probe never fails: what it cannot read becomes
// a "none" result whose source names the reason. Each call logs one INFO
// result line, plus the window lines of a title probe that found no window.
//
// Main thread only. Its accessibility reads wait for the other application;
// the WhatsApp searches are bounded by depth and by the elements they take,
// and the Teams step waits for one query of the event log.

#include "platform/ax/accessibility.hpp"
#include "platform/workspace/workspace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quor::context {

enum class RecipientConfidence { high, low, none };
// "high", "low", "none".
const char* confidenceWord(RecipientConfidence confidence);

// How the probe found its answer, or why it found none.
enum class RecipientSource {
    noFrontmost,                 // there is no frontmost application
    windowTitle,                 // the focused (Teams: possibly the main) window's title
    windowTitleDMParsed,         // a Slack or Teams title reduced to the person's name
    windowTitleNoPid,            // the application has no process id
    windowTitleNoFocusedWindow,  // no focused (or main) window could be read
    windowTitleEmpty,            // the title is missing, not text, or blank
    windowTitleWasAppName,       // the title only names an application
    whatsappHeader,              // WhatsApp's conversation header
    whatsappBubbleSuffix,        // the name after "Sent to " in a message bubble
    whatsappHeaderNoPid,
    whatsappHeaderNoFocusedWindow,
    whatsappHeaderNotFound,      // neither the header nor a bubble gave a name
    deferredToField,             // Outlook: the compose field knows the recipient
    deferredBrowserToField,      // a web browser: likewise
    unsupportedApp,              // any other application
};
// The source word: "no_frontmost", "window_title", "window_title_dm_parsed", ...
const char* recipientSourceWord(RecipientSource source);

class RecipientProbe {
public:
    RecipientProbe() = delete;

    struct Result {
        // The name as the application shows it, trimmed; none when not found.
        std::optional<std::string> recipient;
        RecipientSource source = RecipientSource::unsupportedApp;
        RecipientConfidence confidence = RecipientConfidence::none;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // The recipient in the frontmost application; logs
    // "recipient_probe: app=<bundle id> recipient='<name>' source=<word> confidence=<word>".
    static Result detectRecipient();

    // The WhatsApp searches: how deep they look and how many elements they
    // may take off their queue; the header sits near the top of the window,
    // the bubbles deeper in the message list.
    static constexpr int kHeaderSearchDepth = 6;
    static constexpr int kHeaderSearchBudget = 250;
    static constexpr int kBubbleSearchDepth = 12;
    static constexpr int kBubbleSearchBudget = 500;
    // A logged recipient longer than this many characters is cut, with "…".
    static constexpr std::size_t kLoggedRecipientLimit = 120;

    // The method for the application with this bundle identifier ("?" without one).
    static Result probeApplication(const platform::workspace::RunningApplicationRef& app, std::string_view bundleID);

    // The focused window's title with `confidence`; with the fallback, the
    // main window's when no focused window can be read.
    static Result windowTitleProbe(platform::ax::ProcessID pid, RecipientConfidence confidence,
                                   const platform::workspace::RunningApplicationRef& app, bool mainWindowFallback);
    static Result whatsAppHeaderProbe(platform::ax::ProcessID pid, const platform::workspace::RunningApplicationRef& app);

    // The description of the first element, breadth-first, identified
    // `identifier` whose description is not blank (as read, untrimmed).
    static std::optional<std::string> descriptionForIdentifier(const platform::ax::UIElement& root,
                                                               std::string_view identifier, int depthLimit, int budget);
    // The name after "Sent to " (up to a comma) in the last description,
    // breadth-first, that holds one.
    static std::optional<std::string> lastSentToRecipient(const platform::ax::UIElement& root, int depthLimit,
                                                          int budget);

    // White space (line breaks included) and the seven directional marks
    // removed from both ends; the inside is left alone.
    static std::string trimProbeText(std::string_view text);
    // The candidate, lower-cased, is the application's own name or a generic one.
    static bool isApplicationName(std::string_view candidate, const platform::workspace::RunningApplicationRef& app);
    // Lower-case names of messaging, mail and browser applications.
    static const std::unordered_set<std::string>& genericApplicationNames();

    // The result line, "recipient_probe: app=... recipient='...' source=...
    // confidence=...", with the recipient's line breaks made spaces and a long
    // one cut; `bundleID` none stands for no frontmost application.
    static std::string probeResultLine(const std::optional<std::string>& bundleID, const Result& result);
    // Writes probeResultLine at INFO.
    static void logProbeResult(const std::optional<std::string>& bundleID, const Result& result);
};

}  // namespace quor::context
