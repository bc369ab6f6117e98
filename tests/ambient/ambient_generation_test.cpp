// The generation a pause starts when nothing earlier can serve it: what its
// result does when it lands (resolve its own thinking pill, open a pill when
// its own is gone and nothing was typed, or stay away), what a failure or a
// dropped coverage ends, and that a result only ever acts on its own pill.
// The gate holds the engine so that the user can act while it runs.

#include "ambient/ambient_flow_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::ambient::testing {
namespace {

using engines::RewriteScope;
using engines::ToneChoice;
constexpr const char* kSentence = "Thanks for the update";

class AmbientGenerationTest : public AmbientFlowTest {
public:
    AmbientGenerationTest() {
        auto& m = *monitor;
        m.onTrigger = nullptr;
        m.onEarlyFire = nullptr;
        m.onBurstReset = nullptr;
        fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    }
    void typed(const std::string& text) {
        startTyping();
        typeMore(text);
    }
    void typeMore(const std::string& text) {
        for (const auto& c : fnd::text::characters(text)) {
            desktop->typeCharacter(c);
            settle();
        }
    }
    std::string pause() { return pauseOn(RewriteScope::full(monitor->buffer())); }
    // Holds the engine on a generation of its own, so that the next request
    // (which fails at its prompt) waits in the queue until release().
    void occupyEngineThenFailNext() {
        const int busy = backend->generations();
        backend->addWords("Hold on.");
        backend->addWords("unused");  // the failing one's place in the script
        backend->failPrefill(busy + 1, -3);
        hold();
        engine->rewrite("hold on", engines::RewriteInstruction::ambient(), nullptr, std::nullopt, std::nullopt, nullptr,
                        [](engines::RewriteResult) {});
    }
    std::vector<std::string> outcome() {
        return linesStarting({"Ambient: suppress", "local_rewrite: failed", "rewrite_route: mode=ambient route=suppressed",
                              "cache_store:", "StackPill: teardown reason=coverage_dropped",
                              "StackPill: teardown reason=local_failed"});
    }
};

TEST_F(AmbientGenerationTest, AResultOpensItsOwnPillAgainOnlyWhenNothingWasTyped) {
    typed(kSentence);
    struct Case {
        const char* name;
        std::function<void(AmbientGenerationTest&)> meanwhile;
        bool opens;
        std::string line;  // with <trace> for the request's trace
    };
    const std::vector<Case> cases = {
        {"pill gone, same buffer", [](AmbientGenerationTest& t) { t.controller->teardown("test"); }, true, ""},
        {"pill gone, one more character",
         [](AmbientGenerationTest& t) { t.typeMore("s"); },
         false,
         "Ambient: suppress reason=stale_buffer_during_generation buf_at_start=21 buf_now=22 input_len=21 "
         "trace=<trace>"},
        {"another suggestion accepted",
         [](AmbientGenerationTest& t) {
             t.controller->teardown("test");
             t.pass(10);
             t.flow->handleAmbientAccept();
         },
         false, "Ambient: suppress reason=accepted_during_generation input_len=21 trace=<trace>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->teardown("test");
        flow->generationCache.invalidateGenerationCache("test");
        if (monitor->buffer() != kSentence) {
            monitor->clearBuffer("test");
            typeMore(kSentence);
        }
        backend->addWords("Thanks so much for the update");
        hold();
        const auto trace = pause();
        ASSERT_TRUE(controller->isThinkingSession);
        c.meanwhile(*this);
        const auto before = outcome().size();
        release();
        const auto all = outcome();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::vector<std::string> expected;
        if (!c.line.empty()) expected.push_back(c.line.substr(0, c.line.find("<trace>")) + trace);
        // Stored in every case, shown or not.
        expected.push_back("cache_store: input_len=21 tones=1 app=com.apple.mail");
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(pillText(), c.opens ? "Thanks so much for the update" : "");
        EXPECT_EQ(flow->generationCache.cachedInput(), std::optional<std::string>(kSentence));
    }
}

TEST_F(AmbientGenerationTest, DroppedCoverageTearsDownItsPillAndIsNotCached) {
    typed("Call me at noon. I am home now");
    // The engine's own repair, one sentence at a time, covers no better.
    backend->addWords("Call me at noon, bye");
    backend->addWords("Call");
    backend->addWords("ok");
    const auto trace = pause();
    settleWork();
    const std::vector<std::string> expected = {
        "Ambient: suppress reason=coverage_dropped src_segs=2 rw_segs=1 ratio=0.67 trace=" + trace,
        "StackPill: teardown reason=coverage_dropped"};
    EXPECT_EQ(outcome(), expected);
    EXPECT_FALSE(controller->window);
    EXPECT_FALSE(flow->generationCache.cachedInput());
}

TEST_F(AmbientGenerationTest, AnEngineErrorWithoutAPillLogsTwoLinesAndTearsNothingDown) {
    typed(kSentence);
    occupyEngineThenFailNext();
    const auto trace = pause();
    controller->teardown("test");
    const auto before = outcome().size();
    release();
    const auto all = outcome();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("local_rewrite: failed input_len=21 latency_ms=0 error='")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("' trace=" + trace)) << lines[0];
    EXPECT_EQ(lines[1], "rewrite_route: mode=ambient route=suppressed input_len=21 reason=local_failed trace=" + trace);
    EXPECT_FALSE(flow->generationCache.cachedInput());

    // With its own pill still thinking, the failure ends it.
    backend->failPrefill(backend->generations(), -3);
    backend->addWords("unused");
    pause();
    settleWork();
    EXPECT_EQ(outcome().back(), "StackPill: teardown reason=local_failed");
    EXPECT_FALSE(controller->window);
}

// An older request's result never lands in, or ends, the pill of a newer pause.
TEST_F(AmbientGenerationTest, AnOlderResultLeavesTheNewerThinkingPillToItsOwnResult) {
    typed(kSentence);
    backend->addWords("Older rewrite of the text");
    backend->addWords("Thanks so much for the updates");
    hold();
    const auto older = pause();
    typeMore("s");  // the older pill fades; the buffer grows
    pass(200);
    const auto newer = pause();
    ASSERT_EQ(controller->sessionTrace, std::optional<std::string>(newer));
    ASSERT_TRUE(controller->isThinkingSession);
    release();
    EXPECT_EQ(pillText(), "Thanks so much for the updates");
    EXPECT_FALSE(lines("Ambient: suppress reason=newer_pause input_len=21 trace=" + older).empty());
    EXPECT_EQ(controller->sessionTrace, std::optional<std::string>(newer));
}

TEST_F(AmbientGenerationTest, AnOlderFailureLeavesTheNewerProposalOnScreen) {
    typed(kSentence);
    fnd::UserDefaults::standard().setBool("ambientRevealFlourishEnabled", false);
    occupyEngineThenFailNext();
    pause();
    typeMore("s");
    pass(200);
    flow->generationCache.storeGenerationCache("Thanks for the updates", {{ToneChoice::friendly, "Cached!"}},
                                               "com.apple.mail");
    const auto newer = pause();
    ASSERT_EQ(pillText(), "Cached!");
    release();
    EXPECT_FALSE(lines("reason=local_failed").empty());
    EXPECT_TRUE(lines("StackPill: teardown reason=local_failed").empty());
    EXPECT_EQ(pillText(), "Cached!");
    EXPECT_EQ(controller->sessionTrace, std::optional<std::string>(newer));
}

}  // namespace
}  // namespace quor::ambient::testing
