// The Messages and WhatsApp parsers on snapshots written by hand: who the
// counterpart is, which bubbles are the user's, and the texts the description
// forms give when the message itself holds commas.

#include "context/readers/messages_reader.hpp"
#include "context/readers/whatsapp_reader.hpp"

#include "node_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::context::readers {
namespace {

using Texts = std::vector<std::string>;

// balloon makes a text area carrying the CKBalloonTextView id, the node the Messages parser treats
// as one bubble. The frame is optional, so only framed bubbles add coordinates to their trace
// line.
AXNode balloon(const std::string& value, std::optional<AXFrame> frame = std::nullopt) {
    return axNode("AXTextArea", {{"id", "CKBalloonTextView"}, {"value", value}}, {}, frame);
}
// row puts a comma-separated description above its bubbles, so the parser has a "Your iMessage, …"
// or "Contact, …" form to decide sent or received.
AXNode row(const std::string& desc, std::vector<AXNode> children) {
    return axNode("AXRow", {{"desc", desc}}, std::move(children));
}
// The rows sit in a list with the TranscriptCollectionView id, one level below an outer group. The
// parser therefore has to find the transcript rather than read the root's children.
AXNode transcript(std::vector<AXNode> children) {
    return axNode("AXGroup", {}, {axNode("AXList", {{"id", "TranscriptCollectionView"}}, std::move(children))});
}

TEST(MessagesParserTest, BalloonsAreSortedByTheNearestCommaDescriptionAbove) {
    // The table is traced row by row. "Hi there" has the "Your iMessage" row above it, so it is
    // sent. "Hello back" skips the inner group, whose description has no comma, and takes the
    // "Contact A" row, so it is received. The orphan has no description above it and is received.
    // In the "x" row only "ok" reaches sent, and the thumbs-up is in neither list. Both the
    // balloon-id group's value and its child's value are read.
    const AXNode snapshot = transcript({
        row("Your iMessage, Hi, 10:15", {balloon("Hi there", AXFrame{812, 640, 310, 40})}),
        row("Contact A, Hello", {axNode("AXGroup", {{"desc", "no comma here"}}, {balloon("Hello back")})}),
        balloon("Orphan bubble"),
        row("Your iMessage, x", {balloon("\U0001F44D"), balloon("ok")}),
        row("Contact A, nested", {axNode("AXGroup", {{"id", "CKBalloonTextView"}, {"value", "outer text"}},
                                         {balloon("inner text")})}),
    });
    // The title is collapsed, so runs of spaces inside it and at its ends become the plain name
    // "Contact A".
    const auto thread = parseIMessageThread(snapshot, "  Contact   A ");
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->recipient, "Contact A");
    EXPECT_EQ(thread->sent, (Texts{"Hi there", "ok"}));
    EXPECT_EQ(thread->inbound, (Texts{"Hello back", "Orphan bubble", "outer text", "inner text"}));
    // Six trace lines, one fewer than the seven balloon-id nodes, because the thumbs-up bubble is
    // not traced.
    ASSERT_EQ(thread->trace.size(), 6u);
    // The line carries the row description and the truncated frame. len=8 is the length of "Hi
    // there".
    EXPECT_EQ(thread->trace[0], "[sent] role=AXTextArea desc='Your iMessage, Hi, 10:15' x=812 y=640 w=310 len=8");
    // The orphan has no description and no frame, so the line carries only its role and len=13,
    // the length of "Orphan bubble".
    EXPECT_EQ(thread->trace[2], "[recv] role=AXTextArea len=13");
}

// A title that is blank after trimming gives no thread. A tree without the transcript list is read
// from the root, so the row directly under the group still counts.
TEST(MessagesParserTest, ABlankTitleGivesNothingAndAMissingTranscriptUsesTheRoot) {
    const AXNode bare = axNode("AXGroup", {}, {row("Your iMessage, a, b", {balloon("Sent text")})});
    EXPECT_FALSE(parseIMessageThread(bare, "   \n"));
    const auto thread = parseIMessageThread(bare, "Contact A");
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->sent, (Texts{"Sent text"}));
}

// bubble is a WhatsApp message node: a group whose description holds the whole message in one
// comma-separated form.
AXNode bubble(const std::string& desc, std::optional<AXFrame> frame = std::nullopt) {
    return axNode("AXGroup", {{"desc", desc}}, {}, frame);
}
// header is the navigation bar button whose description is the first source of the counterpart's
// name.
AXNode header(const std::string& desc) {
    return axNode("AXButton", {{"id", "NavigationBar_HeaderViewButton"}, {"desc", desc}});
}

TEST(WhatsAppParserTest, DescriptionFormsGiveTheTexts) {
    struct Case {
        const char* desc;
        Texts sent;
        Texts inbound;
    };
    // A sent text runs from after "Your message, " up to the time field or the "Sent to" field, so
    // commas inside it stay: "Lunch at 1, ok?". A form with neither field gives nothing. A leading
    // U+200E mark is dropped. "x" yields no text. The received form keeps the collapsed text
    // "spaced out".
    for (const Case& c : std::initializer_list<Case>{
             {"Your message, Lunch at 1, ok?, 10:15, Sent to Contact A, Read", {"Lunch at 1, ok?"}, {}},
             {"message, See you, 09:02, Received from Contact A", {}, {"See you"}},
             {"Your message, Hi there", {}, {}},
             {"\u200EYour message, Marked, 10:15, Sent to Contact A, Read", {"Marked"}, {}},
             {"Your message, x, 10:15, Sent to Contact A", {}, {}},
             {"Your message, No time here, Sent to Contact A", {"No time here"}, {}},
             {"message,  spaced \n out , 09:02, Received from Contact A", {}, {"spaced out"}},
         }) {
        SCOPED_TRACE(c.desc);
        // Every case has a header, so the recipient comes from it and never from the bubble.
        const auto thread = parseWhatsAppThread(axNode("AXWindow", {}, {header("Contact A"), bubble(c.desc)}));
        ASSERT_TRUE(thread);
        EXPECT_EQ(thread->recipient, "Contact A");
        EXPECT_EQ(thread->sent, c.sent);
        EXPECT_EQ(thread->inbound, c.inbound);
    }
}

TEST(WhatsAppParserTest, TheCounterpartComesFromTheHeaderElseTheLastSentToName) {
    const AXNode received = bubble("message, See you, 09:02, Received from Contact A");
    // Without a header and with no "Sent to" bubble, no counterpart can be found, so no thread is
    // returned.
    EXPECT_FALSE(parseWhatsAppThread(axNode("AXWindow", {}, {received})));

    const auto fromBubbles = parseWhatsAppThread(axNode(
        "AXWindow", {}, {header(" \u200E "), bubble("Sent to Contact A, Read"), bubble("Sent to Contact B, Read")}));
    ASSERT_TRUE(fromBubbles);
    EXPECT_EQ(fromBubbles->recipient, "Contact B");

    const auto fromHeader =
        parseWhatsAppThread(axNode("AXWindow", {}, {header("\u200F Contact  C \n"), bubble("Sent to Contact B")}));
    ASSERT_TRUE(fromHeader);
    EXPECT_EQ(fromHeader->recipient, "Contact C");
    EXPECT_TRUE(fromHeader->sent.empty());
}

TEST(WhatsAppParserTest, TraceLinesShowTheCleanedDescriptionAndTheFrame) {
    // The trace shows the description with U+200E removed, cut to its first 48 characters.
    // Coordinates are truncated toward zero: 640.7 becomes 640 and -2.5 becomes -2. len=15 is the
    // length of "Lunch at 1, ok?".
    const auto thread = parseWhatsAppThread(axNode(
        "AXWindow", {},
        {header("Contact A"),
         bubble("\u200EYour message, Lunch at 1, ok?, 10:15, Sent to Contact A, Read", AXFrame{640.7, -2.5, 300, 20})}));
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->trace,
              (Texts{"[sent] role=AXGroup desc='Your message, Lunch at 1, ok?, 10:15, Sent to Co' x=640 y=-2 w=300 "
                     "len=15"}));
}

}  // namespace
}  // namespace quor::context::readers
