/*
 * Fakes the two remote endpoints the calendar source talks to, on a loopback server. Each POST to
 * /token and each GET of the events path takes the next scripted Reply from its own deque, and
 * records POST bodies in forms. configuration() points both remote origins at that server, so a
 * URLSession built from it reaches the fake. Tests fill tokenReplies and eventReplies before a
 * query, then read forms and requestLines(). holdEvents() makes events requests block in the
 * server thread until releaseEvents(), which the destructor also calls.
 */
#pragma once
// A loopback server that plays Google's token endpoint and the Calendar API
// with scripted answers, and the Google calendar source's storage keys.

#include "platform/foundation/http_client.hpp"
#include "support/local_http_server.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace quor::calendar {

inline constexpr const char* kEventsPath = "/calendar/v3/calendars/primary/events";
inline constexpr const char* kRefreshToken = "refresh-R";
// The names under which the provider keeps its tokens (store) and the access expiry (user
// defaults); tests write and read them directly to set up or check state.
inline const std::string kAccessKey = "com.quor.app.google.calendar.access_token";
inline const std::string kRefreshKey = "com.quor.app.google.calendar.refresh_token";
inline const std::string kExpiryKey = "com.quor.app.google.calendar.access_expiry";

// One event, 09:00 to 10:00 UTC on 4 March 2025.
inline constexpr const char* kEventsBody =
    R"({"items":[{"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T10:00:00Z"}}]})";

// A scripted answer: the HTTP status and a body sent as application/json.
struct Reply {
    int status;
    std::string body;
};

// The token endpoint and the events API with scripted answers, in order.
class FakeGoogle {
public:
    FakeGoogle() {
        server.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            forms.push_back(request.body);
            answer(tokenReplies, response);
        });
        server.server().Get(kEventsPath, [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // The predicate is rechecked on wakeup, so a release that comes before the wait still
            // lets the request through.
            eventsHeld_.wait(lock, [this] { return !holdEvents_; });
            answer(eventReplies, response);
        });
        server.start();
    }
    // Lets any parked events request return while the fake is torn down.
    ~FakeGoogle() { releaseEvents(); }

    // What the provider asked, one line per request: "POST /token" or "GET <path> <Authorization>".
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& r : server.requests()) {
            // POST lines give only the path; GET lines add the Authorization header, so a test
            // sees which bearer token each events call carried.
            lines.push_back(r.method == "POST" ? "POST " + r.path : "GET " + r.path + " " + r.header("Authorization"));
        }
        return lines;
    }

    // Events requests wait until released.
    void holdEvents() {
        std::lock_guard lock(mutex_);
        holdEvents_ = true;
    }
    void releaseEvents() {
        {
            std::lock_guard lock(mutex_);
            holdEvents_ = false;
        }
        // Notified after the lock is dropped; every waiting events handler rechecks the flag.
        eventsHeld_.notify_all();
    }

    platform::foundation::URLSessionConfiguration configuration() const {
        platform::foundation::URLSessionConfiguration c;
        c.originRedirects = {{"https://oauth2.googleapis.com", server.url()},
                             {"https://www.googleapis.com", server.url()}};
        return c;
    }

    testing::LocalHttpServer server;
    std::deque<Reply> tokenReplies;
    std::deque<Reply> eventReplies;
    std::vector<std::string> forms;

private:
    // When the script has run out, the reply is 599 at once, so an unexpected extra request still
    // gets an answer instead of waiting.
    static void answer(std::deque<Reply>& replies, httplib::Response& response) {
        if (replies.empty()) {
            response.status = 599;
            return;
        }
        response.status = replies.front().status;
        response.set_content(replies.front().body, "application/json");
        replies.pop_front();
    }
    std::mutex mutex_;
    std::condition_variable eventsHeld_;
    bool holdEvents_ = false;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quor::calendar
