/*
 * Turns a short conversation description into the accessibility children a simulated mail or web
 * page shows it in. webThreadChildren picks the "gmail" or "linkedin" builder by "style";
 * readingPaneHasHeaders decides whether a reading pane takes the mail-header shape, which
 * readingPaneChildren then builds. Every builder reads the same "messages" array through
 * messagesOf and splits bodies into one static text per line with linesOf. The "linkedin" builder
 * alone gives frames, laying texts out down a column with a running y that each emitted row
 * advances by kLineStep.
 */
#include "platform/sim/thread_pages.hpp"

#include "platform/sim/tree_builder.hpp"

#include <string>
#include <vector>

namespace quor::platform::sim {
using nlohmann::json;

namespace {

// LinkedIn's page geometry: the conversation list's column, the heights of
// the header rows above the conversation, the step between texts, and where
// the compose area sits relative to the conversation column.
constexpr double kListColumnX = 100;
constexpr double kPageHeaderY = 120;
constexpr double kThreadTitleY = 200;
constexpr double kThreadStatusY = 230;
constexpr double kDefaultConversationTop = 320;
constexpr double kDefaultConversationColumn = 560;
constexpr double kLineStep = 40;
constexpr double kTextWidth = 300;
constexpr double kTextHeight = 20;
constexpr double kComposeIndent = 40;
constexpr double kComposeWidth = 400;
constexpr double kComposeHeight = 60;

json staticText(const std::string& value) { return {{"role", "AXStaticText"}, {"value", value}}; }

// Every framed text gets the same kTextWidth by kTextHeight box; only its origin varies.
json framedText(const std::string& value, double x, double y) {
    return {{"role", "AXStaticText"}, {"value", value}, {"frame", {x, y, kTextWidth, kTextHeight}}};
}

// The lines of a message text: one static text each.
std::vector<std::string> linesOf(const std::string& value) {
    // Splits on '\n' and keeps empty pieces, so "" gives one empty line and "a\n" gives "a" and
    // "". No input yields zero lines.
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true) {
        const auto end = value.find('\n', start);
        lines.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Returns a reference to one shared empty array when "messages" is absent, so callers' loops
// simply run zero times.
const json& messagesOf(const json& definition) {
    static const json none = json::array();
    const auto it = definition.find("messages");
    return it == definition.end() ? none : *it;
}

json gmailMessage(const json& m) {
    const std::string sender = m.value("sender", "");
    const std::string address = m.value("address", "");
    const std::string time = m.value("time", "");
    const bool sent = m.value("sent", false);
    json children = json::array();
    if (!sender.empty()) children.push_back(staticText(sender));
    if (!address.empty()) children.push_back(staticText("<" + address + ">"));
    if (!time.empty()) children.push_back(staticText(time));
    // "to" falls back to "me" for a received message and to nothing for a sent one; an explicit
    // "to", even "", overrides both, and an empty value drops the recipients button.
    const std::string to = m.value("to", sent ? std::string() : std::string("me"));
    if (!to.empty()) {
        children.push_back({{"role", "AXButton"},
                            {"title", "to " + to + " Show details"},
                            {"children", json::array({staticText("to " + to)})}});
    }
    for (const auto& line : linesOf(m.value("text", ""))) children.push_back(staticText(line));
    // The attribution line is built even when time or sender is empty; only the address part is
    // left out when missing.
    if (m.contains("quoted")) {
        std::string attribution = "On " + time + ", " + sender;
        if (!address.empty()) attribution += " <" + address + ">";
        children.push_back(staticText(attribution + " wrote:"));
        for (const auto& line : linesOf(m["quoted"].get<std::string>())) children.push_back(staticText(line));
    }
    return {{"role", "AXGroup"}, {"subrole", "AXDocumentArticle"}, {"children", children}};
}

// Children come out in the order chrome, the optional subject heading (value "2"), then the
// message list.
json gmailThread(const json& definition) {
    json chrome = {{"role", "AXGroup"},
                   {"description", "Main menu"},
                   {"children", json::array({staticText("Gmail"), staticText("Inbox"), staticText("Compose")})}};
    json list = {{"role", "AXList"}, {"subrole", "AXContentList"}, {"children", json::array()}};
    for (const auto& m : messagesOf(definition)) list["children"].push_back(gmailMessage(m));
    json children = json::array({chrome});
    if (definition.contains("subject")) {
        children.push_back({{"role", "AXHeading"}, {"title", definition["subject"]}, {"value", "2"}});
    }
    children.push_back(list);
    return children;
}

json linkedInThread(const json& definition) {
    // "column" and "top" default to 560 and 320 when the description leaves them out.
    const double column = definition.value("column", kDefaultConversationColumn);
    double y = definition.value("top", kDefaultConversationTop);
    const std::string name = definition.value("name", "");
    json children = json::array();
    // The conversation list on the left, with the search box above it.
    children.push_back({{"kind", "textField"},
                        {"description", "Search messages"},
                        {"frame", {kListColumnX, kPageHeaderY, 250, 30}}});
    children.push_back(framedText("Conversation List", kListColumnX, kThreadTitleY));
    // The name in the conversation list sits at the starting y, the same row where "TODAY" goes in
    // the conversation column.
    if (!name.empty()) children.push_back(framedText(name, kListColumnX, y));
    // The page header and the open conversation's title, above the margin.
    children.push_back(framedText("Messaging", column, kPageHeaderY));
    if (!name.empty()) children.push_back(framedText(name, column, kThreadTitleY));
    children.push_back(framedText("Active now", column, kThreadStatusY));
    children.push_back(framedText("TODAY", column, y));
    y += kLineStep;

    // Starting empty means a first message with no sender gets no attribution lines.
    std::string previousSender;
    for (const auto& m : messagesOf(definition)) {
        const std::string sender = m.value("sender", "");
        // Attribution is emitted once per run of one sender. With top 320: "TODAY" at 320, A's
        // attribution at 360, A's text at 400, a second A text at 440.
        if (sender != previousSender && !m.value("noAttribution", false)) {
            children.push_back(framedText(sender + " sent the following message", column, y));
            children.push_back(framedText(sender, column, y));
            if (m.contains("time")) children.push_back(framedText(m["time"].get<std::string>(), column + 120, y));
            y += kLineStep;
        }
        previousSender = sender;
        const double x = m.value("x", column);
        // A message's own "x" or "y" overrides the flow position for that text alone.
        const double at = m.value("y", y);
        children.push_back(framedText(m.value("text", ""), x, at));
        // Taking the max keeps the flow moving down: a text placed above the running y still
        // advances it by one step, one placed below it pulls the flow past it.
        y = std::max(y, at) + kLineStep;
    }

    const std::string draft = definition.value("compose", "");
    // The compose area sits one step below the last row, indented from the column; with the
    // example above it lands at (600, 520) for column 560.
    json compose = {{"kind", "textArea"},
                    {"description", "Write a message\u2026"},
                    {"text", draft},
                    {"frame", {column + kComposeIndent, y + kLineStep, kComposeWidth, kComposeHeight}}};
    children.push_back(compose);
    // A non-empty draft also appears as a framed static text at the compose area's origin.
    if (!draft.empty()) children.push_back(framedText(draft, column + kComposeIndent, y + kLineStep));
    return children;
}

}  // namespace

json webThreadChildren(const json& definition) {
    const std::string style = definition.value("style", "");
    if (style == "gmail") return gmailThread(definition);
    if (style == "linkedin") return linkedInThread(definition);
    // A missing "style" reads as "" and throws here as well.
    throw BuildError("unknown web area style: " + style);
}

bool readingPaneHasHeaders(const json& definition) {
    // A table, or any message carrying "time", selects the header shape.
    if (definition.contains("table")) return true;
    for (const auto& m : messagesOf(definition)) {
        if (m.contains("time")) return true;
    }
    return false;
}

json readingPaneChildren(const json& definition) {
    json children = json::array();
    if (definition.contains("table")) {
        const json& rows = definition["table"];
        std::size_t columns = 0;
        // The table has as many columns as its widest row; shorter rows are skipped in the columns
        // they lack, so [["A","B"],["C"]] gives columns [A, C] and [B].
        for (const auto& row : rows) columns = std::max(columns, row.size());
        json table = {{"role", "AXTable"}, {"children", json::array()}};
        for (std::size_t c = 0; c < columns; ++c) {
            json column = {{"role", "AXColumn"}, {"children", json::array()}};
            for (const auto& row : rows) {
                if (c < row.size()) column["children"].push_back(staticText(row[c].get<std::string>()));
            }
            table["children"].push_back(column);
        }
        // After all the AXColumn children come one AXRow per row, holding every cell of that row.
        for (const auto& row : rows) {
            json r = {{"role", "AXRow"}, {"children", json::array()}};
            for (const auto& cell : row) r["children"].push_back(staticText(cell.get<std::string>()));
            table["children"].push_back(r);
        }
        children.push_back(table);
    }
    const std::string subject = definition.value("subject", "");
    for (const auto& m : messagesOf(definition)) {
        json message = {{"role", "AXGroup"}, {"children", json::array()}};
        auto& leaves = message["children"];
        leaves.push_back(staticText("From:"));
        leaves.push_back(staticText(m.value("sender", "")));
        leaves.push_back(staticText("Sent:"));
        leaves.push_back(staticText(m.value("time", "")));
        // "To:" and its value appear only when the message has "to"; the other header labels are
        // always present, with "" where a value is missing.
        if (m.contains("to")) {
            leaves.push_back(staticText("To:"));
            leaves.push_back(staticText(m["to"].get<std::string>()));
        }
        leaves.push_back(staticText("Subject:"));
        // A message's own "subject" wins over the description's shared one.
        leaves.push_back(staticText(m.value("subject", subject)));
        for (const auto& line : linesOf(m.value("text", ""))) leaves.push_back(staticText(line));
        children.push_back(message);
    }
    return children;
}

}  // namespace quor::platform::sim
