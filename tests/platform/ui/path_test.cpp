#include "platform/ui/graphics.hpp"

#include <gtest/gtest.h>

namespace quor::platform::ui {
namespace {

// A quadratic curve is kept as the cubic through the same points: its
// midpoint (t = 0.5) must be where the quadratic's is.
TEST(PathQuadCurve, DrawsTheSameArcAsTheQuadratic) {
    Path path;
    path.moveTo({0, 100});
    path.quadCurveTo({30, 100}, {30, 30});
    ASSERT_EQ(path.elements().size(), 2u);
    const auto& curve = path.elements()[1];
    ASSERT_EQ(curve.op, Path::Op::Curve);
    EXPECT_EQ(curve.p[2], (Point{30, 30}));
    const Point p0{0, 100}, c1 = curve.p[0], c2 = curve.p[1], p3 = curve.p[2];
    const Point cubicMid{(p0.x + 3 * c1.x + 3 * c2.x + p3.x) / 8, (p0.y + 3 * c1.y + 3 * c2.y + p3.y) / 8};
    const Point quadMid{0.25 * 0 + 0.5 * 30 + 0.25 * 30, 0.25 * 100 + 0.5 * 100 + 0.25 * 30};
    EXPECT_NEAR(cubicMid.x, quadMid.x, 1e-9);
    EXPECT_NEAR(cubicMid.y, quadMid.y, 1e-9);
}

TEST(PathQuadCurve, StartsFromTheSubpathStartAfterAClose) {
    Path path;
    path.moveTo({5, 5});
    path.lineTo({10, 5});
    path.close();
    EXPECT_EQ(path.currentPoint(), (Point{5, 5}));
    path.quadCurveTo({5, 5}, {5, 5});  // a curve that stays at its start is a point
    EXPECT_EQ(path.elements().back().p[0], (Point{5, 5}));
    EXPECT_EQ(Path{}.currentPoint(), (Point{0, 0}));
}

}  // namespace
}  // namespace quor::platform::ui
