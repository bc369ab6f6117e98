// The ambient flow end to end on the simulated desktop: keys typed into a
// Mail field reach the typing monitor, its checkpoints start early generation
// on the on-device engine (scripted backend), the pause serves the result in
// the stack pill, and Tab writes it into the field. Time is the manual clock.

#include "ambient/ambient_flow_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::ambient::testing {
namespace {

// Long enough for the idle checkpoint (25 characters at least).
constexpr const char* kSentence = "Thanks for the quick update";
constexpr const char* kRewrite = "Thanks so much for the quick update!";

class AmbientFlowTimelineTest : public AmbientFlowTest {
protected:
    // Every line of the flow and the monitor's decisions, in order.
    std::vector<std::string> flowLines() {
        return linesStarting({"gwt_early:", "gwt_use:", "Ambient: fire", "Ambient: opening", "Ambient: skip",
                              "buffer_reset:", "cache_", "rewrite_route:", "StackPill: begin", "StackPill: resolve"});
    }
};

TEST_F(AmbientFlowTimelineTest, TypingPauseAndTabWriteTheEarlyRewriteIntoTheField) {
    startTyping();
    // Every generation of the run answers with the rewrite.
    for (int i = 0; i < 8; ++i) backend->addWords(kRewrite);
    typeText(kSentence);
    EXPECT_EQ(fieldText(), kSentence);

    // The idle checkpoint 120 ms after the last key starts early generation, which finishes at once.
    pass(120);
    auto log = flowLines();
    const auto startAt = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("gwt_early: action=start backend=local seg_len=27 ");
    });
    ASSERT_NE(startAt, log.end()) << ::testing::PrintToString(log) << ::testing::PrintToString(lines("gwt_"))
                                  << ::testing::PrintToString(lines("Ambient"));
    ASSERT_GE(log.end() - startAt, 3);
    EXPECT_TRUE(startAt[1].starts_with("gwt_early: action=ready seg_len=27 ttfb_ms=0 ")) << startAt[1];
    EXPECT_TRUE(startAt[2].starts_with("gwt_early: action=complete seg_len=27 elapsed_ms=0 tones=1 ")) << startAt[2];
    // A probe checkpoint ran earlier in the burst.
    EXPECT_FALSE(lines("trigger=probe_early").empty());
    EXPECT_FALSE(controller->window);

    // At the pause (last key + 350 ms) the newest record is reused as it is.
    pass(229);
    EXPECT_FALSE(controller->window);
    pass(1);
    ASSERT_TRUE(controller->window);
    EXPECT_TRUE(controller->isThinkingSession);
    const auto use = linesStarting({"gwt_use:"});
    ASSERT_EQ(use.size(), 1u);
    EXPECT_TRUE(use[0].starts_with("gwt_use: decision=reuse reason=exact source=newest early_seg=27 pause_seg=27 "
                                   "extend_chars=0 ")) << use[0];
    EXPECT_EQ(linesStarting({"Ambient: fire trigger"}).size(), 1u);
    EXPECT_EQ(linesStarting({"Ambient: opening stack pill from early"}),
              std::vector<std::string>{"Ambient: opening stack pill from early subject_len=27 app=com.apple.mail "
                                       "reason=exact source=newest extend_chars=0 served=exact served_tail='pdate!'"});
    const auto& timing = pauseTimings.at(0);
    EXPECT_TRUE(timing->servedFromEarly);

    // The text is revealed 0.22 s later.
    pass(219);
    EXPECT_EQ(pillText(), "");
    pass(1);
    EXPECT_EQ(pillText(), kRewrite);

    // Tab: onAccept (the records, the buffer, the cache) comes before the accepted text is recorded.
    const auto before = flowLines().size();
    tab();
    settleWork();
    pass(300);
    EXPECT_EQ(fieldText(), kRewrite);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "onAccept");
    EXPECT_EQ(calls.back(), std::string("onAcceptedRewrite ") + kRewrite);
    log = flowLines();
    const std::vector<std::string> afterTab(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    ASSERT_FALSE(afterTab.empty());
    EXPECT_TRUE(afterTab[0].starts_with("buffer_reset: reason=ambient_accept ")) << afterTab[0];
    EXPECT_TRUE(monitor->buffer().empty());
    EXPECT_TRUE(flow->lastAmbientAcceptAt.has_value());
}

TEST_F(AmbientFlowTimelineTest, APauseOverTheAcceptedTextIsANoop) {
    startTyping();
    for (int i = 0; i < 8; ++i) backend->addWords(kRewrite);
    typeText(kSentence);
    pass(570);
    ASSERT_EQ(pillText(), kRewrite);
    tab();
    settleWork();
    pass(300);
    ASSERT_EQ(fieldText(), kRewrite);

    // A few characters typed and deleted again right away: the pause reads the
    // field, which holds the accepted text, and does nothing.
    typeText(" and more!!", 50);
    for (int i = 0; i < 11; ++i) {
        pass(50);
        press(platform::events::keycode::deleteKey, 0, u"\x7F");
        settleWork();
    }
    ASSERT_EQ(fieldText(), kRewrite);
    pass(400);
    EXPECT_EQ(lines("reason=post_accept_noop").size(), 1u) << ::testing::PrintToString(lines("Ambient"));
    EXPECT_EQ(linesStarting({"Ambient: fire trigger"}).size(), 1u);
}

// Without early generation every pause goes to the cache or the engine:
// typed through the desktop, the first pause opens the thinking pill that the
// engine's answer fills; typing on fades it, and the next pause serves the
// stored answer with the typed tail; Tab writes that into the field.
TEST_F(AmbientFlowTimelineTest, APauseAsksTheEngineAndTheNextOneIsServedFromTheCache) {
    // A rewrite that ends as the typed text does, so the typed tail can follow it.
    constexpr const char* kPlain = "Thanks a lot for the quick update";
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    startTyping();
    backend->addWords(kPlain);
    typeText(kSentence);
    pass(349);
    EXPECT_FALSE(controller->window);
    pass(1);
    EXPECT_EQ(pillText(), kPlain);
    const std::string first = traceOf(*pauseTimings.at(0));
    typeText(" ok");
    EXPECT_FALSE(controller->window) << "typing on fades the pill";
    pass(350);
    ASSERT_TRUE(controller->isThinkingSession);
    pass(220);
    EXPECT_EQ(pillText(), std::string(kPlain) + " ok");
    const std::string second = traceOf(*pauseTimings.at(1));
    const std::vector<std::string> expected = {
        "Ambient: fire trigger len=27 source=ax rewrite_scope=full chars=27 app=com.apple.mail trace=" + first,
        "cache_decision: state=miss reason=no_cache cached_len=0 current_len=27 surfaced_from=gemini trace=" + first,
        "Ambient: opening stack pill subject_len=27 app=com.apple.mail",
        "rewrite_route: mode=ambient route=local input_len=27 trace=" + first,
        "StackPill: begin_thinking app=com.apple.mail",
        "StackPill: resolve_thinking display_len=33 tones=1",
        "cache_store: input_len=27 tones=1 app=com.apple.mail",
        "Ambient: fire trigger len=30 source=ax rewrite_scope=full chars=30 app=com.apple.mail trace=" + second,
        "cache_decision: state=hit reason=prefix_extend cached_len=27 current_len=30 surfaced_from=cache trace=" +
            second,
        "Ambient: opening stack pill from cache subject_len=30 app=com.apple.mail reason=prefix_extend",
        "StackPill: begin_thinking app=com.apple.mail",
        "StackPill: resolve_thinking display_len=36 tones=1",
    };
    EXPECT_EQ(flowLines(), expected);
    tab();
    settleWork();
    pass(300);
    EXPECT_EQ(fieldText(), std::string(kPlain) + " ok");
}

// A typo fixed after a pause (Delete, then the right letter) leaves the text
// as long as it was. The older pause's generation, still running, answers
// for a text that is gone: it never replaces what the newer pause shows,
// neither its thinking pill nor a cached proposal already on screen.
class TypoFixTest : public AmbientFlowTimelineTest {
protected:
    static constexpr const char* kTypo = "Thanks for the quick updatw";
    static constexpr const char* kOlderRewrite = "Thanks so much for the quick updatw!";

    TypoFixTest() { fnd::UserDefaults::standard().setBool("GwtEnabled", false); }

    // Types the text with its typo and pauses; the engine holds the pause's
    // generation. Returns the older pause's trace.
    std::string pauseOnTheTypo() {
        startTyping();
        backend->addWords(kOlderRewrite);
        backend->addWords(kRewrite);
        typeText(kTypo);
        hold();
        pass(350);
        EXPECT_TRUE(controller->isThinkingSession);
        return controller->sessionTrace.value_or("");
    }
    // Delete, the right letter, and the pause after it.
    void fixTheTypo() {
        press(platform::events::keycode::deleteKey, 0, u"\x7F");
        pass(100);
        desktop->typeCharacter("e");
        settle();
        pass(350);
    }
    std::vector<std::string> shownProposals() {
        return linesStarting({"StackPill: begin_cached", "StackPill: resolve_thinking"});
    }
};

TEST_F(TypoFixTest, TheOlderResultLeavesTheNewerThinkingPillToItsOwnResult) {
    const auto older = pauseOnTheTypo();
    fixTheTypo();
    ASSERT_EQ(fieldText(), kSentence);
    ASSERT_TRUE(controller->isThinkingSession);
    const auto newer = controller->sessionTrace.value_or("");
    ASSERT_NE(newer, older);
    release();
    EXPECT_EQ(pillText(), kRewrite);
    EXPECT_EQ(controller->sessionTrace, std::optional<std::string>(newer));
    // Only the newer pause's own result was ever shown.
    EXPECT_EQ(shownProposals(), std::vector<std::string>{"StackPill: resolve_thinking display_len=36 tones=1"});
    EXPECT_EQ(lines("Ambient: suppress reason=newer_pause"),
              std::vector<std::string>{"Ambient: suppress reason=newer_pause input_len=27 trace=" + older});
}

TEST_F(TypoFixTest, TheOlderResultLeavesTheNewerCachedProposalOnScreen) {
    const auto older = pauseOnTheTypo();
    // A result for the corrected text is in the cache by the time the newer
    // pause comes, as an earlier generation finishing meanwhile would leave it.
    flow->generationCache.storeGenerationCache(kSentence, {{engines::ToneChoice::friendly, "Cached rewrite."}},
                                               "com.apple.mail");
    fixTheTypo();
    pass(220);  // the reveal
    ASSERT_EQ(pillText(), "Cached rewrite.");
    const auto newer = controller->sessionTrace.value_or("");
    ASSERT_NE(newer, older);
    release();
    EXPECT_EQ(pillText(), "Cached rewrite.");
    EXPECT_EQ(controller->sessionTrace, std::optional<std::string>(newer));
    EXPECT_EQ(shownProposals(), std::vector<std::string>{"StackPill: resolve_thinking display_len=15 tones=1"});
    EXPECT_EQ(lines("Ambient: suppress reason=newer_pause"),
              std::vector<std::string>{"Ambient: suppress reason=newer_pause input_len=27 trace=" + older});
    // The older result may still serve its own text from the cache.
    EXPECT_EQ(flow->generationCache.cachedInput(), std::optional<std::string>(kTypo));
}

TEST_F(TypoFixTest, TheOlderResultArrivingBeforeTheNextPauseShowsNothing) {
    const auto older = pauseOnTheTypo();
    press(platform::events::keycode::deleteKey, 0, u"\x7F");
    desktop->typeCharacter("e");
    settle();
    release();  // before the next pause
    EXPECT_EQ(pillText(), "");
    EXPECT_TRUE(shownProposals().empty());
    EXPECT_EQ(lines("Ambient: suppress reason=stale_buffer_during_generation"),
              std::vector<std::string>{"Ambient: suppress reason=stale_buffer_during_generation buf_at_start=27 "
                                       "buf_now=27 input_len=27 trace=" + older});
    // The pause on the corrected text asks for its own rewrite.
    pass(350);
    settleWork();
    EXPECT_EQ(pillText(), kRewrite);
}

// The pill is on screen by last key + threshold + 50 ms when the early
// result is reusable; with the flourish stored off, its text is too.
struct BudgetCase {
    const char* name;
    std::optional<int> thresholdMs;  // none: the default (350)
    bool flourish;
};

class AmbientLatencyBudgetTest : public AmbientFlowTest, public ::testing::WithParamInterface<BudgetCase> {
protected:
    // At a 0 ms threshold every key is a pause, due at the instant its probe
    // checkpoint starts an early generation. Were the engine's thread free to
    // answer while the key is still being handled, that pause would reuse the
    // answer on some runs and not on others. Held, the engine's work starts
    // only once the test waits for it, after the key's handling.
    AmbientLatencyBudgetTest() { fnd::BackgroundWork::shared().setHoldsMainThreadWork(true); }
    ~AmbientLatencyBudgetTest() override { fnd::BackgroundWork::shared().setHoldsMainThreadWork(false); }
};

TEST_P(AmbientLatencyBudgetTest, PillWithinFiftyMillisecondsOfThePause) {
    const auto& c = GetParam();
    auto& defaults = fnd::UserDefaults::standard();
    if (c.thresholdMs) defaults.setInteger("ambientPauseThresholdMs", *c.thresholdMs);
    if (!c.flourish) defaults.setBool("ambientRevealFlourishEnabled", false);
    remakeMonitor();
    startTyping();
    for (int i = 0; i < 8; ++i) backend->addWords(kRewrite);
    // Early generation of the whole sentence finished before its last key
    // (at a 0 ms threshold the pause comes before the idle checkpoint).
    typeText("Thanks for the quick updat");
    earlyFire(kSentence, kRewrite);
    pass(100);
    typeText("e");
    const int threshold = c.thresholdMs.value_or(350);
    pass(threshold + 50);
    EXPECT_TRUE(controller->window) << c.name;
    if (!c.flourish) {
        EXPECT_EQ(pillText(), kRewrite) << c.name;
    }
    const auto reuses = linesStarting({"gwt_use: decision=reuse"});
    ASSERT_EQ(reuses.size(), 1u) << ::testing::PrintToString(lines("gwt_"));
    EXPECT_NE(reuses[0].find(" pause_seg=27 "), std::string::npos) << reuses[0];
}

INSTANTIATE_TEST_SUITE_P(Thresholds, AmbientLatencyBudgetTest,
                         ::testing::Values(BudgetCase{"default", std::nullopt, true},
                                           BudgetCase{"default_no_flourish", std::nullopt, false},
                                           BudgetCase{"zero", 0, true}, BudgetCase{"zero_no_flourish", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::ambient::testing
