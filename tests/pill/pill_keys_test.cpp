// The pill's keys through the simulated keyboard: what the filtering tap
// swallows and what reaches the host field, what the monitors do with the
// rest, a refused and a switched-off tap, clicks, application switches and
// the dismissal line.

#include "pill_controller_fixture.hpp"

#include <algorithm>

namespace quor::pill::testing {
namespace {

using ev::keycode::downArrow;

// Keys that reached the other applications, as a global monitor sees them.
class KeysReachingHost {
public:
    // Records the code of each key-down event the global monitor sees, in arrival order.
    KeysReachingHost()
        : monitor_(ev::addGlobalMonitorForEventsMatchingMask(
              ev::eventMaskBit(ev::EventType::keyDown),
              [this](const ev::AppEvent& e) { codes_.push_back(e.keyCode()); })) {}
    // Removing the monitor keeps its callback, which captures this, from outliving the object.
    ~KeysReachingHost() { ev::removeMonitor(monitor_); }
    // Takes what has been collected and empties the buffer, so each check sees only the keys since
    // the previous take.
    std::vector<std::uint16_t> take() { return std::exchange(codes_, {}); }

private:
    ev::MonitorToken monitor_;
    std::vector<std::uint16_t> codes_;
};

constexpr ev::EventFlags kShift = ev::kEventFlagMaskShift;
constexpr ev::EventFlags kControl = ev::kEventFlagMaskControl;
constexpr ev::EventFlags kCommand = ev::kEventFlagMaskCommand;

TEST_F(PillControllerTest, EveryKeyIsSwallowedOrPassedAsTheDecisionTableSays) {
    addMail();
    KeysReachingHost reaching;
    struct Case {
        std::string name;
        std::uint16_t key;
        ev::EventFlags flags;
        std::u16string text;
        bool reachesHost;
        std::string ends;  // the dismissal reason, or "up" while the pill stays
        std::string field;  // the field's text a second later
    };
    // A std::string copy, so expressions such as typed + "x" concatenate strings.
    const std::string typed = kTyped;
    const std::vector<Case> cases = {
        {"Tab", ev::keycode::tab, 0, u"\t", false, "user_accepted", kProposal},
        {"Shift-Tab", ev::keycode::tab, kShift, u"\t", false, "user_accepted", kProposal},
        {"Control-Tab", ev::keycode::tab, kControl, u"\t", true, "up", typed},
        {"Command-Tab", ev::keycode::tab, kCommand, u"\t", true, "up", typed},
        {"Esc", ev::keycode::escape, 0, u"\x1B", false, "escape_tap", typed},
        {"Command-Esc", ev::keycode::escape, kCommand, u"\x1B", true, "escape", typed},
        {"down arrow", downArrow, ev::kEventFlagMaskNumericPad | ev::kEventFlagMaskSecondaryFn, u"\uF701", true, "up",
         typed},
        {"a letter", 7, 0, u"x", true, "kept_typing", typed + "x"},
        {"Return", ev::keycode::returnKey, 0, u"\r", true, "kept_typing", typed + "\n"},
        {"numeric-pad digit", 83, ev::kEventFlagMaskNumericPad, u"1", true, "up", typed + "1"},
        {"function key", 96, ev::kEventFlagMaskSecondaryFn, u"\uF708", true, "up", typed + "\xEF\x9C\x88"},
    };
    // Each case resets the field and begins a fresh cached pill with two tones, friendly shown.
    // Tab therefore accepts kProposal, and the down arrow can swap to professional.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFieldText(kTyped);
        controller->beginCached(caretAnchor(), host->running(), RewriteScope::full(kTyped),
                                {{ToneChoice::professional, "We should move the meeting to Thursday."},
                                 {ToneChoice::friendly, kProposal}},
                                nullptr, std::nullopt);
        settle();
        // The trace is captured before the key, because the dismissal line must carry this
        // session's trace.
        const auto trace = *controller->sessionTrace;
        // Counting dismissal lines beforehand lets a pill that stays up be checked to have logged
        // none.
        const std::size_t dismissals = lines("pill_dismiss:").size();
        // Discards any key-downs from the setup so only the pressed key is judged.
        reaching.take();
        press(c.key, c.flags, c.text);
        EXPECT_EQ(!reaching.take().empty(), c.reachesHost);
        if (c.ends == "up") {
            EXPECT_NE(controller->window, nullptr);
            EXPECT_EQ(lines("pill_dismiss:").size(), dismissals);
        } else {
            EXPECT_EQ(controller->window, nullptr);
            const auto dismissed = lines("pill_dismiss: reason=" + c.ends + " ");
            ASSERT_FALSE(dismissed.empty());
            EXPECT_NE(dismissed.back().find("trace=" + trace), std::string::npos);
        }
        // The down arrow, sent with the numeric-pad and function flags, passes through to the host
        // yet still swaps the shown tone.
        if (c.key == downArrow) {
            EXPECT_EQ(controller->displayedTone, ToneChoice::professional);
        }
        // A second on the clock lets an accepted proposal or a passed key land in the field before
        // it is read.
        advance(1);
        EXPECT_EQ(fieldText(), c.field);
        // A teardown reason used in no case ensures the next case starts with no pill.
        controller->teardown("app_terminating");
        advance(1);
    }
    // Only the plain Esc case is swallowed by the tap and logs this ambient key line. Command-Esc
    // passes the tap and ends with reason escape instead.
    EXPECT_EQ(lines("ambient_key: key=esc action=dismiss consumed=true").size(), 1u);
}

TEST_F(PillControllerTest, ASecondLetterQueuedBehindTheFirstFindsThePillGone) {
    addMail();
    beginCached();
    desktop->typeCharacter("o");
    desktop->typeCharacter("k");
    // settle drains both queued letters. The first dismisses with kept_typing and the second finds
    // no window and is logged as ignored, yet both reach the field.
    settle();
    EXPECT_EQ(controller->window, nullptr);
    EXPECT_EQ(lines("StackPill: fade out reason=kept_typing keep_stream=false").size(), 1u);
    EXPECT_EQ(lines("StackPill: ignored kept-typing pre-window").size(), 1u);
    EXPECT_EQ(fieldText(), std::string(kTyped) + "ok");
}

TEST_F(PillControllerTest, TabOnAThinkingPillIsSwallowedAndChangesNothing) {
    addMail();
    beginThinking();
    // Tab on a thinking pill is swallowed: no accept is logged, the field is unchanged and the
    // window stays.
    tab();
    advance(1);
    EXPECT_NE(controller->window, nullptr);
    EXPECT_TRUE(lines("StackPill: accept").empty());
    EXPECT_EQ(fieldText(), kTyped);
}

TEST_F(PillControllerTest, WithoutTheTapTabReachesTheHostAndStillAccepts) {
    // A one-line field: the leaked Tab changes nothing in it.
    host = addHost("Mail", "com.apple.mail", kTyped, 700, {}, "textField");
    // With the desktop untrusted the intercept tap cannot be created, so the controller runs on
    // monitors alone.
    desktop->setTrusted(false);
    // The fixture's buffer count and text are set to the field's content. The accept below must
    // then reconcile from the buffer with outcome apply.
    bufferCount = static_cast<int>(fnd::text::characterCount(kTyped));
    bufferText = kTyped;
    KeysReachingHost reaching;
    beginCached();
    EXPECT_EQ(lines("StackPill: intercept tap creation failed; Tab will leak to host app").size(), 1u);
    EXPECT_EQ(controller->interceptTap, nullptr);
    tab();
    // Tab reaches the host exactly once and still accepts.
    EXPECT_EQ(reaching.take(), std::vector<std::uint16_t>{ev::keycode::tab});
    EXPECT_EQ(lines("pill_dismiss: reason=user_accepted").size(), 1u);
    EXPECT_EQ(lines("accept_reconcile: source=buffer outcome=apply").size(), 1u);
    advance(2);
    // The field is one line, so the leaked Tab adds nothing and the field ends as the proposal.
    EXPECT_EQ(fieldText(), kProposal);

    // The next pill tries again once access is back.
    desktop->setTrusted(true);
    // With trust restored, a new pill creates its tap again.
    beginCached();
    EXPECT_NE(controller->interceptTap, nullptr);
}

TEST_F(PillControllerTest, ATapTheSystemSwitchedOffIsSwitchedBackOnAndThatEventPasses) {
    addMail();
    beginCached();
    ASSERT_NE(controller->interceptTap, nullptr);
    for (const auto reason : {ev::EventType::tapDisabledByTimeout, ev::EventType::tapDisabledByUserInput}) {
        // For each of the two system reasons the tap is switched back on and the pill stays up.
        ev::injectTapDisabled(controller->interceptTap, reason);
        settle();
        EXPECT_TRUE(ev::eventTapIsEnabled(controller->interceptTap));
        EXPECT_NE(controller->window, nullptr);
    }
    // Esc afterwards is still taken by the re-enabled tap, so the field keeps the typed text.
    escape();
    EXPECT_EQ(controller->window, nullptr);
    EXPECT_EQ(fieldText(), kTyped);
}

// A click on the pill belongs to the pill: it accepts the proposal once, the
// watcher of clicks elsewhere does not also end the session, and clicking
// again while the accepted pill fades writes nothing more.
TEST_F(PillControllerTest, AClickOnThePillAcceptsOnceAndIsNotAClickElsewhere) {
    addMail();
    beginCached();
    // 0.3 s lets the pill fade in before its frame is read.
    advance(0.3);  // faded in
    ASSERT_NE(controller->window, nullptr);
    const fnd::Rect panel = controller->window->frame();
    const fnd::Rect pill = controller->pillView->pillContainer().frame();
    // The pill's centre on screen is the panel origin plus the container's midpoint, converted
    // with flipToAccessibility into the coordinates desktop->click takes.
    const fnd::Point centre = display::flipToAccessibility(fnd::Point{panel.minX() + pill.midX(), panel.minY() + pill.midY()});
    desktop->click(centre);
    settle();
    // The second click lands while the accepted pill fades out and must write nothing more.
    desktop->click(centre);
    settle();
    advance(2);
    EXPECT_EQ(lines("StackPill: accept tone=friendly").size(), 1u);
    EXPECT_EQ(lines("pill_dismiss: reason=user_accepted").size(), 1u);
    // No mouse_click line at all: the click-elsewhere watcher did not treat the click on the pill
    // as outside it.
    EXPECT_TRUE(lines("mouse_click").empty()) << ::testing::PrintToString(lines("StackPill:"));
    // Each callback runs exactly once, in this order, with the proposal passed to
    // onAcceptedRewrite.
    EXPECT_EQ(calls, (std::vector<std::string>{"bufferCount", "bufferText", "onAccept",
                                                std::string("onAcceptedRewrite ") + kProposal}));
    EXPECT_EQ(fieldText(), kProposal);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(controller->window, nullptr);
}

TEST_F(PillControllerTest, ClicksAndApplicationSwitchesDismissUnlessThePillIsAPreview) {
    addMail();
    auto other = addHost("Notes", "com.apple.Notes", "shopping list", 701);
    // Mail is activated first, so activating Notes in a case is a real switch.
    desktop->activate(host);
    settle();
    struct Case {
        std::string name;
        bool preview;
        std::function<void()> act;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"click", false, [&] { desktop->click({100, 860}); }, "mouse_click"},
        {"switch", false, [&] { desktop->activate(other); }, "app_switch"},
        {"click on a preview", true, [&] { desktop->click({100, 860}); }, ""},
        {"switch under a preview", true, [&] { desktop->activate(other); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reactivates Mail, because the switch case left Notes in front.
        desktop->activate(host);
        settle();
        if (c.preview) {
            // The pill begun this way is the preview: clicks and switches must leave it up.
            controller->beginReply(caretAnchor(), host->running(), "Quor Outlook reply pill — positioning test",
                                   "outlook_positioning_test", true, false);
        } else {
            beginCached();
        }
        settle();
        c.act();
        settle();
        // An empty reason means the pill must stay; otherwise exactly one teardown with that
        // reason.
        if (c.reason.empty()) {
            EXPECT_NE(controller->window, nullptr);
        } else {
            EXPECT_EQ(controller->window, nullptr);
            EXPECT_EQ(lines("StackPill: teardown reason=" + c.reason).size(), 1u);
        }
        controller->teardown("app_terminating");
    }
    // The preview refuses Tab, and Esc still ends it.
    desktop->activate(host);
    settle();
    controller->beginReply(caretAnchor(), host->running(), "Quor Outlook reply pill — positioning test",
                           "outlook_positioning_test", true, false);
    settle();
    const auto trace = *controller->sessionTrace;
    // Tab on the preview is refused, and the window stays.
    tab();
    // The whole vector is compared, so there is exactly one such line. text_len=42 counts the em
    // dash in the reply text as one character; its three UTF-8 bytes would give 44.
    EXPECT_EQ(lines("pill_accept_blocked: reason=preview_mode thread='outlook_positioning_test' trace=" + trace +
                    " tone=friendly text_len=42"),
              std::vector<std::string>(1, "pill_accept_blocked: reason=preview_mode thread='outlook_positioning_test' "
                                          "trace=" + trace + " tone=friendly text_len=42"));
    EXPECT_NE(controller->window, nullptr);
    escape();
    EXPECT_EQ(controller->window, nullptr);
    // halted_decode=false, because this reply's text was complete and nothing was being drafted.
    EXPECT_EQ(lines("reply_key: key=esc action=dismiss consumed=true halted_decode=false").size(), 1u);
    EXPECT_EQ(lines("reply_pill: thread='outlook_positioning_test' action=dismissed trace=" + trace +
                    " reason=escape_tap").size(),
              1u);
    EXPECT_TRUE(calls.empty()) << "a finished reply was not being drafted";
}

TEST_F(PillControllerTest, EscOnAReplyStillBeingDraftedCancelsTheDraftOnce) {
    addMail();
    struct Case {
        std::string name;
        ev::EventFlags flags;
        std::vector<std::string> calls;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"Esc", 0, {"onReplyDismissed"},
         "reply_key: key=esc action=cancel_and_dismiss consumed=true halted_decode=true"},
        // Command-Esc passes the tap; the monitors take it before the modifier test.
        {"Command-Esc", kCommand, {"onReplyDismissed"}, "StackPill: teardown reason=escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are cleared per case so each Esc is checked to cancel the draft exactly once.
        calls.clear();
        controller->beginReply(caretAnchor(), host->running(), "Sure, Thursday works", "thread", false, false);
        // The seam marks the reply as still being drafted, so Esc cancels the draft as well as
        // dismissing.
        StackPillControllerTestSeam::draftStillComing(*controller);
        settle();
        escape(c.flags);
        EXPECT_EQ(controller->window, nullptr);
        EXPECT_EQ(calls, c.calls);
        // lines returns every line containing c.line; counting exact matches among them proves the
        // line was written once.
        const auto all = lines(c.line);
        EXPECT_EQ(std::count(all.begin(), all.end(), c.line), 1);
    }
}

TEST_F(PillControllerTest, TheArrowsSwitchToTheOtherToneOnlyWhenItHasText) {
    addMail();
    controller->beginCached(caretAnchor(), host->running(), RewriteScope::full(kTyped),
                            {{ToneChoice::professional, "We should move the meeting to Thursday."},
                             {ToneChoice::friendly, kProposal}},
                            nullptr, std::nullopt);
    settle();
    // The up arrow swaps from friendly to professional, and the body shows that tone's text.
    press(ev::keycode::upArrow, 0, u"\uF700");
    EXPECT_EQ(controller->displayedTone, ToneChoice::professional);
    EXPECT_EQ(controller->pillView->bodyText(), "We should move the meeting to Thursday.");
    EXPECT_EQ(lines("StackPill: swap to tone=professional").size(), 1u);
    // The seam forces light, a tone this pill was not begun with; swapTone from there goes to
    // professional.
    StackPillControllerTestSeam::showTone(*controller, ToneChoice::light);
    controller->swapTone();
    EXPECT_EQ(controller->displayedTone, ToneChoice::professional) << "from light to professional";
    // Tab accepts whichever tone is shown, here professional.
    tab();
    advance(1);
    EXPECT_EQ(fieldText(), "We should move the meeting to Thursday.");

    beginCached();  // one tone only
    // The fixture's default pill has one tone, so the arrow is ignored and logged while the pill
    // stays up.
    press(ev::keycode::downArrow, 0, u"\uF701");
    EXPECT_EQ(controller->displayedTone, ToneChoice::friendly);
    EXPECT_EQ(lines("StackPill: swap ignored — alternate=professional empty (ambient single-tone)").size(), 1u);
    EXPECT_NE(controller->window, nullptr);
}

TEST_F(PillControllerTest, TheDismissalLineCountsFromTheBegin) {
    addMail();
    auto timing = std::make_shared<engines::AmbientTiming>("com.apple.mail");
    // trigger_was in the dismissal line comes from this timing's trigger source.
    timing->triggerSource = "pause";
    beginThinking(RewriteScope::full(kTyped), timing);
    const auto trace = *controller->sessionTrace;
    // visible_ms=2500 matches the 2.5 s on the manual clock since begin. A thinking pill is shown
    // from the start, so ever_shown is true; Esc fires no fade, so the fade fields are false and
    // 0.
    advanceMs(2500);
    escape();
    EXPECT_EQ(lines("pill_dismiss:"),
              std::vector<std::string>{"pill_dismiss: reason=escape_tap fade_fired=false fade_duration_ms=0 "
                                       "trigger_was=pause ever_shown=true visible_ms=2500 trace=" + trace});
    EXPECT_EQ(lines("pill_lifecycle: event=dismiss reason=escape_tap trace=" + trace).size(), 1u);
}

TEST_F(PillControllerTest, NoCallbackReachesAControllerThatIsGone) {
    addMail();
    beginCached();
    // Destroying the controller must remove every tap and monitor it installed.
    controller.reset();
    EXPECT_TRUE(ev::installedTapsAndMonitors().empty());
    tab();
    desktop->click({100, 860});
    advance(10);
    // With no tap left, the Tab goes straight to the host field and nothing is accepted.
    EXPECT_EQ(fieldText(), std::string(kTyped) + "\t") << "the Tab went to the host";
}

}  // namespace
}  // namespace quor::pill::testing
