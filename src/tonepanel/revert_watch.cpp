// The revert watch of the tone panel: for ten seconds after a pick that wrote
// text back, a Command-Z typed into another application marks the logged row
// reverted. It sees only keys sent to other applications (where the text went)
// and outlives the panel; only its timer, a match or the next pick that writes
// text ends it.

#include "context/event_log_store.hpp"
#include "platform/events/event.hpp"
#include "tonepanel/floating_panel_controller.hpp"

namespace quor::tonepanel {
namespace ev = platform::events;
namespace fnd = platform::foundation;

namespace {

// The modifiers that make a different command of Z: of these, Command alone is undo.
constexpr ev::EventFlags kCommandModifiers =
    ev::kEventFlagMaskShift | ev::kEventFlagMaskControl | ev::kEventFlagMaskAlternate | ev::kEventFlagMaskCommand;

}  // namespace

void FloatingPanelController::startRevertWatch(std::int64_t rowID) {
    stopRevertWatch();
    revertWatchRowID_ = rowID;
    revertMonitor_ = ev::addGlobalMonitorForEventsMatchingMask(ev::eventMaskBit(ev::EventType::keyDown),
                                                               [weak = weakSelf()](const ev::AppEvent& event) {
                                                                   if (auto self = weak.lock())
                                                                       self->handleRevertKey(event);
                                                               });
    revertTimer_ = fnd::mainLoop().scheduleTimer(
        fnd::seconds(kRevertWatchSeconds), false,
        [weak = weakSelf()](fnd::Timer&) {
            if (auto self = weak.lock()) self->stopRevertWatch();
        },
        fnd::kCommonModes);
}

void FloatingPanelController::handleRevertKey(const ev::AppEvent& event) {
    if (event.keyCode() != ev::keycode::z) return;
    if ((event.modifierFlags() & kCommandModifiers) != ev::kEventFlagMaskCommand) return;
    if (!revertWatchRowID_) return;
    const std::int64_t rowID = *revertWatchRowID_;
    context::EventLogStore::shared().markRewriteReverted(rowID);
    fnd::mainLoop().async([weak = weakSelf(), rowID] {
        // A newer pick may have started a watch of its own meanwhile.
        if (auto self = weak.lock(); self && self->revertWatchRowID_ == rowID) self->stopRevertWatch();
    });
}

void FloatingPanelController::stopRevertWatch() {
    if (revertMonitor_) ev::removeMonitor(std::exchange(revertMonitor_, nullptr));
    if (revertTimer_) std::exchange(revertTimer_, nullptr)->invalidate();
    revertWatchRowID_.reset();
}

}  // namespace quor::tonepanel
