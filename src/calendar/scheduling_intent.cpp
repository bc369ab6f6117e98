// Whether a message asks for a time to meet: fixed phrases, a few whole
// words, or a clock time together with a question or a follow-up phrase.

#include "calendar/calendar_availability.hpp"

#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quor::calendar {

namespace text = platform::foundation::text;

namespace {

// Phrases that on their own ask for a time, matched as plain substrings of
// the lower-cased text.
constexpr std::array<std::string_view, 26> kSchedulingPhrases{
    "are you free",       "are you available", "when works",          "when are you free",
    "when can you",       "when would suit",   "what time works",     "what time suits",
    "your availability",  "my availability",   "find a time",         "a time that works",
    "set up a call",      "set up a meeting",  "set up some time",    "schedule a call",
    "schedule a meeting", "book a slot",       "book a call",         "block out some time",
    "let me know your availability",           "let me know what time",
    "jump on a call",     "hop on a call",     "calendar invite",     "send an invite",
};

// Words that ask for a time only as whole words ("rescheduled" does not).
constexpr std::array<std::string_view, 3> kSchedulingWords{"reschedule", "appointment", "availabilities"};

// Phrases that turn a mentioned clock time into a proposal.
constexpr std::array<std::string_view, 11> kFollowUpPhrases{
    "work for you", "works for you", "that work", "those work",   "suit you", "suits you",
    "you free",     "you available", "good for you", "does that", "?",
};

// 3pm, 11 am, 9 PM; then 9:30, 14:00.
constexpr std::string_view kClockTimeWithMeridiem = R"(\b\d{1,2}\s?(am|pm)\b)";
constexpr std::string_view kClockTimeWithColon = R"(\b\d{1,2}:\d{2}\b)";

// Compiled once: the patterns never change, and compiling them on every call
// would cost more than the search itself. A pattern that does not compile
// stays absent and matches nothing.
std::optional<text::Regex> compiled(std::string_view pattern) {
    return text::Regex::compile(pattern, text::RegexOptions::caseInsensitive);
}

const std::vector<std::optional<text::Regex>>& wordPatterns() {
    static const auto patterns = [] {
        std::vector<std::optional<text::Regex>> out;
        for (std::string_view word : kSchedulingWords) {
            out.push_back(compiled("\\b" + text::Regex::escapedPattern(word) + "\\b"));
        }
        return out;
    }();
    return patterns;
}

bool matches(const std::optional<text::Regex>& regex, std::string_view haystack) {
    return regex && regex->containsMatch(haystack);
}

bool containsAny(std::string_view haystack, auto const& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

}  // namespace

bool CalendarAvailability::detectSchedulingIntent(std::string_view message) {
    const std::string lower = text::lowercased(message);
    if (lower.empty()) return false;
    if (containsAny(lower, kSchedulingPhrases)) return true;
    for (const auto& word : wordPatterns()) {
        if (matches(word, lower)) return true;
    }
    static const auto meridiem = compiled(kClockTimeWithMeridiem);
    static const auto colon = compiled(kClockTimeWithColon);
    const bool clockTime = matches(meridiem, lower) || matches(colon, lower);
    return clockTime && containsAny(lower, kFollowUpPhrases);
}

}  // namespace quor::calendar
