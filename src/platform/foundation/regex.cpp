/*
 * Wraps ICU's regex engine behind a compiled-pattern value and a per-call search. `Regex::compile`
 * builds a shared, immutable `Impl` holding the ICU pattern. Every query method creates its own
 * `Search`, which copies the text to UTF-16, makes a fresh matcher and gives it time and stack
 * limits sized to that text. A matcher that cannot be built, or a search that fails, acts as "no
 * more matches". Only the first exhausted search of each pattern is logged.
 */
#include "platform/foundation/regex.hpp"

#include "platform/foundation/log_sinks.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <atomic>

namespace quor::platform::foundation::text {

// State shared by every copy of a `Regex`; it is not changed after `compile` returns, except the
// report flag, which is atomic because searches may run on several threads.
struct Regex::Impl {
    std::string pattern;
    RegexOptions options = RegexOptions::none;
    std::unique_ptr<icu::RegexPattern> compiled;
    // Zero when the probe matcher in `compile` could not be built.
    std::size_t captureGroupCount = 0;
    // Set by the first search of this pattern that ran out of its budget.
    mutable std::atomic<bool> budgetReported{false};
};

namespace {

// Maps each option bit to its ICU flag; unknown bits are dropped.
std::uint32_t icuFlags(RegexOptions options) {
    std::uint32_t flags = 0;
    if (hasOption(options, RegexOptions::caseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    if (hasOption(options, RegexOptions::allowCommentsAndWhitespace)) flags |= UREGEX_COMMENTS;
    if (hasOption(options, RegexOptions::ignoreMetacharacters)) flags |= UREGEX_LITERAL;
    if (hasOption(options, RegexOptions::dotMatchesLineSeparators)) flags |= UREGEX_DOTALL;
    if (hasOption(options, RegexOptions::anchorsMatchLines)) flags |= UREGEX_MULTILINE;
    if (hasOption(options, RegexOptions::useUnixLineSeparators)) flags |= UREGEX_UNIX_LINES;
    if (hasOption(options, RegexOptions::useUnicodeWordBoundaries)) flags |= UREGEX_UWORD;
    return flags;
}

icu::UnicodeString toICU(std::string_view text) {
    const std::u16string utf16 = toUTF16(text);
    return icu::UnicodeString(utf16.data(), static_cast<std::int32_t>(utf16.size()));
}

// A view into the string's own buffer; valid only while `s` lives unchanged, so results are copied
// out with `toUTF8` before the search ends.
std::u16string_view view(const icu::UnicodeString& s) {
    return std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Characters of the pattern in the report of an exhausted search.
constexpr std::size_t kReportedPatternChars = 60;

// Reports the first exhausted search of a pattern; later ones pass silently.
void reportExhausted(const Regex::Impl& impl, UErrorCode status, std::size_t textUnits) {
    // `exchange` returns the old value, so of several racing searches exactly one sees false and
    // writes the line.
    if (impl.budgetReported.exchange(true)) return;
    // Any status other than a stack overflow is reported as "time".
    const std::string line = std::string("regex: search_budget_exhausted limit=") +
                             (status == U_REGEX_STACK_OVERFLOW ? "stack" : "time") + " text_len=" +
                             std::to_string(textUnits) + " pattern='" +
                             prefix(impl.pattern, kReportedPatternChars) + "'";
    programLog("ERROR", line);
}

// A matcher over one text, with the work and stack budget of that text; the
// UTF-16 copy of the text lives as long as it.
class Search {
public:
    // The matcher keeps referring to `input_`, which is why the text copy is a member and lives as
    // long as the matcher.
    Search(const Regex::Impl& impl, std::string_view text) : impl_(impl), input_(toICU(text)) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(impl.compiled->matcher(input_, status));
        const auto units = static_cast<std::size_t>(input_.length());
        // Worked example: 250 units give 100 + 250 / 100 = 102 steps (integer division). The `min`
        // keeps a huge text from overflowing the `int32_t` cast.
        const auto steps = static_cast<std::int32_t>(
            std::min<std::size_t>(kRegexBaseSteps + units / kRegexUnitsPerStep, INT32_MAX));
        if (U_SUCCESS(status)) matcher_->setTimeLimit(steps, status);
        if (U_SUCCESS(status)) matcher_->setStackLimit(kRegexStackLimitBytes, status);
        // A matcher without its limits is never used: any failure leaves `matcher_` empty and
        // every later `next` returns false.
        if (U_FAILURE(status)) matcher_.reset();
    }

    // The next match; false at the end of the text and once the budget is spent.
    bool next() {
        if (!matcher_) return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        if (U_SUCCESS(status)) return found;
        noteFailure(status);
        // Dropping the matcher makes every later call return false, so a spent budget ends the
        // search for good.
        matcher_.reset();
        return false;
    }

    // A failed operation on the matcher: an exhausted budget is reported.
    void noteFailure(UErrorCode status) const {
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
            reportExhausted(impl_, status, static_cast<std::size_t>(input_.length()));
    }

    // Valid only right after `next` returned true, since it dereferences `matcher_`.
    RegexMatch current() const {
        RegexMatch match;
        const std::int32_t count = matcher_->groupCount();
        match.groups.reserve(static_cast<std::size_t>(count) + 1);
        const std::u16string_view all = view(input_);
        for (std::int32_t g = 0; g <= count; ++g) {
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t start = matcher_->start(g, status);
            const std::int32_t end = matcher_->end(g, status);
            // ICU gives a start of -1 for a group that took no part in the match; it becomes an
            // empty slot so group numbers stay aligned with indices.
            if (U_FAILURE(status) || start < 0) {
                match.groups.emplace_back(std::nullopt);
                continue;
            }
            const auto location = static_cast<std::size_t>(start);
            const auto length = static_cast<std::size_t>(end - start);
            // The range is in UTF-16 units of the searched text, the same units the substring is
            // cut in.
            match.groups.emplace_back(Segment{toUTF8(all.substr(location, length)), UTF16Range{location, length}});
        }
        return match;
    }

    icu::RegexMatcher* matcher() const { return matcher_.get(); }

private:
    const Regex::Impl& impl_;
    icu::UnicodeString input_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

std::optional<std::string> RegexMatch::group(std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return groups[i]->text;
}

std::optional<UTF16Range> RegexMatch::groupRange(std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return groups[i]->range;
}

std::optional<Regex> Regex::compile(std::string_view pattern, RegexOptions options, std::string* error) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is converted to UTF-16 for ICU; `parseError` gives the line and offset used in
    // the error text.
    impl->compiled.reset(icu::RegexPattern::compile(toICU(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !impl->compiled) {
        if (error) {
            *error = std::string(u_errorName(status)) + " at line " + std::to_string(parseError.line) + ", offset " +
                     std::to_string(parseError.offset);
        }
        return std::nullopt;
    }
    // This matcher is made only to read the group count and is destroyed on return.
    std::unique_ptr<icu::RegexMatcher> matcher(impl->compiled->matcher(status));
    if (matcher && U_SUCCESS(status)) impl->captureGroupCount = static_cast<std::size_t>(matcher->groupCount());
    // On success `*error` is emptied, so a caller can reuse one string across compiles.
    if (error) error->clear();
    return Regex(std::move(impl));
}

const std::string& Regex::pattern() const { return impl_->pattern; }
RegexOptions Regex::options() const { return impl_->options; }

std::size_t Regex::captureGroupCount() const { return impl_->captureGroupCount; }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    // One `Search` per call gives each call its own matcher, which is what makes concurrent use of
    // one `Regex` possible.
    Search search(*impl_, text);
    if (!search.next()) return std::nullopt;
    return search.current();
}

std::vector<RegexMatch> Regex::matches(std::string_view text) const {
    std::vector<RegexMatch> result;
    Search search(*impl_, text);
    while (search.next()) result.push_back(search.current());
    return result;
}

bool Regex::containsMatch(std::string_view text) const {
    Search search(*impl_, text);
    return search.next();
}

std::size_t Regex::numberOfMatches(std::string_view text) const {
    Search search(*impl_, text);
    std::size_t count = 0;
    while (search.next()) ++count;
    return count;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view templ) const {
    Search search(*impl_, text);
    // No matcher means the search could not start; the text is returned as given.
    if (!search.matcher()) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // `replaceAll` scans the whole input under the same budget. A bad template or an exhausted
    // budget fails the call, and then the original text is returned.
    const icu::UnicodeString result = search.matcher()->replaceAll(toICU(templ), status);
    if (U_FAILURE(status)) {
        // Only budget failures are logged; a template error passes silently.
        search.noteFailure(status);
        return std::string(text);
    }
    return toUTF8(view(result));
}

std::string Regex::escapedTemplate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    // Works byte by byte on UTF-8. Bytes of multi-byte characters are all 0x80 or above, so they
    // never equal either escaped character. Example: "a$b" becomes "a\$b".
    for (char c : text) {
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Regex::escapedPattern(std::string_view text) {
    // Also covers '-', '#' and '/', so the result stays literal inside a class or under the
    // comments option. Example: "1.5" becomes "1\.5".
    static constexpr std::string_view metacharacters = "\\*?+[](){}^$|./-#";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (metacharacters.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string removingTrailingWhitespace(std::string_view text) {
    // Starts only where a run of white space starts, so a long run is not
    // tried again from each of its characters.
    static const auto pattern = Regex::compile("(?<!\\s)\\s+$");
    return pattern->replacingMatches(text, "");
}

}  // namespace quor::platform::foundation::text
