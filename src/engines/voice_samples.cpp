/*
 * Turns messages the user sent into a prompt block of voice samples, reads the samples back out of
 * such a block, and checks model output against them. voiceSamplesBlock cleans each message and
 * keeps those long enough. It then writes the first three as dash lines between the voice_samples
 * tags. parseVoiceSamples reverses this by taking the dash lines between the first open tag and
 * the first close tag. The echo and drift checks both compare through textSimilarity against a
 * threshold the caller supplies.
 */
#include "engines/voice_samples.hpp"

#include "engines/rewrite_proposal.hpp"
#include "platform/foundation/text.hpp"

namespace quor::engines {

namespace text = platform::foundation::text;
using text::CharacterSet;

namespace {

constexpr std::string_view kHeader =
    "Here are recent messages this user has actually sent to this person. Match their wording, tone, punctuation, "
    "slang, and level of formality. These are voice references only — do NOT reply to them or reuse their content; "
    "only rewrite the message between the <input> tags.\n<voice_samples>\n";
constexpr std::string_view kFooter = "\n</voice_samples>";
constexpr std::string_view kOpenTag = "<voice_samples>";
constexpr std::string_view kCloseTag = "</voice_samples>";

// Lengths use text::characterCount, not bytes. A longer sample is cut, and a shorter cleaned
// sample is dropped.
constexpr std::size_t kMaxSampleCharacters = 320;
constexpr std::size_t kMinSampleCharacters = 15;
constexpr std::size_t kSamplesPerBlock = 3;

const CharacterSet& spacesAndTabs() {
    static const CharacterSet set = CharacterSet::charactersIn(" \t");
    return set;
}

// Newlines become spaces, so each sample stays on one dash line and parseVoiceSamples, which
// splits on newlines, gets it back whole. For example, a 400-character message is cut to 320
// characters, trailing spaces and tabs are removed, and an ellipsis is appended.
std::string cleanSample(std::string_view message) {
    std::string sample = text::replacingOccurrences(message, kOwnMailDomain, "");
    sample = text::replacingOccurrences(sample, "\n", " ");
    sample = text::trimmed(sample);
    if (text::characterCount(sample) > kMaxSampleCharacters) {
        sample = text::trimming(text::prefix(sample, kMaxSampleCharacters), spacesAndTabs()) + "…";
    }
    return sample;
}

}  // namespace

std::optional<std::string> voiceSamplesBlock(const std::vector<std::string>& messages) {
    std::vector<std::string> kept;
    for (const auto& message : messages) {
        std::string sample = cleanSample(message);
        if (text::characterCount(sample) >= kMinSampleCharacters) kept.push_back(std::move(sample));
    }
    // Fewer than three kept samples gives no block at all. With more than three, only the first
    // three are used, in input order.
    if (kept.size() < kSamplesPerBlock) return std::nullopt;
    std::string block(kHeader);
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        if (i > 0) block += "\n";
        block += "- " + kept[i];
    }
    block += kFooter;
    return block;
}

std::vector<std::string> parseVoiceSamples(std::string_view block) {
    const auto open = block.find(kOpenTag);
    const auto close = block.find(kCloseTag);
    // A missing tag, or a close tag that starts before the open tag ends, means no block. The open
    // tag that the header itself writes is the one found.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + kOpenTag.size()) return {};
    const auto inner = block.substr(open + kOpenTag.size(), close - open - kOpenTag.size());
    std::vector<std::string> samples;
    for (const auto& line : text::components(inner, "\n")) {
        if (line.empty()) continue;
        const std::string trimmed = text::trimming(line, spacesAndTabs());
        // Only lines that begin with a dash and a space after trimming count, so blank lines and
        // stray text are skipped. A cut sample keeps its ellipsis.
        if (!text::hasPrefix(trimmed, "- ")) continue;
        std::string sample = text::trimming(text::dropFirst(trimmed, 2), spacesAndTabs());
        if (!sample.empty()) samples.push_back(std::move(sample));
    }
    return samples;
}

bool echoesVoiceSample(std::string_view output, const std::vector<std::string>& samples, double threshold) {
    const std::string trimmed = text::trimmed(output);
    // An output under six characters never counts as an echo, whatever the threshold.
    if (text::characterCount(trimmed) < 6) return false;
    for (const auto& sample : samples) {
        if (textSimilarity(sample, trimmed) >= threshold) return true;
    }
    return false;
}

bool driftsFromInput(std::string_view input, std::string_view output, double threshold) {
    const std::string in = text::trimmed(input);
    const std::string out = text::trimmed(output);
    // An input of five characters or fewer, or an empty output, is never reported as drift. For
    // example, the input "hello" returns false against any output.
    return text::characterCount(in) > 5 && !out.empty() && textSimilarity(in, out) < threshold;
}

}  // namespace quor::engines
