// The LinkedIn reader: the conversation column and top margin in screen
// coordinates, the interface texts that are never messages, attribution
// lines and the two own-name tests, and a page drawn by the simulated
// browser read whole, with a password field that never reaches the result.

#include "context/readers/linkedin_reader.hpp"
#include "accessibility/accessibility_manager.hpp"
#include "ax_node_builder.hpp"

#include <cmath>
#include <limits>
#include "../tree_fixture.hpp"

namespace quor::context::readers {
namespace {

AXNode at(std::string value, double x, double y, std::string desc = "") {
    return NodeBuilder("AXStaticText").value(std::move(value)).desc(std::move(desc)).frame(x, y, 300, 20);
}
AXNode unframed(std::string value) { return NodeBuilder("AXStaticText").value(std::move(value)); }
AXNode field(std::string role, double x, double y, double width, double height, std::string value = "") {
    return NodeBuilder(std::move(role)).value(std::move(value)).frame(x, y, width, height);
}
AXNode page(std::vector<AXNode> children) { return NodeBuilder("AXWebArea").children(std::move(children)); }

AXNode attribution(const std::string& sender) { return unframed(sender + " sent the following message"); }

TEST(LinkedInReader, OnlyTextsInTheConversationColumnBelowTheHeaderAreRead) {
    struct Case {
        const char* name;
        std::vector<AXNode> extra;  // a compose field, or nothing
        double x;
        double y;
        bool read;
    };
    const std::vector<Case> cases = {
        {"left edge of the default band", {}, 536, 300, true},
        {"right edge of the default band", {}, 740, 300, true},
        {"left of it", {}, 535.9, 300, false},
        {"right of it", {}, 741, 300, false},
        {"compose field at 600: the same band", {field("AXTextArea", 600, 900, 400, 60)}, 740, 300, true},
        {"compose field at 600: 741 is out", {field("AXTextArea", 600, 900, 400, 60)}, 741, 300, false},
        {"compose field at 700: the band moves", {field("AXTextField", 700, 900, 200, 60)}, 840, 300, true},
        {"compose field at 700: 635 is out", {field("AXTextField", 700, 900, 200, 60)}, 635, 300, false},
        {"a field narrower than 200 is no compose field", {field("AXTextArea", 700, 900, 199, 60)}, 560, 300, true},
        {"the lowest field is the compose field",
         {field("AXTextArea", 100, 900, 400, 60), field("AXTextArea", 700, 800, 400, 100)},
         120,
         300,
         true},
        {"y 279 is above the margin", {}, 560, 279, false},
        {"y 280 is below it", {}, 560, 280, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AXNode> nodes = c.extra;
        nodes.push_back(attribution("Contact A"));
        nodes.push_back(at("Probe text", c.x, c.y));
        // The attribution alone names the counterpart, so a thread comes back either way.
        const auto thread = parseLinkedInThread(page(nodes), "Me");
        ASSERT_TRUE(thread.has_value());
        EXPECT_EQ(thread->inbound, c.read ? std::vector<std::string>{"Probe text"} : std::vector<std::string>{});
    }
    // A text without a frame is not placed, so it is read wherever it is.
    EXPECT_EQ(parseLinkedInThread(page({attribution("Contact A"), unframed("Hello")}), "Me")->inbound,
              std::vector<std::string>{"Hello"});
    // On equal bottoms the earlier field is the compose field.
    const std::vector<AXNode> fields{field("AXTextArea", 700, 900, 400, 60), field("AXTextArea", 100, 900, 400, 60)};
    std::vector<const AXNode*> pointers{&fields[0], &fields[1]};
    EXPECT_EQ(findLinkedInComposeField(pointers), &fields[0]);
}

TEST(LinkedInReader, AttributionLinesNameTheSenderOfTheTextsBelowThem) {
    struct Case {
        const char* name;
        std::vector<AXNode> nodes;
        std::string ownName;
        std::optional<HarvestedThread> thread;
    };
    const std::vector<Case> cases = {
        {"the other side",
         {attribution("Contact A"), unframed("Contact A"), unframed("Hi there"), unframed("Free on Friday?")},
         "Contact B",
         HarvestedThread{"Contact A", {}, {"Hi there", "Free on Friday?"},
                         {"[attr] sender='Contact A'", "[recv] role=AXStaticText len=8", "[recv] role=AXStaticText len=15"}}},
        {"the user's own attribution makes texts sent and never names the counterpart",
         {attribution("Contact B"), unframed("Contact B"), unframed("Sure thing"), attribution("Contact A"),
          unframed("Great")},
         "Contact B",
         HarvestedThread{"Contact A", {"Sure thing"}, {"Great"},
                         {"[attr] sender='Contact B'", "[sent] role=AXStaticText len=10", "[attr] sender='Contact A'",
                          "[recv] role=AXStaticText len=5"}}},
        {"a pronoun tag passes the loose test but not the strict one",
         {attribution("Contact B (she/her)"), unframed("Mine, really")},
         "contact b",
         HarvestedThread{"Contact B (she/her)", {}, {"Mine, really"},
                         {"[attr] sender='Contact B (she/her)'", "[recv] role=AXStaticText len=12"}}},
        {"only the user wrote", {attribution("Contact B"), unframed("Anyone there?")}, "Contact B", std::nullopt},
        {"texts before any attribution are skipped",
         {unframed("Orphan text"), at("Placed orphan", 560, 300, "a description")},
         "Me",
         std::nullopt},
        {"the same text twice in a row is handled once, after another text twice",
         {attribution("Contact A"), unframed("Ok"), unframed("Ok"), unframed("Sure"), unframed("Ok")},
         "Me",
         HarvestedThread{"Contact A", {}, {"Ok", "Sure", "Ok"},
                         {"[attr] sender='Contact A'", "[recv] role=AXStaticText len=2", "[recv] role=AXStaticText len=4",
                          "[recv] role=AXStaticText len=2"}}},
        {"the own name shown as a text is not a message, nor a one-character text",
         {attribution("Contact A"), unframed("  me "), unframed("x"), unframed("contact  a")},
         " ME",
         HarvestedThread{"Contact A", {}, {}, {"[attr] sender='Contact A'"}}},
        {"an attribution with nothing before the marker is an ordinary text",
         {attribution("Contact A"), unframed(" sent the following message")},
         "Me",
         HarvestedThread{"Contact A", {}, {"sent the following message"},
                         {"[attr] sender='Contact A'", "[recv] role=AXStaticText len=26"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLinkedInThread(page(c.nodes), c.ownName), c.thread);
    }
    // The skip lines of texts before any attribution carry the node's own description and frame.
    const auto orphans = parseLinkedInThread(
        page({unframed("Orphan text"), at("Placed orphan", 560, 300, "a description"), attribution("Contact A"),
              unframed("Hello")}),
        "Me");
    ASSERT_TRUE(orphans.has_value());
    EXPECT_EQ(orphans->trace, (std::vector<std::string>{"[skip] role=AXStaticText len=11",
                                                        "[skip] role=AXStaticText desc='a description' x=560 y=300 w=300 len=13",
                                                        "[attr] sender='Contact A'", "[recv] role=AXStaticText len=5"}));
}

TEST(LinkedInReader, StrangeFramesGiveExactTraceLines) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const auto framed = [](std::string value, double x, double y, double width) {
        return AXNode(NodeBuilder("AXStaticText").value(std::move(value)).frame(x, y, width, 20));
    };
    // A coordinate that is not a number fails no position test; one far
    // right of the column does.
    const auto thread = parseLinkedInThread(page({framed("Before anyone", nan, nan, inf), attribution("Contact A"),
                                                  framed("Not a number", nan, 300, -inf), framed("Far away", 1e300, 300, 1),
                                                  framed("Far below", 560, 1e300, 1e300)}),
                                            "Me");
    ASSERT_TRUE(thread.has_value());
    const std::string huge = accessibility::wholeNumber(1e300);
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_EQ(thread->trace, (std::vector<std::string>{"[skip] role=AXStaticText x=nan y=nan w=nan len=13",
                                                       "[attr] sender='Contact A'",
                                                       "[recv] role=AXStaticText x=nan y=300 w=nan len=12",
                                                       "[recv] role=AXStaticText x=560 y=" + huge + " w=" + huge + " len=9"}));
}

TEST(LinkedInReader, TheDraftInTheComposeFieldIsNotStored) {
    const auto thread = parseLinkedInThread(page({attribution("Contact A"), at("Hello", 560, 300),
                                                  at("Half  written reply", 600, 960),
                                                  field("AXTextArea", 600, 900, 400, 60, "Half written\nreply")}),
                                            "Me");
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->inbound, std::vector<std::string>{"Hello"});
}

TEST(LinkedInReader, InterfaceTextsAreNoise) {
    struct Case {
        const char* text;
        bool noise;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Contact A sent the following message about notifications (1/2)", false},
             {"\u2022", true},
             {"\u2022 \u2022", false},
             {"View Contact A\u2019s profile", true},
             {"View profile", true},
             {"View the photo", false},
             {"Status is reachable", true},
             {"Active now", true},
             {"Active now!", false},
             {"Press return to go to the next conversation", true},
             {"Delete conversation", true},
             {"Conversation List", true},
             {"Search messages", true},
             {"More inboxes", true},
             {"Show 2 affiliated inboxes", true},
             {"You have 2 new notifications", true},
             {"(1/3)", true},
             {"(she/her)", true},
             {"(see you)", false},
             {"10:42 AM", true},
             {"TODAY", true},
             {"Today", false},
             {"MAR 5", true},
             {"DEC 31, 2023", true},
             {"MAR", false},
             {"Messaging | LinkedIn", true},
             {"linkedin.com", true},
             {"https://www.linkedin.com/in/contact-a", true},
             {"\u200Ewww.LinkedIn.com\u200F ", true},
             {"notlinkedin.com", false},
             {"linkedin.com.example.org", false},
             {"ftp://linkedin.com", false},
             {"See you at 10", false},
             {" sent the following message", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isLinkedInNoise(c.text), c.noise);
    }
}

TEST(LinkedInReader, TimesAndDateLabelsUseNumericCharacters) {
    struct Case {
        const char* text;
        bool time;
        bool date;
    };
    for (const Case& c : std::initializer_list<Case>{{"10:42 AM", true, false},
                                                     {"9:05  PM", true, false},
                                                     {"\u0661\u0660:\u0664\u0662 PM", true, false},
                                                     {"\u00BD:30 AM", true, false},
                                                     {"10:42 am", false, false},
                                                     {"10:42AM", false, false},
                                                     {"10:42:10 AM", false, false},
                                                     {":42 AM", false, false},
                                                     {"10:4a AM", false, false},
                                                     {"YESTERDAY", false, true},
                                                     {"SUNDAY", false, true},
                                                     {"Sunday", false, false},
                                                     {"JAN \u0663", false, true},
                                                     {"MAY  \u00BD", false, true},
                                                     {"MAYBE 5", false, false},
                                                     {"OCT", false, false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isTwelveHourTime(c.text), c.time);
        EXPECT_EQ(isLinkedInDateLabel(c.text), c.date);
    }
}

class LinkedInPageTest : public TreeTest {};

TEST_F(LinkedInPageTest, APageDrawnByTheBrowserIsReadWholeAndAPasswordNeverReachesTheResult) {
    const std::string secret = "hunter2-correct-horse";
    auto area = place({{"template", "webArea"},
                       {"style", "linkedin"},
                       {"url", "https://www.linkedin.com/messaging/thread/2-abc/"},
                       {"name", "Contact A"},
                       {"messages",
                        {{{"sender", "Contact A"}, {"text", "Hi, are you free Friday?"}, {"time", "10:42 AM"}},
                         {{"sender", "Me"}, {"text", "Yes, after lunch."}, {"time", "10:44 AM"}},
                         {{"sender", "Contact A"}, {"text", "Great, see you then."}}}},
                       {"children",
                        {{{"kind", "secureField"}, {"text", secret}, {"frame", {560, 610, 300, 20}}},
                         {{"role", "AXStaticText"}, {"title", "Password"}, {"frame", {560, 630, 300, 20}}}}}});
    const auto thread = parseLinkedInThread(snapshotAXTree(area->handle()), "Me");
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->recipient, "Contact A");
    EXPECT_EQ(thread->sent, std::vector<std::string>{"Yes, after lunch."});
    EXPECT_EQ(thread->inbound, (std::vector<std::string>{"Hi, are you free Friday?", "Great, see you then.", "Password"}));
    EXPECT_EQ(thread->trace, (std::vector<std::string>{
                                 "[attr] sender='Contact A'", "[recv] role=AXStaticText x=560 y=400 w=300 len=24",
                                 "[attr] sender='Me'", "[sent] role=AXStaticText x=560 y=480 w=300 len=17",
                                 "[attr] sender='Contact A'", "[recv] role=AXStaticText x=560 y=560 w=300 len=20",
                                 "[recv] role=AXStaticText x=560 y=630 w=300 len=8"}));
    for (const auto& line : thread->trace) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace quor::context::readers
