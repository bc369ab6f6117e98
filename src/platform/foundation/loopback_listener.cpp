#include "platform/foundation/loopback_listener.hpp"

#include "platform/foundation/main_loop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::platform::foundation {

struct LoopbackListener::Core : std::enable_shared_from_this<LoopbackListener::Core> {
    struct Command {
        enum class Kind { send, close, resumeAccepting, stop } kind;
        ConnectionID connection = 0;
        std::string bytes;
        bool thenClose = false;
    };

    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    MainLoop* loop = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::deque<Command> commands;
    bool stopped = false;             // under mutex
    LoopbackListener* owner = nullptr;  // main thread only; none once stopped

    std::map<ConnectionID, int> connections;  // the socket thread only
    ConnectionID lastID = 0;
    std::size_t maxConnections = 0;
    bool acceptPaused = false;  // the socket thread only
    std::atomic<std::size_t> failedAccepts{0};

    ~Core() {
        for (int fd : {listenFd, wakeRead, wakeWrite}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void enqueue(Command command) {
        {
            std::lock_guard lock(mutex);
            if (stopped && command.kind != Command::Kind::stop) return;
            commands.push_back(std::move(command));
        }
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    }

    // Posts a handler call; it runs only while the listener has not been stopped.
    void post(std::function<void(LoopbackListener&)> call) {
        loop->async([weak = weak_from_this(), call = std::move(call)] {
            auto core = weak.lock();
            if (!core) return;
            LoopbackListener* listener = nullptr;
            {
                std::lock_guard lock(core->mutex);
                if (!core->stopped) listener = core->owner;
            }
            if (listener) call(*listener);
        });
    }

    void closeConnection(ConnectionID id) {
        auto found = connections.find(id);
        if (found == connections.end()) return;
        ::close(found->second);
        connections.erase(found);
    }

    static void writeAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return;  // a peer that takes nothing for a second is dropped
            } else {
                return;
            }
        }
    }

    // Runs the commands queued by other threads; false once asked to stop.
    bool runCommands() {
        char drain[64];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
        std::deque<Command> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(commands);
        }
        for (auto& command : pending) {
            switch (command.kind) {
                case Command::Kind::send: {
                    auto found = connections.find(command.connection);
                    if (found == connections.end()) break;
                    writeAll(found->second, command.bytes);
                    if (command.thenClose) closeConnection(command.connection);
                    break;
                }
                case Command::Kind::close: closeConnection(command.connection); break;
                case Command::Kind::resumeAccepting: acceptPaused = false; break;
                case Command::Kind::stop: return false;
            }
        }
        return true;
    }

    // Takes one waiting connection; beyond the limit it is closed at once.
    void acceptOne() {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
            // The waiting connection stays queued and the socket stays
            // readable: retrying at once would spin. Wait, then try again.
            failedAccepts.fetch_add(1);
            acceptPaused = true;
            loop->asyncAfter(seconds(kAcceptRetryDelaySeconds), [weak = weak_from_this()] {
                if (auto core = weak.lock()) core->enqueue({Command::Kind::resumeAccepting, 0, {}, false});
            });
            return;
        }
        if (connections.size() >= maxConnections) {
            ::close(fd);
            return;
        }
        const ConnectionID id = ++lastID;
        connections[id] = fd;
        post([id](LoopbackListener& l) {
            if (l.onAccept) l.onAccept(id);
        });
    }

    void run() {
        for (;;) {
            // A negative descriptor is skipped by poll: no accepting while paused.
            std::vector<pollfd> fds{{wakeRead, POLLIN, 0}, {acceptPaused ? -1 : listenFd, POLLIN, 0}};
            std::vector<ConnectionID> ids;
            for (const auto& [id, fd] : connections) {
                fds.push_back({fd, POLLIN, 0});
                ids.push_back(id);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents && !runCommands()) break;
            if (!acceptPaused && (fds[1].revents & POLLIN)) acceptOne();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (!fds[i + 2].revents) continue;
                auto found = connections.find(ids[i]);
                if (found == connections.end()) continue;  // closed by a command above
                char buffer[4096];
                const auto n = ::recv(found->second, buffer, sizeof buffer, 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                std::string bytes = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
                if (n <= 0) closeConnection(ids[i]);
                post([id = ids[i], bytes = std::move(bytes)](LoopbackListener& l) {
                    if (l.onData) l.onData(id, bytes);
                });
            }
        }
        for (const auto& [id, fd] : connections) ::close(fd);
        connections.clear();
    }
};

std::shared_ptr<LoopbackListener> LoopbackListener::listen(std::uint16_t port, std::string* error,
                                                           std::size_t maxConnections) {
    const auto fail = [error](const char* step) -> std::shared_ptr<LoopbackListener> {
        if (error) *error = std::string(step) + ": " + std::strerror(errno);
        return nullptr;
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        auto result = fail("bind");
        ::close(fd);
        return result;
    }
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        auto result = fail("pipe");
        ::close(fd);
        return result;
    }
    auto core = std::make_shared<Core>();
    core->listenFd = fd;
    core->wakeRead = wake[0];
    core->wakeWrite = wake[1];
    core->loop = &mainLoop();
    core->maxConnections = maxConnections;
    std::shared_ptr<LoopbackListener> listener(new LoopbackListener(core, port));
    core->owner = listener.get();
    core->thread = std::thread([core] { core->run(); });
    return listener;
}

LoopbackListener::LoopbackListener(std::shared_ptr<Core> core, std::uint16_t port)
    : core_(std::move(core)), port_(port) {}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::send(ConnectionID connection, std::string bytes, bool thenClose) {
    core_->enqueue({Core::Command::Kind::send, connection, std::move(bytes), thenClose});
}

void LoopbackListener::close(ConnectionID connection) { core_->enqueue({Core::Command::Kind::close, connection, {}, false}); }

void LoopbackListener::stop() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopped) return;
        core_->stopped = true;
        core_->owner = nullptr;
    }
    core_->enqueue({Core::Command::Kind::stop, 0, {}, false});
    if (core_->thread.joinable()) core_->thread.join();
    // The port is free again once the listening socket is closed.
    ::close(core_->listenFd);
    core_->listenFd = -1;
}

std::size_t LoopbackListener::failedAccepts() const { return core_->failedAccepts.load(); }

bool LoopbackListener::isStopped() const {
    std::lock_guard lock(core_->mutex);
    return core_->stopped;
}

}  // namespace quor::platform::foundation
