/*
 * Tests the software renderer. Layers, windows, views and symbol images are drawn into Bitmaps
 * whose colours are sampled at points and compared within a tolerance. The tests cover corner
 * radii, opacity with borders and clipping, axial, radial and conic gradients, shadows and shadow
 * paths, even-odd masks, and transforms and running animations. Further tests check window alpha
 * and text, placeholders and spinners, PNG output, saved window pictures and symbol images. Sample
 * points have y growing upwards, so a small y lies near the bottom.
 */
#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/window.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quor::platform::ui {
namespace {

using foundation::seconds;

class RenderTest : public UiTest {
protected:
    // Every channel, alpha included, has to be within the tolerance of 0.03 by default.
    static bool near(const Color& a, const Color& b, double tolerance = 0.03) {
        return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
               std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
    }
    // A host layer of 100 × 100 holding `layer`.
    static Bitmap draw(const std::shared_ptr<Layer>& layer, RenderOptions o = {}) {
        // The host gives every test the same 100 × 100 canvas, so sample coordinates mean the same
        // area throughout.
        auto host = Layer::make();
        host->frame = {0, 0, 100, 100};
        host->addSublayer(layer);
        return renderLayer(*host, o);
    }
};

TEST_F(RenderTest, BackgroundsAreRoundedByTheCornerRadius) {
    auto l = Layer::make();
    l->frame = {10, 10, 80, 80};
    l->backgroundColor = Color::systemBlue();
    l->cornerRadius = 20;
    const Bitmap b = draw(l);
    EXPECT_TRUE(near(b.colorAt({50, 50}), Color::systemBlue()));
    // (11, 11) lies outside the quarter circle of radius 20 centred at (30, 30), while (50, 11) is
    // on a straight edge.
    EXPECT_TRUE(near(b.colorAt({11, 11}), Color::clear()));  // cut off by the corner
    EXPECT_TRUE(near(b.colorAt({50, 11}), Color::systemBlue()));
    EXPECT_TRUE(near(b.colorAt({5, 50}), Color::clear()));
}

TEST_F(RenderTest, OpacityBordersAndMasksToBounds) {
    auto l = Layer::make();
    l->frame = {0, 0, 100, 100};
    l->opacity = 0.5;
    l->masksToBounds = true;
    l->borderWidth = 4;
    l->borderColor = Color::black();
    auto child = Layer::make();
    child->frame = {50, 50, 100, 100};  // half outside its parent
    child->backgroundColor = Color::white();
    l->addSublayer(child);
    const Bitmap b = draw(l);
    // The parent's opacity applies to the whole subtree, so the opaque white child shows at alpha
    // 0.5.
    EXPECT_NEAR(b.colorAt({70, 70}).alpha, 0.5, 0.01);
    EXPECT_TRUE(near(b.colorAt({1, 50}), Color::black(0.5)));
    // masksToBounds clips the child at the parent's edge, and the black border, also at half
    // alpha, lies over it.
    EXPECT_TRUE(near(b.colorAt({98, 70}), Color::black(0.5)));  // the border is drawn over the sublayer
}

TEST_F(RenderTest, AxialAndRadialGradientsRunBetweenTheirPoints) {
    auto g = GradientLayer::make();
    g->frame = {0, 0, 100, 100};
    g->colors = {Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)};
    g->startPoint = {0.5, 0};  // the bottom, y up
    g->endPoint = {0.5, 1};
    Bitmap b = draw(g);
    // The start colour is near the bottom, the end colour near the top, and the middle is half of
    // each.
    EXPECT_GT(b.colorAt({50, 2}).red, 0.9);
    EXPECT_GT(b.colorAt({50, 98}).blue, 0.9);
    EXPECT_NEAR(b.colorAt({50, 50}).red, 0.5, 0.03);

    g->type = GradientLayer::Type::Radial;
    g->startPoint = {0.5, 0.5};
    g->endPoint = {1, 1};
    b = draw(g);
    // The radial gradient is red at its centre and reaches blue by the right edge.
    EXPECT_GT(b.colorAt({50, 50}).red, 0.95);
    EXPECT_GT(b.colorAt({99, 50}).blue, 0.95);

    g->type = GradientLayer::Type::Conic;
    g->endPoint = {0.5, 1};  // starts towards the top and turns clockwise
    g->colors = {Color::rgb(1, 0, 0), Color::rgb(0, 1, 0), Color::rgb(1, 0, 0)};
    b = draw(g);
    // The samples are taken near the top, near the bottom and near the right edge, around the
    // centre.
    const Color top = b.colorAt({51, 95}), bottom = b.colorAt({50, 5}), right = b.colorAt({95, 50});
    EXPECT_GT(bottom.green, 0.9);  // half-way round from where it starts
    EXPECT_GT(top.red, 0.9);
    EXPECT_NEAR(right.green, 0.5, 0.05);  // a quarter of the way
}

TEST_F(RenderTest, ShadowsFallBelowTheirLayer) {
    auto l = Layer::make();
    l->frame = {30, 40, 40, 40};
    l->backgroundColor = Color::white();
    l->shadowOpacity = 1;
    l->shadowRadius = 2;
    l->shadowOffset = {0, -12};  // downwards
    const Bitmap b = draw(l);
    // y 33 is 7 below the layer's bottom at 40 and inside the shadow moved down by 12; y 88 is
    // above the layer's top at 80, which the shadow has left.
    EXPECT_GT(b.colorAt({50, 33}).alpha, 0.5);
    EXPECT_LT(b.colorAt({50, 88}).alpha, 0.05);

    // A shadow path casts a shadow without any content.
    auto halo = Layer::make();
    halo->frame = {0, 0, 100, 100};
    halo->shadowPath = Path::rect({40, 40, 20, 20});
    halo->shadowOpacity = 0.8;
    halo->shadowRadius = 0;
    halo->shadowOffset = {0, 0};
    // With no background, only the shadow path draws, and radius 0 with offset 0 gives exactly 0.8
    // alpha over its square.
    EXPECT_NEAR(draw(halo).colorAt({50, 50}).alpha, 0.8, 0.02);
}

TEST_F(RenderTest, EvenOddMaskCutsARing) {
    auto l = Layer::make();
    l->frame = {0, 0, 100, 100};
    l->backgroundColor = Color::systemRed();
    auto mask = ShapeLayer::make();
    mask->frame = l->bounds();
    mask->fillRule = FillRule::EvenOdd;
    mask->fillColor = Color::white();
    Path ring = Path::rect({10, 10, 80, 80});
    // Under the even-odd rule the inner rect cancels the outer one, which leaves a band 10 wide
    // between them.
    ring.addPath(Path::rect({20, 20, 60, 60}));
    mask->path = ring;
    l->mask = mask;
    const Bitmap b = draw(l);
    EXPECT_TRUE(near(b.colorAt({15, 50}), Color::systemRed()));
    EXPECT_TRUE(near(b.colorAt({50, 50}), Color::clear()));
    EXPECT_TRUE(near(b.colorAt({5, 50}), Color::clear()));
}

TEST_F(RenderTest, TransformsTurnAboutTheAnchorAndFollowTheirAnimations) {
    auto l = Layer::make();
    l->frame = {40, 40, 20, 20};
    l->backgroundColor = Color::black();
    // The 20-point square spans 40 to 60, so x 35 is outside it; scaled by 2 about its centre it
    // spans 30 to 70.
    EXPECT_TRUE(near(draw(l).colorAt({35, 50}), Color::clear()));
    l->transform = LayerTransform::scale(2);
    EXPECT_TRUE(near(draw(l).colorAt({35, 50}), Color::black()));
    l->transform = {};
    l->addAnimation(Animation::basic("transform.translation.y", 0.0, 20.0, 1.0));
    // Half of a one-second move of 20 lifts the square by 10, so it spans 50 to 70 in y.
    env.advance(seconds(0.5));
    const Bitmap b = draw(l);
    EXPECT_TRUE(near(b.colorAt({50, 65}), Color::black()));  // moved up by 10
    EXPECT_TRUE(near(b.colorAt({50, 45}), Color::clear()));
}

TEST_F(RenderTest, WindowsAreDrawnAtTheirPresentedAlphaWithTheirText) {
    Window w(Rect(0, 0, 120, 40), kWindowStyleBorderless);
    w.hasShadow = false;
    w.backgroundColor = Color::white();
    auto label = TextField::labelWithString("Quor");
    label->setFont(Font::systemFont(20, FontWeight::Bold));
    label->setFrame({0, 0, 120, 40});
    w.contentView()->addSubview(label);
    w.orderFront();
    Bitmap b = renderWindow(w);
    int dark = 0;
    // Counts dark samples on a half-point grid over the left half, where the black text lies on
    // the white background.
    for (double x = 0; x < 60; x += 0.5) {
        for (double y = 0; y < 40; y += 0.5) dark += b.colorAt({x, y}).red < 0.5;
    }
    EXPECT_GT(dark, 50);
    // Nothing is drawn right of the text.
    EXPECT_TRUE(near(b.colorAt({110, 30}), Color::white()));

    w.setAlphaValue(0);
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 1;
        ctx.timingFunction = TimingFunction::linear();
        w.animator().setAlphaValue(1);
    });
    env.advance(seconds(0.25));
    b = renderWindow(w);
    // A quarter of the way into the linear fade-in, the white background has alpha 0.25.
    EXPECT_NEAR(b.colorAt({110, 30}).alpha, 0.25, 0.01);

    const auto file = std::filesystem::path(::testing::TempDir()) / "window.png";
    ASSERT_TRUE(renderWindowToPNG(w, file));
    auto back = Image::fromPNG(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{240, 80}));  // two pixels per point
}

TEST_F(RenderTest, EmptyFieldsShowTheirPlaceholderAndSpinnersTurn) {
    auto field = TextField::textFieldWithString("");
    field->placeholderString = "Your name";
    field->setFrame({0, 0, 160, 24});
    auto inked = [](const Bitmap& b) {
        int n = 0;
        for (double x = 0; x < 160; x += 0.5) {
            for (double y = 2; y < 22; y += 0.5) n += b.colorAt({x, y}).red < 0.9;
        }
        return n;
    };
    // Counts samples with red below 0.9 in the field's inner band; the placeholder adds grey ink,
    // and typed text adds more.
    const int withPlaceholder = inked(renderView(*field));
    field->placeholderString.clear();
    const int empty = inked(renderView(*field));
    EXPECT_GT(withPlaceholder, empty + 50);
    field->isEditable = true;
    field->insertText("Ada");
    EXPECT_EQ(field->stringValue(), "Ada");
    EXPECT_GT(inked(renderView(*field)), empty + 20);

    ProgressIndicator spinner(Rect(0, 0, 16, 16));
    EXPECT_GT(renderView(spinner).colorAt({8, 14}).alpha, 0);
    spinner.isDisplayedWhenStopped = false;
    EXPECT_EQ(renderView(spinner).colorAt({8, 14}).alpha, 0);  // hidden while stopped
    spinner.startAnimation();
    const Bitmap a = renderView(spinner);
    env.advance(seconds(0.25));
    const Bitmap b = renderView(spinner);
    // The spinner turns with the clock, so two renders 0.25 s apart must differ.
    EXPECT_NE(a.pixels, b.pixels);
}

TEST_F(RenderTest, PicturesOfEveryVisibleWindowAreSaved) {
    Window panel(Rect(10, 10, 40, 30), kWindowStyleBorderless);
    panel.identifier = "tone panel";
    Window hidden(Rect(10, 10, 40, 30), kWindowStyleBorderless);
    panel.orderFront();
    const auto dir = std::filesystem::path(::testing::TempDir()) / "pictures";
    // Only the window ordered front is saved; the name joins the prefix, a one-based index and the
    // identifier with its space turned into a hyphen.
    const auto files = saveWindowPictures(dir, "step3");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "step3-1-tone-panel.png");
    EXPECT_TRUE(Image::fromPNG(files[0]));
}

TEST_F(RenderTest, SymbolsAreDrawnAndUnknownSymbolsAreNone) {
    // An unknown name gives null rather than a blank image.
    EXPECT_EQ(Image::systemSymbol("no.such.symbol", "x"), nullptr);
    for (const char* name : {"checkmark.circle.fill", "wand.and.stars", "sparkles", "gearshape", "hand.raised",
                             "lightbulb", "bubble.left", "chevron.left", "flame.fill", "arrow.triangle.2.circlepath"}) {
        auto symbol = Image::systemSymbol(name, "d");
        ASSERT_TRUE(symbol) << name;
        EXPECT_TRUE(symbol->isTemplate());
        const Bitmap b = renderImage(*symbol, {}, Color::systemBlue());
        int inked = 0;
        // Counts pixels whose top byte, read here as alpha, is above 128.
        for (auto p : b.pixels) inked += (p >> 24) > 128;
        EXPECT_GT(inked, 20) << name;
    }
    // A palette colour makes it keep its colour.
    auto tinted = Image::systemSymbol("checkmark.circle.fill", "Ready")
                      ->withSymbolConfiguration({11, FontWeight::Semibold, {Color::systemRed()}});
    EXPECT_FALSE(tinted->isTemplate());
    EXPECT_NEAR(tinted->size().height, 11 * 1.15, 1e-9);
}

}  // namespace
}  // namespace quor::platform::ui
