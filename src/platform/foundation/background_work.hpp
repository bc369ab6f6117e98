#pragma once
// The program's work off the main thread, counted while it waits or runs: the
// blocks of the serial queues and the tasks that run on threads of their own
// (`BackgroundWork::async`, the stand-in for a global concurrent queue). No
// other thread is started for the program's work.
//
// A host that drives the manual clock (the simulated desktop) uses the count
// to wait until everything has finished and everything it posted to the main
// loop has run (`settleBackgroundWork`). It can also hold the work that the
// main thread hands off until it waits: the main thread and the background
// then never run at the same time, so the order of what the program does and
// logs is the same on every run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quor::platform::foundation {

class MainLoop;

class BackgroundWork {
public:
    // One unit of work, counted from `begin` until the ticket is destroyed.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        const std::string& label() const { return label_; }

    private:
        friend class BackgroundWork;
        Ticket(BackgroundWork& owner, std::string label, std::uint64_t heldUntil)
            : owner_(owner), label_(std::move(label)), heldUntil_(heldUntil) {}
        BackgroundWork& owner_;
        std::string label_;
        std::uint64_t heldUntil_;  // 0: never held
    };

    static BackgroundWork& shared();

    // Runs `block` on a thread of its own, counted under `label` until it returns.
    void async(std::string label, std::function<void()> block);

    // Counts one unit of work under `label`. With `mayHold`, work that the
    // main thread submits while holding is on waits for the next release.
    std::shared_ptr<Ticket> begin(std::string label, bool mayHold = true);
    // Called by the thread that runs the unit, just before it runs: waits
    // while the unit is held.
    void waitUntilReleased(const Ticket& ticket);

    // Holding: from now on work submitted by the calling thread (the main
    // thread) waits for `releaseHeld`. Off again releases everything held.
    void setHoldsMainThreadWork(bool hold);
    // Lets everything held so far run (a host waits, or someone waits for a queue).
    void releaseHeld();

    bool isIdle() const;
    // The labels of the units counted now, sorted, with "×N" after a label counted N > 1 times.
    std::vector<std::string> pendingLabels() const;
    // Waits until a unit ends or `limit` of real time passes.
    void waitForChange(std::chrono::steady_clock::duration limit) const;

private:
    BackgroundWork() = default;
    void end(const std::string& label);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::size_t total_ = 0;
    bool holding_ = false;
    std::thread::id holdingThread_;
    std::uint64_t epoch_ = 1;     // units held now wait until this epoch is released
    std::uint64_t released_ = 0;  // every unit with heldUntil_ <= released_ may run
};

// Waits, without moving the manual clock, until no background work is left
// and the main loop has nothing left to run now. The two take turns: the held
// work is released and runs to its end, then the next block due on the main
// loop runs, then what that block handed off, and so on. Gives up after
// `limit` of real time and returns what is still counted then; empty once all
// is done.
std::vector<std::string> settleBackgroundWork(MainLoop& loop, std::chrono::steady_clock::duration limit);

}  // namespace quor::platform::foundation
