// Switches, focus changes and clicks as the typing monitor sees them.

#include "ambient_fixture.hpp"

namespace quor::ambient {
namespace {

// Each test puts one or more simulated applications in front before or after starting the monitor,
// and reads the controller and log lines from the shared ambient fixture.
class ClickFocus : public AmbientTest {
protected:
    // Mail with two fields: "to" at 100,200 300×20 and "body" at 100,300 600×200 (focused).
    sim::ApplicationRef mailTwoFields(int pid = 501) {
        // In the simulator's coordinates, the body covers x 100–700 and y 300–500, and the "to"
        // field covers x 100–400 and y 200–220. The clicks below are chosen against these ranges.
        return front(appSpec(kMail, pid,
                             {{{"kind", "textField"}, {"identifier", "to"}, {"frame", {100, 200, 300, 20}}},
                              {{"kind", "textArea"},
                               {"identifier", "body"},
                               {"frame", {100, 300, 600, 200}},
                               {"focused", true}}}));
    }
};

TEST_F(ClickFocus, AnApplicationSwitchEndsTheBurstAndMovesTheFocusObserver) {
    auto mailApp = mailTwoFields(501);
    startMonitor();
    // The focus observer is bound to the frontmost process once the monitor starts.
    EXPECT_EQ(controller->focusObservedPid(), 501);
    type("Hello there");
    auto notes = front(appSpec("com.apple.Notes", 502, {{{"kind", "textArea"}, {"focused", true}}}));
    // "Hello there" is 11 characters, so the switch logs a len and counter of 11.
    EXPECT_EQ(lastLineWith("buffer_reset:"), "buffer_reset: reason=app_switch len=11 counter=11");
    EXPECT_EQ(controller->focusObservedPid(), 502);

    // The same application announced again keeps its observer.
    const auto observer = controller->focusObserver();
    const int resets = burstResets;
    // Re-posts the activation notification for Notes, the application already in front, directly
    // through the workspace notification center.
    fnd::Notification again{std::string(platform::workspace::kDidActivateApplicationNotification), {}, {}};
    again.userInfo[std::string(platform::workspace::kApplicationKey)] = notes->running();
    platform::workspace::Workspace::shared().notificationCenter().post(again);
    // The observer object is unchanged, because activating the process already observed does not
    // rebuild it.
    EXPECT_EQ(controller->focusObserver(), observer);
    EXPECT_EQ(burstResets, resets + 1) << "the burst still ends";

    // Switching back to Mail replaces the observer with a new one bound to process 501.
    desktop->activate(mailApp);
    settle();
    EXPECT_EQ(controller->focusObservedPid(), 501);
    EXPECT_NE(controller->focusObserver(), observer);
}

TEST_F(ClickFocus, AnObserverThatCannotBeMadeIsLogged) {
    // The simulated application fails observer creation with this code, so no observer is kept and
    // the log carries the code and process ID as given.
    front(appSpec("com.example.old", 503, {{{"kind", "textArea"}, {"focused", true}}}, {{"observerCreateError", -25204}}));
    startMonitor();
    EXPECT_FALSE(controller->hasFocusObserver());
    EXPECT_EQ(lastLineWith("focus_observer"), "Ambient: focus_observer create_failed code=-25204 pid=503");
    // Here creation succeeds but adding the notification fails, and again no observer remains.
    front(appSpec("com.example.other", 504, {{{"kind", "textArea"}, {"focused", true}}}, {{"observerAddError", -25207}}));
    EXPECT_FALSE(controller->hasFocusObserver());
    EXPECT_EQ(lastLineWith("focus_observer"), "Ambient: focus_observer add_failed code=-25207 pid=504");
}

TEST_F(ClickFocus, AClickIntoAnotherFieldEndsTheBurst) {
    mailTwoFields();
    startMonitor();
    type("Hello there");
    // The point 150,210 falls inside the "to" field rather than the focused body, so focus moves
    // and the burst ends with the buffer emptied.
    desktop->click({150, 210});
    settle();
    EXPECT_EQ(lastLineWith("buffer_reset:"), "buffer_reset: reason=focus_change len=11 counter=11");
    EXPECT_EQ(controller->buffer(), "");
}

TEST_F(ClickFocus, ClicksAreKeptInWindowSystemCoordinates) {
    mailTwoFields();
    startMonitor();
    // The simulator reports the click with a top-left origin; the controller keeps it flipped
    // against the 900-point screen height, so y 200 becomes 900 − 200 = 700.
    desktop->click({100, 200});  // a 900-point main screen
    settle();
    ASSERT_TRUE(controller->lastMouseDownLocation());
    EXPECT_EQ(*controller->lastMouseDownLocation(), (Point{100, 700}));
    EXPECT_EQ(lastLineWith("mouse_down"), "Ambient: mouse_down cg_raw={100,200} appkit={100,700}");
}

TEST_F(ClickFocus, ATrustedClickIsOneThatStartedTheTyping) {
    mailTwoFields();
    startMonitor();
    struct Case {
        const char* name;
        double typingMinusClick;  // seconds
        std::string line;
    };
    // A click up to 4 s before the first key is accepted, but one 5 s before is not. A click up to
    // 0.2 s after typing began is accepted, but one 0.3 s after is not. A 360 s old click is
    // reported as too old, not by its gap.
    const Case cases[] = {
        {"3 s before typing", 3, "Ambient: trusted_click=ok point={400,500} gap=3.00s"},
        {"4 s before typing", 4, "Ambient: trusted_click=ok point={400,500} gap=4.00s"},
        {"5 s before typing", 5, "Ambient: trusted_click=nil reason=click_too_long_before_typing gap=5.00s window=4.0s"},
        {"0.1 s after typing began", -0.1, "Ambient: trusted_click=ok point={400,500} gap=-0.10s"},
        {"0.2 s after typing began", -0.2, "Ambient: trusted_click=ok point={400,500} gap=-0.20s"},
        {"0.3 s after typing began", -0.3, "Ambient: trusted_click=nil reason=click_after_typing gap=-0.30s"},
        {"6 minutes before typing", 360, "Ambient: trusted_click=nil reason=click_too_old age=360s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the buffer so each row starts a new burst with its own first key.
        controller->clearBuffer("row");
        // The body, already focused, under the click: no focus change.
        if (c.typingMinusClick >= 0) {
            desktop->click({400, 400});
            settle();
            env.advance(seconds(c.typingMinusClick));
            type("H");
        } else {
            type("H");
            env.advance(seconds(-c.typingMinusClick));
            desktop->click({400, 400});
            settle();
        }
        const auto point = controller->trustedClickPoint();
        EXPECT_EQ(lastLineWith("trusted_click="), c.line);
        // A point is returned exactly when the log line reports ok.
        EXPECT_EQ(point.has_value(), c.line.find("=ok") != std::string::npos);
    }
    // A click with no key typed after it yields no trusted point.
    controller->clearBuffer("no typing");
    desktop->click({400, 400});
    settle();
    EXPECT_FALSE(controller->trustedClickPoint());
    EXPECT_EQ(lastLineWith("trusted_click="), "Ambient: trusted_click=nil reason=no_typing_started");
    // After stop, no click is on record at all, which gives a different reason.
    controller->stop();
    EXPECT_FALSE(controller->trustedClickPoint());
    EXPECT_EQ(lastLineWith("trusted_click="), "Ambient: trusted_click=nil reason=no_click_on_file");
}

TEST_F(ClickFocus, AFocusChangeDuringAMenuWaitsForTheMenuWhileKeysAreCounted) {
    auto app = mailTwoFields();
    startMonitor();
    type("Hello there");
    bool menuOpen = true;
    // The menu is simulated by a modal run in event-tracking mode that lasts until menuOpen is
    // cleared; both timers are scheduled from inside that run.
    env.loop().async([&] {
        env.loop().asyncAfter(seconds(0.05), [&] {
            desktop->focus(sim::findByIdentifier(app, "to"));
            desktop->typeCharacter("x");
        });
        env.loop().asyncAfter(seconds(0.1), [&] {
            // Inside the menu's run: the key was counted, the focus change waits.
            EXPECT_EQ(controller->buffer(), "Hello therex");
            menuOpen = false;
        });
        env.loop().runModal(fnd::RunLoopMode::EventTracking, [&] { return !menuOpen; });
    });
    // Advancing 0.2 s fires both timers and ends the modal run; only then does the pending focus
    // change reset the burst, with 12 characters counted.
    env.advance(seconds(0.2));
    EXPECT_FALSE(menuOpen);
    EXPECT_EQ(lastLineWith("buffer_reset:"), "buffer_reset: reason=focus_change len=12 counter=12");
}

}  // namespace
}  // namespace quor::ambient
