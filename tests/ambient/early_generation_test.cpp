// Early generation while the user types: the records, their lines, parking
// and dropping, and what a late, failed or cancelled generation does. The
// engine runs on a scripted backend; its gate holds a generation where a
// case needs one still running.

#include "ambient/ambient_flow_fixture.hpp"
#include "platform/foundation/background_work.hpp"

#include <gtest/gtest.h>

namespace quor::ambient::testing {
namespace {

// Every test starts with Mail in front, holding an empty text, and with the engine loaded;
// earlyFire, hold, release and the backend script come from the shared flow fixture.
class EarlyGenerationTest : public AmbientFlowTest {
protected:
    EarlyGenerationTest() {
        addMail("");
        loadEngine();
    }
    // Returns only the lines that start with the early prefix, in the order they were logged.
    std::vector<std::string> early() { return linesStarting({"gwt_early:"}); }
    // Lets the engine's thread finish without running what it posts to the main loop.
    static void finishEngineOnly() {
        auto& work = fnd::BackgroundWork::shared();
        // Waits in 100 ms steps, at most 600 times or 60 seconds, for the background work to go
        // idle. The main loop is not run, so whatever the engine posted there stays undelivered
        // until settle.
        for (int i = 0; i < 600 && !work.isIdle(); ++i) work.waitForChange(std::chrono::milliseconds(100));
        ASSERT_TRUE(work.isIdle());
    }
};

TEST_F(EarlyGenerationTest, FinishedRecordsAreParkedWithThePriorSegmentLength) {
    // "Thanks for the update" is 21 characters, hence seg_len=21; the returned trace ties the
    // three lines to this generation.
    const auto first = earlyFire("Thanks for the update", "Many thanks for the update");
    ASSERT_TRUE(flow->earlyRecord);
    EXPECT_EQ(flow->earlyRecord->genID, 1u);
    EXPECT_TRUE(flow->earlyRecord->allDone);
    EXPECT_EQ(flow->earlyRecord->texts.at(engines::ToneChoice::friendly), "Many thanks for the update");
    auto lines = early();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "gwt_early: action=start backend=local seg_len=21 gen_id=1 trigger=idle trace=" + first);
    EXPECT_EQ(lines[1], "gwt_early: action=ready seg_len=21 ttfb_ms=0 trace=" + first);
    EXPECT_EQ(lines[2], "gwt_early: action=complete seg_len=21 elapsed_ms=0 tones=1 trace=" + first);

    // Each later fire first parks the finished current record as last-ready and then runs its own
    // generation, adding four lines each: 3 + 4 + 4 = 11.
    const auto second = earlyFire("Thanks for the update a", "Thanks for the update a");
    earlyFire("Thanks for the update ab", "Thanks for the update ab");
    lines = early();
    ASSERT_EQ(lines.size(), 11u);
    // The first park has no last-ready record to overwrite; the second replaces the 21-character
    // record with the 23-character "Thanks for the update a".
    EXPECT_EQ(lines[3], "gwt_early: action=park_last_ready seg_len=21 trace=" + first + " overwrote_prior_seg=none");
    EXPECT_EQ(lines[7], "gwt_early: action=park_last_ready seg_len=23 trace=" + second + " overwrote_prior_seg=21");
    ASSERT_TRUE(flow->lastReadyRecord);
    EXPECT_EQ(flow->lastReadyRecord->segment, "Thanks for the update a");
    EXPECT_EQ(flow->earlyRecord->genID, 3u);
}

TEST_F(EarlyGenerationTest, CheckpointsWhileBusySupersedeAndCancelTheRunningOnes) {
    // The gate keeps each generation running, so every new fire finds the previous one unfinished.
    hold();
    const auto t1 = earlyFire("Thanks for", "Thanks for");
    const auto token1 = flow->earlyRecord->cancelToken;
    const auto t2 = earlyFire("Thanks for the", "Thanks for the");
    const auto token2 = flow->earlyRecord->cancelToken;
    const auto t3 = earlyFire("Thanks for the update", "Many thanks for the update");
    // Superseding cancels the earlier tokens and leaves only the newest one live.
    EXPECT_TRUE(token1->cancelled.get());
    EXPECT_TRUE(token2->cancelled.get());
    EXPECT_FALSE(flow->earlyRecord->cancelToken->cancelled.get());
    release();

    // The two superseded generations end without a word; only the third reports.
    const std::vector<std::string> expected = {
        "gwt_early: action=start backend=local seg_len=10 gen_id=1 trigger=idle trace=" + t1,
        "gwt_early: action=discard reason=superseded trace=" + t1,
        "gwt_early: action=start backend=local seg_len=14 gen_id=2 trigger=idle trace=" + t2,
        "gwt_early: action=discard reason=superseded trace=" + t2,
        "gwt_early: action=start backend=local seg_len=21 gen_id=3 trigger=idle trace=" + t3,
        "gwt_early: action=ready seg_len=21 ttfb_ms=0 trace=" + t3,
        "gwt_early: action=complete seg_len=21 elapsed_ms=0 tones=1 trace=" + t3,
    };
    EXPECT_EQ(early(), expected);
    // No superseded generation finished, so nothing was parked and no last-ready record exists.
    EXPECT_FALSE(flow->lastReadyRecord);
}

TEST_F(EarlyGenerationTest, CoverageDroppedRecordIsFinishedButNeverParked) {
    // The engine's own repair, one sentence at a time, covers no better.
    backend->addWords("Call me at noon, bye");
    backend->addWords("Call");
    const auto trace = earlyFire("Call me at noon. I am home now", "ok");
    ASSERT_TRUE(flow->earlyRecord);
    EXPECT_TRUE(flow->earlyRecord->allDone);
    // The record finishes with no texts, because a rewrite that drops a sentence is thrown away
    // rather than kept.
    EXPECT_TRUE(flow->earlyRecord->texts.empty());
    const auto lines = early();
    ASSERT_EQ(lines.size(), 3u);
    // The line reports two sentences in the source against one in the rewrite.
    EXPECT_EQ(lines[2], "gwt_early: action=discard reason=coverage_dropped src_segs=2 rw_segs=1 ratio=0.67 trace=" +
                            trace);

    // A new fire replaces the dropped record; the dropped record is reported as superseded and,
    // having no texts, is not parked.
    earlyFire("Call me at noon. I am home now. Bye", "Call me at noon. I am home now. Bye");
    EXPECT_EQ(early().at(3), "gwt_early: action=discard reason=superseded trace=" + trace);
    EXPECT_FALSE(flow->lastReadyRecord);
}

TEST_F(EarlyGenerationTest, FailuresReportOnlyForTheCurrentRecord) {
    // The current record fails: one line, and the slot is emptied.
    backend->failPrefill(backend->generations(), -3);
    const auto failed = earlyFire("Thanks for the update", "unused");
    EXPECT_EQ(early().back(), "gwt_early: action=discard reason=local_failed trace=" + failed);
    // The failing record was the current one, so the slot is emptied.
    EXPECT_FALSE(flow->earlyRecord);

    // A failure whose record is no longer the current one says nothing and leaves the current one.
    backend->failPrefill(backend->generations(), -3);
    backend->addWords("unused");
    flow->startEarlyGeneration("Thanks for the", "idle", newTiming());
    // The failure now waits, undelivered, on the main loop.
    finishEngineOnly();
    auto other = std::make_shared<EarlyRecord>();
    other->segment = "Thanks";
    other->trace = "0000AAAA";
    other->genID = 99;
    // Swapping the slot means the failing generation's record is no longer the current one.
    flow->earlyRecord = other;
    const auto before = early().size();
    // settle delivers the failure, which finds a different record in the slot and changes nothing.
    settle();
    EXPECT_EQ(early().size(), before);
    EXPECT_EQ(flow->earlyRecord, other);
}

TEST_F(EarlyGenerationTest, ALateResultOfAReplacedRecordIsStale) {
    backend->addWords("Thanks for the update");
    auto t = newTiming();
    flow->startEarlyGeneration("Thanks for the update", "idle", t);
    finishEngineOnly();  // its result waits on the main loop
    // The slot changes hands before the result is delivered.
    auto other = std::make_shared<EarlyRecord>();
    other->segment = "Thanks";
    other->trace = "0000AAAA";
    other->genID = 7;
    flow->earlyRecord = other;
    settle();
    // The delivered result belongs to generation 1 while the slot holds 7, so it is logged as
    // stale_gen with the trace of t and nothing is written into the new record.
    EXPECT_EQ(early().back(), "gwt_early: action=discard reason=stale_gen gen_id=1 trace=" + traceOf(*t));
    EXPECT_EQ(flow->earlyRecord, other);
    EXPECT_TRUE(other->texts.empty());
}

TEST_F(EarlyGenerationTest, AnAcceptDuringAGenerationCancelsItSilently) {
    hold();
    const auto trace = earlyFire("Thanks for the update", "Many thanks for the update");
    const auto token = flow->earlyRecord->cancelToken;
    // Accepting cancels the running generation's token.
    flow->handleAmbientAccept();
    EXPECT_TRUE(token->cancelled.get());
    release();
    // Only the start line and the accept discard appear: the cancelled generation adds no ready,
    // complete or superseded line, and the slot ends empty.
    const std::vector<std::string> expected = {
        "gwt_early: action=start backend=local seg_len=21 gen_id=1 trigger=idle trace=" + trace,
        "gwt_early: action=discard reason=accept trace=" + trace};
    EXPECT_EQ(early(), expected);
    EXPECT_FALSE(flow->earlyRecord);
}

TEST_F(EarlyGenerationTest, OffSaysNothingAndNotReadyKeepsTheRecord) {
    const int generations = backend->generations();
    // With the feature off, the start call neither logs nor asks the backend for a generation.
    fnd::UserDefaults::standard().setBool("GwtEnabled", false);
    flow->startEarlyGeneration("Thanks", "idle", newTiming());
    EXPECT_TRUE(early().empty());
    EXPECT_EQ(backend->generations(), generations);

    fnd::UserDefaults::standard().setBool("GwtEnabled", true);
    earlyFire("Thanks for the update", "Many thanks for the update");
    const auto kept = flow->earlyRecord;
    // With the engine marked not ready, the skip line names the trigger and the trace of the new
    // timing.
    engineReady = false;
    auto t = newTiming();
    flow->startEarlyGeneration("Thanks for the update!", "clause_boundary", t);
    EXPECT_EQ(early().back(),
              "gwt_early: action=skip reason=local_not_ready trigger=clause_boundary trace=" + traceOf(*t));
    // The skip leaves the finished record in the slot and takes no generation ID.
    EXPECT_EQ(flow->earlyRecord, kept);
    EXPECT_EQ(flow->nextEarlyGenID, 1u);
}

}  // namespace
}  // namespace quor::ambient::testing
