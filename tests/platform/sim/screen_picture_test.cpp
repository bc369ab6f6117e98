// The whole-screen picture, read back pixel by pixel: the caret where the
// field's bounds put it, the selection's highlight, the program's status item
// in the menu bar and a window of the program over an application's window.
// The picture is also written into the build folder to be looked at.

#include "platform/sim/screen_picture.hpp"

#include "platform/display/screen.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/testing.hpp"
#include "platform/ui/window.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quor::platform::sim {
namespace {

using ui::Color;

std::filesystem::path picturesFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "pictures" / "screen";
}

bool near(const Color& a, const Color& b) {
    const double tolerance = 0.06;
    return std::abs(a.red - b.red) < tolerance && std::abs(a.green - b.green) < tolerance &&
           std::abs(a.blue - b.blue) < tolerance;
}

class ScreenPictureTest : public quor::testing::DesktopTest {
protected:
    ScreenPictureTest() {
        ui::resetUserInterfaceForTesting();
        display::Screen::setScreens({display::Screen::standard()});
        app = addApp({{"name", "Notes"},
                      {"bundleId", "com.apple.Notes"},
                      {"pid", 502},
                      {"windows",
                       {{{"title", "Notes"},
                         {"frame", {100, 100, 600, 400}},
                         {"children",
                          {{{"kind", "textArea"}, {"identifier", "note"}, {"text", "ab cd ef"}, {"focused", true},
                            {"frame", {120, 150, 400, 200}}}}}}}}});
        desktop->activate(app);
        field = app->focusedElement();
    }
    ~ScreenPictureTest() override { ui::resetUserInterfaceForTesting(); }

    // A point given in accessibility coordinates, as the picture reads it.
    Color at(const ui::Bitmap& picture, Point accessibility) const {
        return picture.colorAt(display::flipFromAccessibility(accessibility));
    }
    // The left edge of the character at `offset` and the middle of its line.
    Point charPoint(std::int64_t offset) const {
        const Rect r = *field->text->boundsForRange({offset, 0}, *field->frame);
        return {r.minX(), r.midY()};
    }

    ApplicationRef app;
    ElementRef field;
};

TEST_F(ScreenPictureTest, TheCaretStandsWhereTheFieldsBoundsPutItAndTheSelectionIsHighlighted) {
    struct Case {
        const char* name;
        ax::TextRange selection;
    };
    for (const Case c : {Case{"caret-after-cd", {5, 0}}, Case{"selection-of-cd", {3, 2}}}) {
        SCOPED_TRACE(c.name);
        field->text->setSelection(c.selection);
        const ui::Bitmap picture = renderScreen(*desktop);
        ASSERT_TRUE(picture.writePNG(picturesFolder() / (std::string(c.name) + ".png")));

        const Point space = charPoint(2);  // the blank between "ab" and "cd"
        const Point inSpace{space.x + 4, space.y - 4};
        if (c.selection.length == 0) {
            const Point caret = charPoint(5);
            EXPECT_TRUE(near(at(picture, {caret.x, caret.y}), Color::black())) << "caret column";
            EXPECT_TRUE(near(at(picture, {caret.x + 3, caret.y}), Color::white())) << "the blank after it";
            EXPECT_TRUE(near(at(picture, inSpace), Color::white()));
        } else {
            // The selection starts after the blank and covers "cd".
            EXPECT_TRUE(near(at(picture, inSpace), Color::white()));
            const Point d = charPoint(4);
            EXPECT_TRUE(near(at(picture, {d.x - 0.5, d.y - 6}), Color::rgb255(179, 215, 255))) << "highlight";
            EXPECT_TRUE(near(at(picture, {charPoint(5).x + 4, d.y - 6}), Color::white())) << "after the selection";
        }
    }
}

TEST_F(ScreenPictureTest, TheProgramsItemAndWindowsLieOverTheDesktop) {
    auto item = ui::StatusBar::system().statusItemWithLength(ui::kVariableStatusItemLength);
    item->button()->image = ui::Image::systemSymbol("wand.and.stars", "Quor");
    ui::StatusBar::system().layoutItems();
    // A window of the program over the application's window and its field.
    ui::Window window(display::flipFromAccessibility(Rect(300, 250, 200, 100)), ui::kWindowStyleBorderless);
    window.backgroundColor = Color::rgb255(200, 40, 40);
    window.hasShadow = false;
    window.orderFront();

    const ui::Bitmap picture = renderScreen(*desktop);
    ASSERT_TRUE(picture.writePNG(picturesFolder() / "program-over-application.png"));

    EXPECT_TRUE(near(at(picture, {400, 300}), Color::rgb255(200, 40, 40))) << "the program's window on top";
    EXPECT_TRUE(near(at(picture, {150, 400}), Color::white())) << "the field beside it";

    // Somewhere in the item's place the symbol is drawn darker than the bar.
    const Rect f = item->window().frame();
    int dark = 0;
    for (double x = f.minX(); x < f.maxX(); x += 0.5) {
        const Color c = picture.colorAt({x, f.midY()});
        if (c.red < 0.5 && c.green < 0.5 && c.blue < 0.5) ++dark;
    }
    EXPECT_GT(dark, 0) << "the status item's symbol in the menu bar";
    EXPECT_TRUE(near(picture.colorAt({f.minX() - 40, f.midY()}), Color::rgb255(236, 236, 238))) << "the bar itself";
}

}  // namespace
}  // namespace quor::platform::sim
