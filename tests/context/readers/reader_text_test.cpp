// The text and name functions every conversation parser shares, and the
// per-node trace line: white space of every kind, names that are the user's
// or not, and frames no log line may choke on.

#include "context/readers/reader_text.hpp"

#include "node_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor::context::readers {
namespace {

TEST(ReaderTextTest, CollapseWhitespaceJoinsEveryRunAndTrimsTheEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    // No-break space U+00A0 and line separator U+2028 count as white space, like tabs and
    // newlines. Input that is only white space collapses to the empty string.
    for (const Case& c : std::initializer_list<Case>{{"  a \t b\n\nc  ", "a b c"},
                                                     {"a\u00A0\u2028b", "a b"},
                                                     {"\n \n", ""},
                                                     {"", ""},
                                                     {"one", "one"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(collapseWhitespace(c.in), c.out);
    }
}

TEST(ReaderTextTest, NodeTextTakesTheFirstNonEmptyOfValueTitleAndDescription) {
    AXNode node;
    // A value blank after trimming is passed over, so the trimmed title wins. Once the value has
    // text it wins, and a default node gives the empty string.
    node.value = " \n ";
    node.title = "  Title ";
    node.desc = "Desc";
    EXPECT_EQ(nodeText(node), "Title");
    node.value = " v ";
    EXPECT_EQ(nodeText(node), "v");
    EXPECT_EQ(nodeText(AXNode{}), "");
}

TEST(ReaderTextTest, FlattenNodesIsPreOrder) {
    const AXNode root = axNode("AXGroup", {{"id", "r"}},
                               {axNode("AXGroup", {{"id", "a"}}, {axNode("AXGroup", {{"id", "a1"}}),
                                                                  axNode("AXGroup", {{"id", "a2"}})}),
                                axNode("AXGroup", {{"id", "b"}})});
    std::vector<std::string> ids;
    for (const AXNode* n : flattenNodes(root)) ids.push_back(n->identifier);
    // Pre-order: each parent comes before its children, and siblings keep tree order.
    EXPECT_EQ(ids, (std::vector<std::string>{"r", "a", "a1", "a2", "b"}));
}

TEST(ReaderTextTest, FrameTraceTextWritesEveryCoordinateWhole) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        AXFrame frame;
        const char* out;
    };
    // Coordinates are truncated toward zero, so -0.2 prints as 0, not -0. NaN and both infinities
    // print as nan. 1e300 prints every integer digit with no exponent. The height is never
    // written.
    for (const Case& c : std::initializer_list<Case>{
             {{812.9, 640.2, 310.5, 20}, " x=812 y=640 w=310"},
             {{-3.7, -0.2, 0, 0}, " x=-3 y=0 w=0"},
             {{std::nan(""), inf, -inf, 0}, " x=nan y=nan w=nan"},
             {{1e300, 0, 0, 0},
              " x=1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
              "0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
              "53234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160 y=0 w=0"}}) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(frameTraceText(c.frame), c.out);
    }
}

TEST(ReaderTextTest, NamesOverlapIsLooseAndNamesEqualStrict) {
    struct Case {
        const char* name;
        const char* own;
        bool overlap;
        bool equal;
    };
    // namesOverlap trims only spaces and tests case-insensitive containment either way, so a
    // doubled inner space breaks it. namesEqual collapses all white space before a
    // case-insensitive compare. Either test fails on an empty name, which is why "\n" never equals
    // "\n" yet still overlaps.
    for (const Case& c : std::initializer_list<Case>{
             {"Contact S", "contact s", true, true},
             {"Contact S Full", "Contact S", true, false},
             {"S", "Contact S", true, false},
             {"  Contact  S ", "contact s", false, true},  // the loose test trims, the strict one collapses
             {"Contact A", "Contact S", false, false},
             {"", "Contact S", false, false},
             {"Contact S", "", false, false},
             {"Contact S\n", "Contact S", true, true},     // a line break is not trimmed, but contains holds
             {"\n", "\n", true, false},                   // the loose test keeps line breaks
         }) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.own);
        EXPECT_EQ(namesOverlap(c.name, c.own), c.overlap);
        EXPECT_EQ(namesEqual(c.name, c.own), c.equal);
    }
}

TEST(ReaderTextTest, NodeTraceLineLeavesOutWhatTheNodeDoesNotHave) {
    const AXNode bubble = axNode("AXTextArea", {}, {}, AXFrame{812, 640, 310, 40});
    // The description and the len value are passed in by the caller rather than read from the
    // node. The frame appears only when the node has one.
    EXPECT_EQ(nodeTraceLine(TraceTag::recv, bubble, std::string_view("Contact A, Hello there"), 11),
              "[recv] role=AXTextArea desc='Contact A, Hello there' x=812 y=640 w=310 len=11");
    const AXNode bare = axNode("AXStaticText");
    EXPECT_EQ(nodeTraceLine(TraceTag::sent, bare, std::nullopt, 2), "[sent] role=AXStaticText len=2");
    const std::string longDesc(60, 'd');
    // A description longer than 48 characters is cut to its first 48, and len=0 is still written.
    EXPECT_EQ(nodeTraceLine(TraceTag::skip, bare, std::string_view(longDesc), 0),
              "[skip] role=AXStaticText desc='" + std::string(48, 'd') + "' len=0");
}

}  // namespace
}  // namespace quor::context::readers
