/*
 * Text helpers for the generation engines. The emit functions turn a growing buffer of generated
 * bytes into pieces that never split a UTF-8 character, and they track progress in a byte offset
 * owned by the caller. The other helpers post-process a reply or its prompt: script drift checks,
 * first-letter capitalisation, name placeholder substitution, language detection through the
 * engine's language model, an English-named language lock clause, sentence splitting and dropping
 * a closing period.
 */
#include "engines/engine_text.hpp"

#include "engines/cld2_language_model.hpp"
#include "engines/generation_settings.hpp"
#include "platform/foundation/language_recognizer.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <set>

namespace quor::engines {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

namespace {

bool isDevanagari(char32_t scalar) { return scalar >= 0x0900 && scalar <= 0x097F; }

// Built once; none when it does not compile, and then nothing is substituted.
const std::optional<text::Regex>& namePlaceholderPattern() {
    // Matches a bracketed name slot in [], {} or <>, case-insensitively, such as "[Your Name]",
    // "{name}" or "<Insert your full name here>".
    static const std::optional<text::Regex> pattern = text::Regex::compile(
        R"([\[{<]\s*(?:your\s+|insert\s+(?:your\s+)?)?(?:full\s+)?name(?:\s+here)?\s*[>}\]])",
        text::RegexOptions::caseInsensitive);
    return pattern;
}

// Words whose full stop does not end a sentence.
const std::set<std::string, std::less<>>& abbreviations() {
    static const std::set<std::string, std::less<>> set{
        "mr", "mrs", "ms",  "dr",   "prof",   "sr",  "jr",  "st", "vs", "etc", "eg", "ie",
        "no", "fig", "dept", "approx", "inc", "ltd", "co", "pm", "am", "ph",  "esp",
    };
    return set;
}

bool isSentenceMark(std::string_view c) { return c == "." || c == "!" || c == "?"; }

// The English name of a language code, or the code itself when there is none.
std::string englishLanguageName(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(code, status);
    // A tag ICU cannot parse, or one without a language part, falls back to the code itself, as
    // does a display name equal to the bare language code.
    if (U_FAILURE(status) || locale.isBogus() || std::string_view(locale.getLanguage()).empty()) return code;
    icu::UnicodeString display;
    locale.getDisplayLanguage(icu::Locale("en_US"), display);
    std::string name;
    display.toUTF8String(name);
    if (name.empty() || name == locale.getLanguage()) return code;
    return name;
}

}  // namespace

// Round-tripping through UTF-16 replaces each ill-formed sequence with U+FFFD.
std::string decodeLossy(std::string_view bytes) { return text::toUTF8(text::toUTF16(bytes)); }

std::size_t completeUTF8PrefixLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    std::size_t i = bytes.size();
    while (i > 0 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) --i;
    // Only continuation bytes means no complete character.
    if (i == 0) return 0;
    const std::size_t lead = i - 1;
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    std::size_t announced = 1;
    if ((byte & 0xE0) == 0xC0) {
        announced = 2;
    } else if ((byte & 0xF0) == 0xE0) {
        announced = 3;
    } else if ((byte & 0xF8) == 0xF0) {
        announced = 4;
    }
    return bytes.size() - lead < announced ? lead : bytes.size();
}

void emitPendingText(const TextPieceHandler& onToken, std::size_t& emittedOffset, std::string_view generated) {
    if (!onToken || emittedOffset >= generated.size()) return;
    const std::string_view pending = generated.substr(emittedOffset);
    const std::size_t k = completeUTF8PrefixLength(pending);
    // The offset moves only past complete characters, so a split character waits in `generated`
    // for its next bytes.
    if (k == 0) return;
    const std::string piece = decodeLossy(pending.substr(0, k));
    emittedOffset += k;
    if (!piece.empty()) onToken(piece);
}

void emitPendingText(const GenConfig& settings, std::size_t& emittedOffset, std::string_view generated) {
    emitPendingText(settings.onToken, emittedOffset, generated);
}

void emitReplyText(bool isFinal, std::size_t& emittedOffset, std::string_view generated, std::string& accumulated,
                   const TextPieceHandler& onPiece) {
    if (emittedOffset >= generated.size()) return;
    const std::string_view pending = generated.substr(emittedOffset);
    // The final call flushes everything, including an unfinished tail, which decodeLossy turns
    // into a replacement character.
    const std::size_t k = isFinal ? pending.size() : completeUTF8PrefixLength(pending);
    if (k == 0) return;
    std::string piece = decodeLossy(pending.substr(0, k));
    emittedOffset += k;
    if (piece.empty()) return;
    // accumulated grows at once on the calling thread, while onPiece gets its own copy of the
    // piece later on the main loop.
    accumulated += piece;
    if (onPiece) {
        fnd::mainLoop().async([onPiece, piece = std::move(piece)] { onPiece(piece); });
    }
}

bool holdsLineFeed(std::string_view text) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        // Only a bare line feed counts: "a\r\nb" gives false, while "a\nb" and a leading "\n" give
        // true.
        if (at == 0 || text[at - 1] != '\r') return true;
    }
    return false;
}

bool containsDevanagari(std::string_view s) {
    for (const char32_t scalar : text::unicodeScalars(s)) {
        if (isDevanagari(scalar)) return true;
    }
    return false;
}

bool devanagariDrift(std::string_view reference, std::string_view output) {
    // Any Devanagari in the reference turns the check off. Otherwise, three scalars in
    // U+0900–U+097F in the output count as drift.
    if (containsDevanagari(reference)) return false;
    int count = 0;
    for (const char32_t scalar : text::unicodeScalars(output)) {
        if (isDevanagari(scalar) && ++count >= 3) return true;
    }
    return false;
}

std::string capitalizeFirstLetter(std::string_view s) {
    const auto chars = text::characters(s);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!text::isLetter(chars[i])) continue;
        if (!text::isLowercase(chars[i])) return std::string(s);
        // A lowercase letter followed by an uppercase one, as in "iPhone", is left alone, as is
        // text whose first letter is already a capital.
        if (i + 1 < chars.size() && text::isUppercase(chars[i + 1])) return std::string(s);
        std::string out;
        out.reserve(s.size() + 4);
        // Leading non-letters are kept: "\"hi there" becomes "\"Hi there".
        for (std::size_t j = 0; j < chars.size(); ++j) out += j == i ? text::uppercased(chars[j]) : chars[j];
        return out;
    }
    return std::string(s);
}

std::string substituteNamePlaceholder(std::string_view s, std::string_view name) {
    const std::string trimmedName = text::trimmed(name);
    if (trimmedName.empty()) return std::string(s);
    const auto& pattern = namePlaceholderPattern();
    if (!pattern || !pattern->containsMatch(s)) return std::string(s);
    return pattern->replacingMatches(s, text::Regex::escapedTemplate(trimmedName));
}

std::optional<std::string> detectLanguage(std::string_view s, std::size_t minimumCharacters,
                                          double minimumConfidence) {
    const std::string trimmedText = text::trimmed(s);
    if (text::characterCount(trimmedText) < minimumCharacters) return std::nullopt;
    fnd::LanguageRecognizer recognizer(languageModel());
    recognizer.processString(trimmedText);
    const auto dominant = recognizer.dominantLanguage();
    if (!dominant) return std::nullopt;
    // Only the top hypothesis is asked for. If the dominant language is not among the hypotheses,
    // the confidence is 0 and nothing is returned.
    const auto hypotheses = recognizer.languageHypotheses(1);
    const auto it = hypotheses.find(*dominant);
    const double confidence = it != hypotheses.end() ? it->second : 0.0;
    if (minimumConfidence <= confidence) return dominant;
    return std::nullopt;
}

std::string languageLockClause(std::string_view prompt, const std::optional<std::string>& language) {
    if (!language) return std::string(prompt);
    const std::string name = englishLanguageName(*language);
    std::string out(prompt);
    out += "\n\nLANGUAGE LOCK \u2014 the thread is written in ";
    out += name;
    out += ". Write your ENTIRE";
    out += " reply in ";
    out += name;
    out += " and in no other language. Every sentence must be in";
    out += " ";
    out += name;
    out += ". Do NOT switch to Hindi, French, or any other language because";
    out += " of names or addresses that appear in the thread.";
    return out;
}

std::vector<std::string> splitSentences(std::string_view s) {
    const auto chars = text::characters(s);
    std::vector<std::string> segments;
    std::string current;
    std::size_t segmentStart = 0;  // index of the current segment's first character
    const auto closeAfter = [&](std::size_t i) {
        segments.push_back(std::move(current));
        current.clear();
        segmentStart = i + 1;
    };
    // Segments keep their marks, and the whitespace after a break starts the next segment: "Hi.
    // Bye." gives "Hi." and " Bye.".
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        current += c;
        // A line feed always ends a segment and stays in it.
        if (c == "\n") {
            closeAfter(i);
            continue;
        }
        if (!isSentenceMark(c)) continue;
        const bool last = i + 1 == chars.size();
        // A mark followed by something other than whitespace or a letter, as inside "3.14" or
        // "...", does not break the text.
        if (!last && !text::isWhitespace(chars[i + 1]) && !text::isLetter(chars[i + 1])) continue;
        if (c == ".") {
            std::size_t runStart = i;
            while (runStart > segmentStart && text::isLetter(chars[runStart - 1])) --runStart;
            const std::size_t runLength = i - runStart;
            // A one-letter run keeps "J. Smith" as one segment, and a listed abbreviation such as
            // "Dr." also continues. With no letters before it, as after a digit, the period
            // breaks.
            if (runLength == 1) continue;  // an initial
            if (runLength > 1) {
                std::string run;
                for (std::size_t j = runStart; j < i; ++j) run += chars[j];
                if (abbreviations().contains(text::lowercased(run))) continue;
            }
        }
        closeAfter(i);
    }
    if (!current.empty()) segments.push_back(std::move(current));
    return segments;
}

std::string dropTerminalPeriod(std::string_view source, std::string_view output) {
    const std::string trimmedSource = text::trimmed(source);
    if (!trimmedSource.empty()) {
        const std::string lastMark = text::suffix(trimmedSource, 1);
        // When the source itself ends with a sentence mark, the output's closing period is kept.
        if (isSentenceMark(lastMark)) return std::string(output);
    }
    auto chars = text::characters(output);
    std::size_t end = chars.size();
    while (end > 0 && text::isWhitespace(chars[end - 1])) --end;
    if (end == 0 || chars[end - 1] != ".") return std::string(output);
    // An ellipsis is left intact. Otherwise only the last period is removed and trailing
    // whitespace stays: "Sure thing. " becomes "Sure thing ".
    if (end >= 2 && chars[end - 2] == ".") return std::string(output);
    std::string out;
    out.reserve(output.size());
    for (std::size_t j = 0; j < chars.size(); ++j) {
        if (j != end - 1) out += chars[j];
    }
    return out;
}

}  // namespace quor::engines
