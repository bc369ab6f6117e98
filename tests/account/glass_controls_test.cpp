// The glass controls: colours from hexadecimal text, the caption, the progress
// bar's fill, the pause pill's halves, the toggle, the buttons' press and
// hover; and a gallery picture of every control in each state.

#include "account/glass_controls.hpp"
#include "account/google_sign_in_button.hpp"
#include "account/settings_palette.hpp"
#include "account_pictures.hpp"

#include "platform/ui/animation.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor::account {
namespace {

namespace fnd = platform::foundation;

// The fixture resets the UI state on creation and destruction and owns every window it hosts,
// ordering each out before the reset.
class GlassControlsTest : public quor::testing::QuorTest {
protected:
    GlassControlsTest() { ui::resetUserInterfaceForTesting(); }
    ~GlassControlsTest() override {
        for (auto& w : windows_) w->orderOut();
        ui::resetUserInterfaceForTesting();
    }

    // A window whose content holds `view` centred at (20, 20) with the given size, laid out and on screen.
    ui::Window& host(const std::shared_ptr<ui::View>& view, ui::Size size) {
        // The window is 40 larger in each dimension than the view, so centring leaves a 20-point
        // margin and the view's origin is (20, 20).
        auto window = std::make_unique<ui::Window>(ui::Rect(100, 100, size.width + 40, size.height + 40),
                                                   ui::kWindowStyleBorderless);
        auto content = std::make_shared<ui::View>(ui::Rect(0, 0, size.width + 40, size.height + 40));
        window->setContentView(content);
        view->translatesAutoresizingMaskIntoConstraints = false;
        content->addSubview(view);
        // Kept so a test can later widen the most recently hosted view.
        width_ = view->widthAnchor().constraintEqualToConstant(size.width);
        ui::LayoutConstraint::activate({width_, view->heightAnchor().constraintEqualToConstant(size.height),
                                        view->centerXAnchor().constraintEqualTo(content->centerXAnchor()),
                                        view->centerYAnchor().constraintEqualTo(content->centerYAnchor())});
        window->orderFront();
        window->layoutIfNeeded();
        // The fixture owns the window, and the returned reference stays valid until teardown.
        windows_.push_back(std::move(window));
        return *windows_.back();
    }

    // Builds an event with only a type and a window location set; the other fields keep their
    // defaults.
    static ui::MouseEvent mouse(ui::MouseEvent::Type type, ui::Point inWindow) {
        ui::MouseEvent e;
        e.type = type;
        e.locationInWindow = inWindow;
        return e;
    }

    std::vector<std::unique_ptr<ui::Window>> windows_;
    std::shared_ptr<ui::LayoutConstraint> width_;  // of the view hosted last
};

// Colour components match within 1e-9 to allow for division by 255, while alpha must match
// exactly.
void expectColor(const ui::Color& actual, const ui::Color& expected) {
    EXPECT_NEAR(actual.red, expected.red, 1e-9);
    EXPECT_NEAR(actual.green, expected.green, 1e-9);
    EXPECT_NEAR(actual.blue, expected.blue, 1e-9);
    EXPECT_DOUBLE_EQ(actual.alpha, expected.alpha);
}

// Leading whitespace and a "0x" or "0X" prefix are skipped, and reading stops at the first non-hex
// character. A leading "#" or no digits at all give black. Only the low 24 bits are used, so "FF"
// is pure blue and a seventh digit is dropped. Seventeen digits saturate to all ones, which gives
// white. The alpha is passed through, even when it is above 1.
TEST(ColorFromHex, ReadsTheTextAsAHexadecimalScannerDoes) {
    const ui::Color orange = ui::Color::rgb(1, 130 / 255.0, 84 / 255.0);
    struct Case {
        const char* text;
        double alpha;
        ui::Color expected;
    };
    const std::vector<Case> cases = {
        {"FF8254", 1, orange},
        {"0xFF8254", 0.5, orange.withAlpha(0.5)},
        {"0XFF8254", 1, orange},
        {"ff8254", 1, orange},
        {"#FF8254", 1, ui::Color::black()},
        {"", 1, ui::Color::black()},
        {"red", 0.3, ui::Color::black(0.3)},
        {"   \n\tFF8254", 1, orange},
        {"FF8254zz!", 1, orange},
        {"FF8254 000000", 1, orange},
        {"1FF8254", 1, orange},            // seven digits: the top one is beyond 24 bits
        {"123456789ABFF8254", 1, ui::Color::white()},  // seventeen digits overflow 64 bits: all ones
        {"0x", 1, ui::Color::black()},
        {"FF", 1, ui::Color::rgb(0, 0, 1)},
        {"F3F5F8", 2, ui::Color::rgb(0xF3 / 255.0, 0xF5 / 255.0, 0xF8 / 255.0, 2)},  // the alpha is used as given
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectColor(colorFromHex(c.text, c.alpha), c.expected);
    }
}

// Each colour must match its hex value, and repeated calls must return the same object, not a new
// copy.
TEST(SettingsPalette, HoldsTheSevenColoursOnceForTheProcess) {
    expectColor(SettingsPalette::accentOrange(), ui::Color::hex(0xFF6B35));
    expectColor(SettingsPalette::accentOrangeLight(), ui::Color::hex(0xFF8254));
    expectColor(SettingsPalette::textPrimary(), ui::Color::hex(0xF3F5F8));
    expectColor(SettingsPalette::textSecondary(), ui::Color::hex(0xAEB4BF));
    expectColor(SettingsPalette::textTertiary(), ui::Color::hex(0x767F8E));
    expectColor(SettingsPalette::textMuted(), ui::Color::hex(0x9AA2AF));
    expectColor(SettingsPalette::accentTeal(), ui::Color::hex(0x4ECDC4));
    EXPECT_EQ(&SettingsPalette::accentOrange(), &SettingsPalette::accentOrange());
}

// Upper-casing uses full case mapping, so each "ß" becomes "SS". The caption is read-only, kerned
// by 0.6, in the 10-point semibold system font and tertiary colour.
TEST_F(GlassControlsTest, ACaptionIsUpperCasedByFullCaseMappingAndKerned) {
    auto caption = captionLabel("straße & größe");
    EXPECT_EQ(caption->stringValue(), "STRASSE & GRÖSSE");
    EXPECT_FALSE(caption->isEditable);
    const auto a = caption->attributedStringValue().attributesAt(0);
    ASSERT_TRUE(a.kern && a.font && a.foregroundColor);
    EXPECT_DOUBLE_EQ(*a.kern, 0.6);
    EXPECT_EQ(*a.font, ui::Font::systemFont(10, ui::FontWeight::Semibold));
    expectColor(*a.foregroundColor, SettingsPalette::textTertiary());

    // applyKerning must keep the label's text and its existing colour while adding the kern,
    // checked here at character 3.
    auto label = ui::TextField::labelWithString("Streak");
    label->setTextColor(ui::Color::systemRed());
    applyKerning(*label, 1.5);
    const auto k = label->attributedStringValue().attributesAt(3);
    EXPECT_EQ(label->stringValue(), "Streak");
    EXPECT_DOUBLE_EQ(*k.kern, 1.5);
    expectColor(*k.foregroundColor, ui::Color::systemRed());
}

// With leading alignment, an ordinary arranged view keeps its natural width. The view added
// through addArrangedFullWidth must start at x 0 and fill all 300 points.
TEST_F(GlassControlsTest, AFullWidthViewSpansTheVerticalStack) {
    auto stack = std::make_shared<ui::StackView>();
    stack->orientation = ui::StackView::Orientation::Vertical;
    stack->alignment = ui::StackView::Alignment::Leading;
    auto narrow = ui::TextField::labelWithString("a");
    auto wide = std::make_shared<ui::View>();
    wide->translatesAutoresizingMaskIntoConstraints = false;
    wide->heightAnchor().constraintEqualToConstant(10)->setActive(true);
    stack->addArrangedSubview(narrow);
    addArrangedFullWidth(wide, *stack);
    host(stack, {300, 80});
    EXPECT_DOUBLE_EQ(wide->frame().minX(), 0);
    EXPECT_DOUBLE_EQ(wide->frame().width(), 300);
    EXPECT_LT(narrow->frame().width(), 300);
}

// The stored fraction is clamped to [0, 1], with NaN taken as 0 and infinity as 1. The fill width
// is the fraction times 200, but never less than the 6-point height. So 0.01 gives 2, which is
// raised to 6, and 0 shows a round 6 × 6 dot. A non-animated set adds no animation.
TEST_F(GlassControlsTest, TheProgressFillIsNeverNarrowerThanTheBarIsHigh) {
    auto bar = GlassProgressBar::make();
    host(bar, {200, 6});
    struct Case {
        double value;
        double stored;
        double fillWidth;
    };
    const std::vector<Case> cases = {
        {0, 0, 6},  // a round 6 × 6 dot at the left end
        {0.5, 0.5, 100},
        {1.7, 1, 200},
        {-0.2, 0, 6},
        {std::numeric_limits<double>::quiet_NaN(), 0, 6},
        {std::numeric_limits<double>::infinity(), 1, 200},
        {0.01, 0.01, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bar->setFraction(c.value, false);
        EXPECT_DOUBLE_EQ(bar->fraction(), c.stored);
        EXPECT_EQ(bar->fill().frame, ui::Rect(0, 0, c.fillWidth, 6));
        EXPECT_TRUE(bar->fill().animationKeys().empty());
    }
    // Half the 6-point height, which rounds the ends.
    EXPECT_DOUBLE_EQ(bar->fill().cornerRadius, 3);
    EXPECT_EQ(bar->track().frame, ui::Rect(0, 0, 200, 6));

    // A resize keeps the share.
    bar->setFraction(0.25, false);
    // After widening to 400, the fill keeps its share: 0.25 × 400 = 100.
    width_->setConstant(400);
    bar->window()->setContentSize({440, 46});
    bar->window()->layoutIfNeeded();
    EXPECT_EQ(bar->fill().frame, ui::Rect(0, 0, 100, 6));
}

// An animated set to 0.8 on a 200-wide bar animates the width from 0, not from the current 100, to
// 160 over 0.45 s with ease-out. The model frame takes the final 160 at once, while the
// presentation starts empty and reaches the model after 500 ms.
TEST_F(GlassControlsTest, AnAnimatedSetGrowsTheFillFromZeroEvenWhenHalfFull) {
    auto bar = GlassProgressBar::make();
    host(bar, {200, 6});
    bar->setFraction(0.5, false);
    bar->setFraction(0.8, true);
    const ui::Animation* grow = bar->fill().animationForKey(GlassProgressBar::kGrowAnimationKey);
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->keyPath, "bounds.size.width");
    EXPECT_EQ(std::get<double>(*grow->fromValue), 0);
    EXPECT_EQ(std::get<double>(*grow->toValue), 160);
    EXPECT_DOUBLE_EQ(grow->duration, 0.45);
    EXPECT_EQ(grow->timingFunction, ui::TimingFunction::easeOut());
    EXPECT_EQ(bar->fill().frame, ui::Rect(0, 0, 160, 6));
    // It starts at the left end with no width and ends at the new width.
    EXPECT_NEAR(bar->fill().presentation()->frame.width(), 0, 1e-9);
    EXPECT_DOUBLE_EQ(bar->fill().presentation()->frame.minX(), 0);
    env.advance(fnd::milliseconds(500));
    EXPECT_EQ(bar->fill().presentation()->frame, ui::Rect(0, 0, 160, 6));
}

// Clicks land 35 points down in the window at 20 + clickX. x 110 falls in the pause half and x 30
// in the active half. The pause half only reports the mouse-down and never changes the state. The
// active half clears the paused state before calling onActivate. The indicator moves, with an
// animation, only when the state changes.
TEST_F(GlassControlsTest, ThePauseHalfOnlyReportsAndTheActiveHalfSelectsAndReports) {
    struct Case {
        const char* name;
        bool pausedBefore;
        double clickX;  // in the pill
        int activations, pauseTaps;
        bool pausedAfter;
    };
    const std::vector<Case> cases = {
        {"pause half while active", false, 110, 0, 1, false},
        {"pause half while paused", true, 110, 0, 1, true},
        {"active half while active", false, 30, 1, 0, false},
        {"active half while paused", true, 30, 1, 0, false},
    };
    const ui::Color dark = colorFromHex("15181E", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pill = PauseTogglePill::make();
        ui::Window& window = host(pill, {PauseTogglePill::kWidth, PauseTogglePill::kHeight});
        pill->setPaused(c.pausedBefore, false);
        const ui::Rect indicatorBefore = pill->indicator().frame;
        int activations = 0, pauseTaps = 0;
        // Starts true so the check below passes only if onActivate saw the pill already unpaused.
        bool pausedWhenActivated = true;
        pill->onActivate = [&] {
            ++activations;
            pausedWhenActivated = pill->paused();
        };
        pill->onPauseTapped = [&](const ui::MouseEvent& e) {
            ++pauseTaps;
            EXPECT_EQ(e.type, ui::MouseEvent::Type::Down);
        };
        window.sendMouseEvent(mouse(ui::MouseEvent::Type::Down, {20 + c.clickX, 35}));
        EXPECT_EQ(activations, c.activations);
        EXPECT_EQ(pauseTaps, c.pauseTaps);
        EXPECT_EQ(pill->paused(), c.pausedAfter);
        if (c.activations) {
            EXPECT_FALSE(pausedWhenActivated);  // selected before it reports
        }
        const bool moved = c.pausedBefore != c.pausedAfter;
        EXPECT_EQ(pill->indicator().frame != indicatorBefore, moved);
        EXPECT_EQ(!pill->indicator().animationKeys().empty(), moved);  // the move animates
        // The selected half's label is dark and the other half's label uses the secondary colour.
        expectColor(pill->activeLabel().textColor(), c.pausedAfter ? SettingsPalette::textSecondary() : dark);
        expectColor(pill->pausedLabel().textColor(), c.pausedAfter ? dark : SettingsPalette::textSecondary());
        window.orderOut();
    }
}

// In a 150 × 30 pill with a 3-point pad, the indicator is (150 − 6) / 2 = 72 wide and 30 − 6 = 24
// high. It sits at x 3 when active and x 75 when paused, and a non-animated set adds no animation.
// Each label spans its 75-point half.
TEST_F(GlassControlsTest, ThePauseIndicatorCoversTheSelectedHalfInsideThePad) {
    auto pill = PauseTogglePill::make();
    host(pill, {150, 30});
    EXPECT_EQ(pill->indicator().frame, ui::Rect(3, 3, 72, 24));
    pill->setPaused(true, false);
    EXPECT_EQ(pill->indicator().frame, ui::Rect(75, 3, 72, 24));
    EXPECT_TRUE(pill->indicator().animationKeys().empty());
    EXPECT_EQ(pill->activeLabel().frame().width(), 75);
    EXPECT_DOUBLE_EQ(pill->pausedLabel().frame().maxX(), 150);
}

// setIsOn changes the knob and fill without calling onChange. The 21-point knob sits 2.5 in from
// the left when off and at x 22.5 when on, and the fill is opaque only when on. A mouse-down flips
// the state and reports the new value; a mouse-up reports nothing.
TEST_F(GlassControlsTest, ATogglesStateSetFromCodeIsSilentAndAClickReportsTheNewValue) {
    auto toggle = QuorToggle::make();
    ui::Window& window = host(toggle, {QuorToggle::kWidth, QuorToggle::kHeight});
    std::vector<bool> reported;
    toggle->onChange = [&](bool on) { reported.push_back(on); };

    toggle->setIsOn(true);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(toggle->knob().frame, ui::Rect(22.5, 2.5, 21, 21));
    EXPECT_DOUBLE_EQ(toggle->fill().opacity, 1);
    EXPECT_TRUE(toggle->knob().animationKeys().empty());
    toggle->setIsOn(false);
    EXPECT_EQ(toggle->knob().frame, ui::Rect(2.5, 2.5, 21, 21));
    EXPECT_DOUBLE_EQ(toggle->fill().opacity, 0);

    window.sendMouseEvent(mouse(ui::MouseEvent::Type::Down, {30, 30}));
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_TRUE(toggle->isOn());
    window.sendMouseEvent(mouse(ui::MouseEvent::Type::Up, {30, 30}));
    window.sendMouseEvent(mouse(ui::MouseEvent::Type::Down, {30, 30}));
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    EXPECT_EQ(toggle->knob().frame, ui::Rect(2.5, 2.5, 21, 21));
}

// Each button fires once on mouse-down, before release, and the mouse-up does not fire it again.
// The press feedback is an autoreversing 0.1 s scale to 0.97, or to 0.9 for the icon button.
TEST_F(GlassControlsTest, ButtonsFireOnMouseDownWithTheirPressFeedback) {
    struct Case {
        const char* name;
        std::shared_ptr<ui::View> view;
        std::function<void(std::function<void()>)> setOnClick;
        double pressScale;
        ui::Size size;
    };
    auto glass = GlassButton::make("Check for updates", "arrow.triangle.2.circlepath");
    auto icon = PanelIconButton::make("gearshape", 13);
    auto google = GoogleSignInButton::make("Continue with Google");
    const std::vector<Case> cases = {
        {"glass", glass, [&](auto f) { glass->onClick = f; }, 0.97, {240, 34}},
        {"icon", icon, [&](auto f) { icon->onClick = f; }, 0.9, {28, 28}},
        {"google", google, [&](auto f) { google->onClick = f; }, 0.97, {260, 46}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Window& window = host(c.view, c.size);
        int clicks = 0;
        c.setOnClick([&] { ++clicks; });
        window.sendMouseEvent(mouse(ui::MouseEvent::Type::Down, {25, 25}));
        EXPECT_EQ(clicks, 1);  // before the button is released
        const ui::Animation* press = c.view->layer().animationForKey(kPressAnimationKey);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->keyPath, "transform.scale");
        EXPECT_DOUBLE_EQ(std::get<double>(*press->toValue), c.pressScale);
        EXPECT_TRUE(press->autoreverses);
        EXPECT_DOUBLE_EQ(press->duration, 0.1);
        window.sendMouseEvent(mouse(ui::MouseEvent::Type::Up, {25, 25}));
        EXPECT_EQ(clicks, 1);
        window.orderOut();
    }

    // A disabled sign-in button shows at half opacity and ignores presses and hover.
    google->setEnabled(false);
    int clicks = 0;
    google->onClick = [&] { ++clicks; };
    google->mouseDown({});
    google->mouseEntered({});
    EXPECT_EQ(clicks, 0);
    EXPECT_DOUBLE_EQ(google->layer().opacity, 0.5);
    expectColor(*google->layer().backgroundColor, colorFromHex("3B82F6", 1));
}

// Each button has exactly one tracking area, owned by the button, and a second update replaces it
// instead of adding another. The background follows the pointer between the base and hover
// colours. After the glass and sign-in buttons grow to 360 wide, a point 2 points inside the right
// edge still counts as hover, so the area follows the new bounds. The icon button keeps its size.
TEST_F(GlassControlsTest, HoverColoursFollowThePointerOverTheWholeButtonAfterAResize) {
    auto glass = GlassButton::make("Grant Accessibility Permission", "hand.raised");
    auto icon = PanelIconButton::make("chevron.left", 12);
    auto google = GoogleSignInButton::make("Start using Quor");
    struct Case {
        const char* name;
        std::shared_ptr<ui::View> view;
        ui::Color base, hover;
        ui::Size size;
        bool resizable;
    };
    const std::vector<Case> cases = {
        {"glass", glass, ui::Color::white(0.06), ui::Color::white(0.12), {120, 34}, true},
        {"icon", icon, ui::Color::white(0.06), ui::Color::white(0.14), {28, 28}, false},
        {"google", google, colorFromHex("3B82F6", 1), colorFromHex("4C8DF7", 1), {220, 46}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Window& window = host(c.view, c.size);
        ASSERT_EQ(c.view->trackingAreas().size(), 1u);
        c.view->updateTrackingAreas();  // a second pass replaces the area
        ASSERT_EQ(c.view->trackingAreas().size(), 1u);
        const auto& area = *c.view->trackingAreas().front();
        EXPECT_EQ(area.owner, c.view.get());
        EXPECT_EQ(area.options, ui::kTrackingMouseEnteredAndExited | ui::kTrackingActiveInActiveApp |
                                    ui::kTrackingInVisibleRect);
        expectColor(*c.view->layer().backgroundColor, c.base);

        // Grown to 360 wide where it can grow: the far right end still hovers.
        const double width = c.resizable ? 360 : c.size.width;
        width_->setConstant(width);
        window.setContentSize({width + 40, c.size.height + 40});
        window.layoutIfNeeded();
        ASSERT_EQ(c.view->frame(), ui::Rect(20, 20, width, c.size.height));
        window.updateHover(ui::Point{20 + width - 2, 30});
        expectColor(*c.view->layer().backgroundColor, c.hover);
        window.updateHover(ui::Point{5, 5});
        expectColor(*c.view->layer().backgroundColor, c.base);
        window.orderOut();
    }
}

TEST_F(GlassControlsTest, AButtonWithAnUnknownSymbolShowsItsTitleAndStillWorks) {
    // Makes "lightbulb" unavailable, so this glass button, like the icon button with a name that
    // does not exist, gets no icon view.
    ui::Image::hideSystemSymbolForTesting("lightbulb");
    auto glass = GlassButton::make("Request a feature", "lightbulb");
    auto icon = PanelIconButton::make("no.such.symbol", 12);
    EXPECT_EQ(glass->iconView(), nullptr);
    EXPECT_EQ(icon->iconView(), nullptr);
    EXPECT_EQ(glass->titleLabel().stringValue(), "Request a feature");
    int clicks = 0;
    icon->onClick = [&] { ++clicks; };
    // An icon button with no icon still takes clicks.
    ui::Window& window = host(icon, {28, 28});
    window.sendMouseEvent(mouse(ui::MouseEvent::Type::Down, {30, 30}));
    EXPECT_EQ(clicks, 1);
    // Restores the hidden symbol for later tests.
    ui::Image::resetForTesting();
}

// Point (1, 1) puts the glow's centre at the card's (200, 100) corner. The 300 × 220 radial glow
// therefore starts at (50, −10). It is the first sublayer, so it is drawn beneath the label, and
// the card clips it to its bounds.
TEST_F(GlassControlsTest, TheGlowSitsUnderTheContentCentredOnItsPoint) {
    auto card = GlowCard::make(ui::Color::white(0.045), SettingsPalette::accentOrange().withAlpha(0.22),
                               SettingsPalette::accentOrange().withAlpha(0.16), {1, 1}, 16);
    auto label = ui::TextField::labelWithString("content");
    card->addSubview(label);
    host(card, {200, 100});
    ASSERT_TRUE(card->hasGlow());
    EXPECT_EQ(card->layer().sublayers().front().get(), &card->glowLayer());
    const ui::Rect glow = card->glowLayer().frame;
    EXPECT_NEAR(glow.minX(), 200 - 150, 1e-9);
    EXPECT_NEAR(glow.minY(), 100 - 110, 1e-9);
    EXPECT_NEAR(glow.width(), 300, 1e-9);
    EXPECT_NEAR(glow.height(), 220, 1e-9);
    EXPECT_EQ(card->glowLayer().type, ui::GradientLayer::Type::Radial);
    EXPECT_TRUE(card->layer().masksToBounds);

    // Without a glow colour, the card has no glow.
    auto plain = GlowCard::make(ui::Color::white(0.04), ui::Color::white(0.07), std::nullopt, {0, 0}, 13);
    EXPECT_FALSE(plain->hasGlow());
}

// ---- The gallery

TEST_F(GlassControlsTest, GalleryOfEveryControlInEachState) {
    // Builds a 560 × 520 picture of every control in its states, writes it as a PNG to the
    // pictures folder for people to look at, and checks one sampled pixel.
    const ui::Size size{560, 520};
    auto window = std::make_unique<ui::Window>(ui::Rect(100, 100, size.width, size.height), ui::kWindowStyleBorderless);
    window->identifier = "glass-controls";
    window->backgroundColor = colorFromHex("15171D", 1);
    auto content = std::make_shared<ui::View>(ui::Rect({}, size));
    content->setWantsLayer(true);
    content->layer().backgroundColor = colorFromHex("15171D", 1);
    window->setContentView(content);

    // Places a view by its frame rather than by constraints.
    auto place = [&](const std::shared_ptr<ui::View>& v, ui::Rect r) {
        v->translatesAutoresizingMaskIntoConstraints = true;
        v->setFrame(r);
        content->addSubview(v);
    };
    const ui::Color accent = SettingsPalette::accentOrange();
    auto card1 = GlowCard::make(ui::Color::white(0.045), accent.withAlpha(0.22), accent.withAlpha(0.16), {1, 1}, 16);
    auto card2 = GlowCard::make(accent.withAlpha(0.05), accent.withAlpha(0.22), accent.withAlpha(0.18), {0, 0.5}, 14);
    auto card3 = GlowCard::make(ui::Color::white(0.04), ui::Color::white(0.07), std::nullopt, {0, 0}, 13);
    place(card1, {20, 400, 160, 100});
    place(card2, {200, 400, 160, 100});
    place(card3, {380, 400, 160, 100});
    auto caption = captionLabel("Glass cards");
    place(caption, {24, 470, 140, 16});

    const double fractions[] = {0, 0.45, 1};
    for (int i = 0; i < 3; ++i) {
        auto bar = GlassProgressBar::make();
        // The middle bar is 8 points high and the others 6.
        place(bar, {20 + i * 180.0, 370, 160, i == 1 ? 8.0 : 6.0});
        bar->setFraction(fractions[i], false);
    }

    auto active = PauseTogglePill::make();
    auto paused = PauseTogglePill::make();
    place(active, {20, 320, 150, 30});
    place(paused, {190, 320, 150, 30});
    paused->setPaused(true, false);
    auto off = QuorToggle::make();
    auto on = QuorToggle::make();
    place(off, {370, 321, 46, 27});
    place(on, {440, 321, 46, 27});
    on->setIsOn(true);

    auto buttons = {std::pair{"Check for updates", "arrow.triangle.2.circlepath"},
                    std::pair{"Grant Accessibility Permission", "hand.raised"}, std::pair{"DM a bug", "bubble.left"},
                    std::pair{"Request a feature", "lightbulb"}};
    std::vector<std::shared_ptr<GlassButton>> glass;
    double y = 270;
    int i = 0;
    for (const auto& [title, symbol] : buttons) {
        auto b = GlassButton::make(title, symbol);
        place(b, {20 + (i % 2) * 270.0, y, 250, 34});
        // Fixes the width at 250 so the button does not take its own size instead.
        b->widthAnchor().constraintEqualToConstant(250)->setActive(true);  // the owner's width
        glass.push_back(b);
        // Two buttons per row, and the row moves 44 points down after each second button.
        if (i % 2) y -= 44;
        ++i;
    }
    auto back = PanelIconButton::make("chevron.left", 12);
    auto gear = PanelIconButton::make("gearshape", 13);
    place(back, {20, 140, 28, 28});
    place(gear, {60, 140, 28, 28});
    auto google = GoogleSignInButton::make("Continue with Google");
    auto start = GoogleSignInButton::make("Start using Quor");
    auto disabled = GoogleSignInButton::make("Continue with Google");
    place(google, {20, 70, 250, 46});
    place(start, {290, 70, 250, 46});
    place(disabled, {20, 14, 250, 46});
    for (const auto& b : {google, start, disabled}) b->widthAnchor().constraintEqualToConstant(250)->setActive(true);
    // One sign-in button is disabled to show its half-opacity state.
    disabled->setEnabled(false);

    window->orderFront();
    window->layoutIfNeeded();
    // Hovered: the second glass button, the gear and the start button.
    glass[1]->mouseEntered({});
    gear->mouseEntered({});
    start->mouseEntered({});

    const auto file = testing::picturesFolder() / "glass-controls.png";
    ASSERT_TRUE(ui::renderWindowToPNG(*window, file));
    const ui::Bitmap bitmap = ui::renderWindow(*window);
    // The middle bar spans x 200 to 360, and its 0.45 fill covers 72 points, up to x 272. The
    // sample at x 232, y 373 therefore falls inside the fill.
    const ui::Color orangeFill = bitmap.colorAt({20 + 180 + 160 * 0.2, 373});
    EXPECT_GT(orangeFill.red, 0.8) << "the half bar's fill is orange";
    window->orderOut();
}

}  // namespace
}  // namespace quor::account
