// The pointer badge's controller on the simulated desktop and the manual
// clock, read through glyph.log: the gate, the focus evaluation's decisions,
// the triggers' timing, following the pointer, exclusions, pause and the
// tone panel, the click and the hover.

#include "core/logger.hpp"
#include "pointer_badge_fixture.hpp"

namespace quor::tonepanel::testing {
namespace {

// ---- The gate.

TEST_F(BadgeTest, EachConditionOfTheGateClosesItAlone) {
    // One way to close the gate, together with the reason the resulting hide transition must
    // carry.
    struct Case {
        std::string name;
        std::function<void(BadgeTest&)> close;
        std::string reason;  // of the transition that hides the badge
    };
    const std::vector<Case> cases = {
        {"stopped", [](BadgeTest& t) { t.controller->stop(); }, "stopped"},
        {"paused", [](BadgeTest& t) { t.controller->setPaused(true); }, "paused"},
        {"tone panel open", [](BadgeTest& t) { t.controller->setPanelActive(true); }, "excluded: panel_active"},
        {"no text field", [](BadgeTest& t) { t.focusOn("send"); }, "non-text role, not writable"},
        {"switch off",
         [](BadgeTest& t) {
             // Turning the switch off is not noticed by itself. The pointer move that follows
             // makes the controller recheck, hence the reason "mouse moved, gate now closed".
             fnd::UserDefaults::standard().setBool("com.quor.glyph.enabled", false);
             t.pointTo({510, 300});
         },
         "mouse moved, gate now closed"},
        {"terminal in front", [](BadgeTest& t) { t.activate(t.terminal); }, "excluded app"},
    };
    // Each case first restores an open gate: switch on, Mail front with its body focused, the
    // controller restarted, unpaused and with no panel. startShown then asserts that the badge is
    // up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::UserDefaults::standard().setBool("com.quor.glyph.enabled", true);
        desktop->activate(mail);
        desktop->focus(element("body"));
        settle();
        // Stopping before startShown gives every case a fresh start, whatever the previous case
        // left running.
        controller->stop();
        controller->setPaused(false);
        controller->setPanelActive(false);
        startShown();
        EXPECT_TRUE(controller->isGateOpen());
        // Only the lines written by the closing action are examined.
        mark();
        c.close(*this);
        EXPECT_FALSE(controller->isGateOpen());
        EXPECT_FALSE(shown());
        const auto transitions = newLinesStarting("event=state_transition");
        // Closing must write exactly one transition. The check matches a prefix because further
        // fields, such as the bundle, may follow the reason.
        ASSERT_EQ(transitions.size(), 1u);
        EXPECT_TRUE(transitions[0].starts_with("event=state_transition from=true to=false reason=\"" + c.reason + "\""))
            << transitions[0];
    }
}

TEST_F(BadgeTest, WithTheSwitchAbsentNothingShowsButEverythingIsTraced) {
    // Removing the key, rather than setting it false, still leaves the badge unshown while
    // evaluations and trace lines go on.
    fnd::UserDefaults::standard().removeObjectForKey("com.quor.glyph.enabled");
    controller->start();
    settle();
    // The click is given in window-system coordinates and flipped to accessibility ones, which the
    // simulated desktop takes.
    desktop->click(display::flipToAccessibility({500, 300}));
    // 0.3 s passes the 0.2 s mouse-down delay, so the mouse-triggered evaluation runs.
    advance(0.3);
    EXPECT_EQ(controller->window(), nullptr) << "never shown, never made";
    const auto lines = glyphLines();
    // There are two show decisions: one from start and one from the click's evaluation. The note
    // line below records showing=false for both.
    EXPECT_EQ(count(lines, "event=eval_decision result=show reason=role_allowlist_match"), 2u);
    EXPECT_EQ(count(lines, "bundle=com.apple.mail role=AXTextArea showing=false note=\"role allowlist match\""), 2u);
    EXPECT_EQ(count(lines, "event=mouse_down_trigger"), 1u);
    // No transition is written because the badge never showed.
    EXPECT_EQ(count(lines, "event=state_transition"), 0u);
}

TEST_F(BadgeTest, ASecondStartDoesNothingAndAStopWithoutAWindowWritesNoTransition) {
    // With the switch off, start shows nothing, so the later stops have no window to hide.
    fnd::UserDefaults::standard().setBool("com.quor.glyph.enabled", false);
    controller->stop();
    controller->start();
    mark();
    controller->start();
    // A second start writes no line at all.
    EXPECT_TRUE(newLines().empty());
    controller->stop();
    controller->stop();
    // Neither stop writes a transition, and no focus observer remains.
    EXPECT_EQ(newLinesStarting("event=state_transition").size(), 0u);
    EXPECT_FALSE(controller->hasFocusObserver());
}

// ---- Focus evaluation.

TEST_F(BadgeTest, EachKindOfFocusedElementGetsItsDecision) {
    // A focused element described as JSON, the lines its evaluation must write, and whether the
    // badge ends up shown.
    struct Case {
        std::string name;
        json element;
        std::vector<std::string> lines;  // from the role read to the note, transitions left out
        bool shows;
    };
    // Every expected line carries this bundle field.
    const std::string m = " bundle=com.apple.mail";
    // A secure subrole exits before any role check. Among allowlisted roles, an AXEditable of
    // false hides, while an unreadable AXEditable is traced and still shows. Other roles go to the
    // settability check, where a settable AXValue shows and nothing settable hides. An unreadable
    // role is traced as ? and follows the same path as a button.
    const std::vector<Case> cases = {
        {"password field",
         {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}},
         {"event=eval_got_role trigger=poll" + m + " role=AXTextField subrole=AXSecureTextField",
          "event=eval_exit reason=password_field trigger=poll" + m,
          "event=eval_decision result=hide reason=password_field trigger=poll" + m,
          "bundle=com.apple.mail role=AXTextField showing=false note=\"secure text field\"",
          "event=exclusion" + m + " reason=password_field"},
         false},
        {"text field not editable",
         {{"role", "AXTextField"}, {"attributes", {{"AXEditable", false}}}},
         {"event=eval_got_role trigger=poll" + m + " role=AXTextField subrole=-",
          "event=eval_role_match trigger=poll" + m + " role=AXTextField",
          "event=eval_decision result=hide reason=explicitly_non_editable trigger=poll" + m + " role=AXTextField",
          "bundle=com.apple.mail role=AXTextField showing=false note=\"explicitly non-editable\""},
         false},
        {"editable unreadable",
         {{"role", "AXComboBox"}, {"errors", {{"AXEditable", -25204}}}},
         {"event=eval_got_role trigger=poll" + m + " role=AXComboBox subrole=-",
          "event=eval_role_match trigger=poll" + m + " role=AXComboBox",
          "event=ax_error api=AXUIElementCopyAttributeValue error_code=-25204 context=com.apple.mail "
          "attribute=AXEditable",
          "event=eval_decision result=show reason=role_allowlist_match trigger=poll" + m + " role=AXComboBox",
          "bundle=com.apple.mail role=AXComboBox showing=true note=\"role allowlist match\""},
         true},
        {"web area with a settable value",
         {{"role", "AXWebArea"}, {"settable", {"AXValue"}}},
         {"event=eval_got_role trigger=poll" + m + " role=AXWebArea subrole=-",
          "event=eval_proceeding_to_settability trigger=poll" + m + " role=AXWebArea",
          "event=settability_check" + m +
              " role=AXWebArea selected_text_settable=false value_settable=true result=show",
          "event=eval_decision result=show reason=writable_surface trigger=poll" + m + " role=AXWebArea",
          "bundle=com.apple.mail role=AXWebArea showing=true note=\"writable surface\""},
         true},
        {"button",
         {{"role", "AXButton"}, {"title", "OK"}},
         {"event=eval_got_role trigger=poll" + m + " role=AXButton subrole=-",
          "event=eval_proceeding_to_settability trigger=poll" + m + " role=AXButton",
          "event=settability_check" + m +
              " role=AXButton selected_text_settable=false value_settable=false result=hide",
          "event=eval_decision result=hide reason=non_text_role_not_writable trigger=poll" + m + " role=AXButton",
          "bundle=com.apple.mail role=AXButton showing=false note=\"non-text role, not writable\""},
         false},
        {"role unreadable",
         {{"role", "AXGroup"}, {"errors", {{"AXRole", -25204}}}},
         {"event=ax_error api=AXUIElementCopyAttributeValue error_code=-25204 context=com.apple.mail attribute=AXRole",
          "event=eval_exit reason=role_read_failed trigger=poll" + m,
          "event=eval_got_role trigger=poll" + m + " role=? subrole=-",
          "event=eval_proceeding_to_settability trigger=poll" + m + " role=?",
          "event=settability_check" + m + " role=? selected_text_settable=false value_settable=false result=hide",
          "event=eval_decision result=hide reason=non_text_role_not_writable trigger=poll" + m + " role=?",
          "bundle=com.apple.mail role=? showing=false note=\"non-text role, not writable\""},
         false},
    };
    // The badge is shown once here. Each case re-establishes it before running.
    startShown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->focus(element("body"));
        // Refocusing the body and evaluating authoritatively brings the badge back after a case
        // that hid it.
        controller->evaluateFocus(mail->running(), FocusTrigger::authoritative);
        ASSERT_TRUE(shown());
        // Placed elements stay in Mail's window across cases. The evaluation uses only this one's
        // handle.
        const auto placed = place(c.element);
        mark();
        // The handle goes straight to evaluateFocusedElement with trigger "poll", so the
        // focused-element read is skipped.
        controller->evaluateFocusedElement(placed->handle(), "poll");
        std::vector<std::string> lines;
        for (const auto& l : newLines()) {
            // Transition and window_ lines depend on whether this case hides a shown badge, so
            // they are dropped before the comparison.
            if (!l.starts_with("event=state_transition") && !l.starts_with("event=window_")) lines.push_back(l);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(shown(), c.shows);
        // The focused-text-field flag follows the same decision as visibility in each case.
        EXPECT_EQ(controller->isTextFieldFocused(), c.shows);
    }
}

TEST_F(BadgeTest, AFailedFocusReadIsAnErrorOnlyForUnusualCodes) {
    struct Case {
        ax::Error code;
        bool logged;
    };
    startShown();
    // noValue and attributeUnsupported are expected outcomes and write no ax_error. cannotComplete
    // does.
    for (const Case& c : {Case{ax::Error::noValue, false}, Case{ax::Error::attributeUnsupported, false},
                          Case{ax::Error::cannotComplete, true}}) {
        const std::string code = std::to_string(ax::code(c.code));
        SCOPED_TRACE(code);
        // With the error cleared, the authoritative evaluation finds the body again and the badge
        // is shown before the failure is injected.
        mail->clearError("AXFocusedUIElement");
        controller->evaluateFocus(mail->running(), FocusTrigger::authoritative);
        ASSERT_TRUE(shown());
        mail->injectError("AXFocusedUIElement", c.code);
        mark();
        controller->evaluateFocus(mail->running(), FocusTrigger::authoritative);
        std::vector<std::string> expected = {
            "event=eval_started trigger=authoritative bundle=com.apple.mail",
            "event=eval_frontmost bundle=com.apple.mail",
            "event=eval_focused_element bundle=com.apple.mail trigger=authoritative element_present=false ax_status=" +
                code};
        // When an ax_error line is expected, it sits between the focused-element line and the
        // exit.
        if (c.logged) {
            expected.push_back(
                "event=ax_error api=AXUIElementCopyAttributeValue attribute=AXFocusedUIElement error_code=" + code +
                " context=com.apple.mail");
        }
        expected.push_back(
            "event=eval_exit reason=nil_focused_element_authoritative trigger=authoritative "
            "bundle=com.apple.mail ax_status=" +
            code);
        // The evaluation is authoritative, so a missing focus hides the badge whatever the code.
        expected.push_back(
            "event=state_transition from=true to=false reason=\"no focused element\" bundle=com.apple.mail");
        auto lines = newLines();
        // One line more than expected: a trailing window_hide whose position varies. It is checked
        // by prefix and removed before the exact comparison.
        ASSERT_EQ(lines.size(), expected.size() + 1);
        EXPECT_TRUE(lines.back().starts_with("event=window_hide last_position=(")) << lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(BadgeTest, AShowDecisionWhilePausedReportsNotShowing) {
    startShown();
    controller->setPaused(true);
    mark();
    // Evaluating while paused still decides "show" and sets the text-field flag, but the note
    // reports showing=false and the badge stays hidden.
    controller->evaluateFocusedElement(element("body")->handle(), "poll");
    EXPECT_EQ(
        newLinesStarting("bundle="),
        std::vector<std::string>{"bundle=com.apple.mail role=AXTextArea showing=false note=\"role allowlist match\""});
    EXPECT_TRUE(controller->isTextFieldFocused());
    EXPECT_FALSE(shown());
}

// ---- Triggers and their timing.

TEST_F(BadgeTest, AnActivationIsEvaluatedAFifthOfASecondLater) {
    startShown();
    mark();
    // Activations of Terminal and then Mail are each settled, so each one queues its own delayed
    // evaluation.
    desktop->activate(terminal);
    settle();
    desktop->activate(mail);
    settle();
    // At 0.199 s neither evaluation has started.
    advance(0.199);
    EXPECT_EQ(newLinesStarting("event=eval_started").size(), 0u);
    // The last millisecond reaches 0.2 s, and both start in activation order.
    advance(0.001);
    EXPECT_EQ(newLinesStarting("event=eval_started"),
              (std::vector<std::string>{"event=eval_started trigger=authoritative bundle=com.apple.Terminal",
                                        "event=eval_started trigger=authoritative bundle=com.apple.mail"}));
    EXPECT_TRUE(shown());
    // The evaluation for Mail shows the badge and leaves a focus observer in place.
    EXPECT_TRUE(controller->hasFocusObserver());
}

TEST_F(BadgeTest, AMouseDownIsEvaluatedAFifthOfASecondLater) {
    startShown();
    mark();
    clickAt({300, 500});
    // The mouse down is logged at once. Its evaluation waits 0.2 s.
    EXPECT_EQ(newLines(), std::vector<std::string>{"event=mouse_down_trigger"});
    advance(0.199);
    EXPECT_EQ(newLinesStarting("event=mouse_triggered_eval").size(), 0u);
    advance(0.001);
    EXPECT_EQ(newLinesStarting("event=mouse_triggered_eval"),
              std::vector<std::string>{"event=mouse_triggered_eval bundle=com.apple.mail"});
    EXPECT_EQ(newLinesStarting("event=eval_started"),
              std::vector<std::string>{"event=eval_started trigger=mouse bundle=com.apple.mail"});
}

TEST_F(BadgeTest, TypingEveryFiftyMillisecondsSpacesKeyEvaluationsAQuarterSecondApart) {
    startShown();
    mark();
    std::vector<double> evaluations;
    // Forty characters, each followed by five 10 ms steps, so one key every 50 ms for two seconds.
    for (int i = 0; i < 40; ++i) {
        desktop->typeCharacter("a");
        settle();
        for (int step = 0; step < 5; ++step) {
            const auto before = newLinesStarting("event=keydown_triggered_eval").size();
            advance(0.01);
            if (newLinesStarting("event=keydown_triggered_eval").size() > before) {
                // The time is read after the step that produced the line, so each recorded time is
                // exact to 10 ms.
                evaluations.push_back(fnd::toSeconds(env.clock().uptime()));
            }
        }
    }
    ASSERT_GE(evaluations.size(), 5u);
    // Consecutive key evaluations are at least 0.25 s apart. 1e-9 absorbs rounding from summing
    // 0.01 s steps.
    for (std::size_t i = 1; i < evaluations.size(); ++i) EXPECT_GE(evaluations[i] - evaluations[i - 1], 0.25 - 1e-9);
}

TEST_F(BadgeTest, TenUnchangedPollsWriteOneHeartbeat) {
    startShown();
    mark();
    advance(5.0);
    // Five seconds of unchanged focus give ten poll ticks, reported as one heartbeat rather than
    // ten lines.
    EXPECT_EQ(newLinesStarting("event=poll"), std::vector<std::string>{"event=poll_heartbeat ticks=10"});
}

TEST_F(BadgeTest, AVanishedFocusOnlyHidesTheBadgeOnAnAuthoritativeEvaluation) {
    startShown();
    // From here on, reading Mail's focused element fails with noValue.
    mail->injectError("AXFocusedUIElement", ax::Error::noValue);
    mark();
    advance(0.5);
    // A poll that finds no focus while shown only logs and keeps the badge.
    EXPECT_EQ(newLines(), std::vector<std::string>{"event=poll_nil_while_shown bundle=com.apple.mail"});
    // A mouse-triggered evaluation that finds no focus also keeps the badge, exiting with
    // nil_focused_element_keeping_state.
    clickAt({300, 500});
    advance(0.2);
    EXPECT_TRUE(shown()) << "a click that leaves no focus keeps the badge";
    EXPECT_EQ(newLinesStarting("event=mouse_eval_nil_while_shown").size(), 1u);
    EXPECT_EQ(newLinesStarting("event=eval_exit"),
              std::vector<std::string>{"event=eval_exit reason=nil_focused_element_keeping_state trigger=mouse "
                                       "bundle=com.apple.mail ax_status=-25212"});
    // Activating away and back queues authoritative evaluations. Their missing focus hides the
    // badge, and the hide is written exactly once.
    desktop->activate(terminal);
    desktop->activate(mail);
    settle();
    advance(0.2);
    EXPECT_FALSE(shown());
    EXPECT_EQ(count(newLines(), "event=state_transition from=true to=false reason=\"no focused element\""), 1u);
}

TEST_F(BadgeTest, TheMouseActivityTimerCountsMoves) {
    startShown();
    mark();
    // Seven moves one point apart. After a second the activity timer reports count=7.
    for (int i = 0; i < 7; ++i) pointTo({500.0 + i, 300});
    advance(1.0);
    EXPECT_EQ(newLinesStarting("event=mouse_active"), std::vector<std::string>{"event=mouse_active count=7"});
}

// ---- Following the pointer.

TEST_F(BadgeTest, APointerAt120HzMovesTheBadgeAtMost60TimesAndItEndsBesideTheLastPoint) {
    startShown();
    fnd::Rect last = badgeFrame();
    // Counts each observed change of the badge frame, sampled four times per pointer move.
    int moves = 0;
    fnd::Point pointer{500, 300};
    for (int i = 0; i < 120; ++i) {
        // x advances 3 points per move and y wobbles by 0 to 6, so every move changes the pointer.
        pointer = {500.0 + 3 * i, 300.0 + (i % 7)};
        pointTo(pointer);
        for (int step = 0; step < 4; ++step) {
            if (badgeFrame() != last) {
                ++moves;
                last = badgeFrame();
            }
            // Four steps of 1/480 s put one pointer move every 1/120 s, for one second in total.
            env.advance(fnd::seconds(1.0 / 480));
        }
    }
    // A final 50 ms lets a pending move land; it counts if the frame changed.
    advance(0.05);
    if (badgeFrame() != last) ++moves;
    EXPECT_LE(moves, 60);
    // With moves capped at 60 a second, 120 pointer moves give between 55 and 60 frame changes.
    EXPECT_GE(moves, 55);
    // The badge sits 18 right of and 8 below the pointer, 14 square. The last pointer (857, 300)
    // gives (875, 292, 14, 14).
    EXPECT_EQ(badgeFrame(), (fnd::Rect{pointer.x + 18, pointer.y - 8, 14, 14}));
}

TEST_F(BadgeTest, TheBadgeStaysInsideTheVisibleFrameAtTheScreensEdges) {
    const fnd::Rect visible = display::Screen::main().visibleFrame;
    struct Case {
        std::string name;
        fnd::Point pointer;
        fnd::Point origin;
    };
    // The normal origin is pointer + (18, -8). At the right and top edges it is clamped to max −
    // 18, so the 14-point badge ends 4 inside. At the left and bottom it is clamped to min + 4.
    const std::vector<Case> cases = {
        {"right edge", {visible.maxX() - 1, 400}, {visible.maxX() - 18, 392}},
        {"bottom edge", {600, visible.minY() + 1}, {618, visible.minY() + 4}},
        {"left edge", {-30, 400}, {visible.minX() + 4, 392}},
        {"top edge", {600, visible.maxY() + 5}, {618, visible.maxY() - 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(badgeFrameNearPointer(c.pointer), (fnd::Rect{c.origin, {14, 14}}));
    }
    // (100.6, 200.2) gives (118.6, 192.2, 14, 14), rounded outward to (118, 192, 15, 15).
    EXPECT_EQ(badgeFrameNearPointer({100.6, 200.2}), (fnd::Rect{118, 192, 15, 15})) << "made integral";
}

// ---- Exclusions, pause and the tone panel.

TEST_F(BadgeTest, TerminalIsExcludedWithoutAnObserverAndItsKeysTriggerNothing) {
    startShown();
    mark();
    desktop->activate(terminal);
    settle();
    const auto lines = newLines();
    // Activating Terminal writes at once, in order: the note, the exclusion and the hide
    // transition.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "bundle=com.apple.Terminal role=- showing=false note=\"excluded app\"");
    EXPECT_EQ(lines[1], "event=exclusion bundle=com.apple.Terminal reason=excluded_app");
    EXPECT_EQ(lines[2], "event=state_transition from=true to=false reason=\"excluded app\" bundle=com.apple.Terminal");
    EXPECT_FALSE(controller->hasFocusObserver());
    EXPECT_FALSE(shown());
    advance(0.3);
    mark();
    // Keys typed into Terminal schedule no key evaluation, even after 0.3 s.
    desktop->typeCharacter("l");
    desktop->typeCharacter("s");
    advance(0.3);
    EXPECT_EQ(newLinesStarting("event=keydown").size(), 0u);
}

TEST_F(BadgeTest, ARefusedObserverIsTracedAndThePollStillEvaluates) {
    // DEBUG level and a logger reset let the failure reach the unified log checked below.
    fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
    core::resetLoggerForTesting();
    // Mail refuses observer creation, so start has to proceed without one.
    mail->observerCreateError = ax::Error::cannotComplete;
    controller->start();
    settle();
    const auto lines = glyphLines();
    EXPECT_EQ(count(lines, "event=ax_error api=AXObserverCreate error_code=-25204 context=com.apple.mail"), 1u);
    const auto messages = env.logs().unifiedMessages("Quor");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "CursorGlyph: AXObserverCreate failed (-25204) for pid 640"),
              messages.end());
    EXPECT_FALSE(controller->hasFocusObserver());
    // The start's own evaluation still shows the badge over the focused body.
    EXPECT_TRUE(shown());
    mark();
    desktop->focus(element("send"));
    // Without an observer, the half-second poll is what catches the move to the Send button and
    // hides the badge.
    advance(0.5);
    EXPECT_EQ(newLinesStarting("event=poll_caught_change"),
              std::vector<std::string>{
                  "event=poll_caught_change bundle=com.apple.mail previous_role=AXTextArea new_role=AXButton"});
    EXPECT_FALSE(shown());
}

TEST_F(BadgeTest, PausingTwiceWritesOneExclusionAndResumingOneEvaluation) {
    startShown();
    mark();
    controller->setPaused(true);
    // A second pause changes nothing and writes nothing.
    controller->setPaused(true);
    EXPECT_EQ(newLinesStarting("event=exclusion"),
              std::vector<std::string>{"event=exclusion bundle=com.apple.mail reason=paused"});
    EXPECT_FALSE(shown());
    mark();
    // Resuming evaluates at once, with no clock advance, and shows the badge again.
    controller->setPaused(false);
    EXPECT_EQ(newLinesStarting("event=eval_started"),
              std::vector<std::string>{"event=eval_started trigger=authoritative bundle=com.apple.mail"});
    EXPECT_TRUE(shown());
}

TEST_F(BadgeTest, AnOpenTonePanelKeepsTheBadgeHiddenUntilItCloses) {
    startShown();
    mark();
    controller->setPanelActive(true);
    // The exclusion is attributed to quor_panel rather than to the front app.
    EXPECT_EQ(newLines()[0], "event=exclusion bundle=quor_panel reason=panel_active");
    EXPECT_FALSE(shown());
    desktop->focus(element("send"));
    settle();
    desktop->focus(element("body"));
    // Focus moves to Send and back to the body, and a second of polls runs, all while the panel is
    // active.
    advance(1.0);
    EXPECT_FALSE(shown()) << "a writable field found meanwhile does not show it";
    controller->setPanelActive(false);
    EXPECT_FALSE(shown()) << "closing alone changes nothing";
    // Only a new authoritative evaluation after the panel closes brings the badge back.
    controller->evaluateFocus(mail->running(), FocusTrigger::authoritative);
    EXPECT_TRUE(shown());
}

// ---- Click and hover.

TEST_F(BadgeTest, AClickHidesTheBadgeThenAsksForTheRewriteOnceWithoutTakingTheKeys) {
    startShown();
    std::vector<std::string> order;
    // The callback snapshots glyph.log when it is called, which proves the hide transition was
    // written before the rewrite was asked for.
    controller->onClickRewrite = [&] {
        order = glyphLines();
        ++rewrites;
    };
    const fnd::Rect frame = badgeFrame();
    mark();
    clickAt({frame.midX(), frame.midY()});
    EXPECT_EQ(rewrites, 1);
    EXPECT_FALSE(shown());
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(count(order, "event=state_transition from=true to=false reason=\"glyph clicked\" bundle=com.apple.mail"),
              1u)
        << "written before the rewrite is asked for";
    // The badge's window never becomes key, and Mail stays in front.
    EXPECT_NE(ui::Window::keyWindow(), controller->window());
    EXPECT_EQ(desktop->frontmost(), mail);
    // A click on the badge is treated as the program's own, so it schedules no mouse-down
    // evaluation.
    EXPECT_EQ(newLinesStarting("event=mouse_down_trigger").size(), 0u) << "a click on the badge is the program's own";
}

TEST_F(BadgeTest, ACornerClickOutsideTheCircleReachesNoView) {
    startShown();
    pointTo({500, 300});
    const fnd::Rect frame = badgeFrame();
    // Half a point inside the frame's corner lies within the square but outside the circle.
    const fnd::Point corner{frame.minX() + 0.5, frame.minY() + 0.5};
    // hitTest takes view coordinates, so the corner is shifted by the frame's origin. The center
    // (7, 7) does hit the view.
    EXPECT_EQ(controller->view()->hitTest({corner.x - frame.minX(), corner.y - frame.minY()}), nullptr);
    EXPECT_EQ(controller->view()->hitTest({7, 7}), controller->view());
    clickAt(corner);
    // The corner click reaches no view, so no rewrite is asked for.
    EXPECT_EQ(rewrites, 0);
}

TEST_F(BadgeTest, HoveringStopsThePulseAndShowsTheTooltipAfterAPause) {
    startShown();
    auto& dot = *controller->view()->gradientLayer();
    EXPECT_NE(dot.animationForKey(kGlyphPulseKey), nullptr);
    controller->view()->mouseEntered({});
    // Entering stops the pulse and leaves the dot fully opaque.
    EXPECT_EQ(dot.animationForKey(kGlyphPulseKey), nullptr);
    EXPECT_EQ(dot.presentation()->opacity, 1.0);
    advance(0.399);
    // No tooltip exists before 0.4 s of hovering.
    EXPECT_EQ(controller->tooltipPanel(), nullptr);
    advance(0.001);
    auto* tooltip = controller->tooltipPanel();
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->isVisible());
    // The tooltip appears at 0.4 s fully transparent, is partly visible 60 ms later and is fully
    // visible by 120 ms.
    EXPECT_NEAR(tooltip->presentedAlpha(), 0.0, 1e-9);
    advance(0.06);
    EXPECT_GT(tooltip->presentedAlpha(), 0.0);
    EXPECT_LT(tooltip->presentedAlpha(), 1.0);
    advance(0.06);
    EXPECT_EQ(tooltip->presentedAlpha(), 1.0);
    // The tooltip sits 6 points right of the badge and is centered on it vertically.
    EXPECT_EQ(tooltip->frame().minX(), badgeFrame().maxX() + 6);
    EXPECT_EQ(tooltip->frame().midY(), badgeFrame().midY());
    controller->view()->mouseExited({});
    // Leaving hides the tooltip at once and restarts the pulse.
    EXPECT_FALSE(tooltip->isVisible());
    EXPECT_NE(dot.animationForKey(kGlyphPulseKey), nullptr) << "the pulse resumes";
}

}  // namespace
}  // namespace quor::tonepanel::testing
