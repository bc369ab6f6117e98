// The typing monitor's key callback, which runs for every key-down in the
// whole session: a realistic stream of letters and spaces with a "." every
// 60 characters, an occasional Delete and an occasional emoji, with the
// buffer held at its 500 characters and early generation on.
//
//   * BM_KeyStream: every key of the stream, one per iteration;
//   * BM_SentenceEndKey: only the "." keys, each of which summons a clause
//     checkpoint (a clause decision over the buffer and an early fire).
//
// Each key is timed on its own (manual time); between keys the manual clock
// moves 50 ms, as a fast typist's do, and the main loop runs what falls due.
// See bench/README.md.

#include "ambient/ambient_trigger_controller.hpp"
#include "platform/events/event.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ev = quor::platform::events;
namespace fnd = quor::platform::foundation;
using quor::ambient::AmbientTriggerController;

constexpr auto kKeyGap = std::chrono::milliseconds(50);
constexpr std::size_t kSentenceLength = 60;

struct Key {
    ev::EventRef event;
    bool sentenceEnd = false;
};

ev::EventRef keyDown(std::uint16_t code, const std::string& typed) {
    auto e = ev::eventCreateKeyboardEvent(nullptr, code, true);
    ev::eventKeyboardSetUnicodeString(e, fnd::text::toUTF16(typed));
    return e;
}

// One cycle of the stream: words of letters, a "." every 60 characters, a
// Delete every 37 keys and an emoji every 97.
std::vector<Key> makeStream() {
    std::vector<Key> keys;
    const std::string letters = "thequickbrownfoxjumpsoverthelazydog";
    std::size_t sinceSentence = 0;
    for (std::size_t i = 0; i < 6000; ++i) {
        if (i % 37 == 36) {
            keys.push_back({keyDown(ev::keycode::deleteKey, ""), false});
            continue;
        }
        std::string typed;
        if (++sinceSentence == kSentenceLength) {
            typed = ".";
            sinceSentence = 0;
        } else if (i % 97 == 96) {
            typed = "\U0001F44D\U0001F3FD";
        } else if (i % 6 == 5) {
            typed = " ";
        } else {
            typed = std::string(1, letters[i % letters.size()]);
        }
        keys.push_back({keyDown(0, typed), typed == "."});
    }
    return keys;
}

struct World {
    World() {
        clock = std::make_shared<fnd::ManualClock>();
        fnd::installClock(clock);
        loop = &fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(clock));
        monitor = std::make_unique<AmbientTriggerController>();
        monitor->isGwtEnabled = [] { return true; };
        monitor->onEarlyFire = [](const std::string&, const std::string&, const AmbientTriggerController::TimingRef&) {};
        stream = makeStream();
        // Fill the buffer to its limit first.
        for (std::size_t i = 0; i < 700; ++i) press(stream[i]);
    }
    void press(const Key& key) {
        monitor->handleAmbientKeyDown(ev::EventType::keyDown, key.event);
        loop->advance(kKeyGap);
    }
    std::shared_ptr<fnd::ManualClock> clock;
    fnd::MainLoop* loop = nullptr;
    std::unique_ptr<AmbientTriggerController> monitor;
    std::vector<Key> stream;
};

World& world() {
    static World w;
    return w;
}

void run(benchmark::State& state, bool sentenceEndsOnly) {
    auto& w = world();
    std::size_t i = 0;
    for (auto _ : state) {
        for (;; i = (i + 1) % w.stream.size()) {
            if (!sentenceEndsOnly || w.stream[i].sentenceEnd) break;
            w.press(w.stream[i]);
        }
        const auto& key = w.stream[i];
        const auto start = std::chrono::steady_clock::now();
        w.monitor->handleAmbientKeyDown(ev::EventType::keyDown, key.event);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        w.loop->advance(kKeyGap);
        i = (i + 1) % w.stream.size();
    }
    state.counters["buffer_chars"] = static_cast<double>(fnd::text::characterCount(w.monitor->buffer()));
}

void BM_KeyStream(benchmark::State& state) { run(state, false); }
void BM_SentenceEndKey(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_KeyStream)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SentenceEndKey)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
