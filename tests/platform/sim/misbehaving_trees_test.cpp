/*
 * Tests of simulated accessibility trees that do not form a plain tree, and of the helpers that
 * build very large ones. Trees come from JSON descriptions given to addApp, or from Element calls
 * made directly. The checks go through the accessibility API: children are read with
 * copyAttributeValue and mapped back to elements through the desktop. The file also checks the
 * desktop's read log, which records attribute reads made after markReads.
 */
#include "platform/sim/large_trees.hpp"
#include "platform/sim/tree_builder.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

class MisbehavingTreesTest : public testing::DesktopTest {
protected:
    // Reads the children attribute the way a client would, then maps each returned handle back to
    // its element through the desktop and collects its AXIdentifier. Returns an empty list if the
    // read gives no value or the value holds no elements.
    std::vector<std::string> childIdentifiers(const ElementRef& e) {
        std::optional<ax::Value> value;
        EXPECT_EQ(ax::copyAttributeValue(e->handle(), ax::kAXChildrenAttribute, value), ax::Error::success);
        std::vector<std::string> out;
        if (!value) return out;
        const auto handles = value->asElements();
        if (!handles) return out;
        for (const auto& h : *handles) out.push_back(desktop->element(h)->stringAttribute("AXIdentifier"));
        return out;
    }
};

TEST_F(MisbehavingTreesTest, ANamedElementCanBeListedUnderASecondParentAndUnderItsOwnDescendant) {
    auto app = addApp({{"name", "Odd"}, {"bundleId", "com.example.odd"}, {"pid", 610},
                       {"windows", {{{"title", "W"},
                                     {"children",
                                      {{{"role", "AXGroup"}, {"identifier", "top"}, {"name", "top"},
                                        {"children", {{{"role", "AXStaticText"}, {"identifier", "a"}, {"name", "a"}},
                                                      {{"ref", "a"}},
                                                      {{"role", "AXGroup"}, {"identifier", "b"},
                                                       {"children", {{{"ref", "top"}}}}}}}},
                                       {{"ref", "a"}}}}}}}});
    auto top = findByIdentifier(app, "top");
    // The real child a, the listing of a, then b.
    EXPECT_EQ(childIdentifiers(top), (std::vector<std::string>{"a", "a", "b"}));
    // b lists its own ancestor, so a walk over listed children would loop.
    EXPECT_EQ(childIdentifiers(findByIdentifier(app, "b")), std::vector<std::string>{"top"});
    EXPECT_EQ(childIdentifiers(app->windows().front()), (std::vector<std::string>{"top", "a"}));
    // The listing moves nothing: the element keeps its one parent.
    EXPECT_EQ(findByIdentifier(app, "a")->parent(), top);

    // A ref naming an element that appears only later in the description is rejected, so a ref
    // must come after the element it names.
    EXPECT_THROW(addApp({{"pid", 611}, {"windows", {{{"children", {{{"ref", "later"}}, {{"name", "later"}}}}}}}}),
                 BuildError);
}

TEST_F(MisbehavingTreesTest, RemovingAChildKeepsTheListedElementsInTheirPlace) {
    auto parent = std::make_shared<Element>("AXGroup");
    auto a = parent->addChild(std::make_shared<Element>("AXButton"));
    auto b = parent->addChild(std::make_shared<Element>("AXButton"));
    auto elsewhere = std::make_shared<Element>("AXStaticText");
    // Listing adds elsewhere to the children without making parent its parent.
    parent->listChild(elsewhere);
    parent->addChild(std::make_shared<Element>("AXCell"));
    // The parent now holds b, elsewhere and the cell; the remaining entries keep their order.
    parent->removeChild(a);
    {
        const auto listed = parent->listedChildren();
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0], b);
        EXPECT_EQ(listed[1], elsewhere);
        EXPECT_EQ(listed[2]->role(), "AXCell");
    }
    // The listing holds only a weak link, so the released element drops out and the count goes
    // from 3 to 2.
    elsewhere.reset();  // a listing does not keep an element alive
    EXPECT_EQ(parent->listedChildren().size(), 2u);
}

TEST_F(MisbehavingTreesTest, TheReadLogHoldsThePlainReadsSinceTheMark) {
    auto app = addApp({{"name", "Odd"}, {"bundleId", "com.example.odd"}, {"pid", 612},
                       {"windows", {{{"title", "W"}, {"children", {{{"role", "AXButton"}, {"identifier", "x"}}}}}}}});
    auto button = findByIdentifier(app, "x");
    std::optional<ax::Value> value;
    ax::copyAttributeValue(button->handle(), ax::kAXRoleAttribute, value);
    // The role read above falls before the mark and must not appear in the log.
    desktop->markReads();
    ax::copyAttributeValue(button->handle(), ax::kAXTitleAttribute, value);
    ax::copyAttributeValue(app->handle(), ax::kAXFocusedWindowAttribute, value);
    // Entries are kept in call order, each as the pair of handle and attribute name.
    EXPECT_EQ(desktop->readsSinceMark(),
              (std::vector<Desktop::AttributeRead>{{button->handle(), "AXTitle"}, {app->handle(), "AXFocusedWindow"}}));
    desktop->markReads();
    EXPECT_TRUE(desktop->readsSinceMark().empty());
}

TEST_F(MisbehavingTreesTest, LargeTreesNumberTheirElementsWhereTheyLie) {
    const Rect frame(0, 0, 10, 10);
    // With at most 10 children each, depths 0 to 3 hold at most 1+10+100+1000 = 1111 elements, so
    // 10,000 elements must reach depth 4 but need go no deeper.
    auto tree = buildLevelTree(10'000, 10, frame);
    std::vector<std::string> preorder;
    std::size_t deepest = 0;
    std::function<void(const ElementRef&, std::size_t)> walk = [&](const ElementRef& e, std::size_t depth) {
        preorder.push_back(e->stringAttribute("AXIdentifier"));
        deepest = std::max(deepest, depth);
        EXPECT_LE(e->children().size(), 10u);
        for (const auto& c : e->children()) walk(c, depth + 1);
    };
    walk(tree, 0);
    ASSERT_EQ(preorder.size(), 10'000u);
    // Identifiers follow preorder: the root is n0 and its first child is n1.
    for (std::size_t k = 0; k < preorder.size(); ++k) ASSERT_EQ(preorder[k], std::string(1, 'n') + std::to_string(k));
    EXPECT_EQ(deepest, 4u);

    auto chain = buildChain(100, frame);
    std::size_t length = 0;
    // Follows the first child until it reaches an element with no children.
    for (auto e = chain; e; e = e->children().empty() ? nullptr : e->children().front()) {
        EXPECT_EQ(e->stringAttribute("AXIdentifier"), "d" + std::to_string(length));
        EXPECT_LE(e->children().size(), 1u);
        ++length;
    }
    EXPECT_EQ(length, 100u);
    // The frame is checked only on the chain's root.
    EXPECT_EQ(chain->frame, frame);
}

}  // namespace
}  // namespace quor::platform::sim
