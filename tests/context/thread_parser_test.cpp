// The mail thread parser: headers found in a column of text leaves, their
// fields, bodies cut before signatures, and the leaves of a live reading pane
// collected within the snapshot's limits.

#include "context/thread_parser.hpp"
#include "tree_fixture.hpp"

namespace quor::context {
namespace {

using platform::foundation::Rect;
using Leaf = ThreadParser::Leaf;
using Block = ThreadParser::HeaderBlock;

// Every text becomes a static-text leaf at depth 3 with an empty frame, so the parser cases vary
// only the text.
std::vector<Leaf> leavesOf(const std::vector<std::string>& texts) {
    std::vector<Leaf> out;
    for (const auto& t : texts) out.push_back({t, "AXStaticText", 3, Rect()});
    return out;
}

// A message whose fields are given in order; to and cc as lists.
Message message(std::string from, std::string sent, std::vector<std::string> to, std::string subject, std::string body,
                int order, std::vector<std::string> cc = {}) {
    // cc comes last with a default so most cases can omit it, though Message stores it before the
    // subject.
    return Message{std::move(from), std::move(sent), std::move(to), std::move(cc), std::move(subject),
                   std::move(body), order};
}

TEST(ThreadParser, ColumnsOfLeavesBecomeMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> leaves;
        std::vector<Block> blocks;
        std::vector<Message> messages;
    };
    // A block runs from its From: leaf to the leaf that closed the header, inclusive: {0, 7} ends
    // at the subject text Plans. It needs a date label, Sent: or Date:, before Subject:, and a
    // label must stand alone in its leaf, padding aside. Text before the first block becomes a
    // message with empty fields, and messages are numbered in reading order.
    const std::vector<Case> cases = {
        {"two headers",
         {"From:", "Ann Lee", "Sent:", "Monday 9:00", "To:", "bo@example.com; cy@example.com", "Subject:", "Plans",
          "See you", "at noon", " From: ", "Bo", "Date:", "Sunday", "Subject:", "Re: Plans", "Fine"},
         {{0, 7}, {10, 15}},
         {message("Ann Lee", "Monday 9:00", {"bo@example.com", "cy@example.com"}, "Plans", "See you at noon", 0),
          message("Bo", "Sunday", {}, "Re: Plans", "Fine", 1)}},
        {"no date before the subject: no header, the lines join the body before it",
         {"Hello", "From:", "Ann", "Subject:", "Hi", "there"},
         {},
         {message("", "", {}, "", "Hello From: Ann Subject: Hi there", 0)}},
        {"a second From: inside the window ends the first scan",
         {"From:", "Ann", "From:", "Bo", "Sent:", "Mon", "Subject:", "S", "body"},
         {{2, 7}},
         {message("", "", {}, "", "From: Ann", 0), message("Bo", "Mon", {}, "S", "body", 1)}},
        {"a label right after Subject: leaves the subject empty",
         {"From:", "Ann", "Date:", "Tue", "Subject:", "To:", "x@example.com", "text"},
         {{0, 4}},
         {message("Ann", "Tue", {}, "", "To: x@example.com text", 0)}},
        {"blank leaves before the subject text",
         {"From:", "Ann", "Date:", "Tue", "Subject:", " ", "\t", "", "Topic", "body"},
         {{0, 8}},
         {message("Ann", "Tue", {}, "Topic", "body", 0)}},
        {"a subject text only as the eighth leaf is past the look",
         {"From:", "Ann", "Date:", "Tue", "Subject:", " ", " ", " ", " ", " ", " ", "", "Topic", "body"},
         {{0, 4}},
         {message("Ann", "Tue", {}, "", "Topic body", 0)}},
        {"a line break is not blank to the subject look",
         {"From:", "Ann", "Date:", "Tue", "Subject:", "\n", "Topic"},
         {{0, 5}},
         {message("Ann", "Tue", {}, "", "Topic", 0)}},
        {"a label with its value in one leaf is not a label",
         {"From: Ann", "Sent:", "Mon", "Subject:", "S"},
         {},
         {message("", "", {}, "", "From: Ann Sent: Mon Subject: S", 0)}},
        {"addresses: angle brackets, empty pieces and commas",
         {"From:", "Ann", "Sent:", "Mon", "To:", "<bo@example.com>; ;cy@example.com", "Cc:", "Lee, Dee <dee@example.com>",
          "Subject:", "S"},
         {{0, 9}},
         {message("Ann", "Mon", {"bo@example.com", "cy@example.com"}, "S", "", 0, {"Lee, Dee <dee@example.com"})}},
        {"a mobile signature ends the body",
         {"From:", "Ann", "Sent:", "Mon", "Subject:", "S", "Thanks!", "Sent from Outlook for iOS", "more"},
         {{0, 5}},
         {message("Ann", "Mon", {}, "S", "Thanks!", 0)}},
        {"the earliest marker wins",
         {"From:", "Ann", "Sent:", "Mon", "Subject:", "S", "Hi The information contained in this communication is x",
          "Sent from Outlook for iOS"},
         {{0, 5}},
         {message("Ann", "Mon", {}, "S", "Hi", 0)}},
        {"text before the first header that squeezes to nothing makes no message",
         {" \n", "\t", "From:", "Ann", "Sent:", "Mon", "Subject:", "S", "b"},
         {{2, 7}},
         {message("Ann", "Mon", {}, "S", "b", 0)}},
        {"fields spread over several leaves join with spaces",
         {"From:", "Ann", " Lee ", "Sent:", "Mon\n 9:00", "Subject:", "Long   subject"},
         {{0, 6}},
         {message("Ann Lee", "Mon 9:00", {}, "Long subject", "", 0)}},
        {"nothing", {}, {}, {}},
    };
    // The subject look skips blanks, so the fourth leaf after Subject: gives the subject while the
    // eighth is too far. A lone line break is taken as the subject and squeezes to empty. Another
    // label right after Subject: leaves the subject empty and goes to the body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto leaves = leavesOf(c.leaves);
        EXPECT_EQ(ThreadParser::findHeaderBlocks(leaves), c.blocks);
        // Addresses split on semicolons only, and blank pieces drop. Cleaning strips leading
        // brackets but only one closing one, so the Cc keeps its comma and its inner <. Bodies end
        // at the earliest marker, even mid-leaf, and everything after it goes.
        EXPECT_EQ(ThreadParser::parse(leaves), c.messages);
    }
}

TEST(ThreadParser, TheSubjectMustComeWithinTheScanWindowOfItsFrom) {
    // 77 and 78 fillers put Subject: 79 and 80 leaves past From:, one on each side of the limit.
    for (const int fillers : {77, 78}) {
        SCOPED_TRACE(fillers);
        std::vector<std::string> texts{"From:", "Sent:"};
        texts.insert(texts.end(), static_cast<std::size_t>(fillers), "x");
        texts.push_back("Subject:");
        const auto blocks = ThreadParser::findHeaderBlocks(leavesOf(texts));
        // "Subject:" lies fillers + 2 past "From:"; at most 79 are looked at.
        EXPECT_EQ(blocks.size(), fillers + 2 <= 79 ? 1u : 0u);
    }
}

TEST(ThreadParser, TextHelpers) {
    // No-break space and line separator count as whitespace; runs become one space and the ends
    // are trimmed.
    EXPECT_EQ(ThreadParser::squeezeWhitespace("\t a \u00a0\n b\u2028c  "), "a b c");
    // Leading brackets of either kind and spaces all go, but at the end only one closing bracket
    // goes, as the next case shows.
    EXPECT_EQ(ThreadParser::cleanAddress(" <> < Ann  Lee > "), "Ann Lee");
    EXPECT_EQ(ThreadParser::cleanAddress("<a@b.c>>"), "a@b.c>");
    // Only semicolons split; commas stay, and blank pieces are dropped.
    EXPECT_EQ(ThreadParser::splitAddresses("a@b.c, d@e.f;;  ; <g@h.i>"),
              (std::vector<std::string>{"a@b.c, d@e.f", "g@h.i"}));
    // An empty or reversed range yields no text and default fields. The end index is inclusive, so
    // 0 to 4 reaches Lee, and a repeated From: label adds its value to the first.
    EXPECT_EQ(ThreadParser::bodyText(leavesOf({"a", "b"}), 1, 1), "");
    EXPECT_EQ(ThreadParser::parseHeaderFields(leavesOf({"From:", "Ann"}), 1, 0), ThreadParser::HeaderFields{});
    EXPECT_EQ(ThreadParser::parseHeaderFields(leavesOf({"ignored", "From:", "Ann", "From:", "Lee"}), 0, 4).from,
              "Ann Lee");
}

// A reading pane is written by whoever sent the mail: a header line of a
// million angle brackets is read in one pass (stripping them one at a time
// copied the rest each time: half an hour for this line).
TEST(ThreadParser, AHeaderFullOfBracketsIsReadInOnePass) {
    const std::string brackets(1000000, '<');
    EXPECT_EQ(ThreadParser::cleanAddress(brackets + " <ann@example.com>"), "ann@example.com");
    // Closing brackets followed by spaces clean to nothing.
    EXPECT_EQ(ThreadParser::cleanAddress(std::string(100000, '>') + std::string(100000, ' ')), "");
    // The second address piece is only brackets, so it cleans to nothing and is dropped, leaving
    // one address.
    const auto messages = ThreadParser::parse(
        leavesOf({"From:", "Lee", "Sent:", "Monday", "To:", brackets + "ann@example.com>;" + brackets, "Subject:",
                  "Hello", "Body"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].to, std::vector<std::string>{"ann@example.com"});
}

// count is shared across the whole recursion and caps the elements visited at maxElements. Seeding
// visited with the root stops a descendant that refers back to it.
class CollectLeavesTest : public TreeTest {
protected:
    std::vector<Leaf> collect(const sim::ElementRef& root, int maxElements = kSnapshotMaxNodes) {
        std::vector<Leaf> leaves;
        int count = 0;
        AXVisitedSet visited{AXKey{root->handle()}};
        collectLeaves(root->handle(), 0, leaves, count, visited, kSnapshotMaxDepth, maxElements);
        return leaves;
    }
    static std::vector<std::string> textsOf(const std::vector<Leaf>& leaves) {
        std::vector<std::string> out;
        for (const auto& l : leaves) out.push_back(l.text + "@" + std::to_string(l.depth));
        return out;
    }
};

TEST_F(CollectLeavesTest, TextElementsComeInReadingOrderWithTableCellsOnceAndCyclesEnded) {
    auto pane = place(
        {{"role", "AXWebArea"}, {"name", "pane"},
         {"children",
          {{{"role", "AXHeading"}, {"title", "Subject line"}, {"frame", {10, 20, 300, 18}}},
           {{"role", "AXStaticText"}, {"value", ""}, {"description", "described"}},
           {{"role", "AXStaticText"}},
           {{"role", "AXButton"}, {"title", "Reply"}},
           {{"role", "AXTable"},
            {"children",
             {{{"role", "AXRow"}, {"children", {{{"role", "AXCell"}, {"name", "cell"},
                                                 {"children", {{{"role", "AXStaticText"}, {"value", "cell text"}}}}}}}},
              {{"role", "AXColumn"}, {"children", {{{"ref", "cell"}}}}},
              {{"role", "AXColumn"}, {"children", {{{"role", "AXStaticText"}, {"value", "column only"}}}}}}}},
           {{"role", "AXGroup"}, {"children", {{{"ref", "pane"}}, {{"role", "AXStaticText"}, {"value", 7}}}}}}}});
    const auto leaves = collect(pane);
    // A heading's title is a leaf with its frame and role, and an empty value falls back to the
    // description. Text with nothing, and a button's title, give no leaf. The cell is read once
    // through its row, at depth 4. Text reached only through a column gives no leaf, the reference
    // back to the pane ends there, and the number 7 becomes text.
    EXPECT_EQ(textsOf(leaves), (std::vector<std::string>{"Subject line@1", "described@1", "cell text@4", "7@2"}));
    EXPECT_EQ(leaves.front().frame, Rect(10, 20, 300, 18));
    EXPECT_EQ(leaves.front().role, "AXHeading");
}

TEST_F(CollectLeavesTest, AHugeOrDeepTreeKeepsToTheSnapshotLimits) {
    auto wide = place(sim::buildLevelTree(10'000, 10, Rect(0, 0, 10, 10)));
    // Every element of the first 6000 visited; none is text, so no leaf.
    desktop->markReads();
    EXPECT_TRUE(collect(wide).empty());
    EXPECT_EQ(readCounts()["AXRole"], 6000);

    auto chain = sim::buildChain(100, Rect(0, 0, 10, 10));
    auto tip = chain;
    while (!tip->children().empty()) tip = tip->children().front();
    tip->addChild(sim::buildElement({{"role", "AXStaticText"}, {"value", "too deep"}}, std::nullopt, nullptr));
    auto d60 = tip;
    // 39 steps up from the tip at depth 99 reach depth 60; the walk reads that node but never the
    // text at depth 100.
    for (int d = 99; d > 60; --d) d60 = d60->parent();
    d60->set("AXRole", platform::ax::Value("AXStaticText"));
    d60->set("AXValue", platform::ax::Value("deepest read"));
    place(chain);
    EXPECT_EQ(textsOf(collect(chain)), std::vector<std::string>{"deepest read@60"});
}

TEST_F(CollectLeavesTest, APasswordFieldsValueNeverBecomesALeaf) {
    auto pane = place({{"role", "AXGroup"},
                       {"children", {{{"role", "AXStaticText"}, {"subrole", "AXSecureTextField"}, {"identifier", "pw"},
                                      {"value", "hunter2"}, {"title", "Password"}},
                                     {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"value", "hunter2"}}}}});
    desktop->markReads();
    // A secure field's value gives no leaf, but its title still does. No AXValue is read anywhere
    // in the walk, so the secret is never fetched.
    EXPECT_EQ(textsOf(collect(pane)), std::vector<std::string>{"Password@1"});
    for (const auto& r : desktop->readsSinceMark()) EXPECT_NE(r.attribute, "AXValue");
    EXPECT_TRUE(parseThread(pane->handle()).front().bodyText.find("hunter2") == std::string::npos);
}

TEST_F(CollectLeavesTest, ALiveReadingPaneParsesIntoItsMessages) {
    json column = json::array();
    for (const char* t : {"Intro", "From:", "Ann", "Sent:", "Mon", "Subject:", "Plans", "Body text"}) {
        column.push_back({{"role", "AXStaticText"}, {"value", t}});
    }
    auto pane = place({{"role", "AXWebArea"}, {"children", {{{"role", "AXGroup"}, {"children", column}}}}});
    // The text before the header, nested one group down, becomes message 0 and the header becomes
    // message 1.
    EXPECT_EQ(parseThread(pane->handle()),
              (std::vector<Message>{message("", "", {}, "", "Intro", 0),
                                    message("Ann", "Mon", {}, "Plans", "Body text", 1)}));
}

}  // namespace
}  // namespace quor::context
