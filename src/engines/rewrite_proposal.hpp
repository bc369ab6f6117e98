#pragma once
// A rewrite offered for the end of a host field, and the checks it must pass
// before it is applied: the field must still hold the text the proposal was
// made for, and the rewrite must cover that text (no stray leading
// punctuation, no invented sentences, no dropped sentences, no stopping
// halfway). Also two small rules of the ambient typing path: what a Delete
// key does to the typed buffer, and the 12-letter lead test.
//
// Everything here is a pure function of its arguments. Lengths count
// characters (grapheme clusters); texts compare by canonical equivalence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quor::engines {

// What validate() decides.
struct ProposalVerdict {
    // Delete `deleteCount` characters at the end of the field and insert
    // `replacement`.
    struct Apply {
        std::size_t deleteCount = 0;
        std::string replacement;
        friend bool operator==(const Apply&, const Apply&) = default;
    };
    // The field no longer matches: its current (line-break normalised) text
    // after the prefix, or the whole field when the prefix changed, and the
    // character count of that text.
    struct Regenerate {
        std::string currentText;
        std::size_t length = 0;
        friend bool operator==(const Regenerate&, const Regenerate&) = default;
    };
    // Leave the field alone: "zero_extent", "no_ground_truth" or "coverage_"
    // followed by a coverage reason.
    struct NoChange {
        std::string reason;
        friend bool operator==(const NoChange&, const NoChange&) = default;
    };

    std::variant<Apply, Regenerate, NoChange> value;

    const Apply* apply() const { return std::get_if<Apply>(&value); }
    const Regenerate* regenerate() const { return std::get_if<Regenerate>(&value); }
    const NoChange* noChange() const { return std::get_if<NoChange>(&value); }
    friend bool operator==(const ProposalVerdict&, const ProposalVerdict&) = default;
};

struct RewriteProposal {
    // The field's text before the rewritten part, when the proposal was made
    // ("" for a whole-field rewrite).
    std::string prefix;
    // The rewritten text; it stands at the end of the field, after prefix.
    std::string sourceText;
    // The proposed replacement.
    std::string rewriteText;
    // Trace id of the request, for log lines.
    std::string trace;
    // The text the coverage check compares with; sourceText when absent.
    std::optional<std::string> coverageSource;
    // The coverage check skips everything but the lead test.
    bool allowShrink = false;

    friend bool operator==(const RewriteProposal&, const RewriteProposal&) = default;

    // The verdict on the proposal against the field's current text (none when
    // the field could not be read).
    static ProposalVerdict validate(const RewriteProposal& proposal, const std::optional<std::string>& fieldText);
};

// Where the proposal's source stands in the field.
struct ExtentLocation {
    // The source's extent at the end of the field, in characters (trailing
    // white space included).
    struct Found {
        std::size_t length = 0;
        friend bool operator==(const Found&, const Found&) = default;
    };
    struct Mismatch {
        std::string text;
        std::size_t length = 0;
        friend bool operator==(const Mismatch&, const Mismatch&) = default;
    };
    struct NoGroundTruth {
        friend bool operator==(const NoGroundTruth&, const NoGroundTruth&) = default;
    };

    std::variant<Found, Mismatch, NoGroundTruth> value;

    const Found* found() const { return std::get_if<Found>(&value); }
    const Mismatch* mismatch() const { return std::get_if<Mismatch>(&value); }
    bool noGroundTruth() const { return std::holds_alternative<NoGroundTruth>(value); }
    friend bool operator==(const ExtentLocation&, const ExtentLocation&) = default;
};

ExtentLocation locateReplaceExtent(std::string_view prefix, std::string_view sourceText,
                                   const std::optional<std::string>& fieldText);

// The coverage reasons, as they appear in log lines.
inline constexpr std::string_view kMalformedLead = "malformed_lead";
inline constexpr std::string_view kFabricatedContinuation = "fabricated_continuation";
inline constexpr std::string_view kDroppedSegment = "dropped_segment";
inline constexpr std::string_view kTruncatedFragment = "truncated_fragment";

// Why the rewrite does not cover the source, or none when it does.
std::optional<std::string> checkRewriteCoverage(std::string_view source, std::string_view rewrite,
                                                bool allowShrink);

struct RewriteCoverageMetrics {
    std::size_t sourceSegments = 0;
    std::size_t rewriteSegments = 0;
    std::size_t sourceChars = 0;
    std::size_t rewriteChars = 0;
    bool coverageFailed = false;
    bool multiSegment = false;
    double lengthRatio = 1;

    friend bool operator==(const RewriteCoverageMetrics&, const RewriteCoverageMetrics&) = default;
};

RewriteCoverageMetrics measureRewriteCoverage(std::string_view source, std::string_view rewrite);

// (k, rewrite): k is the number of leading white-space characters of the
// source; when k > 0 the rewrite loses all its own leading white space, so the
// field's survives the replacement.
std::pair<std::size_t, std::string> leadingWhitespaceAlignment(std::string_view source, std::string_view rewrite);

// Sentence-like pieces: the text split at ".", "!", "?" and line feeds, each
// piece trimmed of spaces and tabs, empty pieces not counted.
std::size_t segmentCount(std::string_view text);

// Dice coefficient over adjacent character pairs of the two texts' letters
// and digits (lowercased), in 0...1.
double textSimilarity(std::string_view a, std::string_view b);

// The typed buffer after a Delete key: the last character, or with Option the
// trailing white space and the last word.
std::string applyDeleteKey(std::string_view text, bool optionHeld);

// Whether the text contains the first 12 letters and digits of the lead
// (ignoring case, punctuation and spacing); always true for a shorter lead.
bool containsNormalizedLead(std::string_view text, std::string_view lead);

// The text lowercased, with every scalar removed that is not a letter, mark
// or digit.
std::string normalizedLetters(std::string_view text);

}  // namespace quor::engines
