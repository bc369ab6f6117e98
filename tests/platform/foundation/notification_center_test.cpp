/*
 * Checks NotificationCenter delivery. Observers registered under a name, or under the empty name
 * to hear every post, receive each posted Notification in the order they were added. The fixture's
 * record helper appends "label:name" to calls, so a test can compare the whole delivery sequence
 * at once. The tests also cover observers that add, remove or post from inside a callback, and
 * tokens that are stale or default. They cover registration from several threads while another
 * thread posts, and resetting the shared default center.
 */
#include "platform/foundation/notification_center.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quor::platform::foundation {
namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center;
    std::vector<std::string> calls;

    ObserverToken record(const std::string& name, const std::string& label) {
        // The lambda captures this and a copy of label, so it stays valid after record returns and
        // writes only into this fixture's calls.
        return center.addObserver(name, [this, label](const Notification& n) { calls.push_back(label + ":" + n.name); });
    }
};

TEST_F(NotificationCenterTest, DeliversToMatchingObserversInTheOrderAdded) {
    record("quorModelDownloadStateChanged", "a");
    // The empty name registers for every notification, including the one nobody else observes,
    // which is why "all:unobserved" is the last entry.
    record("", "all");
    record("quorModelDownloadStateChanged", "b");
    record("quorBeginAccessibilityGrant", "c");

    center.post({"quorModelDownloadStateChanged", {}, {}});
    center.post({"quorBeginAccessibilityGrant", {}, {}});
    center.post({"unobserved", {}, {}});

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "a:quorModelDownloadStateChanged", "all:quorModelDownloadStateChanged",
                         "b:quorModelDownloadStateChanged", "all:quorBeginAccessibilityGrant",
                         "c:quorBeginAccessibilityGrant", "all:unobserved"}));
}

TEST_F(NotificationCenterTest, ObserversSeeTheObjectAndUserInfo) {
    int sender = 0;
    std::string seen;
    center.addObserver("changed", [&](const Notification& n) {
        EXPECT_EQ(std::any_cast<int*>(n.object), &sender);
        seen = std::any_cast<std::string>(n.userInfo.at("state"));
    });
    center.post({"changed", &sender, {{"state", std::string("verifying")}}});
    EXPECT_EQ(seen, "verifying");
}

TEST_F(NotificationCenterTest, ObserversMayChangeRegistrationsDuringDelivery) {
    ObserverToken self{};
    ObserverToken later{};
    self = center.addObserver("n", [&](const Notification&) {
        calls.push_back("once");
        // Removes itself during its first delivery, so "once" appears a single time across both
        // posts.
        center.removeObserver(self);
    });
    center.addObserver("n", [&](const Notification&) {
        calls.push_back("remover");
        // Removing later before its turn in the same post means "removed before its turn" never
        // appears in calls.
        center.removeObserver(later);
        // On the first post calls holds 2 entries here, so one observer is added, and it is not
        // called in that same post. On the second post calls holds 3, so none is added, leaving
        // exactly one "added:n" at the end.
        if (calls.size() < 3) {
            record("n", "added");
        }
    });
    later = record("n", "removed before its turn");

    center.post({"n", {}, {}});
    // The observer added during the first post joins from the next one on.
    center.post({"n", {}, {}});

    EXPECT_EQ(calls, (std::vector<std::string>{"once", "remover", "remover", "added:n"}));
}

TEST_F(NotificationCenterTest, ObserversMayPostAndStaleTokensAreIgnored) {
    center.addObserver("outer", [&](const Notification&) {
        calls.push_back("outer");
        // The inner post is delivered before this callback returns, so "inner:inner" follows
        // "outer" directly.
        center.post({"inner", {}, {}});
    });
    const auto inner = record("inner", "inner");

    center.post({"outer", {}, {}});
    center.removeObserver(inner);
    // Removing the same token a second time, and removing a default-constructed token, are both
    // ignored, and other observers stay registered.
    center.removeObserver(inner);
    center.removeObserver(ObserverToken{});
    center.post({"outer", {}, {}});

    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner:inner", "outer"}));
}

TEST_F(NotificationCenterTest, RegistrationIsSafeFromManyThreads) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::atomic<int> delivered{0};
    std::atomic<bool> done{false};
    std::thread poster([&] {
        // Keeps posting "tick" throughout registration, so the observer list is read while other
        // threads change it.
        while (!done) {
            center.post({"tick", {}, {}});
        }
    });
    std::vector<std::thread> registrars;
    for (int t = 0; t < threads; ++t) {
        registrars.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                // Every other observer is removed again at once.
                const auto token = center.addObserver("count", [&](const Notification&) { ++delivered; });
                // Odd iterations remove their observer again, so of 4 × 200 = 800 registrations,
                // 400 remain, and each counts the final post once.
                if (i % 2 == 1) {
                    center.removeObserver(token);
                }
            }
        });
    }
    for (auto& thread : registrars) {
        thread.join();
    }
    done = true;
    poster.join();

    // Only this post carries "count"; the poster's "tick" posts never reach the count observers,
    // so delivered equals the surviving registrations.
    center.post({"count", {}, {}});
    EXPECT_EQ(delivered, threads * perThread / 2);
}

TEST(DefaultNotificationCenter, ResetForTestingRemovesEveryObserver) {
    int calls = 0;
    // Registers on the shared default center. After resetDefaultForTesting, no observer sees the
    // next post, so calls stays 0.
    NotificationCenter::defaultCenter().addObserver("", [&](const Notification&) { ++calls; });
    NotificationCenter::resetDefaultForTesting();
    NotificationCenter::defaultCenter().post({"n", {}, {}});
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quor::platform::foundation
