#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::platform::foundation {

struct Notification {
    std::string name;
    std::any object;
    std::map<std::string, std::any> userInfo;
};

// Identifies one registration; the default value identifies none.
struct ObserverToken {
    std::uint64_t id = 0;
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

// Delivers posted notifications synchronously, on the posting thread, to the
// observers of their name in the order the observers were added. Observers
// may add and remove observers (themselves included) while being called: a
// post reaches the observers registered when it began, minus any removed
// before their turn came. Registration is safe from any thread.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();
    // Removes every observer of the default centre, so each test starts with
    // an empty one. References to it stay valid.
    static void resetDefaultForTesting();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every notification.
    ObserverToken addObserver(std::string name, Observer observer);
    // Unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);
    void post(const Notification& notification);

private:
    struct Registration;

    std::mutex mutex_;
    std::uint64_t lastId_ = 0;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace quor::platform::foundation
