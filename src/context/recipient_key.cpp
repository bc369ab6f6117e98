#include "context/recipient_key.hpp"

#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <vector>

namespace quor::context {

namespace text = platform::foundation::text;
using text::Regex;
using text::RegexOptions;

namespace {

// A Slack direct-message window: "Name (DM) - Workspace - Slack"; the name is
// what comes before the first "(DM)" followed by a hyphen. Titles are written
// by other programs, so the pattern matches in one pass over a cleaned title
// (no line breaks): the name part is settled once, atomically, and the rest
// is only looked ahead at. When a later "(DM) -" could end the name, the
// first one could too, so nothing is lost by not trying the later ones.
constexpr std::string_view kSlackDMPattern = R"(^(?>(.+?)\s*\(DM\)\s*-)(?=.*-\s*Slack$))";
// Teams' marker after a person from another organisation, or of this one.
// A match starts only where a run of white space starts, so that a long run
// is not scanned again from each of its characters.
constexpr std::string_view kTeamsMarkerPattern =
    R"((?<!\s)\s*\((?:External(?:\s+unfamiliar)?|Internal)\)\s*$)";
// A Teams window that composes a new message has no recipient yet.
constexpr std::string_view kNewMessagePattern = R"(^New Message\b)";
constexpr std::string_view kNameOrAddressPattern = R"(^\p{L}[\p{L}\s.'’-]*$)";

const Regex& whitespaceRun() {
    static const Regex regex = *Regex::compile(R"(\s+)");
    return regex;
}
const Regex& teamsMarker() {
    static const Regex regex = *Regex::compile(kTeamsMarkerPattern, RegexOptions::caseInsensitive);
    return regex;
}
const Regex& newMessage() {
    static const Regex regex = *Regex::compile(kNewMessagePattern, RegexOptions::caseInsensitive);
    return regex;
}

// A group conversation names several people.
bool namesAGroup(std::string_view name) {
    return name.find(", ") != std::string_view::npos || name.find(" & ") != std::string_view::npos;
}

// The "|" pieces of a title, cleaned, without empty ones.
std::vector<std::string> titlePieces(std::string_view title) {
    std::vector<std::string> pieces;
    for (const std::string& piece : text::components(title, "|")) {
        std::string cleaned = cleanRecipientName(piece);
        if (!cleaned.empty()) pieces.push_back(std::move(cleaned));
    }
    return pieces;
}

// A name with Teams' marker removed; none when nothing is left or when it is
// a new-message window.
std::optional<std::string> withoutTeamsMarker(std::string_view name) {
    std::string cleaned = cleanRecipientName(teamsMarker().replacingMatches(name, ""));
    if (cleaned.empty() || newMessage().containsMatch(cleaned)) return std::nullopt;
    return cleaned;
}

bool containsText(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

const std::unordered_set<std::string>& applicationNamesNeverRecipients() {
    static const std::unordered_set<std::string> names{
        "google chrome", "microsoft teams", "whatsapp",       "slack",          "microsoft outlook", "notes",
        "discord",       "microsoft excel", "microsoft word", "messages",       "claude"};
    return names;
}

std::string cleanRecipientName(std::string_view name) {
    std::string out = text::replacingOccurrences(name, "\u200E", "");
    out = text::replacingOccurrences(out, "\u200F", "");
    out = whitespaceRun().replacingMatches(out, " ");
    return text::trimming(out, text::CharacterSet::whitespacesAndNewlines());
}

std::optional<RecipientKey> normalizeRecipient(std::string_view rawName, Channel channel) {
    std::string display = cleanRecipientName(rawName);
    if (display.empty()) return std::nullopt;
    RecipientKey key;
    key.key = std::string(channelRawValue(channel)) + ":" + display;
    key.display = std::move(display);
    key.channel = channel;
    return key;
}

std::optional<std::string> regexFirstCapture(std::string_view textIn, std::string_view pattern) {
    const auto regex = Regex::compile(pattern, RegexOptions::caseInsensitive);
    if (!regex) return std::nullopt;
    const auto match = regex->firstMatch(textIn);
    if (!match) return std::nullopt;
    const auto group = match->group(1);
    if (!group) return std::nullopt;
    std::string cleaned = cleanRecipientName(*group);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

std::optional<std::string> slackDMName(std::string_view title) {
    auto name = regexFirstCapture(cleanRecipientName(title), kSlackDMPattern);
    if (!name || namesAGroup(*name)) return std::nullopt;
    return name;
}

std::optional<std::string> teamsTitleName(std::string_view title) {
    const std::vector<std::string> pieces = titlePieces(title);
    if (pieces.empty()) return std::nullopt;
    const std::string first = text::lowercased(pieces.front());
    std::string chosen;
    if (first == "calendar" || first == "chat" || first == "copilot") {
        if (pieces.size() < 2) return std::nullopt;
        chosen = pieces[1];
    } else {
        chosen = pieces.front();
    }
    return withoutTeamsMarker(chosen);
}

std::optional<std::string> teamsWindowTitleName(std::string_view title) {
    const std::string cleaned = cleanRecipientName(title);
    if (!containsText(text::lowercased(cleaned), "microsoft teams") || !containsText(cleaned, "|")) {
        return std::nullopt;
    }
    const std::vector<std::string> pieces = titlePieces(cleaned);
    if (pieces.size() > 3 && text::lowercased(pieces.back()) == "microsoft teams") {
        return withoutTeamsMarker(pieces[1]);
    }
    return teamsTitleName(cleaned);
}

std::optional<std::string> teamsRecipientName(std::string_view title) {
    auto name = teamsWindowTitleName(title);
    if (!name || namesAGroup(*name)) return std::nullopt;
    return name;
}

bool looksLikeNameOrAddress(std::string_view textIn) {
    if (containsText(textIn, "@") && containsText(textIn, ".")) return true;
    static const Regex nameOnly = *Regex::compile(kNameOrAddressPattern);
    return nameOnly.containsMatch(textIn);
}

Channel channelFromAppName(std::string_view app) {
    if (containsText(app, "whatsapp")) return Channel::whatsapp;
    if (app == "messages") return Channel::imessage;
    if (containsText(app, "slack")) return Channel::slack;
    if (containsText(app, "teams")) return Channel::teams;
    if (containsText(app, "outlook")) return Channel::outlook;
    if (containsText(app, "discord")) return Channel::discord;
    if (containsText(app, "notes")) return Channel::notes;
    return Channel::unknown;
}

std::optional<RecipientKey> recipientFromWindowTitle(std::optional<std::string_view> title,
                                                     std::optional<std::string_view> applicationName) {
    if (!title) return std::nullopt;
    const std::string cleaned = cleanRecipientName(*title);
    if (cleaned.empty()) return std::nullopt;
    const std::string lowerTitle = text::lowercased(cleaned);
    if (applicationNamesNeverRecipients().contains(lowerTitle)) return std::nullopt;
    const std::string app = text::lowercased(cleanRecipientName(applicationName.value_or("")));

    // Group conversations are kept here: they still have a sent history.
    if (auto slack = regexFirstCapture(cleaned, kSlackDMPattern)) return normalizeRecipient(*slack, Channel::slack);
    if (containsText(lowerTitle, "microsoft teams") && containsText(cleaned, "|")) {
        auto name = teamsTitleName(cleaned);
        if (!name) return std::nullopt;
        return normalizeRecipient(*name, Channel::teams);
    }
    if (containsText(app, "whatsapp")) return normalizeRecipient(cleaned, Channel::whatsapp);
    if (app == "messages") return normalizeRecipient(cleaned, Channel::imessage);
    if (containsText(app, "outlook")) return normalizeRecipient(cleaned, Channel::outlook);
    if ((containsText(app, "chrome") || containsText(app, "safari")) && looksLikeNameOrAddress(cleaned)) {
        return normalizeRecipient(cleaned, Channel::gmail);
    }
    return normalizeRecipient(cleaned, channelFromAppName(app));
}

}  // namespace quor::context
