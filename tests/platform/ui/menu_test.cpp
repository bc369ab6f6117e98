/*
 * Tests menus, alerts, status items and screens on the simulated desktop. popUp and runModal run a
 * nested loop in which timers keep firing until a chooser, installed with setChooser, picks an
 * item or button. When nobody answers, a menu is dismissed and an alert returns its first button.
 * Status items line up leftwards from the menu bar's right end, and screens give visible frames
 * and convert to and from accessibility coordinates.
 */
#include "platform/ui/menu.hpp"
#include "platform/display/screen.hpp"
#include "platform/ui/status_bar.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::platform::ui {
namespace {

using foundation::seconds;

class MenuTest : public UiTest {};

TEST_F(MenuTest, APopUpRunsAModalLoopUntilTheChooserPicks) {
    Menu menu("Pause");
    std::string picked;
    std::any object;
    for (const char* title : {"For 1 hour", "Until tomorrow"}) {
        auto item = menu.addItem(title, [&](MenuItem& it) {
            picked = it.title;
            object = it.representedObject;
        });
        item->representedObject = std::string(title) + "!";
    }
    menu.addItem(MenuItem::separator());
    // The user takes a moment to choose: the nested loop runs until then.
    bool timerRan = false;
    // The chooser schedules its pick 0.4 s ahead, so the timer due at 0.1 s has to fire inside the
    // nested loop first.
    Menu::setChooser([&](Menu& m) {
        env.loop().asyncAfter(seconds(0.4), [&m] { m.chooseItemWithTitle("Until tomorrow"); });
    });
    env.loop().asyncAfter(seconds(0.1), [&] { timerRan = true; });
    // popUp returns true when an item was chosen, and the item's action reads its title and
    // representedObject.
    EXPECT_TRUE(menu.popUp(nullptr, {10, 20}, nullptr));
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(picked, "Until tomorrow");
    EXPECT_EQ(std::any_cast<std::string>(object), "Until tomorrow!");
    EXPECT_FALSE(menu.isTracking());

    // Dismissing runs no action; a separator cannot be chosen.
    picked.clear();
    Menu::setChooser([](Menu& m) {
        // The last item is the separator, so this choice runs nothing, and cancelTracking ends the
        // loop, which makes popUp return false.
        m.choose(m.items().back());
        m.cancelTracking();
    });
    EXPECT_FALSE(menu.popUp(nullptr, {}, nullptr));
    EXPECT_TRUE(picked.empty());
    // The test expects one title per popUp call, including the dismissed one.
    EXPECT_EQ(Menu::poppedUpTitlesForTesting(), (std::vector<std::string>{"Pause", "Pause"}));
}

TEST_F(MenuTest, AMenuNobodyAnswersIsDismissed) {
    Menu menu;
    bool ran = false;
    menu.addItem("Quit", [&](MenuItem&) { ran = true; });
    EXPECT_FALSE(menu.popUp(nullptr, {}, nullptr));
    EXPECT_FALSE(ran);
}

TEST_F(MenuTest, AlertsAnswerWithTheChosenButton) {
    Alert alert;
    alert.messageText = "Move to Applications?";
    alert.addButtonWithTitle("Move");
    alert.addButtonWithTitle("Not Now");
    EXPECT_EQ(alert.runModal(), kAlertFirstButtonReturn);  // nobody scripted it: the default button
    Alert::setChooser([&](Alert& a) {
        env.loop().asyncAfter(seconds(1), [&a] { a.respondWithButtonTitled("Not Now"); });
    });
    EXPECT_EQ(alert.runModal(), kAlertSecondButtonReturn);
    EXPECT_FALSE(alert.isRunning());
}

TEST_F(MenuTest, StatusItemsLineUpFromTheRightOfTheMenuBar) {
    auto& bar = StatusBar::system();
    auto first = bar.statusItemWithLength(40);
    auto second = bar.statusItemWithLength(kSquareStatusItemLength);
    const display::Screen& screen = display::Screen::main();
    EXPECT_EQ(bar.thickness(), 25);
    // The 40-point item sits just left of the system items at the screen's right edge and takes
    // the bar's thickness of 25 as its height.
    EXPECT_EQ(first->window().frame(), Rect(screen.frame.maxX() - StatusBar::kSystemItemsWidth - 40, 875, 40, 25));
    // A later item is placed directly to the left of the earlier one, edge to edge.
    EXPECT_EQ(second->window().frame().maxX(), first->window().frame().minX());
    EXPECT_EQ(second->window().level, kStatusWindowLevel);
    // An item with a menu pops it up below itself instead of sending its action.
    bool acted = false;
    first->button()->action = [&] { acted = true; };
    first->menu = std::make_shared<Menu>("Item");
    first->click();
    EXPECT_FALSE(acted);
    // The menu pops up at the item's bottom-left corner instead of the button sending its action.
    EXPECT_EQ(first->menu->lastPopUpLocation, (Point{first->window().frame().minX(), 875}));
}

TEST_F(MenuTest, ScreensGiveTheirVisibleFramesAndConvertCoordinates) {
    const display::Screen laptop = display::Screen::withBars({0, 0, 1512, 982}, 37, 70, {32, 0, 0, 0});
    const display::Screen external = display::Screen::withBars({1512, 0, 1920, 1080}, 0, 0);
    display::Screen::setScreens({laptop, external});
    // The visible frame leaves 70 at the bottom and 37 at the top: 982 − 70 − 37 = 875.
    EXPECT_EQ(display::Screen::main().visibleFrame, Rect(0, 70, 1512, 875));
    EXPECT_EQ(display::Screen::main().safeAreaInsets.top, 32);
    EXPECT_EQ(display::Screen::screenContaining({2000, 500}), &display::Screen::screens()[1]);
    EXPECT_EQ(display::Screen::screenContaining({-5, 500}), nullptr);
    // Accessibility coordinates start at the main screen's top left.
    EXPECT_EQ(display::flipToAccessibility(Point{100, 900}), (Point{100, 82}));
    EXPECT_EQ(display::flipToAccessibility(Rect(10, 900, 20, 30)), Rect(10, 52, 20, 30));
    EXPECT_EQ(display::flipFromAccessibility(display::flipToAccessibility(Rect(3, 4, 5, 6))), Rect(3, 4, 5, 6));
    // With no screens left there is no main screen, so mainScreen gives null.
    display::Screen::removeAllScreens();
    EXPECT_EQ(display::Screen::mainScreen(), nullptr);
    EXPECT_TRUE(display::Screen::screens().empty());
}

}  // namespace
}  // namespace quor::platform::ui
