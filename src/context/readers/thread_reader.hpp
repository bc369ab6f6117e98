#pragma once
// The sent-turn harvester's readers: one per supported application, each a
// channel, the bundle identifiers it serves, a window-title test and the
// entry function that reads the open conversation from the application's
// accessibility element. A family's entry function (read<Family>Thread) lives
// in that family's reader file and calls the family's pure parser on a
// snapshot. `threadReaders()` lists them in the order a tick asks them.
//
// The entry functions run on the harvester's queue; they never throw, and
// only the Gmail and LinkedIn readers log (their skip lines).

#include "context/channel.hpp"
#include "context/readers/harvested_thread.hpp"
#include "platform/ax/accessibility.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

using platform::ax::UIElement;

// Reads the open conversation through the application's element; none when
// there is none.
using ReadThreadFunction = std::optional<HarvestedThread> (*)(const UIElement& application);
// Whether the front window's title belongs to the reader.
using TitleTest = bool (*)(std::string_view title);

struct ThreadReader {
    Channel channel = Channel::unknown;
    std::vector<std::string> supportedBundleIDs;
    // None answers true for every title.
    TitleTest matchesWindowTitle = nullptr;
    ReadThreadFunction readThread = nullptr;

    bool supports(std::string_view bundleID) const;
    bool acceptsTitle(std::string_view title) const { return matchesWindowTitle ? matchesWindowTitle(title) : true; }
};

// The readers in the order a tick asks them: WhatsApp, Messages, Outlook,
// Gmail, LinkedIn, Slack, Teams. Built once.
const std::vector<ThreadReader>& threadReaders();

// The bundle identifiers of the Chrome builds the web readers serve.
const std::vector<std::string>& chromeReaderBundleIDs();

// The user's own name as the readers pass it to their parsers: the stored
// display name, else the account's full name trimmed; may be empty.
std::string readerOwnName();

// The web readers' title tests (localized, case-insensitive containment):
// "Gmail"; "LinkedIn" and "Messaging" both.
bool titleNamesGmail(std::string_view title);
bool titleNamesLinkedInMessaging(std::string_view title);

// The entry functions of the families, each defined in its family's reader
// file (readers/<family>_reader.cpp) and listed in threadReaders().
std::optional<HarvestedThread> readWhatsAppThread(const UIElement& application);
std::optional<HarvestedThread> readIMessageThread(const UIElement& application);
std::optional<HarvestedThread> readOutlookThread(const UIElement& application);
std::optional<HarvestedThread> readGmailThread(const UIElement& application);
std::optional<HarvestedThread> readLinkedInThread(const UIElement& application);
std::optional<HarvestedThread> readSlackThread(const UIElement& application);
std::optional<HarvestedThread> readTeamsThread(const UIElement& application);

}  // namespace quor::context::readers
