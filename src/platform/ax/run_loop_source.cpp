/*
 * Signalling posts a zero-delay, one-shot timer on the main loop in the source's current modes.
 * Adding and removing a source only set or clear mode bits atomically.
 */
#include "platform/ax/run_loop_source.hpp"

namespace quor::platform::ax {

bool RunLoopSource::signal(std::function<void()> block) {
    const RunLoopModes modes = modes_.load();
    if (!isValid() || modes == 0) return false;
    std::weak_ptr<RunLoopSource> weak = shared_from_this();
    foundation::mainLoop().scheduleTimer(
        foundation::Duration::zero(), false,
        [weak, block = std::move(block)](foundation::Timer&) {
            // The weak handle lets work from a source that was destroyed, invalidated or removed
            // in the meantime be dropped here.
            auto self = weak.lock();
            if (!self || !self->isValid() || self->modes() == 0) return;
            block();
        },
        modes);
    return true;
}

void runLoopAddSource(const std::shared_ptr<RunLoopSource>& source, RunLoopModes modes) {
    if (source) source->modes_.fetch_or(modes);
}

void runLoopRemoveSource(const std::shared_ptr<RunLoopSource>& source, RunLoopModes modes) {
    if (source) source->modes_.fetch_and(static_cast<RunLoopModes>(~modes));
}

}  // namespace quor::platform::ax
