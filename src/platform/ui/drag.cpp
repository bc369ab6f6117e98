/*
 * Keeps one process-wide drag session in a function-local static: begin replaces it, current reads
 * it, and end clears it only if the ending session is still the current one.
 */
#include "platform/ui/drag.hpp"

namespace quor::platform::ui {
namespace {
std::shared_ptr<DraggingSession>& currentSession() {
    static std::shared_ptr<DraggingSession> session;
    return session;
}
}  // namespace

std::shared_ptr<DraggingSession> DraggingSession::begin(View& source, std::vector<DraggingItem> items,
                                                        std::function<void(Point, DragOperation)> onEnded) {
    auto s = std::make_shared<DraggingSession>();
    s->source_ = &source;
    s->items_ = std::move(items);
    s->onEnded_ = std::move(onEnded);
    currentSession() = s;
    return s;
}

std::shared_ptr<DraggingSession> DraggingSession::current() { return currentSession(); }

void DraggingSession::end(Point screenPoint, DragOperation operation) {
    // Guarded so that repeated end calls run onEnded at most once.
    if (ended_) return;
    ended_ = true;
    location = screenPoint;
    if (currentSession().get() == this) currentSession().reset();
    if (onEnded_) onEnded_(screenPoint, operation);
}

}  // namespace quor::platform::ui
