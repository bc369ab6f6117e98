// The name confirmation window: the prefill, what is stored with which source
// word, Return and the button both confirming, and pictures of the window
// prefilled and empty.

#include "account/name_confirm_window.hpp"
#include "account_pictures.hpp"

#include "core/display_name.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::account {
namespace {

namespace fnd = platform::foundation;

// Fixture that resets the user interface before and after each test; the destructor also clears
// the ProcessInfo overrides, so an account name set by one test never reaches the next.
class NameConfirmWindowTest : public quor::testing::QuorTest {
protected:
    NameConfirmWindowTest() { ui::resetUserInterfaceForTesting(); }
    ~NameConfirmWindowTest() override {
        fnd::ProcessInfo::shared().clearOverrides();
        ui::resetUserInterfaceForTesting();
    }
    // Sets the full user name that make() reads to build both the field's prefill and the heading.
    static void setAccountName(const std::string& name) { fnd::ProcessInfo::shared().setFullUserNameOverride(name); }
    // Empties the field first so insertText replaces the prefill instead of adding to it; without
    // this, "edited shorter" would store the prefill followed by "Ada".
    static void retype(ui::TextField& field, const std::string& text) {
        field.setStringValue("");
        field.insertText(text);
    }
};

// The source word is system_prefill when the confirmed text, once trimmed, is empty or equals the
// trimmed prefill, and user_confirmed otherwise. An empty field falls back to the prefill, and
// nothing is stored when both are empty.
TEST_F(NameConfirmWindowTest, WhatIsStoredAndWhereItCameFrom) {
    struct Case {
        const char* name;
        std::string account;
        std::optional<std::string> typed;  // none: the prefill as is
        const char* heading;
        std::optional<std::string> stored;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"prefill confirmed", "  Ada Lovelace \n", std::nullopt, "This is you, right?", "Ada Lovelace",
         "user_identity: name=\"Ada Lovelace\" source=system_prefill"},
        {"edited shorter", "Ada Lovelace", "Ada", "This is you, right?", "Ada",
         "user_identity: name=\"Ada\" source=user_confirmed"},
        {"only spaces added", "Ada Lovelace", "   Ada Lovelace  ", "This is you, right?", "Ada Lovelace",
         "user_identity: name=\"Ada Lovelace\" source=system_prefill"},
        {"cleared", "Ada Lovelace", "", "This is you, right?", "Ada Lovelace",
         "user_identity: name=\"Ada Lovelace\" source=system_prefill"},
        {"no account name", "  ", std::nullopt, "What's your name?", std::nullopt,
         "user_identity: name=\"\" source=system_prefill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored name so no case reads what an earlier case stored; the "no account
        // name" case expects nullopt.
        fnd::UserDefaults::standard().removeObjectForKey("userDisplayName");
        setAccountName(c.account);
        auto controller = NameConfirmWindowController::make();
        EXPECT_EQ(controller->heading().stringValue(), c.heading);
        // The prefill is the account name trimmed, e.g. "  Ada Lovelace \n" becomes "Ada
        // Lovelace"; the heading turns to "What's your name?" when the trimmed name is empty.
        EXPECT_EQ(controller->field().stringValue(), fnd::text::trimmed(c.account));
        int confirmed = 0;
        bool hiddenWhenConfirmed = false;
        // Records visibility inside the callback, so the window is shown to be hidden before
        // onConfirm runs, not just hidden afterwards.
        controller->onConfirm = [&] {
            ++confirmed;
            hiddenWhenConfirmed = !controller->window().isVisible();
        };
        controller->show();
        // show() must make the window key and the field first responder, so typing goes straight
        // into the field.
        EXPECT_TRUE(controller->window().isKeyWindow());
        EXPECT_EQ(controller->window().firstResponder(), &controller->field());
        if (c.typed) retype(controller->field(), *c.typed);
        controller->confirmButton().performClick();
        EXPECT_EQ(confirmed, 1);
        EXPECT_TRUE(hiddenWhenConfirmed);
        EXPECT_EQ(core::readUserDisplayName(), c.stored);
        const auto messages = env.logFileMessages();
        // Searched across the whole log file, because the lines from earlier cases are still in
        // it.
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.logLine), messages.end()) << c.logLine;
    }
}

// The style mask lacks the closable bit, and the content area is 440 by 230 points.
TEST_F(NameConfirmWindowTest, ReturnInTheFieldConfirmsAndTheWindowHasNoCloseButton) {
    setAccountName("Grace Hopper");
    auto controller = NameConfirmWindowController::make();
    EXPECT_EQ(controller->window().styleMask() & ui::kWindowStyleClosable, 0u);
    EXPECT_EQ(controller->window().contentRectForFrameRect(controller->window().frame()).size, (ui::Size{440, 230}));
    EXPECT_EQ(controller->window().title, "Your name");
    int confirmed = 0;
    controller->onConfirm = [&] { ++confirmed; };
    controller->show();
    // The inserted "!" lands after the prefill, as the stored "Grace Hopper!" shows, so the caret
    // starts at the end of the text.
    ui::KeyEvent typeG{false, 5, "!", 0};
    controller->window().keyDown(typeG);
    ui::KeyEvent returnKey{false, 36, "\r", 0};
    controller->window().keyDown(returnKey);
    // One confirmation, not two, even though Return reached the field and confirms through the
    // same path as the button.
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(core::readUserDisplayName(), "Grace Hopper!");
}

TEST_F(NameConfirmWindowTest, PicturesPrefilledAndEmpty) {
    for (const auto& [name, account] : {std::pair{"prefilled", "Ada Lovelace"}, std::pair{"empty", ""}}) {
        setAccountName(account);
        auto controller = NameConfirmWindowController::make();
        controller->show();
        // Lays out before rendering and measuring, so the frames are the final ones.
        controller->window().layoutIfNeeded();
        ASSERT_TRUE(ui::renderWindowToPNG(controller->window(),
                                          testing::picturesFolder() / (std::string("name-confirm-") + name + ".png")));
        // The field spans the column: 28 from either side.
        EXPECT_DOUBLE_EQ(controller->field().frame().width(), 440 - 2 * 28);
        // Converted to window coordinates, the button's trailing edge is 440 - 28 = 412, matching
        // the field's 28-point inset; the field width is 440 - 56 = 384.
        const ui::Rect button = controller->confirmButton().convertRectToView(controller->confirmButton().bounds(), nullptr);
        EXPECT_NEAR(button.maxX(), 440 - 28, 1e-9) << "the button ends at the column's trailing edge";
    }
}

}  // namespace
}  // namespace quor::account
