#pragma once
// The sent-turn harvester: collects the user's own sent messages from the
// conversation open in the frontmost supported application and stores them
// in the event log's `sent_turns` under the recipient's key and channel, for
// the voice examples to draw on. Its only outputs are rows and log lines: it
// never writes into another application and never shows anything.
//
// Started once after the first signed-in state and never stopped: the
// workspace's activation notification ("activate") and a 1.5 s poll timer
// ("poll"), both on the main thread, hand each tick to the harvester's own
// serial queue "com.quor.harvester", where the reader for the front
// application (context/readers) reads the conversation.

#include "context/readers/thread_reader.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/serial_queue.hpp"
#include "platform/workspace/workspace.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::context {

// What made a tick run.
enum class HarvestReason { activate, poll };
// "activate", "poll".
const char* harvestReasonWord(HarvestReason reason);

// The poll timer's interval: how soon a new message in an unchanged window is seen.
inline constexpr platform::foundation::Duration kHarvestPollInterval = std::chrono::milliseconds(1500);
// A tick for the same application and title within this time of the last
// one that ran does nothing (an activation and a poll that arrive together).
inline constexpr platform::foundation::Duration kHarvestRepeatInterval = std::chrono::milliseconds(800);
// The most trace lines one tick writes.
inline constexpr std::size_t kHarvestTraceLimit = 40;
// A skipped raw recipient is shown with at most this many characters.
inline constexpr std::size_t kSkippedRecipientLimit = 40;
// The label of the harvester's queue.
inline constexpr const char* kHarvesterQueueLabel = "com.quor.harvester";

// The settings it reads: the switch (read once, at start; absent means on),
// and the switch for writing the readers' trace lines after every tick.
inline constexpr const char* kHarvesterEnabledKey = "sentTurnHarvesterEnabled";
inline constexpr const char* kHarvesterTraceKey = "sentTurnHarvesterTrace";

class SentTurnHarvester : public std::enable_shared_from_this<SentTurnHarvester> {
public:
    static SentTurnHarvester& shared();
    // Forgets the shared instance: its observer and timer go with it (tests).
    static void resetSharedForTesting();

    explicit SentTurnHarvester(std::vector<readers::ThreadReader> readers = readers::threadReaders());
    ~SentTurnHarvester();
    SentTurnHarvester(const SentTurnHarvester&) = delete;
    SentTurnHarvester& operator=(const SentTurnHarvester&) = delete;

    // Main thread. Reads the switch, then observes activations and starts the
    // poll timer; logs "sent_turn_harvester: started readers=<count>" or
    // "sent_turn_harvester: disabled_by_flag". Does nothing once started.
    void start();

    // One tick, on the work queue only.
    void harvestFrontWindow(const platform::workspace::RunningApplicationRef& application, HarvestReason reason);

    bool isStarted() const { return isStarted_; }
    bool isEnabled() const { return enabled_; }
    std::size_t readerCount() const { return readers_.size(); }
    platform::foundation::SerialQueue& workQueue() { return workQueue_; }

private:
    void submit(platform::workspace::RunningApplicationRef application, HarvestReason reason);

    std::vector<readers::ThreadReader> readers_;
    bool enabled_ = true;
    bool isStarted_ = false;
    platform::foundation::ObserverToken activateObserver_;
    std::shared_ptr<platform::foundation::Timer> pollTimer_;
    // Used on the work queue only; none before the first tick got past the repeat check.
    std::string lastKey_;
    std::optional<platform::foundation::Date> lastProcessedAt_;
    // Last, so that it goes first: its destructor runs the ticks still queued
    // while every other member is alive.
    platform::foundation::SerialQueue workQueue_{kHarvesterQueueLabel};
};

}  // namespace quor::context
