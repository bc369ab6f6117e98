#include "platform/foundation/background_work.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"

#include <algorithm>

namespace quor::platform::foundation {

namespace {
// How long the settling host sleeps at most before it looks at the main loop again.
constexpr auto kSettlePollInterval = std::chrono::milliseconds(20);
}  // namespace

BackgroundWork::Ticket::~Ticket() { owner_.end(label_); }

BackgroundWork& BackgroundWork::shared() {
    // Never destroyed: tasks may still end while the process exits.
    static auto* work = new BackgroundWork();
    return *work;
}

std::shared_ptr<BackgroundWork::Ticket> BackgroundWork::begin(std::string label, bool mayHold) {
    std::lock_guard lock(mutex_);
    const bool held = mayHold && holding_ && std::this_thread::get_id() == holdingThread_;
    ++counts_[label];
    ++total_;
    return std::shared_ptr<Ticket>(new Ticket(*this, std::move(label), held ? epoch_ : 0));
}

void BackgroundWork::end(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = counts_.find(label); it != counts_.end() && --it->second == 0) counts_.erase(it);
        --total_;
    }
    changed_.notify_all();
}

void BackgroundWork::waitUntilReleased(const Ticket& ticket) {
    if (ticket.heldUntil_ == 0) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ >= ticket.heldUntil_; });
}

void BackgroundWork::async(std::string label, std::function<void()> block) {
    auto ticket = begin(std::move(label));
    std::thread([this, ticket = std::move(ticket), block = std::move(block)]() mutable {
        waitUntilReleased(*ticket);
        runLoggingExceptions(ticket->label(), block);
        block = nullptr;  // what the block holds goes before the unit counts as done
        ticket.reset();
    }).detach();
}

void BackgroundWork::setHoldsMainThreadWork(bool hold) {
    {
        std::lock_guard lock(mutex_);
        holding_ = hold;
        holdingThread_ = std::this_thread::get_id();
    }
    if (!hold) releaseHeld();
}

void BackgroundWork::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        released_ = epoch_;
        ++epoch_;
    }
    changed_.notify_all();
}

bool BackgroundWork::isIdle() const {
    std::lock_guard lock(mutex_);
    return total_ == 0;
}

std::vector<std::string> BackgroundWork::pendingLabels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, count] : counts_) {
        out.push_back(count > 1 ? label + " ×" + std::to_string(count) : label);
    }
    return out;
}

void BackgroundWork::waitForChange(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(mutex_);
    const std::size_t seen = total_;
    changed_.wait_for(lock, limit, [&] { return total_ != seen; });
}

std::vector<std::string> settleBackgroundWork(MainLoop& loop, std::chrono::steady_clock::duration limit) {
    auto& work = BackgroundWork::shared();
    // A limit of any length (a scenario's) holds at the steady clock's end instead of wrapping around.
    const auto deadline = std::chrono::steady_clock::time_point(
        saturatingAdd(std::chrono::steady_clock::now().time_since_epoch(), limit));
    for (;;) {
        // The main thread and the background take turns, one block of the
        // main loop at a time: what a block hands off is held until it ends,
        // then runs to its end while the main thread waits. So work handed
        // off by two blocks never runs side by side, and its effects (log
        // lines, rows) come in the same order in every run.
        work.releaseHeld();
        while (!work.isIdle()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return work.pendingLabels();
            work.waitForChange(std::min<std::chrono::steady_clock::duration>(deadline - now, kSettlePollInterval));
        }
        // A unit posts to the main loop before its count drops, so once the
        // count is zero everything it posted is visible to the loop.
        if (!loop.runNextDue()) return {};
    }
}

}  // namespace quor::platform::foundation
