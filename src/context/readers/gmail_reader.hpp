#pragma once
// The Gmail conversation reader. Gmail runs in a browser, so the harvester
// sees a web area: `isGmailThreadURL` tells an open conversation from the
// inbox or any other page by its address, and `GmailThreadParser` turns a
// snapshot of the page into the user's sent lines, the other side's lines
// and the counterpart's name.
//
// The parser works on the page's static texts, not its layout: it finds the
// date line of every message header, walks back over the few short texts
// that name the sender, and takes the texts after the date as that message's
// body until the next header or a quoted reply. Each stored text is one
// static text of the page, not a whole message. Pure functions; any thread.

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

// True only for an open Gmail conversation: an http(s) address on the Gmail
// host under "/mail/" whose fragment (before any "?") has at least two
// pieces, the last a conversation identifier (20 or more of A-Z, a-z, 0-9,
// "_", "-"; or "thread-f:<digits>" / "thread-a:<digits>").
bool isGmailThreadURL(std::string_view address);

struct GmailThreadParser {
    GmailThreadParser() = delete;

    // One static text of the page.
    struct Tok {
        std::string text;      // collapsed; never empty
        bool isDate = false;   // a header date such as "Tue, 5 Mar 2024, 10:15"
        bool inTo = false;     // inside a recipients line ("to me Show details")
        bool inTable = false;  // inside a table or a table column
        friend bool operator==(const Tok&, const Tok&) = default;
    };

    // One message of the conversation.
    struct Msg {
        std::string sender;  // display name, else address, else ""
        bool isSelf = false;
        std::vector<std::string> body;
        friend bool operator==(const Msg&, const Msg&) = default;
    };

    // How far a header's texts reach back from its date, and how long and
    // how many words such a text may have: a sender line is short; a body
    // sentence before it is not part of the header.
    static constexpr std::size_t kHeaderLookBack = 4;
    static constexpr std::size_t kHeaderTokenMaxCharacters = 60;
    static constexpr std::size_t kHeaderTokenMaxWords = 4;
    // A recipients line this long or longer is page text, not the short line.
    static constexpr std::size_t kRecipientsLineMaxCharacters = 300;
    // The lengths a stored line may have: shorter is a stray glyph, longer
    // is not a line a person typed.
    static constexpr std::size_t kLineMinCharacters = 2;
    static constexpr std::size_t kLineMaxCharacters = 2048;
    // How much of a sender and of the thread label a trace line shows.
    static constexpr std::size_t kTraceSenderLimit = 28;
    static constexpr std::size_t kTraceLabelLimit = 40;

    // The sent and received lines and the counterpart (the sender of most
    // received lines; on a tie, the one whose first counted line comes
    // first). A thread without sent lines, or without a named counterpart,
    // comes back with an empty recipient and empty lists, its trace saying
    // why. `threadLabel` only appears in that trace.
    static HarvestedThread parse(const AXNode& snapshot, std::string_view threadLabel, std::string_view ownName,
                                 const std::optional<std::string>& ownEmail);

    // Breadth-first: the first AXList whose subrole is AXContentList, else
    // the first AXList met, else none.
    static const AXNode* findMessageList(const AXNode& root);

    // Appends the static texts of the node's subtree in pre-order, each with
    // its date, recipients-line and table flags (inherited downwards).
    static void tokenize(const AXNode& node, bool inTo, bool inTable, std::vector<Tok>& tokens);

    // One message per header date found in the tokens of `root`.
    static std::vector<Msg> messages(const AXNode& root, std::string_view ownName,
                                     const std::optional<std::string>& ownEmail);

    // The index where the header of the date token at `dateIndex` begins:
    // back over at most four short texts that may name a sender.
    static std::size_t headerStart(std::size_t dateIndex, const std::vector<Tok>& tokens);

    // The first e-mail address in the text, lower-cased.
    static std::optional<std::string> firstEmail(std::string_view text);

    // The header without its address (any letter case), collapsed and
    // trimmed of " ,;|<>"; when nothing is left, the address, else "".
    static std::string senderName(std::string_view header, const std::optional<std::string>& email);
};

}  // namespace quor::context::readers
