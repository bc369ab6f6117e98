/*
 * Tests view layout. Constraints are activated through anchors, and stack views place their views
 * by spacing, insets, alignment, distribution and hugging priority. Other tests check fitting and
 * measured sizes, autoresizing masks, flipped coordinates with hit testing, the text form of rects
 * and the way subview order matches sublayer order. Coordinates have y growing upwards unless a
 * view is flipped, so expected frames are worked out down from the top edge. Each test that reads
 * frames first calls layoutSubtreeIfNeeded on the container.
 */
#include "platform/ui/controls.hpp"
#include "platform/ui/window.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::platform::ui {
namespace {

class LayoutTest : public UiTest {
protected:
    // Builds a non-wrapping label in the system font at the given size, 13 by default, so that
    // text metrics match the expectations.
    static std::shared_ptr<TextField> label(const std::string& text, double size = 13) {
        auto l = TextField::labelWithString(text);
        l->setFont(Font::systemFont(size));
        return l;
    }
    // Measures the bare string in the same font, without any cell padding, for comparison with a
    // label's fittingSize.
    static double textWidth(const std::string& text, double size = 13) {
        TextAttributes a;
        a.font = Font::systemFont(size);
        return AttributedString(text, a).size().width;
    }
};

TEST_F(LayoutTest, VerticalStackPlacesItsViewsFromTheTopInsideItsInsets) {
    auto root = std::make_shared<View>(Rect(0, 0, 300, 200));
    auto stack = std::make_shared<StackView>();
    stack->orientation = StackView::Orientation::Vertical;
    stack->alignment = StackView::Alignment::Leading;
    stack->spacing = 7;
    // The expectations below use 14 at the top, 14 at the leading edge and 12 at the bottom.
    stack->edgeInsets = {14, 14, 12, 14};
    root->addSubview(stack);
    LayoutConstraint::activate({stack->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                stack->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
                                stack->topAnchor().constraintEqualTo(root->topAnchor()),
                                stack->bottomAnchor().constraintEqualTo(root->bottomAnchor())});
    auto box = std::make_shared<View>();
    auto header = label("Rewrite as");
    auto divider = std::make_shared<View>();
    stack->addArrangedSubview(header);
    stack->addArrangedSubview(box);
    stack->addArrangedSubview(divider);
    // The custom spacing after box replaces the stack's 7, so divider sits 3 below box.
    stack->setCustomSpacing(3, box.get());
    // The box width is the stack width minus 28, that is 300 − 28 = 272, which fills the stack
    // between its two side insets of 14.
    LayoutConstraint::activate({box->heightAnchor().constraintEqualToConstant(34),
                                box->widthAnchor().constraintEqualTo(stack->widthAnchor(), 1, -28),
                                divider->heightAnchor().constraintEqualToConstant(1),
                                divider->widthAnchor().constraintEqualToConstant(50)});
    root->layoutSubtreeIfNeeded();

    EXPECT_EQ(stack->frame(), Rect(0, 0, 300, 200));
    const double headerHeight = header->intrinsicContentSize().height;
    // y grows upwards: the first view sits 14 below the stack's top edge.
    EXPECT_EQ(header->frame(), Rect(14, 200 - 14 - headerHeight, header->intrinsicContentSize().width, headerHeight));
    EXPECT_EQ(box->frame(), Rect(14, header->frame().minY() - 7 - 34, 272, 34));
    EXPECT_EQ(divider->frame(), Rect(14, box->frame().minY() - 3 - 1, 50, 1));
    // The fitting height adds the insets, the heights and the spacings.
    EXPECT_DOUBLE_EQ(root->measure(300.0).height, 14 + headerHeight + 7 + 34 + 3 + 1 + 12);
}

TEST_F(LayoutTest, PinnedLabelFollowsItsNeighboursAndTheContainer) {
    auto box = std::make_shared<View>(Rect(0, 0, 240, 34));
    auto bar = std::make_shared<View>();
    auto text = label("hello");
    box->addSubview(bar);
    box->addSubview(text);
    LayoutConstraint::activate({bar->widthAnchor().constraintEqualToConstant(2),
                                bar->heightAnchor().constraintEqualToConstant(14),
                                bar->leadingAnchor().constraintEqualTo(box->leadingAnchor(), 10),
                                bar->centerYAnchor().constraintEqualTo(box->centerYAnchor()),
                                text->leadingAnchor().constraintEqualTo(bar->trailingAnchor(), 8),
                                text->trailingAnchor().constraintEqualTo(box->trailingAnchor(), -10),
                                text->centerYAnchor().constraintEqualTo(box->centerYAnchor())});
    box->layoutSubtreeIfNeeded();
    // The bar is centred in the 34-point box, so its y is (34 − 14) / 2 = 10, and its x is the
    // leading offset of 10.
    EXPECT_EQ(bar->frame(), Rect(10, 10, 2, 14));
    const double h = text->intrinsicContentSize().height;
    // The text runs from 10 + 2 + 8 = 20 to 240 − 10 = 230, which makes it 210 wide, and it is
    // centred vertically.
    EXPECT_EQ(text->frame(), Rect(20, (34 - h) / 2, 210, h));
    // Without a width of its own the box fits the label's text plus the fixed parts.
    EXPECT_DOUBLE_EQ(box->fittingSize().width, 10 + 2 + 8 + text->intrinsicContentSize().width + 10);
}

TEST_F(LayoutTest, FittingSizeFollowsTheText) {
    auto shortLabel = label("Ready");
    auto longLabel = label("Ready to rewrite the whole paragraph");
    // Fitting width grows with the text because a label has no width of its own.
    EXPECT_LT(shortLabel->fittingSize().width, longLabel->fittingSize().width);
    // A label's cell keeps two points on each side of the text.
    EXPECT_DOUBLE_EQ(shortLabel->fittingSize().width, std::ceil(textWidth("Ready")) + 4);

    // A wrapping label in a stack of fixed width grows downwards instead.
    auto wrapping = TextField::wrappingLabelWithString("one two three four five six seven eight nine ten eleven");
    auto stack = StackView::withViews({wrapping}, StackView::Orientation::Vertical);
    stack->edgeInsets = {10, 10, 10, 10};
    // At 120 wide, the 10-point insets leave 100 for the text, so it wraps onto several lines,
    // while the reported width stays at the width asked for.
    const Size wide = stack->measure(1000.0), narrow = stack->measure(120.0);
    EXPECT_GT(narrow.height, wide.height * 2);
    EXPECT_EQ(narrow.width, 120);
}

TEST_F(LayoutTest, HorizontalStackCentresAcrossAndDistributes) {
    auto a = std::make_shared<View>(), b = std::make_shared<View>();
    LayoutConstraint::activate({a->widthAnchor().constraintEqualToConstant(20), a->heightAnchor().constraintEqualToConstant(10),
                                b->widthAnchor().constraintEqualToConstant(30), b->heightAnchor().constraintEqualToConstant(30)});
    auto stack = StackView::withViews({a, b});
    stack->spacing = 5;
    // Fitting size is 20 + 5 + 30 = 55 wide and as tall as the tallest view, 30.
    EXPECT_EQ(stack->fittingSize(), (Size{55, 30}));
    stack->setFrame({0, 0, 100, 40});
    stack->layoutSubtreeIfNeeded();
    // The views are packed from the leading edge, with b at 20 + 5 = 25, and centred across: a at
    // (40 − 10) / 2 = 15 and b at (40 − 30) / 2 = 5.
    EXPECT_EQ(a->frame(), Rect(0, 15, 20, 10));
    EXPECT_EQ(b->frame(), Rect(25, 5, 30, 30));

    // EqualSpacing puts the spare width into the gaps, so the last view ends at the trailing edge,
    // 100.
    stack->distribution = StackView::Distribution::EqualSpacing;
    stack->layoutSubtreeIfNeeded();
    EXPECT_EQ(b->frame().maxX(), 100);

    // Hidden views leave the stack and their spacing with them.
    b->setHidden(true);
    EXPECT_EQ(stack->fittingSize(), (Size{20, 10}));
}

TEST_F(LayoutTest, AFlexibleSpacerTakesTheRoomOfAHeaderRow) {
    auto left = label("Settings"), right = label("Done");
    auto spacer = std::make_shared<View>();
    // Hugging priority 1 in both axes makes the spacer the loosest view, so it takes all the spare
    // width: 300 minus both labels minus two gaps of 10.
    spacer->setContentHuggingPriority(1, true);
    spacer->setContentHuggingPriority(1, false);
    auto row = StackView::withViews({left, spacer, right});
    row->spacing = 10;
    row->setFrame({0, 0, 300, 30});
    row->layoutSubtreeIfNeeded();
    EXPECT_EQ(left->frame().minX(), 0);
    EXPECT_DOUBLE_EQ(right->frame().maxX(), 300);
    EXPECT_DOUBLE_EQ(spacer->frame().width(), 300 - left->frame().width() - right->frame().width() - 20);
    // Without a loose view a gravity-area stack leaves the room at its end.
    spacer->setContentHuggingPriority(250, true);
    row->layoutSubtreeIfNeeded();
    EXPECT_LT(right->frame().maxX(), 300);
}

TEST_F(LayoutTest, BaselineAlignmentLinesUpTextOfDifferentSizes) {
    auto big = label("128", 34), small = label("rewrites this month", 13);
    auto row = StackView::withViews({big, small});
    // A baseline here is minY plus lastBaselineFromBottom; lining these up leaves the smaller
    // text's bottom higher, because it descends less below its baseline.
    row->alignment = StackView::Alignment::LastBaseline;
    row->setFrame({0, 0, 300, 60});
    row->layoutSubtreeIfNeeded();
    const double bigBaseline = big->frame().minY() + big->lastBaselineFromBottom();
    const double smallBaseline = small->frame().minY() + small->lastBaselineFromBottom();
    EXPECT_NEAR(bigBaseline, smallBaseline, 0.01);
    EXPECT_GT(small->frame().minY(), big->frame().minY());
}

TEST_F(LayoutTest, AutoresizingKeepsFlexibleViewsFilling) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto fill = std::make_shared<View>(root->bounds());
    // The view is sizable in both axes, so it grows by exactly the parent's change in width and
    // height.
    fill->autoresizingMask = kViewWidthSizable | kViewHeightSizable;
    auto corner = std::make_shared<View>(Rect(80, 0, 20, 20));
    // A flexible minimum-x margin keeps the distance to the right edge: at 160 wide, x becomes 160
    // − 20 = 140.
    corner->autoresizingMask = kViewMinXMargin;
    root->addSubview(fill);
    root->addSubview(corner);
    root->setFrameSize({160, 120});
    EXPECT_EQ(fill->frame(), Rect(0, 0, 160, 120));
    EXPECT_EQ(corner->frame(), Rect(140, 0, 20, 20));
}

TEST_F(LayoutTest, ConversionsAndHitTestingRespectFlippedViews) {
    struct Flipped : View {
        using View::View;
        bool isFlipped() const override { return true; }
    };
    auto root = std::make_shared<View>(Rect(0, 0, 200, 100));
    auto flipped = std::make_shared<Flipped>(Rect(0, 0, 200, 100));
    auto child = std::make_shared<View>(Rect(10, 10, 30, 20));  // 10 below the flipped view's top
    root->addSubview(flipped);
    flipped->addSubview(child);
    // The child's frame top is 10 below the flipped top and its bottom 30 below; its unflipped
    // origin is at that bottom, which is 100 − 30 = 70 in root.
    EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{10, 70}));
    // In the reverse direction, root y 85 is 15 below the top, which is 30 − 15 = 15 above the
    // child's bottom, and x is 15 − 10 = 5.
    EXPECT_EQ(child->convertPointFromView({15, 85}, nullptr), (Point{5, 15}));
    // Root y 75 is 25 below the top, inside the child's band from 10 to 30; root y 20 is 80 below
    // the top, outside the child, so the hit lands on the flipped view.
    EXPECT_EQ(root->hitTest({12, 75}), child.get());
    EXPECT_EQ(root->hitTest({12, 20}), flipped.get());
    child->setHidden(true);
    // A hidden view is skipped by hit testing, and a point outside root hits nothing.
    EXPECT_EQ(root->hitTest({12, 75}), flipped.get());
    EXPECT_EQ(root->hitTest({250, 75}), nullptr);
}

TEST(RectText, FollowsTheWindowSystemsForm) {
    // Origin and size are written in nested braces, with each number printed to 17 significant
    // digits, so 1e6 reads 1000000 and 0.1 shows its full double value.
    EXPECT_EQ(stringFromRect({0, 162, 600, 720}), "{{0, 162}, {600, 720}}");
    EXPECT_EQ(stringFromRect({-0.5, 2.25, 1e6, 0.1}), "{{-0.5, 2.25}, {1000000, 0.10000000000000001}}");
    // The rect widens to whole points that enclose it: x from floor 0.5 = 0 to ceil 10.5 = 11, and
    // y from 0 to ceil 11.1 = 12.
    EXPECT_EQ(integralRect({0.5, 0.2, 10, 10.9}), Rect(0, 0, 11, 12));
}

TEST_F(LayoutTest, SubviewOrderIsLayerOrder) {
    auto root = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto own = Layer::make();
    root->layer().addSublayer(own);
    auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
    root->addSubview(a);
    root->addSubview(b);
    // Ordering Below places c's layer just under a's, and the separately added layer own keeps
    // index 0.
    root->addSubview(c, View::Ordering::Below, a.get());
    const auto& layers = root->layer().sublayers();
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0], own);
    EXPECT_EQ(layers[1], c->layerPointer());
    EXPECT_EQ(layers[2], a->layerPointer());
    EXPECT_EQ(layers[3], b->layerPointer());
    a->removeFromSuperview();
    EXPECT_EQ(root->subviews().size(), 2u);
    // Removing a view drops its layer too, while the layer that belongs to no view stays.
    EXPECT_EQ(root->layer().sublayers().size(), 3u);
}

}  // namespace
}  // namespace quor::platform::ui
