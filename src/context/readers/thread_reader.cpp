#include "context/readers/thread_reader.hpp"

#include "core/display_name.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>

namespace quor::context::readers {

namespace text = platform::foundation::text;

bool titleNamesGmail(std::string_view title) { return text::containsIgnoringCase(title, "Gmail"); }

bool titleNamesLinkedInMessaging(std::string_view title) {
    return text::containsIgnoringCase(title, "LinkedIn") && text::containsIgnoringCase(title, "Messaging");
}

bool ThreadReader::supports(std::string_view bundleID) const {
    return std::find(supportedBundleIDs.begin(), supportedBundleIDs.end(), bundleID) != supportedBundleIDs.end();
}

const std::vector<std::string>& chromeReaderBundleIDs() {
    static const std::vector<std::string> ids{"com.google.Chrome", "com.google.Chrome.canary",
                                              "com.google.Chrome.beta", "com.google.Chrome.dev"};
    return ids;
}

const std::vector<ThreadReader>& threadReaders() {
    // Order matters: a Chrome window whose title passes both title tests is
    // Gmail's.
    static const std::vector<ThreadReader> readers{
        {Channel::whatsapp, {"net.whatsapp.WhatsApp", "WhatsApp"}, nullptr, &readWhatsAppThread},
        {Channel::imessage, {"com.apple.MobileSMS", "com.apple.iChat"}, nullptr, &readIMessageThread},
        {Channel::outlook, {"com.microsoft.Outlook"}, nullptr, &readOutlookThread},
        {Channel::gmail, chromeReaderBundleIDs(), &titleNamesGmail, &readGmailThread},
        {Channel::linkedin, chromeReaderBundleIDs(), &titleNamesLinkedInMessaging, &readLinkedInThread},
        {Channel::slack, {"com.tinyspeck.slackmacgap"}, nullptr, &readSlackThread},
        {Channel::teams, {"com.microsoft.teams2", "com.microsoft.teams"}, nullptr, &readTeamsThread},
    };
    return readers;
}

std::string readerOwnName() {
    if (auto stored = core::readUserDisplayName()) return *stored;
    return text::trimming(platform::foundation::ProcessInfo::shared().fullUserName(),
                          text::CharacterSet::whitespacesAndNewlines());
}

}  // namespace quor::context::readers
