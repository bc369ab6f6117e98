// Snapshots of another application's tree: the limits that keep a huge or
// cyclic tree from stalling or crashing the walk, what each node holds, and
// the reads it costs.

#include "tree_fixture.hpp"

namespace quor::context {
namespace {

using platform::foundation::Rect;

class SnapshotTest : public TreeTest {};

TEST_F(SnapshotTest, AHugeTreeIsCutAtTheNodeLimitInDepthFirstOrder) {
    // The tree has ten thousand nodes; the snapshot keeps 6000, and its outline must list them as
    // n0 to n5999 in that order.
    auto root = place(sim::buildLevelTree(10'000, 10, Rect(0, 0, 10, 10)));
    const auto lines = outline(snapshotAXTree(root->handle()));
    ASSERT_EQ(lines.size(), 6000u);
    std::vector<std::string> identifiers;
    // An outline line is "identifier@depth"; only the identifier is compared here.
    for (const auto& l : lines) identifiers.push_back(l.substr(0, l.find('@')));
    for (std::size_t k = 0; k < identifiers.size(); ++k) {
        std::string expected = "n";
        expected += std::to_string(k);
        ASSERT_EQ(identifiers[k], expected);
    }
}

TEST_F(SnapshotTest, ADeepChainStopsAtDepthSixty) {
    auto root = place(sim::buildChain(100, Rect(0, 0, 10, 10)));
    const auto snapshot = snapshotAXTree(root->handle());
    const auto lines = outline(snapshot);
    // Depths 0 to 60 are kept, 61 of the 100 nodes; d60 has a child in the tree, but that child is
    // not copied.
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines.back(), "d60@60");
    const AXNode* deepest = &snapshot;
    while (!deepest->children.empty()) deepest = &deepest->children.front();
    EXPECT_EQ(deepest->identifier, "d60");
    EXPECT_TRUE(deepest->children.empty());
}

TEST_F(SnapshotTest, AnElementReachedTwiceIsCopiedOnceWhereTheWalkFirstReachedIt) {
    // Inside a, the tree refers back to a1, to root and to a, and b's only child is a1 again. Each
    // repeat is dropped, so a1 appears once under a and b ends up with no children.
    auto root = place({{"role", "AXGroup"}, {"identifier", "root"}, {"name", "root"},
                       {"children",
                        {{{"role", "AXGroup"}, {"identifier", "a"}, {"name", "a"},
                          {"children", {{{"role", "AXStaticText"}, {"identifier", "a1"}, {"name", "a1"}},
                                        {{"ref", "a1"}},
                                        {{"ref", "root"}},
                                        {{"ref", "a"}}}}},
                         {{"role", "AXGroup"}, {"identifier", "b"}, {"children", {{{"ref", "a1"}}}}}}}});
    EXPECT_EQ(outline(snapshotAXTree(root->handle())),
              (std::vector<std::string>{"root@0", "a@1", "a1@2", "b@1"}));
}

TEST_F(SnapshotTest, UnreadableChildrenGiveOneNode) {
    // An error reading AXChildren leaves the root as a node without children rather than failing
    // the snapshot.
    auto root = place({{"role", "AXGroup"}, {"errors", {{"AXChildren", -25204}}},
                       {"children", {{{"role", "AXStaticText"}}}}});
    const auto snapshot = snapshotAXTree(root->handle());
    EXPECT_EQ(snapshot.role, "AXGroup");
    EXPECT_TRUE(snapshot.children.empty());
}

TEST_F(SnapshotTest, NodesHoldTheirTextsNumbersAsTextAndAFrameOnlyFromAPointAndASize) {
    struct Case {
        const char* name;
        json element;
        std::string value;
        std::optional<AXFrame> frame;
    };
    // Booleans become "1" and "0", and numbers become their plain text; a value of another kind
    // gives an empty value. A frame needs a point for AXPosition and a size for AXSize; an error,
    // null, text or a point in either place gives no frame. Elements with no frame of their own
    // report 0,0,800,600 here.
    const Case cases[] = {
        {"text", {{"value", "hello"}, {"frame", {1, 2, 3, 4}}}, "hello", AXFrame{1, 2, 3, 4}},
        {"true", {{"value", true}}, "1", AXFrame{0, 0, 800, 600}},
        {"false", {{"value", false}}, "0", AXFrame{0, 0, 800, 600}},
        {"half", {{"value", 0.5}}, "0.5", AXFrame{0, 0, 800, 600}},
        {"three", {{"value", 3}}, "3", AXFrame{0, 0, 800, 600}},
        {"no position", {{"errors", {{"AXPosition", -25205}}}}, "", std::nullopt},
        {"empty position", {{"attributes", {{"AXPosition", nullptr}}}}, "", std::nullopt},
        {"position as text", {{"attributes", {{"AXPosition", "10,20"}}}}, "", std::nullopt},
        {"size as a point", {{"attributes", {{"AXSize", {{"point", {5, 6}}}}}}}, "", std::nullopt},
        {"value of another kind", {{"value", {{"range", {1, 2}}}}}, "", AXFrame{0, 0, 800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other fields are fixed, so only value and frame differ from case to case.
        json definition = c.element;
        definition["role"] = "AXCheckBox";
        definition["subrole"] = "AXSwitch";
        definition["title"] = "T";
        definition["description"] = "D";
        definition["identifier"] = "I";
        const auto node = snapshotAXTree(place(definition)->handle());
        // The AXNode fields, in order, are role, subrole, value, title, description, identifier,
        // frame and children.
        EXPECT_EQ(node, (AXNode{"AXCheckBox", "AXSwitch", c.value, "T", "D", "I", c.frame, {}}));
    }
}

TEST_F(SnapshotTest, APasswordFieldsValueIsNeverReadNorCopied) {
    // An application that answers the read anyway.
    auto root = place({{"role", "AXGroup"},
                       {"children", {{{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"identifier", "pw"},
                                      {"value", "hunter2"}}}}});
    desktop->markReads();
    const auto snapshot = snapshotAXTree(root->handle());
    ASSERT_EQ(snapshot.children.size(), 1u);
    EXPECT_EQ(snapshot.children.front().value, "");
    EXPECT_EQ(snapshot.children.front().identifier, "pw");
    // No read of AXValue on the secure field may appear among the recorded reads, and its copied
    // value stays empty.
    for (const auto& r : desktop->readsSinceMark()) {
        EXPECT_FALSE(r.element == byID("pw")->handle() && r.attribute == "AXValue");
    }
}

TEST_F(SnapshotTest, EachNodeCostsItsSixTextsItsFrameAndOneChildrenReadWhenExpanded) {
    // 1 + 3 + 9 nodes; the limit stops expansion after depth 1.
    auto root = place(sim::buildLevelTree(13, 3, Rect(0, 0, 10, 10)));
    desktop->markReads();
    int count = 0;
    AXVisitedSet visited{AXKey{root->handle()}};
    // Starting at depth 0 with a depth limit of 1 and a node limit of 6000, only the root is
    // expanded, so four nodes are copied and count ends at 4.
    const auto snapshot = snapshotAXTree(root->handle(), 0, count, 1, 6000, visited);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(outline(snapshot).size(), 4u);
    // Each copied node costs eight reads: six texts plus position and size. Only the expanded root
    // reads AXChildren, so there are 4 × 8 attribute reads and one AXChildren read.
    EXPECT_EQ(readCounts(), (std::map<std::string, int>{{"AXRole", 4}, {"AXSubrole", 4}, {"AXValue", 4},
                                                         {"AXTitle", 4}, {"AXDescription", 4}, {"AXIdentifier", 4},
                                                         {"AXPosition", 4}, {"AXSize", 4}, {"AXChildren", 1}}));
}

TEST_F(SnapshotTest, TheNodeLimitStopsGoingThroughChildrenAndCountsTheRoot) {
    auto root = place(sim::buildLevelTree(10, 9, Rect(0, 0, 10, 10)));  // a root with nine children
    int count = 0;
    AXVisitedSet visited{AXKey{root->handle()}};
    // A node limit of 4 counts the root, so only three of the nine children are kept and count
    // ends at 4.
    const auto snapshot = snapshotAXTree(root->handle(), 0, count, 60, 4, visited);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(outline(snapshot), (std::vector<std::string>{"n0@0", "n1@1", "n2@1", "n3@1"}));
}

TEST_F(SnapshotTest, WindowsUrlsAndFramesAreReadAsTheReadersNeedThem) {
    auto browser = addApp({{"name", "Browser"}, {"bundleId", "com.example.browser"}, {"pid", 701},
                           {"windows", {{{"title", "One"}, {"identifier", "w1"}}}}});
    // The focused window is used when it can be read, then the main window; when both reads fail
    // there is no window.
    EXPECT_EQ(focusedOrMainWindow(browser->handle()), browser->windows().front()->handle());
    browser->injectError("AXFocusedWindow", platform::ax::Error::cannotComplete);
    EXPECT_EQ(focusedOrMainWindow(browser->handle()), browser->windows().front()->handle()) << "the main window";
    browser->injectError("AXMainWindow", platform::ax::Error::cannotComplete);
    EXPECT_EQ(focusedOrMainWindow(browser->handle()), std::nullopt);

    struct Case {
        const char* name;
        json attributes;
        std::optional<std::string> url;
    };
    // A URL value or non-empty text gives the address. Empty text, an empty URL, a number, null or
    // a missing attribute gives none.
    const Case cases[] = {
        {"url", {{"AXURL", {{"url", "https://example.com/a"}}}}, "https://example.com/a"},
        {"text", {{"AXURL", "https://example.com/b"}}, "https://example.com/b"},
        {"empty text", {{"AXURL", ""}}, std::nullopt},
        {"empty url", {{"AXURL", {{"url", ""}}}}, std::nullopt},
        {"number", {{"AXURL", 4}}, std::nullopt},
        {"no value", {{"AXURL", nullptr}}, std::nullopt},
        {"missing", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(axURLString(place({{"role", "AXWebArea"}, {"attributes", c.attributes}})->handle(), "AXURL"), c.url);
    }
    // readAXFrame gives the element's position and size as x, y, width and height.
    EXPECT_EQ(readAXFrame(place({{"role", "AXGroup"}, {"frame", {5, 6, 70, 80}}})->handle()), (AXFrame{5, 6, 70, 80}));
}

}  // namespace
}  // namespace quor::context
