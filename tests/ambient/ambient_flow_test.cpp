// The ambient flow over the on-device engine on a scripted backend, in front
// of a simulated Mail compose field: early generation's records and lines,
// the accept handler, and what a generation's result does when it lands.

#include "ambient/ambient_flow.hpp"
#include "pill/pill_controller_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::ambient {
namespace {

using pill::testing::PillControllerTest;
namespace fnd = platform::foundation;

class AmbientFlowTest : public PillControllerTest {
protected:
    AmbientFlowTest() {
        fnd::UserDefaults::standard().setBool("GwtEnabled", true);
        flow = AmbientFlow::make(monitor, controller, [this]() -> engines::LocalRewriteEngine& { return *engine; });
    }
    ~AmbientFlowTest() override { flow.reset(); }

    std::shared_ptr<engines::AmbientTiming> timing() { return std::make_shared<engines::AmbientTiming>("Mail"); }
    // The early checkpoint for `segment`, its generation answered with `reply`, run to its end.
    std::string earlyFire(const std::string& segment, const std::string& reply) {
        backend->addWords(reply);
        auto t = timing();
        flow->startEarlyGeneration(segment, "idle", t);
        settleWork();
        return traceOf(*t);
    }
    std::vector<std::string> early() { return linesStarting({"gwt_early:"}); }

    AmbientTriggerController monitor;
    std::shared_ptr<AmbientFlow> flow;
};

TEST_F(AmbientFlowTest, EarlyGenerationRunsAndParksOnlyFinishedUsableRecords) {
    addMail("Thanks for the update");
    loadEngine();
    const auto first = earlyFire("Thanks for the update", "Many thanks for the update");
    ASSERT_TRUE(flow->earlyRecord);
    EXPECT_EQ(flow->earlyRecord->genID, 1u);
    EXPECT_TRUE(flow->earlyRecord->allDone);
    EXPECT_EQ(flow->earlyRecord->texts.at(engines::ToneChoice::friendly), "Many thanks for the update");
    auto lines = early();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "gwt_early: action=start backend=local seg_len=21 gen_id=1 trigger=idle trace=" + first);
    EXPECT_TRUE(lines[1].starts_with("gwt_early: action=ready seg_len=21 ttfb_ms=")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("gwt_early: action=complete seg_len=21 elapsed_ms=")) << lines[2];

    // A newer checkpoint parks the finished record; the next one reports the prior length.
    earlyFire("Thanks for the update a", "Thanks for the update a.");
    earlyFire("Thanks for the update ab", "Thanks for the update ab.");
    lines = early();
    EXPECT_EQ(lines[3], "gwt_early: action=park_last_ready seg_len=21 trace=" + first + " overwrote_prior_seg=none");
    EXPECT_TRUE(lines[7].starts_with("gwt_early: action=park_last_ready seg_len=23 ")) << lines[7];
    EXPECT_TRUE(lines[7].ends_with(" overwrote_prior_seg=21")) << lines[7];
    ASSERT_TRUE(flow->lastReadyRecord);
    EXPECT_EQ(flow->lastReadyRecord->segment, "Thanks for the update a");
    EXPECT_EQ(flow->earlyRecord->genID, 3u);
}

TEST_F(AmbientFlowTest, EarlyGenerationSkipsWhenOffOrNotReady) {
    addMail("Thanks");
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    flow->startEarlyGeneration("Thanks", "idle", timing());
    EXPECT_TRUE(early().empty());

    fnd::UserDefaults::standard().setBool("GwtEnabled", true);
    auto t = timing();
    flow->startEarlyGeneration("Thanks", "idle", t);
    EXPECT_EQ(early(), std::vector<std::string>{"gwt_early: action=skip reason=local_not_ready trigger=idle trace=" +
                                                traceOf(*t)});
    EXPECT_FALSE(flow->earlyRecord);
}

TEST_F(AmbientFlowTest, AcceptDropsTheRecordsTheBufferAndTheCache) {
    addMail("Thanks for the update");
    loadEngine();
    earlyFire("Thanks for the update", "Thanks for the update.");
    earlyFire("Thanks for the update a", "Thanks for the update a.");
    flow->generationCache.storeGenerationCache("Thanks", {{engines::ToneChoice::friendly, "Thanks!"}}, "com.apple.mail");
    const auto token = flow->earlyRecord->cancelToken;

    flow->handleAmbientAccept();
    EXPECT_TRUE(flow->lastAmbientAcceptAt.has_value());
    EXPECT_FALSE(flow->earlyRecord);
    EXPECT_FALSE(flow->lastReadyRecord);
    EXPECT_TRUE(token->cancelled.get());
    EXPECT_FALSE(flow->generationCache.cachedInput().has_value());
    const auto tail = linesStarting({"gwt_early: action=discard", "gwt_early: action=clear_last_ready", "cache_decision"});
    ASSERT_GE(tail.size(), 3u);
    EXPECT_TRUE(tail[tail.size() - 3].starts_with("gwt_early: action=discard reason=accept ")) << tail[0];
    EXPECT_TRUE(tail[tail.size() - 2].starts_with("gwt_early: action=clear_last_ready reason=accept seg_len=21 "));
    EXPECT_TRUE(tail.back().starts_with("cache_decision: state=invalidate")) << tail.back();
}

TEST_F(AmbientFlowTest, PauseWithoutAReadyEngineOpensNoPill) {
    addMail("Thanks for the update");
    auto t = timing();
    flow->handleAmbientPause(engines::RewriteScope::full("Thanks for the update"), t);
    const auto trace = traceOf(*t);
    EXPECT_EQ(linesStarting({"rewrite_route:"}),
              std::vector<std::string>{"rewrite_route: mode=ambient route=suppressed input_len=21 "
                                       "reason=model_downloading trace=" + trace});
    EXPECT_EQ(linesStarting({"cache_decision:"}).size(), 1u);
    EXPECT_FALSE(controller->isSessionActive());
}

TEST_F(AmbientFlowTest, FreshGenerationResolvesItsThinkingPillAndIsCached) {
    addMail("Thanks for the update");
    loadEngine();
    backend->addWords("Many thanks for the update");
    auto t = timing();
    flow->handleAmbientPause(engines::RewriteScope::full("Thanks for the update"), t);
    EXPECT_TRUE(controller->isThinkingSession);
    settleWork();
    EXPECT_EQ(linesStarting({"rewrite_route:"}),
              std::vector<std::string>{"rewrite_route: mode=ambient route=local input_len=21 trace=" + traceOf(*t)});
    EXPECT_TRUE(controller->window);
    EXPECT_EQ(flow->generationCache.cachedInput(), std::optional<std::string>("Thanks for the update"));
    EXPECT_EQ(t->triggerSource, std::optional<std::string>("pause_fire"));
}

}  // namespace
}  // namespace quor::ambient
