#pragma once
// One logged rewrite: a tone-panel result, picked or dismissed, or an accepted
// pill proposal, as the tone panel and the pill's accept path hand it to the
// event log.

#include "engines/rewrite_stream.hpp"
#include "platform/foundation/date.hpp"

#include <optional>
#include <string>

namespace quor::context {

struct RewriteEvent {
    // When the rewrite was decided.
    platform::foundation::Date timestamp;
    // The user's text that was rewritten.
    std::string inputText;
    // The tone that was picked or accepted; none when there is none.
    std::optional<engines::ToneChoice> chosenTone;
    // Whether the rewrite was put into the host field.
    bool accepted = false;
    // The host application's localized name and bundle identifier.
    std::optional<std::string> sourceApp;
    std::optional<std::string> sourceAppBundleID;
    // Length in characters of the rewrite that was shown or used.
    std::optional<int> outputLen;
    // The register the model reported for the text.
    std::optional<std::string> detectedRegister;
    // The recipient probe's result: name, source word, confidence word.
    std::optional<std::string> recipient;
    std::optional<std::string> recipientSource;
    std::optional<std::string> recipientConfidence;
    // The rewrite text itself, where the caller has it.
    std::optional<std::string> outputText;
};

}  // namespace quor::context
