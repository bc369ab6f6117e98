#pragma once
// The texts of one ambient result, keyed by tone (ambient results are stored
// under `friendly`), and the part of them that may be shown again.

#include "engines/rewrite_stream.hpp"

#include <map>
#include <string>

namespace quor::ambient {

using ToneTexts = std::map<engines::ToneChoice, std::string>;

// The entries under `professional` or `friendly` whose text is not empty:
// the only ones that parking, reuse and the cache serve.
inline ToneTexts usableTexts(const ToneTexts& texts) {
    ToneTexts out;
    for (const auto& [tone, text] : texts) {
        if ((tone == engines::ToneChoice::professional || tone == engines::ToneChoice::friendly) && !text.empty())
            out.emplace(tone, text);
    }
    return out;
}

}  // namespace quor::ambient
