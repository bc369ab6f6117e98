#include "context/recipient_probe.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "context/recipient_key.hpp"
#include "core/logger.hpp"
#include "platform/foundation/text.hpp"

#include <array>
#include <deque>
#include <utility>

namespace quor::context {
namespace ax = platform::ax;
namespace text = platform::foundation::text;
using platform::workspace::RunningApplicationRef;
using Result = RecipientProbe::Result;

namespace {

constexpr const char* kTeamsChannel = "teams";

const std::unordered_set<std::string_view>& whatsAppBundles() {
    static const std::unordered_set<std::string_view> bundles{"net.whatsapp.WhatsApp", "WhatsApp", "desktop.WhatsApp"};
    return bundles;
}
const std::unordered_set<std::string_view>& teamsBundles() {
    static const std::unordered_set<std::string_view> bundles{"com.microsoft.teams2", "com.microsoft.teams"};
    return bundles;
}
const std::unordered_set<std::string_view>& browserBundles() {
    static const std::unordered_set<std::string_view> bundles{
        "com.google.Chrome", "com.google.Chrome.canary", "com.brave.Browser",
        "com.microsoft.edgemac", "org.mozilla.firefox", "com.apple.Safari"};
    return bundles;
}

Result none(RecipientSource source) { return {std::nullopt, source, RecipientConfidence::none}; }

std::string bundleLabel(const RunningApplicationRef& app) {
    return app && app->bundleIdentifier() ? *app->bundleIdentifier() : "?";
}

// The directional marks some applications put around names.
bool isDirectionalMark(char32_t c) { return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E); }

// A window attribute read with its error code: 0 when the read succeeded
// without an element.
struct WindowRead {
    std::optional<ax::UIElement> window;
    std::int32_t code = 0;
};
WindowRead readWindow(const ax::UIElement& application, std::string_view attribute) {
    std::optional<ax::Value> value;
    const ax::Error error = ax::copyAttributeValue(application, attribute, value);
    if (error != ax::Error::success) return {std::nullopt, ax::code(error)};
    return {value ? value->asElement() : std::nullopt, 0};
}

// Breadth-first over (element, depth) from the root, no visited set:
// children are queued only below the depth limit, and the search ends after
// `budget` elements were taken. `visit` returns true to end the search.
template <typename Visit>
void boundedBreadthFirst(const ax::UIElement& root, int depthLimit, int budget, Visit visit) {
    std::deque<std::pair<ax::UIElement, int>> queue{{root, 0}};
    const auto limit = static_cast<std::size_t>(std::max(budget, 0));
    std::size_t taken = 0;
    while (!queue.empty() && taken < limit) {
        const auto [element, depth] = queue.front();
        queue.pop_front();
        ++taken;
        if (visit(element)) return;
        if (depth >= depthLimit) continue;
        for (const auto& child : accessibility::axChildren(element)) {
            // Entries past what the budget can still take would never be examined.
            if (taken + queue.size() >= limit) break;
            queue.emplace_back(child, depth + 1);
        }
    }
}

// The Teams title is trusted as a person only once a message the user sent
// to that person in Teams has been harvested.
Result teamsStep(const Result& windowResult) {
    if (!windowResult.recipient) return windowResult;
    const auto name = teamsRecipientName(*windowResult.recipient);
    if (!name) return windowResult;
    const std::string cleaned = cleanRecipientName(*name);
    if (cleaned.empty() || applicationNamesNeverRecipients().count(text::lowercased(cleaned))) return windowResult;
    const auto key = normalizeRecipient(cleaned, Channel::teams);
    if (!key) return windowResult;
    const auto turns = EventLogStore::shared().recentSentTurns(key->key, kTeamsChannel, 1, std::string(kSentTurnSourceHarvest));
    if (turns.empty()) return windowResult;
    return {*name, RecipientSource::windowTitleDMParsed, RecipientConfidence::high};
}

Result slackStep(const Result& windowResult) {
    if (!windowResult.recipient) return windowResult;
    if (auto name = slackDMName(*windowResult.recipient)) {
        return {std::move(*name), RecipientSource::windowTitleDMParsed, RecipientConfidence::high};
    }
    return windowResult;
}

}  // namespace

const char* confidenceWord(RecipientConfidence confidence) {
    switch (confidence) {
        case RecipientConfidence::high: return "high";
        case RecipientConfidence::low: return "low";
        case RecipientConfidence::none: return "none";
    }
    return "none";
}

const char* recipientSourceWord(RecipientSource source) {
    switch (source) {
        case RecipientSource::noFrontmost: return "no_frontmost";
        case RecipientSource::windowTitle: return "window_title";
        case RecipientSource::windowTitleDMParsed: return "window_title_dm_parsed";
        case RecipientSource::windowTitleNoPid: return "window_title_no_pid";
        case RecipientSource::windowTitleNoFocusedWindow: return "window_title_no_focused_window";
        case RecipientSource::windowTitleEmpty: return "window_title_empty";
        case RecipientSource::windowTitleWasAppName: return "window_title_was_app_name";
        case RecipientSource::whatsappHeader: return "whatsapp_header";
        case RecipientSource::whatsappBubbleSuffix: return "whatsapp_bubble_suffix";
        case RecipientSource::whatsappHeaderNoPid: return "whatsapp_header_no_pid";
        case RecipientSource::whatsappHeaderNoFocusedWindow: return "whatsapp_header_no_focused_window";
        case RecipientSource::whatsappHeaderNotFound: return "whatsapp_header_not_found";
        case RecipientSource::deferredToField: return "deferred_to_field";
        case RecipientSource::deferredBrowserToField: return "deferred_browser_to_field";
        case RecipientSource::unsupportedApp: return "unsupported_app";
    }
    return "unsupported_app";
}

Result RecipientProbe::detectRecipient() {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front) {
        const Result result = none(RecipientSource::noFrontmost);
        logProbeResult(std::nullopt, result);
        return result;
    }
    const std::string bundle = bundleLabel(front);
    const Result result = probeApplication(front, bundle);
    logProbeResult(bundle, result);
    return result;
}

Result RecipientProbe::probeApplication(const RunningApplicationRef& app, std::string_view bundleID) {
    const ax::ProcessID pid = app ? app->processIdentifier() : 0;
    if (bundleID == "com.apple.MobileSMS") return windowTitleProbe(pid, RecipientConfidence::high, app, false);
    if (whatsAppBundles().count(bundleID)) return whatsAppHeaderProbe(pid, app);
    if (bundleID == "com.tinyspeck.slackmacgap") {
        return slackStep(windowTitleProbe(pid, RecipientConfidence::low, app, false));
    }
    if (teamsBundles().count(bundleID)) return teamsStep(windowTitleProbe(pid, RecipientConfidence::low, app, true));
    if (bundleID == "com.microsoft.Outlook") return none(RecipientSource::deferredToField);
    if (browserBundles().count(bundleID)) return none(RecipientSource::deferredBrowserToField);
    return none(RecipientSource::unsupportedApp);
}

Result RecipientProbe::windowTitleProbe(ax::ProcessID pid, RecipientConfidence confidence,
                                        const RunningApplicationRef& app, bool mainWindowFallback) {
    if (pid < 1) return none(RecipientSource::windowTitleNoPid);
    const auto application = ax::createApplication(pid);
    const std::string bundle = bundleLabel(app);
    const WindowRead focused = readWindow(application, ax::kAXFocusedWindowAttribute);
    std::optional<ax::UIElement> window = focused.window;
    if (!window) {
        const std::string focusedErr = std::to_string(focused.code);
        if (!mainWindowFallback) {
            core::appLog("INFO", "recipient_probe: no_focused_window focused_ax_err=" + focusedErr + " app=" + bundle);
            return none(RecipientSource::windowTitleNoFocusedWindow);
        }
        const WindowRead main = readWindow(application, ax::kAXMainWindowAttribute);
        if (!main.window) {
            core::appLog("INFO", "recipient_probe: window_fallback=none focused_ax_err=" + focusedErr +
                                     " main_ax_err=" + std::to_string(main.code) + " app=" + bundle);
            return none(RecipientSource::windowTitleNoFocusedWindow);
        }
        core::appLog("INFO", "recipient_probe: window_fallback=main focused_ax_err=" + focusedErr + " app=" + bundle);
        window = main.window;
    }
    const auto title = accessibility::axTextAttribute(*window, ax::kAXTitleAttribute);
    if (!title) return none(RecipientSource::windowTitleEmpty);
    std::string trimmed = trimProbeText(*title);
    if (trimmed.empty()) return none(RecipientSource::windowTitleEmpty);
    if (isApplicationName(trimmed, app)) return none(RecipientSource::windowTitleWasAppName);
    return {std::move(trimmed), RecipientSource::windowTitle, confidence};
}

Result RecipientProbe::whatsAppHeaderProbe(ax::ProcessID pid, const RunningApplicationRef& app) {
    if (pid < 1) return none(RecipientSource::whatsappHeaderNoPid);
    const auto window = readWindow(ax::createApplication(pid), ax::kAXFocusedWindowAttribute).window;
    if (!window) return none(RecipientSource::whatsappHeaderNoFocusedWindow);
    if (const auto header =
            descriptionForIdentifier(*window, "NavigationBar_HeaderViewButton", kHeaderSearchDepth, kHeaderSearchBudget)) {
        std::string name = trimProbeText(*header);
        if (!name.empty() && !isApplicationName(name, app)) {
            return {std::move(name), RecipientSource::whatsappHeader, RecipientConfidence::high};
        }
    }
    if (const auto bubble = lastSentToRecipient(*window, kBubbleSearchDepth, kBubbleSearchBudget)) {
        std::string name = trimProbeText(*bubble);
        if (!name.empty() && !isApplicationName(name, app)) {
            return {std::move(name), RecipientSource::whatsappBubbleSuffix, RecipientConfidence::low};
        }
    }
    return none(RecipientSource::whatsappHeaderNotFound);
}

std::optional<std::string> RecipientProbe::descriptionForIdentifier(const ax::UIElement& root,
                                                                    std::string_view identifier, int depthLimit,
                                                                    int budget) {
    std::optional<std::string> found;
    boundedBreadthFirst(root, depthLimit, budget, [&](const ax::UIElement& element) {
        if (accessibility::axTextAttribute(element, ax::kAXIdentifierAttribute) != identifier) return false;
        auto description = accessibility::axTextAttribute(element, ax::kAXDescriptionAttribute);
        if (!description || text::trimming(*description, text::CharacterSet::whitespacesAndNewlines()).empty()) {
            return false;
        }
        found = std::move(description);
        return true;
    });
    return found;
}

std::optional<std::string> RecipientProbe::lastSentToRecipient(const ax::UIElement& root, int depthLimit, int budget) {
    constexpr std::string_view kMarker = "Sent to ";
    std::optional<std::string> remembered;
    boundedBreadthFirst(root, depthLimit, budget, [&](const ax::UIElement& element) {
        const auto description = accessibility::axTextAttribute(element, ax::kAXDescriptionAttribute);
        if (!description) return false;
        const auto at = description->find(kMarker);
        if (at == std::string::npos) return false;
        std::string rest = description->substr(at + kMarker.size());
        if (const auto comma = rest.find(','); comma != std::string::npos) rest.resize(comma);
        std::string candidate = text::trimming(rest, text::CharacterSet::whitespacesAndNewlines());
        if (!candidate.empty()) remembered = std::move(candidate);
        return false;
    });
    return remembered;
}

std::string RecipientProbe::trimProbeText(std::string_view value) {
    const auto trimmable = [](char32_t c) { return text::isWhitespace(c) || isDirectionalMark(c); };
    std::size_t start = value.size();
    std::size_t end = 0;
    const auto scalars = text::unicodeScalars(value);
    for (auto it = scalars.begin(); it != scalars.end(); ++it) {
        if (trimmable(*it)) continue;
        if (start == value.size()) start = it.offset();
        auto next = it;
        ++next;
        end = next.offset();
    }
    if (start >= end) return "";
    return std::string(value.substr(start, end - start));
}

bool RecipientProbe::isApplicationName(std::string_view candidate, const RunningApplicationRef& app) {
    const std::string lowered = text::lowercased(candidate);
    if (app && app->localizedName() && !app->localizedName()->empty() &&
        lowered == text::lowercased(*app->localizedName())) {
        return true;
    }
    return genericApplicationNames().count(lowered) > 0;
}

const std::unordered_set<std::string>& RecipientProbe::genericApplicationNames() {
    static const std::unordered_set<std::string> names{
        "whatsapp", "slack", "messages", "microsoft teams", "teams", "outlook",
        "chrome", "google chrome", "safari", "microsoft edge", "firefox"};
    return names;
}

std::string RecipientProbe::probeResultLine(const std::optional<std::string>& bundleID, const Result& result) {
    std::string shown = "<nil>";
    if (result.recipient) {
        shown = text::replacingOccurrences(text::replacingOccurrences(*result.recipient, "\n", " "), "\r", " ");
        if (text::characterCount(shown) > kLoggedRecipientLimit) {
            shown = text::prefix(shown, kLoggedRecipientLimit) + "\u2026";
        }
    }
    return "recipient_probe: app=" + bundleID.value_or("<nil>") + " recipient='" + shown +
           "' source=" + recipientSourceWord(result.source) + " confidence=" + confidenceWord(result.confidence);
}

void RecipientProbe::logProbeResult(const std::optional<std::string>& bundleID, const Result& result) {
    core::appLog("INFO", probeResultLine(bundleID, result));
}

}  // namespace quor::context
