/*
 * Reads a Gmail conversation from a browser's accessibility tree and splits its lines into those
 * the user sent and those others sent. readGmailThread finds the window and web area, checks that
 * the page address is an open thread, snapshots the web area once and passes the copy to
 * GmailThreadParser::parse. The parser flattens static texts into tokens in tree order and treats
 * each header date as the anchor of one message. It walks back from the date to gather the sender
 * header and forward to the next header to gather the body. Finally it filters the lines and picks
 * the most-tallied other sender as the recipient.
 */
#include "context/readers/gmail_reader.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/ax_search.hpp"
#include "context/readers/reader_text.hpp"
#include "context/readers/sender_tally.hpp"
#include "context/readers/thread_reader.hpp"
#include "context/window_titles.hpp"
#include "core/logger.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <deque>

namespace quor::context::readers {

namespace text = platform::foundation::text;
using text::CharacterSet;
using text::Regex;
using text::RegexOptions;
using Tok = GmailThreadParser::Tok;
using Msg = GmailThreadParser::Msg;

namespace {

// The start of every Gmail address: the scheme, the web application's host
// and its mail path.
const Regex& gmailAddressStart() {
    static const Regex regex = *Regex::compile(R"(^https?://mail\.google\.com/mail/)");
    return regex;
}

const Regex& conversationIdentifier() {
    // The fragment's last piece must be at least 20 letters, digits, underscores or hyphens, so a
    // short piece such as "inbox" fails.
    static const Regex regex = *Regex::compile(R"(^[A-Za-z0-9_-]{20,}$)");
    return regex;
}

const Regex& legacyThreadIdentifier() {
    // Accepts "thread-f:" or "thread-a:" followed only by digits.
    static const Regex regex = *Regex::compile(R"(^thread-[fa]:\d+$)");
    return regex;
}

// A message header's date line: "Tue, 5 Mar 2024, 10:15", "5 March 2024, 9:02 PM".
const Regex& headerDate() {
    static const Regex regex =
        *Regex::compile(R"(^(?:[A-Za-z]{3,9}, )?\d{1,2} [A-Za-z]{3,9} \d{4}, \d{1,2}:\d{2}(?: ?[AP]M)?$)");
    return regex;
}

const Regex& emailAddress() {
    // The name part is taken whole (possessively: giving characters back can
    // never reach the "@"), and a match never starts inside a name part, where
    // a match from the part's start would come first; so a long run of name
    // characters without an "@" is passed over once, not once per character.
    static const Regex regex = *Regex::compile(
        R"((?<![A-Za-z0-9_%+-])(?<![A-Za-z0-9_%+-]\.)[A-Za-z0-9_%+-]++(?:\.[A-Za-z0-9_%+-]++)*+)"
        R"(@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})");
    return regex;
}

const Regex& fourDigits() {
    static const Regex regex = *Regex::compile(R"(\d{4})");
    return regex;
}

// The two lines that open a quoted reply: "On <date>, <name> wrote:", and
// its first half when the page breaks it after the date ("On Tue, 5 Mar 2024,").
bool isQuotedReplyLine(const std::string& line) {
    if (!text::hasPrefix(line, "On ")) return false;
    if (text::contains(line, "wrote:")) return true;
    // The half line is recognised by a trailing comma and four digits in a row: "On Tue, 5 Mar
    // 2024," qualifies, while "On Monday," does not.
    return text::hasSuffix(line, ",") && fourDigits().containsMatch(line);
}

// The legal footer some senders add; it is neither header nor body.
bool isConfidentialityNotice(const std::string& line) { return text::hasPrefix(line, "This is a confidential"); }

std::size_t wordCount(const std::string& line) {
    std::size_t count = 0;
    for (const auto& piece : text::components(line, " ")) {
        if (!piece.empty()) ++count;
    }
    return count;
}

bool mayBelongToHeader(const Tok& token) {
    // A header token is short, not a date, outside the recipients block and tables, and not
    // sentence-like. A token ending in '.', '?' or '!' counts as body text and stops the backward
    // walk.
    if (token.isDate || token.inTo || token.inTable) return false;
    if (text::characterCount(token.text) > GmailThreadParser::kHeaderTokenMaxCharacters) return false;
    if (isConfidentialityNotice(token.text) || isQuotedReplyLine(token.text)) return false;
    if (text::hasSuffix(token.text, ".") || text::hasSuffix(token.text, "?") || text::hasSuffix(token.text, "!")) {
        return false;
    }
    return wordCount(token.text) <= GmailThreadParser::kHeaderTokenMaxWords;
}

bool isSkippedLine(const std::string& line, const std::string& previous) {
    const std::size_t length = text::characterCount(line);
    // Drops lines outside the parser's length window, repeats of the line just kept, the
    // trimmed-content toggles and bare addresses.
    if (length < GmailThreadParser::kLineMinCharacters || length > GmailThreadParser::kLineMaxCharacters) return true;
    if (text::canonicallyEqual(line, previous)) return true;
    if (line == "Show trimmed content" || line == "Show quoted text") return true;
    // A bare address (a recipient chip, a "mailto" text) is not something written.
    return text::contains(line, "@") && !text::contains(line, " ");
}

}  // namespace

// Example: a mail.google.com/mail/ address with fragment "#inbox/" plus a 20-character key splits
// into ["inbox", key] and matches. "#inbox" alone has one piece and fails.
bool isGmailThreadURL(std::string_view address) {
    if (!gmailAddressStart().containsMatch(address)) return false;
    const auto hash = address.find('#');
    if (hash == std::string_view::npos) return false;
    std::string_view fragment = address.substr(hash + 1);
    // A query is cut off before splitting, so "#inbox/KEY?x=1" still tests KEY.
    if (const auto query = fragment.find('?'); query != std::string_view::npos) fragment = fragment.substr(0, query);
    std::vector<std::string> pieces;
    for (auto& piece : text::components(fragment, "/")) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    // At least two non-empty pieces are required, so a bare folder view is not a thread even when
    // its name is long.
    if (pieces.size() < 2) return false;
    const std::string& last = pieces.back();
    return conversationIdentifier().containsMatch(last) || legacyThreadIdentifier().containsMatch(last);
}

const AXNode* GmailThreadParser::findMessageList(const AXNode& root) {
    const AXNode* anyList = nullptr;
    // Breadth-first, so the shallowest AXContentList wins at once. Otherwise the first plain
    // AXList met in level order is returned, or null when there is none.
    std::deque<const AXNode*> queue{&root};
    while (!queue.empty()) {
        const AXNode* node = queue.front();
        queue.pop_front();
        if (node->role == "AXList") {
            if (node->subrole == "AXContentList") return node;
            if (!anyList) anyList = node;
        }
        for (const auto& child : node->children) queue.push_back(&child);
    }
    return anyList;
}

void GmailThreadParser::tokenize(const AXNode& node, bool inTo, bool inTable, std::vector<Tok>& tokens) {
    if (!inTo) {
        // The recipients line is tested on value, falling back to title. Once a node is inside it,
        // every descendant inherits inTo without a recheck.
        const std::string key = collapseWhitespace(node.value.empty() ? node.title : node.value);
        inTo = text::hasPrefix(key, "to ") && text::contains(key, "Show details") &&
               text::characterCount(key) < kRecipientsLineMaxCharacters;
    }
    // Table context is inherited the same way, so text under AXTable or AXColumn is tagged and
    // later kept out of headers and bodies.
    inTable = inTable || node.role == "AXTable" || node.role == "AXColumn";
    if (node.role == "AXStaticText") {
        std::string line = collapseWhitespace(nodeText(node));
        if (!line.empty()) {
            // A node's own text is pushed before its children are visited, so tokens keep document
            // order.
            const bool isDate = headerDate().containsMatch(line);
            tokens.push_back(Tok{std::move(line), isDate, inTo, inTable});
        }
    }
    for (const auto& child : node.children) tokenize(child, inTo, inTable, tokens);
}

std::size_t GmailThreadParser::headerStart(std::size_t dateIndex, const std::vector<Tok>& tokens) {
    std::size_t start = dateIndex;
    for (std::size_t examined = 0; examined < kHeaderLookBack && start > 0; ++examined) {
        if (!mayBelongToHeader(tokens[start - 1])) break;
        --start;
    }
    return start;
}

std::optional<std::string> GmailThreadParser::firstEmail(std::string_view line) {
    // Only the header's first address counts; it is lower-cased so the comparison with the own
    // address ignores case.
    const auto match = emailAddress().firstMatch(line);
    if (!match) return std::nullopt;
    return text::lowercased(match->text());
}

std::string GmailThreadParser::senderName(std::string_view header, const std::optional<std::string>& email) {
    std::string rest(header);
    if (email && !email->empty()) {
        // The address is escaped so dots and plus signs match literally, and matched
        // case-insensitively. A failed compile leaves the header unchanged.
        const auto literal = Regex::compile(Regex::escapedPattern(*email), RegexOptions::caseInsensitive);
        if (literal) rest = literal->replacingMatches(rest, "");
    }
    std::string name = text::trimming(collapseWhitespace(rest), CharacterSet::charactersIn(" ,;|<>"));
    if (!name.empty()) return name;
    return email.value_or("");
}

std::vector<Msg> GmailThreadParser::messages(const AXNode& root, std::string_view ownName,
                                             const std::optional<std::string>& ownEmail) {
    std::vector<Tok> tokens;
    tokenize(root, false, false, tokens);

    std::vector<std::size_t> dates;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Dates inside the recipients block or a table are not anchors, so only header dates split
        // the thread into messages.
        if (tokens[i].isDate && !tokens[i].inTo && !tokens[i].inTable) dates.push_back(i);
    }
    std::vector<std::size_t> starts;
    starts.reserve(dates.size());
    // All starts are computed first because each body ends where the next header starts, not at
    // the next date.
    for (const std::size_t d : dates) starts.push_back(headerStart(d, tokens));

    const std::string ownAddress = ownEmail ? text::lowercased(*ownEmail) : "";
    std::vector<Msg> out;
    for (std::size_t k = 0; k < dates.size(); ++k) {
        const std::size_t d = dates[k];
        std::string header;
        for (std::size_t i = starts[k]; i < d; ++i) {
            if (!header.empty()) header += ' ';
            header += tokens[i].text;
        }
        const auto email = firstEmail(header);
        // An address match decides first. Failing that, a non-empty own name is compared with the
        // whole header.
        bool isSelf = ownEmail && email && ownAddress == *email;
        if (!isSelf && !ownName.empty()) isSelf = namesOverlap(header, ownName);

        Msg message{senderName(header, email), isSelf, {}};
        const std::size_t end = k + 1 < dates.size() ? starts[k + 1] : tokens.size();
        for (std::size_t i = d + 1; i < end; ++i) {
            const Tok& token = tokens[i];
            // A date or a quoted-reply opener ends the body, so quoted history is not credited to
            // this sender. Recipient, table and notice lines are skipped but do not end it.
            if (token.isDate || isQuotedReplyLine(token.text)) break;
            if (token.inTo || token.inTable || isConfidentialityNotice(token.text)) continue;
            message.body.push_back(token.text);
        }
        out.push_back(std::move(message));
    }
    return out;
}

HarvestedThread GmailThreadParser::parse(const AXNode& snapshot, std::string_view threadLabel,
                                         std::string_view ownName, const std::optional<std::string>& ownEmail) {
    const AXNode* list = findMessageList(snapshot);
    const auto thread = messages(list ? *list : snapshot, ownName, ownEmail);

    HarvestedThread result;
    SenderTally counts;
    for (const auto& message : thread) {
        // previous resets for each message, so only an immediate repeat within one message is
        // dropped.
        std::string previous;
        for (const auto& body : message.body) {
            std::string line = collapseWhitespace(body);
            if (isSkippedLine(line, previous)) continue;
            previous = line;
            // Trace lines carry only a truncated sender and the line length, never the message
            // text.
            const std::string sender = text::prefix(message.sender, kTraceSenderLimit);
            const std::string length = std::to_string(text::characterCount(line));
            if (message.isSelf) {
                result.trace.push_back("[sent] sender='" + sender + "' len=" + length);
                result.sent.push_back(std::move(line));
            } else {
                result.trace.push_back("[recv] sender='" + sender + "' len=" + length);
                result.inbound.push_back(std::move(line));
                // Only received lines with a known sender are tallied, and the counterpart is
                // whichever sender SenderTally::leader picks from those counts.
                if (!message.sender.empty()) counts.count(message.sender);
            }
        }
    }

    if (result.sent.empty()) {
        result.trace.push_back("[skip-thread] reason=no_sent_turns received=" + std::to_string(result.inbound.size()) +
                               " msgs=" + std::to_string(thread.size()) + " subject='" +
                               text::prefix(threadLabel, kTraceLabelLimit) + "'");
        // Returns an empty recipient and no texts but keeps the trace, so the caller can still log
        // why the thread was skipped.
        return HarvestedThread{"", {}, {}, std::move(result.trace)};
    }
    const auto counterpart = counts.leader();
    if (!counterpart) {
        result.trace.push_back("[skip-thread] reason=no_counterparty sent=" + std::to_string(result.sent.size()));
        return HarvestedThread{"", {}, {}, std::move(result.trace)};
    }
    result.recipient = *counterpart;
    return result;
}

std::optional<HarvestedThread> readGmailThread(const UIElement& application) {
    const auto window = focusedOrMainWindow(application);
    if (!window) return std::nullopt;
    const auto webArea = findConversationWebArea(*window);
    if (!webArea) {
        core::appLog("INFO", "harvest gmail skip reason=no_web_area");
        return std::nullopt;
    }
    const auto address = axURLString(*webArea, "AXURL");
    if (!address || !isGmailThreadURL(*address)) {
        core::appLog("INFO", "harvest gmail skip reason=not_open_thread url=" + address.value_or("nil"));
        return std::nullopt;
    }
    const std::string title = accessibility::axStringAttribute(*window, "AXTitle").value_or("");
    // The window title supplies both the thread label and the own address that marks the user's
    // messages.
    auto thread = GmailThreadParser::parse(snapshotAXTree(*webArea), gmailThreadLabel(title), readerOwnName(),
                                           emailFromWindowTitle(title));
    // An empty recipient is how parse reports either no sent lines or no counterpart; both are
    // logged here under one reason.
    if (thread.recipient.empty()) {
        core::appLog("INFO", "harvest gmail skip reason=no_two_way_thread");
        return std::nullopt;
    }
    return thread;
}

}  // namespace quor::context::readers
