#pragma once
// The voice-sample block: a few messages the user really sent to the same
// person, put into the system prompt so that a rewrite sounds like the user;
// reading the samples back out of such a block; and the two tests of the
// few-shot echo guard (the output merely echoes a sample, or has drifted away
// from the input).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::engines {

// The product's own mail domain with its at sign, removed from samples.
inline constexpr std::string_view kOwnMailDomain = "@quor.ai";

// The block of the first three usable messages (newest first, as given);
// none when fewer than three remain after cleaning.
std::optional<std::string> voiceSamplesBlock(const std::vector<std::string>& messages);

// The samples of a block, in order; empty when there is no block in the text.
std::vector<std::string> parseVoiceSamples(std::string_view block);

// Whether the trimmed output (six characters or more) is at least
// `threshold` similar to one of the samples.
bool echoesVoiceSample(std::string_view output, const std::vector<std::string>& samples, double threshold);

// Whether an output has drifted away from its input (of more than five
// characters): similarity below `threshold`.
bool driftsFromInput(std::string_view input, std::string_view output, double threshold);

}  // namespace quor::engines
