// The Outlook reader: the reading pane's leaves (table columns left out),
// messages told apart by their sender field, the counterpart, and a pane
// drawn by the simulated mail client read whole.

#include "context/readers/outlook_reader.hpp"
#include "ax_node_builder.hpp"
#include "../tree_fixture.hpp"

namespace quor::context::readers {
namespace {

using platform::foundation::Rect;

// A leaf whose text is in its value, the field the Outlook leaf collector reads first here.
AXNode staticText(std::string value) { return NodeBuilder("AXStaticText").value(std::move(value)); }

// A container with only a role and children, used to build tables, rows, columns and groups.
AXNode node(std::string role, std::vector<AXNode> children) {
    return NodeBuilder(std::move(role)).children(std::move(children));
}

// The order is the message's position and is echoed as order=N in every trace line.
Message mail(std::string from, std::string body, int order) {
    Message m;
    m.from = std::move(from);
    m.bodyText = std::move(body);
    m.order = order;
    return m;
}

TEST(OutlookReader, LeavesAreTextsAndHeadingsWithoutTheTableColumns) {
    AXNode table = node("AXTable", {node("AXColumn", {staticText("column cell")}),
                                    node("AXRow", {staticText("row cell")}), node("AXColumn", {staticText("again")})});
    AXNode framed = NodeBuilder("AXStaticText").value("  padded  ").frame(10, 20, 30, 40);
    // Depth counts from the root, which is passed as 0, so its direct children are at 1. Cells
    // under table → row → text are at 3. The padded value is kept untrimmed, along with its frame.
    // The empty static text and the button give no leaf. Columns are dropped only inside a table,
    // so the grouped column's text survives at depth 3.
    AXNode root = node("AXWebArea", {framed, NodeBuilder("AXHeading").title("Title"),
                                     NodeBuilder("AXStaticText").desc("Described"),
                                     NodeBuilder("AXStaticText"), table,
                                     node("AXGroup", {node("AXColumn", {staticText("outside a table")})}),
                                     NodeBuilder("AXButton").title("not a leaf")});
    std::vector<ThreadParser::Leaf> leaves;
    collectOutlookLeaves(root, 0, leaves);
    EXPECT_EQ(leaves, (std::vector<ThreadParser::Leaf>{{"  padded  ", "AXStaticText", 1, Rect(10, 20, 30, 40)},
                                                       {"Title", "AXHeading", 1, Rect()},
                                                       {"Described", "AXStaticText", 1, Rect()},
                                                       {"row cell", "AXStaticText", 3, Rect()},
                                                       {"outside a table", "AXStaticText", 3, Rect()}}));
}

TEST(OutlookReader, MessagesAreSentOrReceivedBySenderField) {
    struct Case {
        const char* name;
        std::vector<Message> messages;
        std::string ownName;
        HarvestedThread thread;
    };
    // Traced cases: the name is what precedes " <address>". A field that starts with "<" is kept
    // whole, trimmed. Bodies are trimmed but inner line breaks stay (len=13). The own name
    // "contact a" matches case-insensitively when it contains, or is contained in, the sender. An
    // empty own name makes everything received. A blank body is dropped with no trace line. An
    // empty sender gets a [skip] line but is not stored. The counterpart is the sender of most
    // messages (Contact A, three to one), even when one of those fields carries an address. Trace
    // names are cut to 32 characters, and with only the user writing the recipient is empty.
    const std::vector<Case> cases = {
        {"a name before an address",
         {mail("Contact A <a@example.com>", " Hello \n there ", 0)},
         "Me",
         {"Contact A", {}, {"Hello \n there"}, {"[recv] order=0 from='Contact A' len=13"}}},
        {"a field that begins with an address is the name whole",
         {mail(" <a@example.com> ", "Hi", 0)},
         "Me",
         {"<a@example.com>", {}, {"Hi"}, {"[recv] order=0 from='<a@example.com>' len=2"}}},
        {"the own name contained in the sender field, and a sender contained in the own name",
         {mail("Contact A <a@example.com>", "Mine", 0), mail("A", "Also mine", 1), mail("Contact B", "Theirs", 2)},
         "contact a",
         {"Contact B", {"Mine", "Also mine"}, {"Theirs"},
          {"[sent] order=0 len=4", "[sent] order=1 len=9", "[recv] order=2 from='Contact B' len=6"}}},
        {"without an own name everything is received",
         {mail("Contact A", "One", 0), mail("Me", "Two", 1)},
         "",
         {"Contact A", {}, {"One", "Two"},
          {"[recv] order=0 from='Contact A' len=3", "[recv] order=1 from='Me' len=3"}}},
        {"an empty body is passed over, an empty sender is reported",
         {mail("Contact A", "\n\r\n", 0), mail("", "orphan text", 1), mail("Contact A", "Body", 2)},
         "Me",
         {"Contact A", {}, {"Body"}, {"[skip] order=1 from=empty len=11", "[recv] order=2 from='Contact A' len=4"}}},
        {"the sender of most messages is the counterpart",
         {mail("Contact B", "b1", 0), mail("Contact A", "a1", 1), mail("Me Self", "r1", 2), mail("Contact A", "a2", 3),
          mail("Me Self", "r2", 4), mail("Contact A <a@example.com>", "a3", 5)},
         "Me Self",
         {"Contact A", {"r1", "r2"}, {"b1", "a1", "a2", "a3"},
          {"[recv] order=0 from='Contact B' len=2", "[recv] order=1 from='Contact A' len=2", "[sent] order=2 len=2",
           "[recv] order=3 from='Contact A' len=2", "[sent] order=4 len=2", "[recv] order=5 from='Contact A' len=2"}}},
        {"a long name is cut in the trace",
         {mail("A sender whose name runs past thirty-two characters", "Hi", 0)},
         "Zed",
         {"A sender whose name runs past thirty-two characters", {}, {"Hi"},
          {"[recv] order=0 from='A sender whose name runs past th' len=2"}}},
        {"only the user wrote: no counterpart, nothing kept but the trace",
         {mail("Me", "One", 0), mail("Me", "Two", 1)},
         "Me",
         {"", {}, {}, {"[sent] order=0 len=3", "[sent] order=1 len=3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole HarvestedThread is compared: recipient, sent, inbound and trace, in that
        // order.
        EXPECT_EQ(classifyOutlookMessages(c.messages, c.ownName), c.thread);
    }
}

TEST(OutlookReader, OnEqualCountsTheSenderWhoseFirstMessageComesFirstIsTheCounterpart) {
    // Each sender writes two messages, so counts tie. Swapping which one writes first shows the
    // tie goes to whoever appears earliest, not to a fixed name.
    for (const std::string first : {"Contact A", "Contact B"}) {
        SCOPED_TRACE(first);
        const std::string second = first == "Contact A" ? "Contact B" : "Contact A";
        const std::vector<Message> messages{mail(first, "1", 0), mail(second, "2", 1), mail(second, "3", 2),
                                            mail(first, "4", 3)};
        EXPECT_EQ(classifyOutlookMessages(messages, "Me").recipient, first);
    }
}

TEST(OutlookReader, APaneWithoutHeadersNamesNobody) {
    // An empty pane gives no thread at all, while a pane with text gives a thread even though
    // nobody is named. len=14 is the length of "Just some text".
    EXPECT_FALSE(parseOutlookThread(node("AXWebArea", {}), "Me").has_value());
    // Its text is one message without a sender: reported, never stored.
    EXPECT_EQ(parseOutlookThread(node("AXWebArea", {staticText("Just some text")}), "Me"),
              (HarvestedThread{"", {}, {}, {"[skip] order=0 from=empty len=14"}}));
}

// Reuses TreeTest so the pane can be built with place and read back through snapshotAXTree, as in
// a live client.
class OutlookPaneTest : public TreeTest {};

TEST_F(OutlookPaneTest, AReadingPaneDrawnByTheClientIsReadWholeAndItsTableIsNotReadTwice) {
    // The "Inbox" text sits beside the reading pane, which holds a two-row table and three
    // messages from two senders.
    auto window = place({{"role", "AXGroup"},
                         {"children",
                          {{{"role", "AXStaticText"}, {"value", "Inbox"}},
                           {{"template", "readingPane"},
                            {"subject", "Plans"},
                            {"table", json::array({json::array({"From", "Subject"}), json::array({"Contact A", "Plans"})})},
                            {"messages",
                             {{{"sender", "Contact A <a@example.com>"}, {"time", "Tue 05/03/2024 10:15"}, {"to", "Me"},
                               {"text", "Are we still on for Friday?\nLet me know."}},
                              {{"sender", "Me <me@example.com>"}, {"time", "Tue 05/03/2024 11:02"}, {"to", "Contact A"},
                               {"text", "Yes, see you then."}},
                              {{"sender", "Contact A <a@example.com>"}, {"time", "Tue 05/03/2024 11:30"},
                               {"text", "Great.\nSent from Outlook for iOS"}}}}}}}});
    const auto thread = parseOutlookThread(snapshotAXTree(window->handle()), "Me");
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->recipient, "Contact A");
    EXPECT_EQ(thread->sent, std::vector<std::string>{"Yes, see you then."});
    // Line breaks in a body join with a space, giving len=40. The mobile signature line is cut
    // from "Great.", leaving len=6.
    EXPECT_EQ(thread->inbound, (std::vector<std::string>{"Are we still on for Friday? Let me know.", "Great."}));
    // The table's rows come before the first header: a message with no
    // sender, reported once (its columns would have made it twice as long).
    EXPECT_EQ(thread->trace, (std::vector<std::string>{"[skip] order=0 from=empty len=28",
                                                       "[recv] order=1 from='Contact A' len=40", "[sent] order=2 len=18",
                                                       "[recv] order=3 from='Contact A' len=6"}));
}

}  // namespace
}  // namespace quor::context::readers
