// The frame-pointer walk over synthetic stacks, and a real capture of a
// thread parked in a known function.

#include "platform/foundation/frame_walk.hpp"
#include "platform/foundation/thread_capture.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace quor::platform::foundation {
namespace {

// A stack as a map from address to word; unmapped addresses read as a marker
// that fails the test if the walk ever uses it.
struct SyntheticStack {
    std::map<std::uint64_t, std::uint64_t> words;
    mutable bool readOutside = false;
    StackBounds bounds{0x1000, 0x9000};

    void frame(std::uint64_t fp, std::uint64_t next, std::uint64_t ret) {
        words[fp] = next;
        words[fp + 8] = ret;
    }
    static std::uint64_t read(std::uint64_t address, const void* context) {
        const auto* stack = static_cast<const SyntheticStack*>(context);
        if (address < stack->bounds.low || address + 8 > stack->bounds.high) stack->readOutside = true;
        const auto it = stack->words.find(address);
        return it == stack->words.end() ? 0xdead : it->second;
    }
};

TEST(FrameWalk, StopsWhereTheChainEndsOrLeavesItsBounds) {
    struct Case {
        const char* name;
        std::uint64_t fp;
        void (*build)(SyntheticStack&);
        std::vector<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"frame pointer 0: the program counter alone", 0, [](SyntheticStack&) {}, {0x400}},
        {"next equal to the current one: its return address is kept", 0x2000,
         [](SyntheticStack& s) { s.frame(0x2000, 0x2000, 0x501); }, {0x400, 0x501}},
        {"next below the current one", 0x2000,
         [](SyntheticStack& s) {
             s.frame(0x2000, 0x3000, 0x501);
             s.frame(0x3000, 0x1800, 0x502);
         },
         {0x400, 0x501, 0x502}},
        {"frame pointer under the stack", 0x800, [](SyntheticStack&) {}, {0x400}},
        {"frame record reaching over the top", 0x8ff8, [](SyntheticStack&) {}, {0x400}},
        {"chain climbing out of the stack", 0x2000,
         [](SyntheticStack& s) { s.frame(0x2000, 0x9000, 0x501); }, {0x400, 0x501}},
        {"return address 0", 0x2000,
         [](SyntheticStack& s) {
             s.frame(0x2000, 0x3000, 0x501);
             s.frame(0x3000, 0x4000, 0);
         },
         {0x400, 0x501}},
        {"authentication bits above bit 47 are dropped", 0x2000,
         [](SyntheticStack& s) { s.frame(0x2000, 0, 0xff00'0000'0000'0501ULL); }, {0x400, 0x501}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStack stack;
        c.build(stack);
        std::uint64_t out[128] = {};
        const auto count = walkFramePointers(0x400, c.fp, stack.bounds, SyntheticStack::read, &stack, out, 128);
        EXPECT_EQ(std::vector<std::uint64_t>(out, out + count), c.expected);
        EXPECT_FALSE(stack.readOutside);
    }
}

TEST(FrameWalk, ALongChainFillsTheBufferAndNoMore) {
    SyntheticStack stack;
    stack.bounds = {0x10000, 0x10000 + 16 * 300};
    for (std::uint64_t i = 0; i < 200; ++i) {
        const std::uint64_t fp = 0x10000 + 16 * i;
        stack.frame(fp, fp + 16, 0x1000 + i);
    }
    std::uint64_t out[129] = {};
    out[128] = 0x77;
    const auto count = walkFramePointers(0x400, 0x10000, stack.bounds, SyntheticStack::read, &stack, out, 128);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(out[127], 0x1000u + 126);
    EXPECT_EQ(out[128], 0x77u);
}

// Spins until told to stop, so that a capture lands inside it.
extern "C" __attribute__((noinline)) void quorParkedInKnownFunction(std::atomic<bool>* parked,
                                                                    std::atomic<bool>* release) {
    parked->store(true);
    while (!release->load(std::memory_order_relaxed)) {
        asm volatile("" ::: "memory");
    }
}

// Its caller, which the capture must reach as well.
extern "C" __attribute__((noinline)) void quorCallsTheParkedFunction(std::atomic<bool>* parked,
                                                                     std::atomic<bool>* release) {
    quorParkedInKnownFunction(parked, release);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
}

TEST(ThreadCapture, CapturesARunningThreadAndLetsItGoOn) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds an asynchronous signal back and runs its handler
    // later, from inside its own runtime, so the interrupted frame this
    // capture unwinds from is not the program's there.
    GTEST_SKIP() << "ThreadSanitizer defers the capture's signal";
#endif
    std::atomic<bool> parked{false};
    std::atomic<bool> release{false};
    std::promise<CapturableThread> recorded;
    auto recordedFuture = recorded.get_future();
    std::thread worker([&] {
        recorded.set_value(*ThreadCapture::recordCurrentThread());
        quorCallsTheParkedFunction(&parked, &release);
    });
    const auto thread = recordedFuture.get();
    while (!parked.load()) std::this_thread::yield();

    const auto frames = ThreadCapture::capture(thread, std::chrono::seconds(5));
    ASSERT_TRUE(frames.has_value());
    ASSERT_FALSE(frames->empty());
    const auto names = ThreadCapture::symbolize(*frames);
    ASSERT_FALSE(names.empty());
    // The spinning function (or, in an unoptimised build, the atomic load it
    // calls), then its caller.
    const auto naming = [&](std::string_view symbol) {
        return std::find_if(names.begin(), names.end(),
                            [&](const std::string& name) { return name.find(symbol) != std::string::npos; });
    };
    const auto spinner = naming("quorParkedInKnownFunction");
    ASSERT_NE(spinner, names.end()) << ::testing::PrintToString(names);
    EXPECT_LE(spinner - names.begin(), 2) << ::testing::PrintToString(names);
    ASSERT_NE(spinner + 1, names.end());
    EXPECT_NE(spinner[1].find("quorCallsTheParkedFunction"), std::string::npos) << ::testing::PrintToString(names);

    release.store(true);
    worker.join();  // the thread finished its function unharmed
}

// The unwinder library also exports the compiler runtime's exception
// functions; the runtime itself must keep answering for them, as the link
// order arranges, or every throw would run through the other unwinder.
TEST(ThreadCapture, ExceptionsStayWithTheCompilersRuntime) {
    void* raise = ::dlsym(RTLD_DEFAULT, "_Unwind_RaiseException");
    ASSERT_NE(raise, nullptr);
    Dl_info where{};
    ASSERT_NE(::dladdr(raise, &where), 0);
    const std::string library = where.dli_fname;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime may stand in front of the compiler's runtime; the
    // unwinder never may.
    EXPECT_EQ(library.find("libunwind"), std::string::npos) << library;
#else
    EXPECT_NE(library.find("libgcc_s"), std::string::npos) << library;
#endif
}

TEST(ThreadCapture, AThreadThatCannotBeSignalledGivesNothing) {
    EXPECT_FALSE(ThreadCapture::capture(CapturableThread{}, std::chrono::milliseconds(10)).has_value());
}

}  // namespace
}  // namespace quor::platform::foundation
