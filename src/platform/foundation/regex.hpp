// Regular expressions of the text kit: NSRegularExpression, which is ICU's
// engine. Patterns use ICU syntax: \s is the Unicode White_Space property
// (U+00A0, U+0085, U+2028 included), \d is any decimal digit (general category
// Nd, so Arabic-Indic digits too), \b is ICU's default word boundary, and
// case-insensitive matching uses Unicode case folding.
//
// Texts are UTF-8; ranges are in UTF-16 units of the searched text, as
// NSTextCheckingResult gives them. Never use std::regex in this program.
//
// The texts searched are mostly written by other programs (window titles, web
// page titles, accessibility values, page texts), so one search never runs
// away: each gets a budget of matching work proportional to the length of its
// text and a bounded backtrack stack (ICU's time and stack limits). A search
// that exhausts either ends there, as if the rest of the text did not match
// (firstMatch finds nothing, a replacement leaves the text unchanged), and
// the first such search of each pattern is reported once (an ERROR line of the
// program's log). Patterns should still be written to match in linear time;
// the budget only keeps a slip from stalling the program.
#pragma once

#include "platform/foundation/text.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::foundation::text {

/// Matching work a search may do, in ICU's steps (10,000 backtrack-state
/// saves each): this much for any text, plus one step for every
/// kRegexUnitsPerStep UTF-16 units of the text. Linear patterns use about one
/// step per 3,000 units, so only a pattern that backtracks without bound
/// reaches it (a 10,000-character title gets 200 steps, some tens of
/// milliseconds of work).
inline constexpr std::int32_t kRegexBaseSteps = 100;
inline constexpr std::size_t kRegexUnitsPerStep = 100;
/// Heap a search's backtrack stack may take (ICU's own default, named here).
inline constexpr std::int32_t kRegexStackLimitBytes = 8'000'000;

/// NSRegularExpression.Options (a bit set).
enum class RegexOptions : std::uint32_t {
    none = 0,
    caseInsensitive = 1u << 0,            ///< UREGEX_CASE_INSENSITIVE
    allowCommentsAndWhitespace = 1u << 1, ///< UREGEX_COMMENTS
    ignoreMetacharacters = 1u << 2,       ///< UREGEX_LITERAL: the pattern is plain text
    dotMatchesLineSeparators = 1u << 3,   ///< UREGEX_DOTALL ("dot matches all")
    anchorsMatchLines = 1u << 4,          ///< UREGEX_MULTILINE: ^ and $ at every line
    useUnixLineSeparators = 1u << 5,      ///< UREGEX_UNIX_LINES
    useUnicodeWordBoundaries = 1u << 6,   ///< UREGEX_UWORD
};

constexpr RegexOptions operator|(RegexOptions a, RegexOptions b) {
    return static_cast<RegexOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasOption(RegexOptions set, RegexOptions option) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(option)) != 0;
}

/// One match: group 0 is the whole match, 1... the capture groups.
struct RegexMatch {
    /// Every group of the pattern; none for a group that took no part.
    std::vector<std::optional<Segment>> groups;

    const std::string& text() const { return groups.front()->text; }
    UTF16Range range() const { return groups.front()->range; }
    /// The text of group i; none when it took no part or does not exist.
    std::optional<std::string> group(std::size_t i) const;
    /// The range of group i (`range(at:)`); none where NSRange would be
    /// {NSNotFound, 0}.
    std::optional<UTF16Range> groupRange(std::size_t i) const;
};

/// A compiled pattern. Immutable, cheap to copy, and safe to share between
/// threads (each search uses its own matcher), so a pattern "built once on
/// first use" can be a function-local static.
class Regex {
public:
    /// Compiles a pattern; none when it does not compile, with ICU's message
    /// (error name and position) in *error when error is given.
    static std::optional<Regex> compile(std::string_view pattern, RegexOptions options = RegexOptions::none,
                                        std::string* error = nullptr);

    const std::string& pattern() const;
    RegexOptions options() const;
    /// Number of capture groups (not counting group 0).
    std::size_t captureGroupCount() const;

    /// `firstMatch(in:range:)` over the whole text.
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    /// `matches(in:range:)` over the whole text, in order.
    std::vector<RegexMatch> matches(std::string_view text) const;
    /// Whether any match exists.
    bool containsMatch(std::string_view text) const;
    /// `numberOfMatches(in:range:)`.
    std::size_t numberOfMatches(std::string_view text) const;

    /// `stringByReplacingMatches(in:range:withTemplate:)`: every match
    /// replaced by the template, in which $0 to $9 (and ${name}) stand for
    /// groups and a backslash takes the next character literally. Pass text
    /// through escapedTemplate() to insert it literally. A template that ICU
    /// rejects (a "$" not followed by a group) leaves the text unchanged.
    std::string replacingMatches(std::string_view text, std::string_view templ) const;

    /// `escapedTemplate(for:)`: a backslash before every "\" and "$".
    static std::string escapedTemplate(std::string_view text);
    /// `escapedPattern(for:)`: a backslash before every metacharacter, so the
    /// pattern matches the text literally.
    static std::string escapedPattern(std::string_view text);

    struct Impl;

private:
    explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

/// The text without the white space at its end, white space as a search's
/// `\s` matches it; in one pass over a long run of it.
std::string removingTrailingWhitespace(std::string_view text);

}  // namespace quor::platform::foundation::text
