#pragma once
// User notifications: the authorisation a program asks for and the notices it
// adds. There is no notification server here: every request is recorded, and
// the answer to an authorisation request is whatever a test chose (granted
// unless told otherwise).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::foundation {

enum UserNotificationAuthorizationOption : std::uint32_t {
    authorizationBadge = 1,
    authorizationSound = 2,
    authorizationAlert = 4,
};

struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool hasSound = false;
    bool hasTrigger = false;  // false: delivered at once
};

class UserNotificationCenter {
public:
    static UserNotificationCenter& current();

    // Calls `completion` with the answer, on the calling thread, before returning.
    void requestAuthorization(std::uint32_t options, const std::function<void(bool granted)>& completion);
    void add(UserNotificationRequest request);

    // What was asked, in order (tests).
    std::vector<std::uint32_t> authorizationRequests() const;
    std::vector<UserNotificationRequest> addedRequests() const;
    // The answer the next authorisation requests get.
    void setAuthorizationOutcomeForTesting(bool granted);
    // Forgets what was recorded and grants again.
    void resetForTesting();

private:
    UserNotificationCenter() = default;
    mutable std::mutex mutex_;
    bool granted_ = true;
    std::vector<std::uint32_t> authorizationRequests_;
    std::vector<UserNotificationRequest> added_;
};

}  // namespace quor::platform::foundation
