#pragma once
// HTTP servers for tests, on 127.0.0.1 only, on a port the system picks.
// Routes are added on `server()` before `start()`. Every request is recorded
// (method, path, headers) before it is routed; its body is read later, by
// the route, so a route that needs it keeps it itself.
//
// Header-only, so that only the test programs that use it link cpp-httplib.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quor::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class LocalHttpServer {
public:
    LocalHttpServer() {
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            RecordedRequest recorded{request.method, request.path, {}};
            for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(recorded));
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return server_; }

    // Serves `body` at `path` with an ETag and byte ranges. When `cutAt` is
    // set, the first request without a Range header stops after that many
    // bytes, as a dropped connection would. `beforeServing` runs before each answer.
    void serveFile(const std::string& path, std::string body, std::string etag,
                   std::optional<std::size_t> cutAt = std::nullopt, std::function<void()> beforeServing = {}) {
        auto content = std::make_shared<const std::string>(std::move(body));
        auto cut = std::make_shared<std::optional<std::size_t>>(cutAt);
        server_.Get(path, [this, content, cut, etag, beforeServing](const httplib::Request& request,
                                                                   httplib::Response& response) {
            if (beforeServing) beforeServing();
            response.set_header("ETag", etag);
            response.set_header("Accept-Ranges", "bytes");
            std::optional<std::size_t> limit;
            if (request.ranges.empty()) {
                std::lock_guard lock(mutex_);
                limit = std::exchange(*cut, std::nullopt);
            }
            response.set_content_provider(
                content->size(), "application/octet-stream",
                [content, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::size_t end = offset + length;
                    if (limit && end > *limit) end = *limit;
                    if (offset < end) sink.write(content->data() + offset, end - offset);
                    return !(limit && offset + length > *limit);
                });
        });
    }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a test server on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Bounded wait for the accept loop to run.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Wakes every handler waiting in `pause` and stops the server.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    // For handlers that must hold a connection open: waits until the server
    // stops or `limit` has passed, whichever comes first.
    void pause(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return stopping_; });
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
};

// Polls `done` until it holds or `limit` of real time has passed: for waiting
// on real I/O that ends by itself. Runs `step` (such as the manual main loop's
// work that is due) before each look.
inline bool waitUntil(const std::function<bool()>& done, const std::function<void()>& step = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace quor::testing
