// Accepting a proposal against simulated hosts: the lines, the event-log row
// and whether it stays accepted, the field's final text, and a second Tab
// that reaches the host once the pill is gone; regeneration when the user
// kept typing; the paths that write nothing; the reply pill and the Chrome
// caret-anchored step.

#include "pill_controller_fixture.hpp"

#include "platform/foundation/background_work.hpp"

namespace quor::pill::testing {
namespace {

// Keys that reached the other applications.
class TabsReachingHost {
public:
    // Adds a global key-down monitor on construction and removes it on destruction. It counts Tab
    // presses delivered to other applications, which shows whether a Tab got past the pill.
    TabsReachingHost()
        : monitor_(ev::addGlobalMonitorForEventsMatchingMask(ev::eventMaskBit(ev::EventType::keyDown),
                                                             [this](const ev::AppEvent& e) {
                                                                 if (e.keyCode() == ev::keycode::tab) ++count_;
                                                             })) {}
    ~TabsReachingHost() { ev::removeMonitor(monitor_); }
    int count() const { return count_; }

private:
    ev::MonitorToken monitor_;
    int count_ = 0;
};

// The eight characters after "trace=", the length of the traces in these lines, or empty when the
// line has no trace.
std::string traceOf(const std::string& line) {
    const auto at = line.find("trace=");
    return at == std::string::npos ? "" : line.substr(at + 6, 8);
}

// For each host, Tab must call the delegate in order and log the accept, reconcile and dismiss
// lines. The field stays untouched until two ticks pass; then one accepted row is stored and a
// second Tab reaches the host.
TEST_F(PillControllerTest, TabWritesTheProposalOnceThroughThePathOfEachHost) {
    struct Case {
        std::string name, app, bundle;
        std::optional<bool> outlookSwitch;
        std::string path;  // the write line that names the path taken
    };
    const std::vector<Case> cases = {
        {"a plain field", "Mail", "com.apple.mail", std::nullopt,
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=46 replacement_len=47 app=com.apple.mail "
         "replace_path=replaceTracked bail_reason=n/a"},
        {"Slack", "Slack", "com.tinyspeck.slackmacgap", std::nullopt,
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=46 replacement_len=47 "
         "app=com.tinyspeck.slackmacgap replace_path=selectThenPaste bail_reason=n/a"},
        {"Chrome", "Google Chrome", "com.google.Chrome", std::nullopt,
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=46 replacement_len=47 "
         "app=com.google.Chrome replace_path=replaceTracked bail_reason=n/a"},
        {"Notes", "Notes", "com.apple.Notes", std::nullopt,
         "ambient_replace: entry tier=catalyst_verified targeting com.apple.Notes activate=true tracked=46"},
        {"Outlook, switch on", "Microsoft Outlook", "com.microsoft.Outlook", true, "outlook"},
        {"Outlook, switch off", "Microsoft Outlook", "com.microsoft.Outlook", false,
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=46 replacement_len=47 "
         "app=com.microsoft.Outlook replace_path=replaceTracked bail_reason=n/a"},
    };
    // Hosts build up across cases, each with its own pid. rowsBefore and the dismiss-line count
    // rely on every earlier case having logged exactly one row and one dismissal.
    int pid = 710;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the Outlook cases set the switch; it is removed at the end of each case.
        if (c.outlookSwitch) fnd::UserDefaults::standard().setBool("outlookAmbientEnabled", *c.outlookSwitch);
        host = addHost(c.app, c.bundle, kTyped, pid++);
        const std::size_t rowsBefore = rows().size();
        // Cleared so the calls checked below are only those made by this Tab.
        calls.clear();
        beginCached();
        const auto session = *controller->sessionTrace;
        TabsReachingHost tabs;
        tab();
        EXPECT_EQ(calls, (std::vector<std::string>{"bufferCount", "bufferText", "onAccept",
                                                    std::string("onAcceptedRewrite ") + kProposal}));
        const auto accept = lines("StackPill: accept tone=");
        ASSERT_FALSE(accept.empty());
        // text_len 47 is the proposal's length, and text_head is its first 40 characters.
        EXPECT_EQ(accept.back(), "StackPill: accept tone=friendly layout=capsule text_len=47 text_head='" +
                                     fnd::text::prefix(kProposal, 40) + "' app=" + c.bundle);
        const auto reconcile = lines("accept_reconcile:");
        ASSERT_FALSE(reconcile.empty());
        const std::string trace = traceOf(reconcile.back());
        EXPECT_NE(trace, session) << "an accept has a trace of its own";
        // With the switch on, Outlook's reconcile line is not checked.
        if (c.outlookSwitch != true) {
            EXPECT_EQ(reconcile.back(), "accept_reconcile: source=ax outcome=apply snapshot_len=46 live_len=46 "
                                        "delete_count=46 trace=" + trace);
        }
        // The dismissal carries the session trace, not the accept's own.
        EXPECT_EQ(lines("pill_lifecycle: event=dismiss reason=user_accepted trace=" + session).size(), 1u);
        // The dismiss line is logged once per case so far, so its count matches rowsBefore + 1.
        EXPECT_EQ(lines("pill_dismiss: reason=user_accepted fade_fired=true fade_duration_ms=440").size(), rowsBefore + 1);
        // The Outlook-on case names no ambient_replace line; every other path logs its named line
        // exactly once.
        if (c.path != "outlook") {
            const auto written = lines(c.path);
            ASSERT_EQ(written.size(), 1u);
        }
        EXPECT_EQ(fieldText(), kTyped) << "nothing is written at once";
        advance(2);
        EXPECT_EQ(fieldText(), kProposal);
        const auto logged = rows();
        ASSERT_EQ(logged.size(), rowsBefore + 1);
        // The row holds the tone, "1" for accepted, the typed text, the length 47 and the bundle.
        EXPECT_EQ(logged.back(), (PillRow{"friendly", "1", kTyped, "47", c.bundle}));
        // The pill is gone: a second Tab belongs to the host.
        tab();
        EXPECT_EQ(tabs.count(), 1);
        advance(1);
        // The Tab that reached the host adds no row.
        EXPECT_EQ(rows().size(), rowsBefore + 1);
        fnd::UserDefaults::standard().removeObjectForKey("outlookAmbientEnabled");
    }
}

TEST_F(PillControllerTest, AClauseAcceptLogsItsPrefixAndStoresOnlyTheActiveClause) {
    // 22 characters. The accept must log them and splice the rewrite after them.
    const std::string prefix = "Thanks for the notes. ";
    addMail(prefix + kTyped);
    beginCached(kProposal, RewriteScope::clause(prefix, kTyped));
    tab();
    const auto diag = lines("accept_diag: phase=accept_site");
    ASSERT_EQ(diag.size(), 1u);
    EXPECT_NE(diag[0].find(" scope=clause "), std::string::npos);
    // prefix_tail is the prefix's last 20 characters. reassembled_len 69 is the 22-character
    // prefix plus the 47-character proposal.
    EXPECT_NE(diag[0].find(" prefix_len=22 prefix_head='Thanks for the notes. ' prefix_tail='anks for the notes. ' "
                           "orig_active_len=46 "),
              std::string::npos)
        << diag[0];
    EXPECT_NE(diag[0].find(" reassembled_len=69 "), std::string::npos);
    advance(2);
    EXPECT_EQ(fieldText(), prefix + kProposal);
    // The row's input is only the active clause, not the prefix.
    EXPECT_EQ(rows().back().input, kTyped);
}

TEST_F(PillControllerTest, WhenTheUserKeptTypingTheTextIsRewrittenAgainBeforeItIsWritten) {
    loadEngine();
    // Typed after the proposal was made: the field no longer ends with its source.
    addMail(std::string(kTyped) + " or");
    // Main-thread background work stays held until the regeneration has been logged.
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(true);
    const std::string fresh = "I think we should move the meeting to Thursday or Friday";
    // The scripted backend answers the regeneration with this text, word by word.
    backend->addWords(fresh);
    beginCached();
    tab();
    const auto reconcile = lines("accept_reconcile:");
    ASSERT_EQ(reconcile.size(), 1u);
    const std::string trace = traceOf(reconcile[0]);
    // live_len 49 is the 46 typed characters plus " or", and all 49 are regenerated and deleted.
    EXPECT_EQ(reconcile[0], "accept_reconcile: source=ax outcome=regenerate snapshot_len=46 live_len=49 regen_len=49 "
                            "delete_count=49 trace=" + trace);
    // Runs the queued generation; settle then lets its result reach the controller.
    engine->inferenceQueue().drain();
    settle();
    EXPECT_EQ(lines("accept_regenerate:"),
              std::vector<std::string>{"accept_regenerate: result=applied attempt=1 regen_len=49 fresh_len=" +
                                       std::to_string(fnd::text::characterCount(fresh)) +
                                       " delete_count=49 trace=" + trace});
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(false);
    advance(2);
    EXPECT_EQ(fieldText(), fresh);
    EXPECT_EQ(rows().back().accepted, "1");
}

TEST_F(PillControllerTest, AUserWhoKeepsTypingThroughThreeRegenerationsKeepsTheirText) {
    loadEngine();
    // 47 characters: the "!" means the field no longer ends with the proposal's source, so Tab
    // regenerates.
    addMail(std::string(kTyped) + "!");
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(true);
    // Three scripted replies, one for each regeneration attempt.
    for (int i = 0; i < 3; ++i) backend->addWords("I think we should move the meeting to Thursday");
    beginCached();
    tab();
    // Each letter typed during a generation supersedes it: new_len goes 48, 49, 50, and after the
    // third attempt the accept gives up.
    for (const char* letter : {"a", "b", "c"}) {
        type(letter);  // while the engine works
        engine->inferenceQueue().drain();
        settle();
    }
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(false);
    settleWork();
    const auto regenerate = lines("accept_regenerate:");
    // Three superseded attempts and then the give-up line.
    ASSERT_EQ(regenerate.size(), 4u) << ::testing::PrintToString(regenerate);
    EXPECT_NE(regenerate[0].find("result=superseded attempt=1 new_len=48 "), std::string::npos) << regenerate[0];
    EXPECT_NE(regenerate[2].find("result=superseded attempt=3 new_len=50 "), std::string::npos) << regenerate[2];
    EXPECT_EQ(regenerate[3].rfind("accept_regenerate: result=gave_up_still_typing trace=", 0), 0u);
    advance(2);
    // The text is left as typed, with all three letters.
    EXPECT_EQ(fieldText(), std::string(kTyped) + "!abc");
    EXPECT_EQ(rows().back().accepted, "0") << "a rewrite that never went in is not an accepted one";
}

// Each case adds a Mail host, runs its setup, begins with its proposal and presses Tab. It lets
// all work and two ticks pass, then expects exactly one ending line.
TEST_F(PillControllerTest, AcceptsThatWriteNothingLeaveTheFieldAndMarkTheirRowNotAccepted) {
    struct Case {
        std::string name;
        std::string proposal;
        std::function<void(PillControllerTest&)> before;  // before the begin
        std::string line;                                  // the line that ends the accept
        std::string field;
    };
    const std::string typed = kTyped;
    const std::vector<Case> cases = {
        {"engine not ready", kProposal, [](PillControllerTest& t) { t.setFieldText(std::string(kTyped) + "!"); },
         "accept_regenerate: result=engine_error attempt=1 error=Local model not loaded yet", typed + "!"},
        {"coverage", std::string(", ") + kProposal, [](PillControllerTest&) {},
         "accept_abort: reason=coverage_malformed_lead scope=full app=com.apple.mail trace=", typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addMail();
        // The setup runs between adding the host and the begin. In the first case the changed
        // field forces a regeneration, which fails with engine_error because no engine is loaded;
        // in the second the leading ", " fails coverage.
        c.before(*this);
        beginCached(c.proposal);
        tab();
        settleWork();
        advance(2);
        const auto ended = lines(c.line);
        ASSERT_EQ(ended.size(), 1u) << c.line;
        EXPECT_EQ(fieldText(), c.field);
        EXPECT_EQ(rows().back().accepted, "0");
        desktop->removeApplication(host);
    }
}

// The Outlook and Chrome paths select the source in the field before they
// paste; when it is gone (the user cleared the draft) they give up, and the
// row says that nothing arrived.
TEST_F(PillControllerTest, TheBridgePathsMarkTheirRowByWhetherThePasteHappened) {
    // Each case gives whether the draft is cleared before Tab, the last line its bridge must log,
    // and the row's accepted value.
    struct Case {
        std::string name, app, bundle;
        bool draftCleared;
        std::string line;  // the bridge's last line
        std::string accepted;
    };
    const std::vector<Case> cases = {
        {"Outlook, draft kept", "Microsoft Outlook", "com.microsoft.Outlook", false,
         "outlook_ambient_replace: applied", "1"},
        {"Outlook, draft cleared", "Microsoft Outlook", "com.microsoft.Outlook", true,
         "outlook_ambient_replace: bail reason=src_not_found", "0"},
        {"Chrome, draft kept", "Google Chrome", "com.google.Chrome", false, "chrome_ambient_replace: applied", "1"},
        {"Chrome, draft cleared", "Google Chrome", "com.google.Chrome", true,
         "chrome_ambient_replace: bail reason=src_not_found", "0"},
    };
    // The Outlook switch is on for all four cases; the Chrome cases need the held timing below
    // instead.
    fnd::UserDefaults::standard().setBool("outlookAmbientEnabled", true);
    int pid = 730;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = addHost(c.app, c.bundle, kTyped, pid++);
        beginCached();
        if (c.bundle == "com.google.Chrome") {
            // Only a session that still holds its marked trace takes the Chrome step.
            auto timing = std::make_shared<engines::AmbientTiming>(c.bundle);
            timing->chromeCaretAnchoredReply = true;
            StackPillControllerTestSeam::holdTiming(*controller, timing);
        }
        // Clearing after the begin leaves the bridge no source to select, so it logs src_not_found
        // and the row stays "0".
        if (c.draftCleared) setFieldText("");
        // Counted before Tab, so only this case's bridge line is compared.
        const std::size_t before = lines(c.line).size();
        tab();
        advance(2);
        EXPECT_EQ(lines(c.line).size(), before + 1);
        EXPECT_EQ(fieldText(), c.draftCleared ? "" : kProposal);
        EXPECT_EQ(rows().back().accepted, c.accepted);
        desktop->removeApplication(host);
    }
}

// With no live value, reconcile reports no_ground_truth with live_len 0. The surgical path deletes
// the 46 snapshot characters and still writes the proposal.
TEST_F(PillControllerTest, WithNoLiveTextTheSurgicalPathDeletesTheWholeSourceFromTheSnapshot) {
    // The field's value cannot be read, and the delegate knows no buffer.
    host = addHost("Mail", "com.apple.mail", kTyped, 700, {}, "textArea", {{"errors", {{"AXValue", -25212}}}});
    beginCached();
    tab();
    const auto reconcile = lines("accept_reconcile:");
    ASSERT_EQ(reconcile.size(), 1u);
    const std::string trace = traceOf(reconcile[0]);
    EXPECT_EQ(reconcile[0], "accept_reconcile: source=none outcome=no_change reason=no_ground_truth snapshot_len=46 "
                            "live_len=0 trace=" + trace);
    EXPECT_EQ(lines("ambient_replace: mechanism=surgical"),
              std::vector<std::string>{"ambient_replace: mechanism=surgical scope=full tracked_len=46 graphemes=46 "
                                       "separator_held=0 count_source=snapshot replacement_len=47 app=com.apple.mail "
                                       "replace_path=replaceTracked bail_reason=n/a trace=" + trace});
    advance(2);
    EXPECT_EQ(fieldText(), kProposal);
    EXPECT_EQ(rows().back().accepted, "1");
}

// A reply is typed at the caret by keystrokes: there is no onAcceptedRewrite call, no reconcile
// line and no row, and the draft is added after the typed text.
TEST_F(PillControllerTest, AReplyPillIsTypedAtTheCaretWithoutARow) {
    addMail();
    controller->beginReply(caretAnchor(), host->running(), "Sounds good!", "thread", false, false);
    settle();
    const auto session = *controller->sessionTrace;
    tab();
    EXPECT_EQ(calls, (std::vector<std::string>{"bufferCount", "bufferText", "onAccept"}));
    // draft_len 12 is the length of "Sounds good!".
    EXPECT_EQ(lines("reply_pill: thread='thread' action=accepted trace=" + session + " draft_len=12").size(), 1u);
    EXPECT_EQ(lines("accept_diag: phase=accept_site").size(), 1u);
    EXPECT_TRUE(lines("accept_reconcile:").empty());
    EXPECT_EQ(lines("caret_insert: keystroke_path targeting com.apple.mail").size(), 1u);
    advance(2);
    EXPECT_EQ(fieldText(), std::string(kTyped) + "Sounds good!");
    EXPECT_TRUE(rows().empty());
}

// Once beginCached shows text the controller holds no timing, so Tab takes the plain path. The
// Chrome step is reached only after the test seam puts the timing back.
TEST_F(PillControllerTest, TheChromeCaretAnchoredStepIsNeverReachedOnceThePillShowsText) {
    host = addHost("Google Chrome", "com.google.Chrome", kTyped);
    auto timing = std::make_shared<engines::AmbientTiming>("com.google.Chrome");
    timing->chromeCaretAnchoredReply = true;
    beginCached(kProposal, RewriteScope::full(kTyped), timing);
    EXPECT_EQ(controller->timing, nullptr);
    tab();
    EXPECT_TRUE(lines("chrome_ambient_replace:").empty());
    advance(2);
    EXPECT_EQ(fieldText(), kProposal);

    // The step itself, for a session that still holds its marked trace.
    setFieldText(kTyped);
    beginCached();
    StackPillControllerTestSeam::holdTiming(*controller, timing);
    // Counted before Tab, so the check below shows the Chrome step logs no ambient_replace
    // mechanism line.
    const std::size_t written = lines("ambient_replace: mechanism=").size();
    tab();
    const auto begin = lines("chrome_ambient_replace: begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0], "chrome_ambient_replace: begin app=com.google.Chrome activate=true tracked=46 scope=full "
                        "repl_len=47 trace=" + traceOf(begin[0]));
    EXPECT_EQ(lines("ambient_replace: mechanism=").size(), written);
    advance(2);
    EXPECT_EQ(fieldText(), kProposal);
}

}  // namespace
}  // namespace quor::pill::testing
