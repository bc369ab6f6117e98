// The stack pill's costs on the main thread: one streamed text update (the
// text set, measured and rendered), the same update of a complete proposal
// with its changed-word highlight, and the word diff alone for messages of
// growing length.

#include "pill/pill_diff.hpp"
#include "pill/stack_pill_view.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using quor::pill::PillDiff;
using quor::pill::StackPillView;

const std::vector<std::string> kVocabulary = {
    "the",   "meeting", "we",    "should", "move",   "to",      "thursday", "if",    "that",  "works",
    "for",   "you",     "and",   "i",      "think",  "budget",  "is",       "a",     "bit",   "tight",
    "maybe", "talk",    "about", "it",     "before", "standup", "numbers",  "again", "launch", "team"};

// `count` words, with every `changeEvery`-th word swapped for another (0: none).
std::string message(std::size_t count, std::size_t changeEvery) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t k = (i * 7 + i / 3) % kVocabulary.size();
        if (changeEvery > 0 && i % changeEvery == changeEvery - 1) k = (k + 11) % kVocabulary.size();
        if (!out.empty()) out += i % 12 == 0 ? ". " : " ";
        out += kVocabulary[k];
    }
    return out;
}

// About 300 characters, as a one-paragraph proposal.
std::string textOfLength(std::size_t characters, std::size_t changeEvery) {
    for (std::size_t n = 1;; ++n) {
        std::string text = message(n, changeEvery);
        if (text.size() >= characters) return text;
    }
}

// Two texts of the same length set in turn, so that every update measures afresh.
void runUpdates(benchmark::State& state, StackPillView& view, const std::string& a, const std::string& b) {
    bool flip = false;
    for (auto _ : state) {
        view.setBodyText(flip ? a : b);
        flip = !flip;
        benchmark::DoNotOptimize(view.cachedPillHeight());
    }
}

void BM_StreamingUpdate(benchmark::State& state) {
    const auto words = static_cast<std::size_t>(state.range(0));
    auto view = StackPillView::make();
    view->setPillState(StackPillView::PillState::streaming);
    runUpdates(state, *view, message(words, 5), message(words, 6));
}

void BM_CompleteUpdateWithHighlight(benchmark::State& state) {
    const auto words = static_cast<std::size_t>(state.range(0));
    auto view = StackPillView::make();
    view->diffOriginalText = message(words, 0);
    view->setPillState(StackPillView::PillState::complete);
    runUpdates(state, *view, message(words, 5), message(words, 6));
}

void BM_StreamingUpdate300Characters(benchmark::State& state) {
    auto view = StackPillView::make();
    view->setPillState(StackPillView::PillState::streaming);
    runUpdates(state, *view, textOfLength(300, 5), textOfLength(300, 6));
}

void BM_CompleteUpdate300Characters(benchmark::State& state) {
    auto view = StackPillView::make();
    view->diffOriginalText = textOfLength(300, 0);
    view->setPillState(StackPillView::PillState::complete);
    runUpdates(state, *view, textOfLength(300, 5), textOfLength(300, 6));
}

void BM_ChangedWordRanges(benchmark::State& state) {
    const auto words = static_cast<std::size_t>(state.range(0));
    const std::string before = message(words, 0), after = message(words, 5);
    for (auto _ : state) benchmark::DoNotOptimize(PillDiff::changedWordRanges(before, after));
}

BENCHMARK(BM_StreamingUpdate300Characters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompleteUpdate300Characters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamingUpdate)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompleteUpdateWithHighlight)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangedWordRanges)->Arg(100)
    ->Arg(400)
    ->Arg(1500)
    ->Arg(2500)
    ->Arg(3000)
    ->Arg(4000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
