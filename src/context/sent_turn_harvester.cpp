#include "context/sent_turn_harvester.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/ax_snapshot.hpp"
#include "context/event_log_store.hpp"
#include "context/recipient_key.hpp"
#include "core/logger.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>

namespace quor::context {

namespace foundation = platform::foundation;
namespace text = foundation::text;
namespace ws = platform::workspace;
using platform::ax::UIElement;

namespace {

foundation::SharedInstance<SentTurnHarvester>& sharedSlot() {
    static foundation::SharedInstance<SentTurnHarvester> slot([] { return std::make_shared<SentTurnHarvester>(); });
    return slot;
}

}  // namespace

const char* harvestReasonWord(HarvestReason reason) {
    switch (reason) {
        case HarvestReason::activate: return "activate";
        case HarvestReason::poll: return "poll";
    }
    return "poll";
}

SentTurnHarvester& SentTurnHarvester::shared() { return sharedSlot().get(); }
void SentTurnHarvester::resetSharedForTesting() { sharedSlot().reset(); }

SentTurnHarvester::SentTurnHarvester(std::vector<readers::ThreadReader> readers) : readers_(std::move(readers)) {}

SentTurnHarvester::~SentTurnHarvester() {
    // The program never stops the harvester; a test that drops an instance
    // takes its observer and timer with it.
    if (activateObserver_.id != 0) ws::Workspace::shared().notificationCenter().removeObserver(activateObserver_);
    if (pollTimer_) pollTimer_->invalidate();
}

void SentTurnHarvester::start() {
    if (isStarted_) return;
    const auto& defaults = foundation::UserDefaults::standard();
    if (defaults.objectForKey(kHarvesterEnabledKey)) enabled_ = defaults.boolForKey(kHarvesterEnabledKey);
    if (!enabled_) {
        core::appLog("INFO", "sent_turn_harvester: disabled_by_flag");
        return;
    }
    isStarted_ = true;
    std::weak_ptr<SentTurnHarvester> weak = weak_from_this();
    activateObserver_ = ws::Workspace::shared().notificationCenter().addObserver(
        std::string(ws::kDidActivateApplicationNotification), [weak](const foundation::Notification& notification) {
            const auto self = weak.lock();
            if (!self) return;
            const auto entry = notification.userInfo.find(std::string(ws::kApplicationKey));
            if (entry == notification.userInfo.end()) return;
            const auto* application = std::any_cast<ws::RunningApplicationRef>(&entry->second);
            if (application && *application) self->submit(*application, HarvestReason::activate);
        });
    pollTimer_ = foundation::MainLoop::shared().scheduleTimer(
        kHarvestPollInterval, true,
        [weak](foundation::Timer&) {
            const auto self = weak.lock();
            if (!self) return;
            if (auto front = ws::Workspace::shared().frontmostApplication()) self->submit(front, HarvestReason::poll);
        },
        foundation::kCommonModes);
    core::appLog("INFO", "sent_turn_harvester: started readers=" + std::to_string(readers_.size()));
}

void SentTurnHarvester::submit(ws::RunningApplicationRef application, HarvestReason reason) {
    // The queue is the last member: it runs what it holds before anything
    // else of the harvester is destroyed.
    workQueue_.async([this, application = std::move(application), reason] { harvestFrontWindow(application, reason); });
}

void SentTurnHarvester::harvestFrontWindow(const ws::RunningApplicationRef& application, HarvestReason reason) {
    if (!enabled_ || !application) return;
    const auto& bundleID = application->bundleIdentifier();
    if (!bundleID) return;
    std::vector<const readers::ThreadReader*> candidates;
    for (const auto& reader : readers_) {
        if (reader.supports(*bundleID)) candidates.push_back(&reader);
    }
    if (candidates.empty()) return;
    const auto pid = application->processIdentifier();
    if (pid < 1) return;

    const UIElement element = platform::ax::createApplication(pid);
    std::string title;
    if (const auto window = focusedOrMainWindow(element)) {
        title = accessibility::axStringAttribute(*window, "AXTitle").value_or("");
    }
    const auto chosen = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const readers::ThreadReader* r) { return r->acceptsTitle(title); });
    if (chosen == candidates.end()) return;
    const readers::ThreadReader& reader = **chosen;

    // The repeat check runs on the wall clock: a clock set back makes the
    // difference negative, which counts as too soon.
    const std::string key = *bundleID + "|" + title;
    const foundation::Date now = foundation::now();
    if (key == lastKey_ && lastProcessedAt_ && now - *lastProcessedAt_ < kHarvestRepeatInterval) return;
    lastKey_ = key;
    lastProcessedAt_ = now;

    const auto thread = reader.readThread(element);
    if (!thread) return;

    const char* channel = channelRawValue(reader.channel);
    const std::string cleaned = cleanRecipientName(thread->recipient);
    std::optional<RecipientKey> recipient;
    if (!cleaned.empty() && !applicationNamesNeverRecipients().contains(text::lowercased(cleaned))) {
        recipient = normalizeRecipient(cleaned, reader.channel);
    }
    if (!recipient) {
        core::appLog("INFO", std::string("sent_turn_harvester: skip channel=") + channel +
                                 " reason=recipient_normalize_failed raw='" +
                                 text::prefix(thread->recipient, kSkippedRecipientLimit) + "'");
        return;
    }

    const auto result = EventLogStore::shared().insertHarvestedTurns(
        recipient->key, recipient->display, channelRawValue(recipient->channel), *bundleID, thread->sent,
        foundation::now());
    core::appLog("INFO", std::string("harvest channel=") + channel + " recipient=\"" + recipient->display +
                             "\" inserted_sent=" + std::to_string(result.insertedSent) +
                             " dup_sent=" + std::to_string(result.dupSent) +
                             " seen_sent=" + std::to_string(thread->sent.size()) +
                             " seen_inbound=" + std::to_string(thread->inbound.size()) +
                             " reason=" + harvestReasonWord(reason));

    const bool traceOn = foundation::UserDefaults::standard().boolForKey(kHarvesterTraceKey);
    if (!traceOn && (result.insertedSent != 0 || result.dupSent != 0)) return;
    const std::size_t count = std::min(thread->trace.size(), kHarvestTraceLimit);
    for (std::size_t i = 0; i < count; ++i) {
        core::appLog("INFO", std::string("harvest_trace channel=") + channel + " " + thread->trace[i]);
    }
}

}  // namespace quor::context
