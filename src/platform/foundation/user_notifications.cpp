/*
 * Records notification traffic in one process-wide center. requestAuthorization and add append to
 * lists under a mutex, tests read the lists back, and the authorisation answer stays as a test set
 * it until changed or reset.
 */
#include "platform/foundation/user_notifications.hpp"

namespace quor::platform::foundation {

UserNotificationCenter& UserNotificationCenter::current() {
    // Allocated once and never destroyed, so calls made during static destruction still find it.
    static UserNotificationCenter* center = new UserNotificationCenter();
    return *center;
}

void UserNotificationCenter::requestAuthorization(std::uint32_t options,
                                                  const std::function<void(bool granted)>& completion) {
    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        authorizationRequests_.push_back(options);
        granted = granted_;
    }
    // Called after the lock is released, so the completion may call back into the center without
    // deadlocking.
    if (completion) completion(granted);
}

void UserNotificationCenter::add(UserNotificationRequest request) {
    std::lock_guard lock(mutex_);
    added_.push_back(std::move(request));
}

std::vector<std::uint32_t> UserNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<UserNotificationRequest> UserNotificationCenter::addedRequests() const {
    std::lock_guard lock(mutex_);
    return added_;
}

void UserNotificationCenter::setAuthorizationOutcomeForTesting(bool granted) {
    std::lock_guard lock(mutex_);
    granted_ = granted;
}

void UserNotificationCenter::resetForTesting() {
    std::lock_guard lock(mutex_);
    granted_ = true;
    authorizationRequests_.clear();
    added_.clear();
}

}  // namespace quor::platform::foundation
