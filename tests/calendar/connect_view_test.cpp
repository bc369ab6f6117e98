// The calendar's prompts: the connect view's buttons report the choice once
// (and do nothing without a callback), the reconnect view's actions do the
// same, the panel never takes the keyboard, and pictures of the connect
// prompt at its least height and a taller one.

#include "calendar/calendar_connect_controller.hpp"
#include "calendar/connect_view.hpp"
#include "calendar/non_stealing_panel.hpp"

#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quor::calendar {
namespace {

namespace fnd = platform::foundation;
namespace ui = platform::ui;

std::filesystem::path picturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    auto folder = base / "pictures" / "calendar";
    std::filesystem::create_directories(folder, ec);
    return folder;
}

class ConnectPromptTest : public testing::QuorTest {
protected:
    ConnectPromptTest() { ui::resetUserInterfaceForTesting(); }
    ~ConnectPromptTest() override { ui::resetUserInterfaceForTesting(); }

    // The prompt in its panel, on screen.
    std::shared_ptr<NonStealingPanel> show(const std::shared_ptr<ConnectView>& view) {
        const fnd::Rect frame{900, 600, view->frame().width(), view->frame().height()};
        auto panel = std::make_shared<NonStealingPanel>(frame, ui::kWindowStyleBorderless | ui::kWindowStyleNonactivatingPanel);
        panel->isOpaque = false;
        panel->backgroundColor = ui::Color::clear();
        panel->level = ui::kFloatingWindowLevel;
        panel->setContentView(view);
        panel->orderFrontRegardless();
        return panel;
    }

    // A press and release at a point of the panel's content.
    static void click(ui::Window& window, fnd::Point at) {
        window.sendMouseEvent({ui::MouseEvent::Type::Down, at});
        window.sendMouseEvent({ui::MouseEvent::Type::Up, at});
    }

    // The middle of the subview whose title or text is `text`.
    static fnd::Point centreOf(ui::View& root, const std::string& text) {
        for (const auto& sub : root.subviews()) {
            const auto* button = dynamic_cast<ui::Button*>(sub.get());
            if (button && button->title == text) return {sub->frame().midX(), sub->frame().midY()};
        }
        ADD_FAILURE() << "no button " << text;
        return {};
    }
};

TEST_F(ConnectPromptTest, EachButtonReportsItsChoiceOnceAndAMissingCallbackIsSkipped) {
    auto view = std::make_shared<ConnectView>(fnd::Rect{0, 0, 300, 212});
    auto panel = show(view);
    const fnd::Point connect = centreOf(*view, "Connect Google Calendar");
    const fnd::Point notNow = centreOf(*view, "Not now");

    // Without callbacks a click does nothing at all.
    click(*panel, connect);
    click(*panel, notNow);

    std::vector<std::string> connected;
    int dismissed = 0;
    view->onConnect = [&](const std::string& provider) { connected.push_back(provider); };
    view->onDismiss = [&] { ++dismissed; };
    click(*panel, connect);
    EXPECT_EQ(connected, (std::vector<std::string>{"google"}));
    EXPECT_EQ(dismissed, 0);
    click(*panel, notNow);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(connected.size(), 1u);
    EXPECT_EQ(view->subtitle()->stringValue(), "So Quor can suggest times in your replies.");

    ReauthView reauth;
    reauth.reconnect();
    reauth.dismissTapped();
    int reconnects = 0, dismissals = 0;
    reauth.onReconnect = [&] { ++reconnects; };
    reauth.onDismiss = [&] { ++dismissals; };
    reauth.reconnect();
    reauth.dismissTapped();
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(ConnectPromptTest, ThePanelNeverBecomesKeyOrMainAlsoWhenClicked) {
    ui::Window editor({100, 100, 500, 400}, ui::kWindowStyleTitled);
    editor.makeKeyAndOrderFront();
    ASSERT_TRUE(editor.isKeyWindow());

    auto view = std::make_shared<ConnectView>(fnd::Rect{0, 0, 300, 212});
    auto panel = show(view);
    panel->makeKeyAndOrderFront();
    click(*panel, {150, 150});  // the title: no control there
    click(*panel, centreOf(*view, "Not now"));
    EXPECT_FALSE(panel->isKeyWindow());
    EXPECT_FALSE(panel->isMainWindow());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(editor.isKeyWindow()) << "the window the user typed in keeps the keyboard";
}

TEST_F(ConnectPromptTest, TheControllerStartsWithNothingShownAndItsKeys) {
    CalendarConnectController::resetSharedForTesting();
    auto& controller = CalendarConnectController::shared();
    EXPECT_EQ(&controller, &CalendarConnectController::shared());
    EXPECT_FALSE(controller.panel());
    EXPECT_EQ(controller.shownThisSession(), 0);
    EXPECT_EQ(controller.dismissCountKey(), "calendarConnect.dismissCount");
    EXPECT_EQ(controller.connectedKey(), "calendarConnect.connected");
    EXPECT_TRUE(controller.reauthShownThisSession().empty());
    CalendarConnectController::resetSharedForTesting();
}

TEST_F(ConnectPromptTest, PicturesOfTheConnectPromptAtItsLeastHeightAndATallerOne) {
    struct Shot {
        const char* name;
        double height;
    };
    const Shot shots[] = {{"connect-300x212", 212}, {"connect-300x280", 280}};
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        auto view = std::make_shared<ConnectView>(fnd::Rect{0, 0, 300, shot.height});
        auto panel = show(view);
        const ui::Bitmap picture = ui::renderWindow(*panel, {2, std::nullopt, ui::Color::rgb255(90, 110, 140)});
        ASSERT_TRUE(picture.writePNG(picturesFolder() / (std::string(shot.name) + ".png")));
        // The rounded corner shows the backdrop, the middle the dark material.
        const ui::Color corner = picture.colorAt({1, 1});
        const ui::Color middle = picture.colorAt({8, shot.height / 2});
        EXPECT_GT(corner.blue, 0.4);
        EXPECT_LT(middle.red + middle.green + middle.blue, 1.0);
        // The Outlook note stays right under its label at any height.
        const ui::View* note = view->subviews()[5].get();
        EXPECT_EQ(note->frame().maxY(), shot.height - 118);
        panel->orderOut();
    }
}

}  // namespace
}  // namespace quor::calendar
