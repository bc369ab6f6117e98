// One pause of the user through the flow: the text-field check, reuse of an
// early result (and when it covers too little), the generation cache with the
// typed tail, the reveal, and the route when the engine is not ready. The
// typing monitor only keeps the buffer here; the tests hand the pause to the
// flow themselves.

#include "ambient/ambient_flow_fixture.hpp"
#include "engines/model_download_manager.hpp"

#include <gtest/gtest.h>

namespace quor::ambient::testing {
namespace {

using engines::RewriteScope;
using engines::ToneChoice;
// Bundle ID of the Mail host the pauses report, so records and cache entries stored with it pass
// the app checks.
constexpr const char* kMailBundle = "com.apple.mail";

// Each test sets up the early records or the cache entry itself, calls pauseOn with a scope, and
// then reads the logged verdicts in the order they were written.
class AmbientPauseTest : public AmbientFlowTest {
protected:
    // Clearing the three monitor callbacks stops the typing monitor from starting triggers, early
    // generation or burst resets on its own clock. Every logged decision then comes from a pauseOn
    // call in the test.
    AmbientPauseTest() {
        auto& m = *monitor;
        m.onTrigger = nullptr;
        m.onEarlyFire = nullptr;
        m.onBurstReset = nullptr;
    }
    // The Mail field and the typing buffer both hold `text`, typed without a pause.
    void typed(const std::string& text) {
        // Each character goes through the simulated desktop and is settled before the next, so the
        // Mail field and the monitor's buffer stay equal.
        startTyping();
        for (const auto& c : fnd::text::characters(text)) {
            desktop->typeCharacter(c);
            settle();
        }
        ASSERT_EQ(monitor->buffer(), text);
    }
    // A finished early record of Mail.
    static std::shared_ptr<EarlyRecord> record(const std::string& segment, const std::string& friendly,
                                               const std::string& trace = "AAAA0001", bool done = true) {
        // The record is built by hand instead of by a generation, so the engine's generation count
        // stays as it was.
        auto r = std::make_shared<EarlyRecord>();
        r->segment = segment;
        r->bundleID = kMailBundle;
        r->trace = trace;
        // The cancel token carries genID, so a test can keep the token and check `cancelled` after
        // the flow drops the record.
        r->genID = 1;
        r->triggerReason = "idle";
        // An empty `friendly` leaves `texts` empty. With `done` false, that describes a generation
        // that is still running and has nothing to serve.
        if (!friendly.empty()) r->texts[ToneChoice::friendly] = friendly;
        r->allDone = done;
        r->cancelToken = std::make_shared<engines::RewriteCancellationToken>(r->genID);
        return r;
    }
    // With the flourish on, a served proposal first shows the thinking state for 0.22 s, so
    // pillText would be empty right after pauseOn.
    void flourishOff() { fnd::UserDefaults::standard().setBool("ambientRevealFlourishEnabled", false); }
    // Tab, then the background work, then 300 ms of clock: the same steps the flow tests take
    // before reading the field.
    void acceptWithTab() {
        tab();
        settleWork();
        pass(300);
    }
    // The tests take the size of this list before a pause and slice from there to get that pause's
    // own lines.
    std::vector<std::string> decisions() {
        return linesStarting({"gwt_use:", "gwt_early: action=discard", "gwt_early: action=clear_last_ready",
                              "cache_decision:", "Ambient: opening", "Ambient: suppress", "rewrite_route:"});
    }
};

// The pause text has 28 characters and the last-ready segment has 21, so extend_chars is 28 − 21 =
// 7. The pill shows the rewrite followed by " on Mon".
TEST_F(AmbientPauseTest, TheLastReadyRecordServesTheTypedTailAndTabWritesIt) {
    typed("Thanks for the update on Mon");
    flourishOff();
    // The newest record has no text and is not done, so it cannot serve. Reuse falls to the
    // finished last-ready record.
    flow->earlyRecord = record("Thanks for the update on", "", "BBBB0002", false);  // still running
    flow->lastReadyRecord = record("Thanks for the update", "Thanks so much for the update");
    // Comparing against this count shows that serving from a record asks the engine for nothing.
    const int generations = backend->generations();
    pauseOn(RewriteScope::full("Thanks for the update on Mon"));

    // The verdict and the opening come first. Only after serving are both records dropped: the
    // running newest one is discarded and the last-ready one is cleared.
    const std::vector<std::string> expected = {
        "gwt_use: decision=reuse reason=trailing_extend source=last_ready early_seg=21 pause_seg=28 extend_chars=7 "
        "early_trace=AAAA0001",
        "Ambient: opening stack pill from early subject_len=28 app=com.apple.mail reason=trailing_extend "
        "source=last_ready extend_chars=7 served=extend served_tail='update on Mon'",
        "gwt_early: action=discard reason=served trace=BBBB0002",
        "gwt_early: action=clear_last_ready reason=served seg_len=21 trace=AAAA0001",
    };
    EXPECT_EQ(decisions(), expected);
    EXPECT_EQ(pillText(), "Thanks so much for the update on Mon");
    EXPECT_EQ(pauseTimings[0]->servedFromEarlySource, std::optional<std::string>("last_ready"));
    EXPECT_EQ(backend->generations(), generations);

    acceptWithTab();
    EXPECT_EQ(fieldText(), "Thanks so much for the update on Mon");
}

// A reused text covers `pause_seg` characters; the pill replaces the whole subject.
TEST_F(AmbientPauseTest, AReuseThatCoversTooLittleOfTheSubjectIsDropped) {
    typed("Sounds ok!");
    flourishOff();
    // The newest record covers the 10 characters of "Sounds ok!". It is served for an 18-character
    // subject and dropped for a 19-character one, so the coverage limit lies between 10/19 and
    // 10/18 of the subject.
    for (const auto& [subject, served] :
         std::vector<std::pair<std::string, bool>>{{"123456789012345678", true}, {"1234567890123456789", false}}) {
        SCOPED_TRACE(subject);
        // Both records are rebuilt on each pass, because serving or discarding clears both of
        // them.
        controller->teardown("test");
        flow->earlyRecord = record("Sounds ok!", "Sounds good!");
        flow->lastReadyRecord = record("Sounds", "Sounds good", "CCCC0003");
        // The token is kept here because flow->earlyRecord is null by the time the cancellation is
        // checked.
        const auto newest = flow->earlyRecord->cancelToken;
        const auto before = decisions().size();
        pauseOn(RewriteScope::full(subject));
        const auto all = decisions();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_GE(lines.size(), 2u);
        if (served) {
            EXPECT_TRUE(lines[1].starts_with("Ambient: opening stack pill from early subject_len=18 ")) << lines[1];
            EXPECT_EQ(pillText(), "Sounds good!");
        } else {
            // lines[0] is the first reuse verdict. The override then discards it, and both records
            // go with the same reason.
            EXPECT_EQ(lines[1], "gwt_use: override=discard reason=scope_undercover delete_len=19 covered=10 "
                                "source=newest early_trace=AAAA0001");
            EXPECT_EQ(lines[2], "gwt_early: action=discard reason=scope_undercover trace=AAAA0001");
            EXPECT_EQ(lines[3], "gwt_early: action=clear_last_ready reason=scope_undercover seg_len=6 trace=CCCC0003");
            // With both records gone, the pause falls to the cache, which is empty here.
            EXPECT_TRUE(lines[4].starts_with("cache_decision: state=miss reason=no_cache ")) << lines[4];
            EXPECT_TRUE(newest->cancelled.get());
        }
        EXPECT_FALSE(flow->earlyRecord);
        EXPECT_FALSE(flow->lastReadyRecord);
    }
}

TEST_F(AmbientPauseTest, ADiscardVerdictDropsOnlyWhatIsThere) {
    typed("Thanks for the update");
    // With the engine not ready, the pause stops at the route, but the early and cache decisions
    // are still logged first.
    engineReady = false;  // the pause ends at the route
    // No newest record: only the last-ready one is cleared.
    flow->lastReadyRecord = record("Totally different", "Something else");
    pauseOn(RewriteScope::full("Thanks for the update"));
    auto lines = decisions();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "gwt_use: decision=discard reason=last_ready_diverged source=none early_seg=0 pause_seg=21 "
                        "extend_chars=0 early_trace=-");
    // seg_len=17 is the length of "Totally different". There is no newest record, so early_seg is
    // 0 and no discard line appears.
    EXPECT_EQ(lines[1], "gwt_early: action=clear_last_ready reason=pause_discard seg_len=17 trace=AAAA0001");
    EXPECT_TRUE(lines[2].starts_with("cache_decision: state=miss reason=no_cache")) << lines[2];

    // A diverged newest record is dropped and its generation cancelled.
    flow->earlyRecord = record("Hello there", "Hello there!", "DDDD0004");
    const auto token = flow->earlyRecord->cancelToken;
    const auto before = decisions().size();
    pauseOn(RewriteScope::full("Thanks for the update"));
    lines = decisions();
    ASSERT_GE(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "gwt_use: decision=discard reason=diverged source=none early_seg=11 pause_seg=21 "
                             "extend_chars=0 early_trace=DDDD0004");
    EXPECT_EQ(lines[before + 1], "gwt_early: action=discard reason=pause_diverged trace=DDDD0004");
    EXPECT_TRUE(token->cancelled.get());
    EXPECT_FALSE(flow->earlyRecord);

    // Early generation switched off: no verdict at all, the records untouched.
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    // Comparing the shared pointer itself shows the record was neither replaced nor dropped.
    flow->earlyRecord = record("Thanks for the update", "Thanks so much for the update");
    const auto kept = flow->earlyRecord;
    const auto uses = linesStarting({"gwt_use:"}).size();
    pauseOn(RewriteScope::full("Thanks for the update"));
    EXPECT_EQ(linesStarting({"gwt_use:"}).size(), uses);
    EXPECT_EQ(flow->earlyRecord, kept);
}

TEST_F(AmbientPauseTest, ACacheHitServesTheTypedTailWithoutTheEngine) {
    // The cached input has 21 characters and the subject has 24. The 3-character tail " on" is
    // added after the cached rewrite, and generations do not change.
    typed("Thanks for the update on");
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    flourishOff();
    flow->generationCache.storeGenerationCache("Thanks for the update", {{ToneChoice::friendly, "Thanks so much for the update"}},
                                               kMailBundle);
    const int generations = backend->generations();
    const auto trace = pauseOn(RewriteScope::full("Thanks for the update on"));
    const std::vector<std::string> expected = {
        "cache_decision: state=hit reason=prefix_extend cached_len=21 current_len=24 surfaced_from=cache trace=" +
            trace,
        "Ambient: opening stack pill from cache subject_len=24 app=com.apple.mail reason=prefix_extend"};
    EXPECT_EQ(decisions(), expected);
    EXPECT_EQ(pauseTimings[0]->triggerSource, std::optional<std::string>("cache"));
    EXPECT_EQ(pillText(), "Thanks so much for the update on");
    EXPECT_EQ(backend->generations(), generations);

    // Tab keeps what was typed after the cached input.
    acceptWithTab();
    EXPECT_EQ(fieldText(), "Thanks so much for the update on");
    // Accepting the served proposal also empties the generation cache.
    EXPECT_FALSE(flow->generationCache.cachedInput());
}

// A miss invalidates with its reason (never for an empty cache) and goes on to the engine.
TEST_F(AmbientPauseTest, CacheMisses) {
    // The pause text has 22 characters. Every case misses the cache and is answered by one
    // scripted engine generation.
    typed("Thanks for the updates");
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    struct Case {
        const char* name;
        std::optional<std::string> cachedInput;
        std::optional<std::string> cachedBundle;
        std::string reason;
        std::optional<std::string> invalidation;
    };
    // The miss line is logged first with the pause's lengths. Any invalidation follows with
    // current_len=0 and no trace. An extension of 3 characters is served in the cache-hit test,
    // while the 4 characters from "Thanks for the upd" are too many.
    const std::vector<Case> cases = {
        {"empty cache", std::nullopt, std::nullopt, "no_cache", std::nullopt},
        {"typed tail glued to a rewritten word", "Thanks for the update", kMailBundle, "trailing_seam_clash",
         "cache_decision: state=invalidate reason=trailing_seam_clash cached_len=21 current_len=0 "
         "surfaced_from=none trace=-"},
        {"another application", "Thanks for the updates", "com.apple.Notes", "app_changed",
         "cache_decision: state=invalidate reason=app_changed cached_len=22 current_len=0 surfaced_from=none trace=-"},
        {"four characters more", "Thanks for the upd", kMailBundle, "extend_too_large",
         "cache_decision: state=invalidate reason=extend_too_large cached_len=18 current_len=0 surfaced_from=none "
         "trace=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->teardown("test");
        if (c.cachedInput) {
            flow->generationCache.storeGenerationCache(*c.cachedInput, {{ToneChoice::friendly, "Cached reply"}},
                                                       c.cachedBundle);
        }
        backend->addWords("Thanks for all the updates");
        const auto before = decisions().size();
        const auto trace = pauseOn(RewriteScope::full("Thanks for the updates"));
        // The engine's answer has to land before the pill and the cache are read.
        settleWork();
        const auto all = decisions();
        std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("cache_decision: state=miss reason=" + c.reason + " ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" current_len=22 surfaced_from=gemini trace=" + trace)) << lines[0];
        std::size_t next = 1;
        if (c.invalidation) {
            EXPECT_EQ(lines[next++], *c.invalidation);
        }
        EXPECT_EQ(lines[next], "Ambient: opening stack pill subject_len=22 app=com.apple.mail");
        EXPECT_EQ(lines[next + 1], "rewrite_route: mode=ambient route=local input_len=22 trace=" + trace);
        EXPECT_EQ(pillText(), "Thanks for all the updates");
        // After the miss, the cache holds the engine's answer for this input.
        EXPECT_EQ(flow->generationCache.cachedInput(), std::optional<std::string>("Thanks for the updates"));
        // Clearing the cache lets the next case start from only its own stored entry.
        flow->generationCache.invalidateGenerationCache("test");
    }
}

// A served proposal shows the thinking state for 0.22 s unless the flourish is stored off.
TEST_F(AmbientPauseTest, RevealFlourish) {
    typed("Thanks for the update");
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        bool thinksFirst;
    };
    for (const auto& c : std::vector<Case>{{"absent", std::nullopt, true},
                                           {"stored true", nlohmann::json(true), true},
                                           {"stored false", nlohmann::json(false), false}}) {
        SCOPED_TRACE(c.name);
        controller->teardown("test");
        auto& defaults = fnd::UserDefaults::standard();
        // Removing the key checks the default, which behaves like a stored true.
        if (c.stored) defaults.set("ambientRevealFlourishEnabled", *c.stored);
        else defaults.removeObjectForKey("ambientRevealFlourishEnabled");
        flow->generationCache.storeGenerationCache("Thanks for the update", {{ToneChoice::friendly, "Thanks!"}},
                                                   kMailBundle);
        pauseOn(RewriteScope::full("Thanks for the update"));
        ASSERT_TRUE(controller->window);
        EXPECT_EQ(controller->isThinkingSession, c.thinksFirst);
        // The text is revealed exactly at 220 ms, so at 219 ms a pill that thinks first is still
        // empty.
        pass(219);
        EXPECT_EQ(pillText(), c.thinksFirst ? "" : "Thanks!");
        pass(1);
        EXPECT_EQ(pillText(), "Thanks!");
    }
}

TEST_F(AmbientPauseTest, AReplacedPillIsNotRevealedByTheOlderPause) {
    typed("Thanks for the update");
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    flow->generationCache.storeGenerationCache("Thanks for the update", {{ToneChoice::friendly, "Older!"}},
                                               kMailBundle);
    // The older reveal is due at 220 ms. The newer pause comes at 100 ms, so its reveal is due at
    // 320 ms.
    pauseOn(RewriteScope::full("Thanks for the update"));
    pass(100);
    // A newer pause opens its own thinking pill before the older reveal is due.
    flow->generationCache.storeGenerationCache("Thanks for the update", {{ToneChoice::friendly, "Newer!"}},
                                               kMailBundle);
    pauseOn(RewriteScope::full("Thanks for the update"));
    // At 220 ms the older reveal is due, but the pill belongs to the newer pause and stays empty.
    pass(120);
    EXPECT_EQ(pillText(), "");
    pass(100);
    EXPECT_EQ(pillText(), "Newer!");
}

// The route: nothing shows when there is no text field or no engine.
TEST_F(AmbientPauseTest, NoTextFieldStopsBeforeAnyDecision) {
    // The focused element of this host is static text, not a field. The cache entry and early
    // record set up next could both serve "Thanks", so only the field check can be what stops the
    // pause.
    addHost("Viewer", "com.example.viewer", "", 710, {}, "staticText", {{"focused", false}});
    loadEngine();
    flow->generationCache.storeGenerationCache("Thanks", {{ToneChoice::friendly, "Thanks!"}}, "com.example.viewer");
    flow->earlyRecord = record("Thanks", "Thanks!");
    const auto trace = pauseOn(RewriteScope::full("Thanks"));
    EXPECT_EQ(decisions(), std::vector<std::string>{"Ambient: suppress reason=no_text_field app=com.example.viewer "
                                                    "trace=" + trace});
    EXPECT_FALSE(controller->window);
    // The early record is untouched, because no reuse verdict ran.
    EXPECT_TRUE(flow->earlyRecord);
}

TEST_F(AmbientPauseTest, AnEngineNotReadyOpensNoPill) {
    typed("Thanks for the update");
    engineReady = false;
    for (const bool modelOnDisk : {false, true}) {
        SCOPED_TRACE(modelOnDisk);
        // The flag picks the reason: with the model absent the route reports model_downloading,
        // and with it present engine_not_ready.
        engines::modelReadyFlag().set(modelOnDisk);
        const auto trace = pauseOn(RewriteScope::full("Thanks for the update"));
        EXPECT_EQ(linesStarting({"rewrite_route:"}).back(),
                  std::string("rewrite_route: mode=ambient route=suppressed input_len=21 reason=") +
                      (modelOnDisk ? "engine_not_ready" : "model_downloading") + " trace=" + trace);
        EXPECT_FALSE(controller->window);
        EXPECT_FALSE(controller->isSessionActive());
    }
    // The flag is process-wide, so it is reset to false for the tests that follow.
    engines::modelReadyFlag().set(false);
}

}  // namespace
}  // namespace quor::ambient::testing
