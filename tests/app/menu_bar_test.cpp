/*
 * Tests the menu-bar status item controller: the whole-percentage badge text, the switch from the
 * 18×18 template icon to a badged canvas, the asset-to-symbol-to-empty icon fallback, clicks that
 * call the settings callback without opening a menu, and the pixels of the drawn badge. Each test
 * builds its own controller, sets readDownloadState, and then posts the download-state-changed
 * notification on the default center. The refresh under test is therefore the controller's
 * response to that post, not a direct call. The fixture resets the UI layer on both sides of every
 * test because several tests change process-wide UI settings.
 */
#include "app/menu_bar.hpp"
#include "engines/model_download_notifications.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quor::app {
namespace {

namespace ui = platform::ui;
using Phase = DownloadBadgeState::Phase;

// Shared fixture for the controller tests, with helpers to post the refresh notification and to
// compare images by their rendered pixels.
class MenuBarTest : public testing::QuorTest {
protected:
    MenuBarTest() { ui::resetUserInterfaceForTesting(); }
    // Resetting again on teardown keeps a test's resource directory, hidden symbol or chooser from
    // reaching the next test.
    ~MenuBarTest() override { ui::resetUserInterfaceForTesting(); }

    // Posts with an empty object and empty user info. Only the notification name is what the
    // controller reacts to.
    static void postDownloadStateChanged() {
        platform::foundation::NotificationCenter::defaultCenter().post({engines::quorModelDownloadStateChanged, {}, {}});
    }
    // Renders with default options, so any two images are drawn under the same conditions.
    static ui::Bitmap pixels(const ui::Image& image) { return ui::renderImage(image, {}); }
    // Two images match only when their rendered size and raw pixel bytes are equal. Name and
    // template flag play no part, so a badge at 99% built from 0.999 equals one built from 0.99.
    static bool samePixels(const ui::Image& a, const ui::Image& b) {
        const auto x = pixels(a), y = pixels(b);
        return x.pixelWidth == y.pixelWidth && x.pixelHeight == y.pixelHeight && x.pixels == y.pixels;
    }
};

// The percentage is truncated, not rounded. 0.456 gives 45.6, shown as 45%. 0.999 gives 99.9,
// shown as 99%, not 100%. 0.009 gives 0.9, shown as 0%. Only a full 1.0 reaches 100%.
TEST(BadgeText, IsTheTruncatedWholePercentage) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.456, "45%"}, {0.999, "99%"}, {0.0, "0%"}, {0.5, "50%"}, {1.0, "100%"}, {0.009, "0%"}};
    for (const auto& [progress, text] : cases) EXPECT_EQ(MenuBarController::badgeText(progress), text) << progress;
}

// readDownloadState is set before the check, but the first image is still the named template
// asset. The reader is consulted only once a notification arrives.
TEST_F(MenuBarTest, ShowsThePlainTemplateIconUntilTheFirstNotification) {
    MenuBarController controller;
    controller.readDownloadState = [] { return DownloadBadgeState{Phase::Downloading, 0.5}; };
    ASSERT_TRUE(controller.statusItem);
    const auto image = controller.statusItem->button()->image;
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isTemplate());
    EXPECT_EQ(image->size(), (ui::Size{18, 18}));
    EXPECT_EQ(image->name(), "MenuBarIcon");

    // After the post, the reader's Downloading at 0.5 turns the image into a non-template image
    // with the badge canvas size.
    postDownloadStateChanged();
    EXPECT_FALSE(controller.statusItem->button()->image->isTemplate());
    EXPECT_EQ(controller.statusItem->button()->image->size(), MenuBarController::kBadgeCanvas);
}

// Each case compares the shown image with what renderMenuBarIcon draws for the expected progress
// and template flag. Verifying always draws 99% whatever its progress, and Phase::Other draws the
// plain icon, matched here as renderMenuBarIcon(0, true).
TEST_F(MenuBarTest, BadgesWhileDownloadingOrVerifyingAndIsPlainOtherwise) {
    MenuBarController controller;
    struct Case {
        DownloadBadgeState state;
        bool badged;
        double shownProgress;
    };
    const std::vector<Case> cases = {
        {{Phase::Downloading, 0.456}, true, 0.456},
        {{Phase::Downloading, 0.999}, true, 0.99},  // 99% either way
        {{Phase::Verifying, 0.1}, true, 0.99},     // verification always reads 99%
        {{Phase::Other, 0.7}, false, 0},           // finished, failed, cancelled, unknown
        {{Phase::Downloading, 0.0}, true, 0.0},
    };
    for (const auto& c : cases) {
        // The reader captures the loop's case by reference and is replaced on each iteration
        // before the post. Each refresh therefore reads only the current case.
        controller.readDownloadState = [&] { return c.state; };
        postDownloadStateChanged();
        const auto shown = controller.statusItem->button()->image;
        ASSERT_TRUE(shown);
        EXPECT_EQ(!shown->isTemplate(), c.badged);
        // The template flag passed is the inverse of badged. Unbadged cases must match the plain
        // template rendering, and badged cases must match the non-template rendering.
        EXPECT_TRUE(samePixels(*shown, *controller.renderMenuBarIcon(c.shownProgress, !c.badged)))
            << "progress " << c.state.progress;
    }
    // Different percentages really draw differently.
    EXPECT_FALSE(samePixels(*controller.renderMenuBarIcon(0.45, false), *controller.renderMenuBarIcon(0.99, false)));
}

// Without a reader, a refresh falls back to the plain template icon. Once statusItem is cleared, a
// later post, even with a Downloading reader, must leave the detached item's template image
// untouched.
TEST_F(MenuBarTest, WithoutAStateReaderEveryRefreshIsPlainAndWithoutAnItemNothingHappens) {
    MenuBarController controller;
    postDownloadStateChanged();
    EXPECT_TRUE(controller.statusItem->button()->image->isTemplate());

    // Holding a copy of the shared item keeps it alive after the controller drops its own
    // reference, so its image can still be inspected.
    auto item = controller.statusItem;
    controller.statusItem = nullptr;
    controller.readDownloadState = [] { return DownloadBadgeState{Phase::Downloading, 0.3}; };
    postDownloadStateChanged();
    EXPECT_TRUE(item->button()->image->isTemplate());
}

// baseIcon tries the bundled asset, then the system symbol, then an empty image. The test disables
// each source in turn: a missing resource folder breaks the asset lookup, and hiding the symbol
// breaks the second step.
TEST_F(MenuBarTest, IconFallsBackFromTheAssetToTheSymbolToAnEmptyImage) {
    auto asset = MenuBarController::baseIcon();
    EXPECT_EQ(asset->name(), "MenuBarIcon");

    ui::Image::setResourceDirectory(env.home() / "no-resources");
    auto symbol = MenuBarController::baseIcon();
    EXPECT_EQ(symbol->symbolName(), "wand.and.stars");
    EXPECT_EQ(symbol->accessibilityDescription(), "Quor");

    ui::Image::hideSystemSymbolForTesting("wand.and.stars");
    auto empty = MenuBarController::baseIcon();
    EXPECT_TRUE(empty->name().empty());
    EXPECT_TRUE(empty->symbolName().empty());
    // Even the empty fallback keeps the 18×18 size, so the menu-bar item's layout does not change.
    EXPECT_EQ(empty->size(), (ui::Size{18, 18}));

    // The item takes the fallback and keeps it a template.
    MenuBarController controller;
    // A controller built after both sources are gone still gets a template image of the standard
    // size.
    EXPECT_TRUE(controller.statusItem->button()->image->isTemplate());
    EXPECT_EQ(controller.statusItem->button()->image->size(), (ui::Size{18, 18}));
}

// The menu chooser cancels any menu that pops up, so a menu opened by mistake cannot block the
// test. The first click, with no onOpenSettings handler set, must simply do nothing.
TEST_F(MenuBarTest, AClickAsksForTheSettingsAndNeverOpensAMenu) {
    int opened = 0;
    ui::Menu::setChooser([](ui::Menu& menu) { menu.cancelTracking(); });
    MenuBarController controller;
    controller.statusItem->click();  // no handler yet: nothing happens
    controller.onOpenSettings = [&] { ++opened; };
    controller.statusItem->click();
    EXPECT_EQ(opened, 1);

    // A real click on the item's window goes through the button's action.
    auto& window = controller.statusItem->window();
    // Window coordinates (5, 5) fall inside the item. The up event copies the down event, so both
    // land at the same point and form one click.
    ui::MouseEvent down;
    down.locationInWindow = {5, 5};
    window.sendMouseEvent(down);
    ui::MouseEvent up = down;
    up.type = ui::MouseEvent::Type::Up;
    window.sendMouseEvent(up);
    EXPECT_EQ(opened, 2);
    // The item never gains a menu and no menu is ever popped up, so clicks only reach the settings
    // callback.
    EXPECT_FALSE(controller.statusItem->menu);
    EXPECT_TRUE(ui::Menu::poppedUpTitlesForTesting().empty());
}

// After the controller is destroyed, the item survives through the shared copy. A Verifying reader
// would badge it, so a template image proves the destroyed controller's observer no longer runs.
TEST_F(MenuBarTest, AControllerThatIsGoneIgnoresLaterNotifications) {
    auto controller = std::make_unique<MenuBarController>();
    controller->readDownloadState = [] { return DownloadBadgeState{Phase::Verifying, 0}; };
    auto item = controller->statusItem;
    controller.reset();
    postDownloadStateChanged();  // must not reach the destroyed controller
    EXPECT_TRUE(item->button()->image->isTemplate());
}

// Renders the whole status item after a 45.6% download and writes it as a PNG. The size check only
// confirms that an image was actually encoded.
TEST_F(MenuBarTest, TheBadgedItemIsDrawnWithTheBlueBadgeAtTheRightEnd) {
    MenuBarController controller;
    controller.readDownloadState = [] { return DownloadBadgeState{Phase::Downloading, 0.456}; };
    postDownloadStateChanged();
    auto& item = *controller.statusItem;
    const ui::Bitmap picture = ui::renderStatusItem(item, {});
    const auto file = std::filesystem::path(::testing::TempDir()) / "menu-bar-item-45.png";
    ASSERT_TRUE(picture.writePNG(file));
    EXPECT_GT(std::filesystem::file_size(file), 100u);

    // Where the 22 × 18 canvas sits in the item, and the badge inside it.
    const double itemWidth = item.width(), itemHeight = item.window().frame().height();
    // The 22×18 canvas is centred in the item. For example, an item 30 wide and 22 high puts the
    // canvas origin at (4, 2).
    const ui::Point canvas{(itemWidth - 22) / 2, (itemHeight - 18) / 2};
    ui::TextAttributes badgeFont;
    badgeFont.font = ui::Font::systemFont(8, ui::FontWeight::Bold);
    const ui::Size text = ui::AttributedString("45%", badgeFont).size();
    // The badge is the text plus 4 points of width and 2 of height, right-aligned to the canvas's
    // right edge and sitting on its bottom. With text 14 wide, the badge spans canvas.x + 4 to
    // canvas.x + 22.
    const ui::Rect badge{canvas.x + 22 - text.width - 4, canvas.y, text.width + 4, text.height + 2};

    // Matches the badge's blue with some tolerance for antialiasing: strong blue, little red, mid
    // green.
    auto isBlue = [](const ui::Color& c) { return c.blue > 0.8 && c.red < 0.2 && c.green > 0.3 && c.green < 0.6; };
    // The badge's left margin, bottom margin and right edge are blue; its text is white.
    EXPECT_TRUE(isBlue(picture.colorAt({badge.minX() + 0.75, badge.midY()})));
    EXPECT_TRUE(isBlue(picture.colorAt({badge.midX(), badge.minY() + 0.4})));
    EXPECT_TRUE(isBlue(picture.colorAt({badge.maxX() - 0.75, badge.midY()})));
    int white = 0;
    // Scans the badge's middle row in half-point steps, skipping 2 points at each end. At least
    // one near-white sample shows the percentage text is drawn.
    for (double x = badge.minX() + 2; x < badge.maxX() - 2; x += 0.5) {
        const auto c = picture.colorAt({x, badge.midY()});
        if (c.red > 0.9 && c.green > 0.9 && c.blue > 0.9) ++white;
    }
    EXPECT_GT(white, 0);
    // Above the badge the dark icon shows on the menu bar.
    EXPECT_FALSE(isBlue(picture.colorAt({badge.maxX() - 1, badge.maxY() + 2})));
    int dark = 0;
    // Counts near-black samples in the strip between the badge top and the canvas top across the
    // full 22-point width. More than 20 shows the dark icon is still visible above the badge.
    for (double x = canvas.x; x < canvas.x + 22; x += 0.5) {
        for (double y = badge.maxY() + 0.5; y < canvas.y + 18; y += 0.5) {
            const auto c = picture.colorAt({x, y});
            if (c.red < 0.3 && c.green < 0.3 && c.blue < 0.3) ++dark;
        }
    }
    EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace quor::app
