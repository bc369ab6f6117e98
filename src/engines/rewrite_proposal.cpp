/*
 * Checks a proposed rewrite against the field's current text before it is applied. validate first
 * asks locateReplaceExtent where the proposal's source now stands at the end of the field. It then
 * asks checkRewriteCoverage whether the rewrite covers that source. Last,
 * leadingWhitespaceAlignment shrinks the delete count so the field's own leading white space
 * survives. normalizedLetters, characterPairs and textSimilarity serve the truncation tests, while
 * measureRewriteCoverage reports the same figures for logging; applyDeleteKey and
 * containsNormalizedLead stand apart from this path.
 */
#include "engines/rewrite_proposal.hpp"

#include "platform/foundation/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace quor::engines {

namespace text = platform::foundation::text;
using text::CharacterSet;

namespace {

// Number of trailing characters that are white space (line breaks included).
std::size_t trailingWhitespaceCount(const std::vector<std::string>& chars) {
    std::size_t n = 0;
    for (auto it = chars.rbegin(); it != chars.rend() && text::isWhitespace(*it); ++it) ++n;
    return n;
}

// Length of the source's extent when the field ends with it, allowing
// trailing white space after it; none when it does not.
std::optional<std::size_t> sourceAtEnd(std::string_view field, std::string_view source) {
    if (text::hasSuffix(field, source)) return text::characterCount(source);
    const std::size_t t = trailingWhitespaceCount(text::characters(field));
    // Retries with the field's trailing white space set aside. For example, field "Hi there.\n\n"
    // and source "there." give t = 2, so the extent is 2 + 6 = 8 and the blank lines are replaced
    // too.
    if (t > 0 && text::hasSuffix(text::dropLast(field, t), source)) return t + text::characterCount(source);
    return std::nullopt;
}

// A rewrite whose first non-white character is one of these four marks fails the coverage lead
// test.
bool isMalformedLeadMark(std::string_view character) {
    return character == "," || character == ";" || character == ":" || character == ".";
}

// Integer part of a double, as a conversion to Int does.
std::int64_t truncated(double value) { return static_cast<std::int64_t>(value); }

bool isTruncatedPrefix(std::string_view source, std::string_view rewrite) {
    const std::string r = normalizedLetters(rewrite);
    const std::string s = normalizedLetters(source);
    // Empty letters never count as a truncation, and a rewrite at least as long as the source
    // cannot be a strict prefix of it.
    if (r.empty()) return false;
    if (text::characterCount(r) >= text::characterCount(s)) return false;
    return text::hasPrefix(s, r);
}

bool resemblesOnlyHead(std::string_view source, std::string_view rewrite) {
    const std::string r = text::trimmed(rewrite);
    const std::string s = text::trimmed(source);
    const std::size_t rc = text::characterCount(r);
    const std::size_t sc = text::characterCount(s);
    // Short rewrites of 7 characters or fewer, and rewrites not shorter than the source, are never
    // judged here.
    if (rc <= 7 || rc >= sc) return false;
    // The head is taken 30% longer than the rewrite. For example, rc = 10 and sc = 40 give k = 13,
    // a 13-character head and a 27-character tail; the rewrite must be close to the head (at least
    // 0.5) and far from the tail (at most 0.35).
    const auto scaled = static_cast<std::size_t>(std::llround(static_cast<double>(rc) * 1.3));
    const std::size_t k = std::min(sc, scaled);
    const std::string head = text::prefix(s, k);
    const std::string tail = text::dropFirst(s, k);
    if (tail.empty()) return false;
    return textSimilarity(r, head) >= 0.5 && textSimilarity(r, tail) <= 0.35;
}

// Adjacent character pairs with their counts; none for fewer than two characters.
std::map<std::string, std::size_t> characterPairs(std::string_view s) {
    std::map<std::string, std::size_t> pairs;
    // Pairs are built from letters and digits only, so punctuation and spacing never form pairs;
    // the map keeps each pair's multiplicity for the shared count.
    const auto chars = text::characters(text::nfc(normalizedLetters(s)));
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) ++pairs[chars[i] + chars[i + 1]];
    return pairs;
}

}  // namespace

std::string normalizedLetters(std::string_view s) {
    const std::string lower = text::lowercased(s);
    const CharacterSet& keep = CharacterSet::alphanumerics();
    std::string out;
    out.reserve(lower.size());
    // Filters by Unicode scalar rather than by character, after lowercasing, so combining marks
    // kept by the set stay in the output.
    for (const char32_t scalar : text::unicodeScalars(lower)) {
        if (keep.contains(scalar)) text::appendScalar(out, scalar);
    }
    return out;
}

ExtentLocation locateReplaceExtent(std::string_view prefixIn, std::string_view sourceIn,
                                   const std::optional<std::string>& fieldText) {
    if (!fieldText) return {ExtentLocation::NoGroundTruth{}};
    // All three texts get the same line-break normalisation, so a CR LF field still matches an LF
    // source.
    const std::string field = text::normalizingLineBreaks(*fieldText);
    const std::string prefix = text::normalizingLineBreaks(prefixIn);
    const std::string source = text::normalizingLineBreaks(sourceIn);

    std::string remainder;
    if (!prefix.empty()) {
        if (!text::hasPrefix(field, prefix)) {
            // The text before the proposal changed; what matters is that the
            // field still ends with the source (a new paragraph above it, say).
            if (!source.empty()) {
                if (const auto length = sourceAtEnd(field, source)) return {ExtentLocation::Found{*length}};
            }
            // The prefix changed and the source is not at the end, so the whole field is reported
            // for regeneration.
            return {ExtentLocation::Mismatch{field, text::characterCount(field)}};
        }
        remainder = text::dropFirst(field, text::characterCount(prefix));
    } else {
        remainder = field;
    }

    const std::size_t remainderLength = text::characterCount(remainder);
    if (text::canonicallyEqual(remainder, source)) return {ExtentLocation::Found{remainderLength}};
    // Trailing white space typed after the source is still part of the extent. For example,
    // remainder "Hi there  " with source "Hi there" gives Found{10}.
    if (text::hasPrefix(remainder, source)) {
        const auto after = text::characters(text::dropFirst(remainder, text::characterCount(source)));
        if (std::all_of(after.begin(), after.end(), [](const std::string& c) { return text::isWhitespace(c); })) {
            return {ExtentLocation::Found{remainderLength}};
        }
    }
    return {ExtentLocation::Mismatch{remainder, remainderLength}};
}

ProposalVerdict RewriteProposal::validate(const RewriteProposal& proposal, const std::optional<std::string>& fieldText) {
    // With no source text there is nothing to replace, so the field is never touched.
    if (text::characterCount(proposal.sourceText) == 0) return {ProposalVerdict::NoChange{"zero_extent"}};

    const ExtentLocation location = locateReplaceExtent(proposal.prefix, proposal.sourceText, fieldText);
    if (location.noGroundTruth()) return {ProposalVerdict::NoChange{"no_ground_truth"}};
    if (const auto* mismatch = location.mismatch()) {
        // Mismatch goes to Regenerate with the text the field now holds, so a new proposal can be
        // made from it.
        return {ProposalVerdict::Regenerate{mismatch->text, mismatch->length}};
    }
    const std::size_t extent = location.found()->length;

    const std::string& coverageSource = proposal.coverageSource ? *proposal.coverageSource : proposal.sourceText;
    if (const auto reason = checkRewriteCoverage(coverageSource, proposal.rewriteText, proposal.allowShrink)) {
        return {ProposalVerdict::NoChange{"coverage_" + *reason}};
    }

    auto [k, replacement] = leadingWhitespaceAlignment(proposal.sourceText, proposal.rewriteText);
    // Only the part after the source's leading white space is deleted. For example, source "  hi",
    // rewrite " Hello" and extent 4 give k = 2, so 2 characters are deleted, "Hello" is inserted,
    // and the field keeps its two spaces. The result is clamped at 0.
    return {ProposalVerdict::Apply{extent > k ? extent - k : 0, std::move(replacement)}};
}

std::pair<std::size_t, std::string> leadingWhitespaceAlignment(std::string_view source, std::string_view rewrite) {
    std::size_t k = 0;
    for (const auto& c : text::characters(source)) {
        if (!text::isWhitespace(c)) break;
        ++k;
    }
    // With a source that has no leading white space, the rewrite is kept as is, including its own
    // leading spaces.
    if (k == 0) return {0, std::string(rewrite)};
    const auto chars = text::characters(rewrite);
    std::size_t lead = 0;
    while (lead < chars.size() && text::isWhitespace(chars[lead])) ++lead;
    return {k, text::dropFirst(rewrite, lead)};
}

std::optional<std::string> checkRewriteCoverage(std::string_view sourceIn, std::string_view rewriteIn,
                                                bool allowShrink) {
    const std::string source = text::normalizingLineBreaks(sourceIn);
    const std::string rewrite = text::normalizingLineBreaks(rewriteIn);

    // The lead test looks only at the first non-white character and runs even when allowShrink
    // skips the rest.
    for (const auto& c : text::characters(rewrite)) {
        if (text::isWhitespace(c)) continue;
        if (isMalformedLeadMark(c)) return std::string(kMalformedLead);
        break;
    }
    if (allowShrink) return std::nullopt;

    const std::size_t s = segmentCount(source);
    const auto a = static_cast<std::int64_t>(text::characterCount(text::trimmed(source)));
    const auto b = static_cast<std::int64_t>(text::characterCount(text::trimmed(rewrite)));

    // The rewrite counts as invented continuation only when the source has at least 40 trimmed
    // characters, the rewrite is longer than 1.8 times that, and it has at least two more
    // segments. For example, a = 50 sets the limit at 90.
    if (a >= 40 && b > truncated(static_cast<double>(a) * 1.8) && segmentCount(rewrite) >= s + 2) {
        return std::string(kFabricatedContinuation);
    }
    // With several source sentences, the rewrite passes if it keeps the segment count; otherwise
    // it fails only when it is under 80% of the length (for example, a = 100 fails at b < 80).
    if (s >= 2) {
        if (segmentCount(rewrite) >= s) return std::nullopt;
        if (b < truncated(static_cast<double>(a) * 0.8)) return std::string(kDroppedSegment);
        return std::nullopt;
    }
    // A single-sentence source is checked only when it has at least 24 characters and the rewrite
    // is under half of that (integer division: a = 30 tests b < 15).
    if (a < 24 || b >= a / 2) return std::nullopt;
    if (isTruncatedPrefix(source, rewrite) || resemblesOnlyHead(source, rewrite)) {
        return std::string(kTruncatedFragment);
    }
    return std::nullopt;
}

RewriteCoverageMetrics measureRewriteCoverage(std::string_view sourceIn, std::string_view rewriteIn) {
    const std::string source = text::normalizingLineBreaks(sourceIn);
    const std::string rewrite = text::normalizingLineBreaks(rewriteIn);
    RewriteCoverageMetrics m;
    m.sourceSegments = segmentCount(source);
    m.rewriteSegments = segmentCount(rewrite);
    m.sourceChars = text::characterCount(text::trimmed(source));
    m.rewriteChars = text::characterCount(text::trimmed(rewrite));
    // The texts are already normalised here; allowShrink is false, so every test runs.
    m.coverageFailed = checkRewriteCoverage(source, rewrite, false).has_value();
    m.multiSegment = m.sourceSegments > 1;
    // An empty source gives a ratio of 1 instead of dividing by zero.
    m.lengthRatio = m.sourceChars == 0 ? 1.0 : static_cast<double>(m.rewriteChars) / static_cast<double>(m.sourceChars);
    return m;
}

std::size_t segmentCount(std::string_view s) {
    static const CharacterSet spacesAndTabs = CharacterSet::charactersIn(" \t");
    std::size_t count = 0;
    std::string piece;
    const auto closePiece = [&] {
        if (!text::trimming(piece, spacesAndTabs).empty()) ++count;
        piece.clear();
    };
    for (const auto& c : text::characters(s)) {
        // Closers are not kept in any piece. For example, "Hi. \tOk!?" gives the pieces "Hi", "
        // \t", "Ok", "", "", and only 2 count.
        if (c == "." || c == "!" || c == "?" || c == "\n") {
            closePiece();
        } else {
            piece += c;
        }
    }
    closePiece();
    return count;
}

double textSimilarity(std::string_view a, std::string_view b) {
    const auto pairsA = characterPairs(a);
    const auto pairsB = characterPairs(b);
    // Two texts without pairs are equal (1); one without pairs against one with pairs gives 0.
    if (pairsA.empty()) return pairsB.empty() ? 1.0 : 0.0;
    if (pairsB.empty()) return 0.0;
    std::size_t totalA = 0, totalB = 0, shared = 0;
    for (const auto& [pair, n] : pairsA) totalA += n;
    for (const auto& [pair, n] : pairsB) {
        totalB += n;
        // Shared counts take the smaller multiplicity. For example, "abc" against "abd" share only
        // "ab": 2·1/(2+2) = 0.5.
        if (const auto it = pairsA.find(pair); it != pairsA.end()) shared += std::min(n, it->second);
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>(totalA + totalB);
}

std::string applyDeleteKey(std::string_view s, bool optionHeld) {
    if (s.empty()) return {};
    // A plain Delete removes one whole character (grapheme), not one byte.
    if (!optionHeld) return text::dropLast(s, 1);
    auto chars = text::characters(s);
    while (!chars.empty() && text::isWhitespace(chars.back())) chars.pop_back();
    while (!chars.empty() && !text::isWhitespace(chars.back())) chars.pop_back();
    std::string out;
    for (const auto& c : chars) out += c;
    return out;
}

bool containsNormalizedLead(std::string_view s, std::string_view lead) {
    const std::string l = normalizedLetters(lead);
    // A lead shorter than 12 letters and digits cannot be checked, so it passes.
    if (text::characterCount(l) < 12) return true;
    return text::contains(normalizedLetters(s), text::prefix(l, 12));
}

}  // namespace quor::engines
