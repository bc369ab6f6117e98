/*
 * Keeps registrations in a vector in the order they were added, each held by a shared pointer
 * under one mutex. post copies the matching ones under the lock and calls them after releasing it;
 * the copies keep each registration alive, and its atomic removed flag, set by removeObserver or
 * the test reset, makes a pending call skip it.
 */
#include "platform/foundation/notification_center.hpp"

#include <algorithm>
#include <atomic>

namespace quor::platform::foundation {

struct NotificationCenter::Registration {
    std::uint64_t id;
    std::string name;
    Observer observer;
    // Atomic because post reads it without the mutex while a removal may set it.
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::resetDefaultForTesting() {
    NotificationCenter& center = defaultCenter();
    std::lock_guard lock(center.mutex_);
    for (auto& registration : center.registrations_) {
        // Flagged so posts already in progress skip these observers too.
        registration->removed = true;
    }
    center.registrations_.clear();
}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    auto registration = std::make_shared<Registration>();
    // Ids start at 1, so a default token, whose id is 0, never matches a registration.
    registration->id = ++lastId_;
    registration->name = std::move(name);
    registration->observer = std::move(observer);
    registrations_.push_back(registration);
    return ObserverToken{registration->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const auto& registration) { return registration->id == token.id; });
    if (it != registrations_.end()) {
        (*it)->removed = true;
        registrations_.erase(it);
    }
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> recipients;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_) {
            if (registration->name.empty() || registration->name == notification.name) {
                recipients.push_back(registration);
            }
        }
    }
    // Called without the lock, so that observers can register and post.
    for (const auto& registration : recipients) {
        if (!registration->removed) {
            registration->observer(notification);
        }
    }
}

}  // namespace quor::platform::foundation
