// The Slack and Teams walks on flat runs of nodes written by hand: message
// boundaries, senders that outlive a boundary, noise and bare times, and
// Teams' headings with and without the group that carries the full text.

#include "context/readers/slack_reader.hpp"
#include "context/readers/teams_reader.hpp"

#include "node_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::context::readers {
namespace {

using Texts = std::vector<std::string>;

// Builds a sender label: a button titled with the sender followed by ": profile". The walk takes
// the part before the colon as the sender, and the long-title case in NoiseAndMissingStructure
// shows that a part over 60 characters is not taken.
AXNode label(const std::string& sender) { return axNode("AXButton", {{"title", sender + ": profile"}}); }
// Builds a timestamp link. Each one closes the message before it and opens a new one, whether or
// not a label came first.
AXNode stamp(const std::string& when = "Today at 10:15 AM") { return axNode("AXLink", {{"desc", when}}); }
// Builds one static text piece. Pieces of the same message are joined with one space, so "Hello"
// and "there" become "Hello there".
AXNode piece(const std::string& text) { return axNode("AXStaticText", {{"value", text}}); }
// Wraps the nodes in the group that names the conversation. The recipient is the name after
// "Conversation with ", and a blank name gives no thread at all.
AXNode conversation(std::vector<AXNode> nodes, const std::string& name = "Contact A") {
    return axNode("AXGroup", {{"desc", "Conversation with " + name}}, std::move(nodes));
}

// The text before the first link is dropped. "10:42 AM" alone is a bare time and is dropped, while
// "at 10:42 AM we meet" is kept. The 10:16 link opens a second message still sent by Contact A.
// "Contact S" matches the workspace user "contact s", so that message counts as sent. A message
// left with only noise ("3 replies", the join notice, a non-static-text button) adds no trace
// line. The lengths are 11, 19 and 11.
TEST(SlackParserTest, MessagesAreGatheredBetweenTimestampLinks) {
    const auto thread = parseSlackThread(conversation({
                                             piece("Before any link"),
                                             label("Contact A"),
                                             stamp(),
                                             piece("Hello"),
                                             piece("there"),
                                             piece("10:42 AM"),
                                             stamp("Today at 10:16 AM"),  // the same sender, label not repeated
                                             piece("at 10:42 AM we meet"),
                                             label("Contact S"),
                                             stamp(),
                                             piece("Sounds good"),
                                             piece("(edited)"),
                                             stamp(),
                                             piece("3 replies"),
                                             stamp(),
                                             axNode("AXButton", {{"value", "not static text"}}),
                                             piece("Contact B joined the channel"),
                                         }),
                                         "contact s", "");
    // Asserting first stops the test before the thread is dereferenced when no thread came back.
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->recipient, "Contact A");
    EXPECT_EQ(thread->inbound, (Texts{"Hello there", "at 10:42 AM we meet"}));
    EXPECT_EQ(thread->sent, (Texts{"Sounds good"}));
    EXPECT_EQ(thread->trace, (Texts{"[recv] sender='Contact A' len=11", "[recv] sender='Contact A' len=19",
                                    "[sent] sender='Contact S' len=11"}));
}

// A sender is self when it equals either name, ignoring case and runs of inner spaces. "contact  s
// full" matches "Contact S Full", but the prefix "Contact S F" does not. Empty names match
// nothing, not even an empty sender.
TEST(SlackParserTest, SelfIsEqualityWithEitherName) {
    struct Case {
        const char* sender;
        const char* workspaceUser;
        const char* own;
        bool self;
    };
    for (const Case& c : std::initializer_list<Case>{{"Contact S", "contact s", "Contact S Full", true},
                                                     {"Contact S F", "contact s", "Contact S Full", false},
                                                     {"contact  s full", "", "Contact S Full", true},
                                                     {"", "", "", false},
                                                     {"Contact S", "", "", false}}) {
        // Names the failing sender in the gtest output, since all cases share one assertion.
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(isSlackSelf(c.sender, c.workspaceUser, c.own), c.self);
    }
}

// Only whole texts count as noise: edit marks, reply counts and join or add notices. "3 replies
// later" carries extra words and so is kept as text.
TEST(SlackParserTest, NoiseAndMissingStructure) {
    for (const char* noise : {"(edited)", "1 reply", "12 replies", "Contact B joined the channel",
                              "Contact B was added to the channel"}) {
        SCOPED_TRACE(noise);
        EXPECT_TRUE(isSlackNoise(noise));
    }
    EXPECT_FALSE(isSlackNoise("3 replies later"));

    // A link before any sender label: reported, not stored; with nothing
    // stored the thread is none.
    const auto unsent = parseSlackThread(conversation({stamp(), piece("Who wrote this")}), "", "");
    // The message after a link with no sender label is reported as a skip but not stored. With
    // nothing stored, the result is empty.
    EXPECT_FALSE(unsent);
    const auto mixed = parseSlackThread(
        conversation({stamp(), piece("Who wrote this"), label("Contact A"), stamp(), piece("Me")}), "", "");
    ASSERT_TRUE(mixed);
    // "Who wrote this" is 14 characters and "Me" is 2. The skip line is kept in the trace even
    // though its text is not stored.
    EXPECT_EQ(mixed->trace, (Texts{"[skip] reason=no_sender len=14", "[recv] sender='Contact A' len=2"}));

    // The same message gives no thread once the conversation name is only spaces.
    EXPECT_FALSE(parseSlackThread(conversation({label("Contact A"), stamp(), piece("Hi all")}, "   "), "", ""));
    // A title part longer than 60 characters is not a sender.
    const auto longTitle = parseSlackThread(
        conversation({label("Contact A"), axNode("AXGroup", {{"title", std::string(61, 'x') + ": y"}}), stamp(),
                      piece("Hi all")}),
        "", "");
    // The 61-character title is not a sender, so the link after it still belongs to Contact A ("Hi
    // all", 6 characters).
    ASSERT_TRUE(longTitle);
    EXPECT_EQ(longTitle->trace, (Texts{"[recv] sender='Contact A' len=6"}));
}

// A Teams heading whose title has the shape "<text> by <sender>", optionally followed by a guest
// tag or ", has an attachment.".
AXNode heading(const std::string& title) { return axNode("AXHeading", {{"value", "4"}, {"title", title}}); }
// A Teams application group whose description repeats the message with its sender and date. It is
// used to replace the heading's text.
AXNode group(const std::string& desc) { return axNode("AXGroup", {{"subrole", "AXApplicationGroup"}, {"desc", desc}}); }
// The Navigation group holds a heading by Contact Z that must not appear in the results. Only the
// children of the "Message List" group are walked.
AXNode messageList(std::vector<AXNode> nodes) {
    return axNode("AXWindow", {}, {axNode("AXGroup", {{"desc", "Navigation"}}, {heading("Outside by Contact Z")}),
                                   axNode("AXGroup", {{"desc", "Message List"}}, std::move(nodes))});
}

// "(External)" is stripped from the sender. Both "Message ... has an attachment." headings record
// nothing, even the one followed by a group whose body is "Message". The empty group is passed
// over, and the next group's full text replaces "Short" (23 characters). The recipient " Contact
// A " is trimmed and its inner spaces collapsed.
TEST(TeamsParserTest, HeadingsAndGroupsMakeMessages) {
    const auto thread = parseTeamsThread(messageList({
                                             heading("Hello all by Contact A (External)"),
                                             group("Hello all Contact A (External) 5 March 2024 10:15."),
                                             heading("Message by Contact A, has an attachment."),
                                             group("Message Contact A 5 March 2024 10:16."),
                                             heading("Message by Contact A, has an attachment."),
                                             heading("First of two by Contact S"),
                                             heading("Short by Contact A"),
                                             group(""),
                                             group("Short and then the rest Contact A 5 March 2024 10:20 PM"),
                                             heading("Last one by Contact S"),
                                         }),
                                         " Contact  A ", "contact s");
    // Asserting first keeps the dereferences below from running on an empty result.
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->recipient, "Contact A");
    EXPECT_EQ(thread->inbound, (Texts{"Hello all", "Short and then the rest"}));
    EXPECT_EQ(thread->sent, (Texts{"First of two", "Last one"}));
    EXPECT_EQ(thread->trace,
              (Texts{"[recv] sender='Contact A' len=9", "[sent] sender='Contact S' len=12",
                     "[recv] sender='Contact A' len=23", "[sent] sender='Contact S' len=8"}));
}

TEST(TeamsParserTest, LengthLimitsAndMissingStructure) {
    // A body of 4096 characters is kept and one of 4097 is dropped. The one-character body "x" is
    // also absent from the result.
    const std::string longest(4096, 'a');
    const std::string tooLong(4097, 'a');
    const auto thread = parseTeamsThread(
        messageList({heading(tooLong + " by Contact A"), heading(longest + " by Contact A"), heading("x by Contact A")}),
        "Contact A", "");
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->inbound, (Texts{longest}));

    // A blank recipient gives no thread, and so does a heading without " by ".
    EXPECT_FALSE(parseTeamsThread(messageList({heading("Hi there by Contact A")}), "  ", ""));
    EXPECT_FALSE(parseTeamsThread(messageList({heading("no sender marker")}), "Contact A", ""));
}

TEST(TeamsParserTest, HeadingAndDescriptionForms) {
    // The third field is true only in the case where the text before the attachment note is
    // "Message".
    EXPECT_EQ(parseTeamsHeading("Hi by Contact A (Guest)"), (TeamsHeading{"Contact A", "Hi", false}));
    // The split is at the last " by ", so the text itself may contain "by".
    EXPECT_EQ(parseTeamsHeading("Notes by the team by Contact A"), (TeamsHeading{"Contact A", "Notes by the team", false}));
    EXPECT_EQ(parseTeamsHeading("Report by Contact A, has an attachment."), (TeamsHeading{"Contact A", "Report", false}));
    EXPECT_EQ(parseTeamsHeading("Message by Contact A, has an attachment."), (TeamsHeading{"Contact A", "Message", true}));
    // Once the guest tag is stripped, no sender is left, so there is no heading.
    EXPECT_FALSE(parseTeamsHeading("Hi by (External)"));
    EXPECT_FALSE(parseTeamsHeading("   "));

    // The body is the text before "<sender> <date time>", and a trailing am or pm is accepted.
    // With an empty sender, only the date is cut, so the name stays in the body.
    EXPECT_EQ(teamsBodyFromDescription("See you then Contact A 12 Dec 2024 9:05 am", "Contact A"), "See you then");
    EXPECT_EQ(teamsBodyFromDescription("See you then Contact A 12 Dec 2024 9:05", ""), "See you then Contact A");
    // A description without a date gives nothing, and so does one with nothing before the sender.
    EXPECT_FALSE(teamsBodyFromDescription("See you then, no date", "Contact A"));
    EXPECT_FALSE(teamsBodyFromDescription("Contact A 12 Dec 2024 9:05", "Contact A"));
    // Any trailing parenthesised tag is removed along with the spaces around it.
    EXPECT_EQ(stripTeamsGuestTag("Contact A (External unfamiliar) "), "Contact A");
}

}  // namespace
}  // namespace quor::context::readers
