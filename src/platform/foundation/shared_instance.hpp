#pragma once
// The slot behind a process-wide `T::shared()`: created on first use from any
// thread, never released while the program runs, and put back to "not yet
// created" by a test so that the next use starts from the first state.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quor::platform::foundation {

template <typename T>
class SharedInstance {
public:
    explicit SharedInstance(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {}

    T& get() {
        std::lock_guard lock(mutex_);
        if (!instance_) instance_ = make_();
        return *instance_;
    }

    // Puts an instance of the caller's in the slot (tests: a stand-in the
    // callers of `T::shared()` then reach).
    void set(std::shared_ptr<T> instance) {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(instance_, std::move(instance));
        }
    }

    // Forgets the instance (tests). References taken before stay valid only as
    // long as someone else still holds the old instance.
    void reset() {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(mutex_);
            old = std::move(instance_);
        }
    }

private:
    std::function<std::shared_ptr<T>()> make_;
    std::mutex mutex_;
    std::shared_ptr<T> instance_;
};

}  // namespace quor::platform::foundation
