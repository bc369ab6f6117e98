#include "platform/foundation/loopback_listener.hpp"

#include "platform/foundation/main_loop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

    // An accepted connection, on the socket thread.
    struct Connection {
        int fd = -1;
        // Whether the peer has sent a whole request head: until then the
        // connection may be closed to make room for a newer one.
        bool headSent = false;
        // The last bytes of an unfinished head, to find its end when it is
        // split across two reads.
        std::string tail;
    };

    std::map<ConnectionID, Connection> connections;  // the socket thread only; in accept order, as IDs only grow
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
        ::close(found->second.fd);
        connections.erase(found);
    }

    // Closes a connection the owner still holds, and tells it so.
    void endConnection(ConnectionID id) {
        closeConnection(id);
        post([id](LoopbackListener& l) {
            if (l.onData) l.onData(id, std::string());
        });
    }

    // Takes note of newly received bytes: whether they complete the head.
    static void noteHead(Connection& connection, const std::string& bytes) {
        if (connection.headSent) return;
        connection.tail += bytes;
        connection.headSent = connection.tail.find(kRequestHeadEnd) != std::string::npos;
        const std::size_t keep = kRequestHeadEnd.size() - 1;
        if (connection.tail.size() > keep) connection.tail.erase(0, connection.tail.size() - keep);
    }

    // Reads once from the connection and hands the bytes to the owner; at the
    // peer's end, or when the read fails, closes it and reports the end.
    // Returns how many bytes were read.
    std::size_t receive(ConnectionID id) {
        auto found = connections.find(id);
        if (found == connections.end()) return 0;
        char buffer[4096];
        const auto n = ::recv(found->second.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (n <= 0) {
            endConnection(id);
            return 0;
        }
        std::string bytes(buffer, static_cast<std::size_t>(n));
        noteHead(found->second, bytes);
        post([id, bytes = std::move(bytes)](LoopbackListener& l) {
            if (l.onData) l.onData(id, bytes);
        });
        return static_cast<std::size_t>(n);
    }

    // Reads what has arrived on the connection so far, and no more: a peer
    // that keeps writing cannot hold the thread.
    void receiveWaiting(ConnectionID id) {
        auto found = connections.find(id);
        int waiting = 0;
        if (found == connections.end() || ::ioctl(found->second.fd, FIONREAD, &waiting) != 0) return;
        for (auto left = static_cast<std::size_t>(std::max(waiting, 0)); left > 0;) {
            const std::size_t n = receive(id);
            if (n == 0) return;
            left -= std::min(left, n);
        }
    }

    // Whether a new connection can be taken now: a place is free, or one can
    // be made. While every connection has sent its head, a new one waits in
    // the system's queue: those are being answered and close soon.
    bool canTakeConnection() const {
        return connections.size() < maxConnections ||
               std::any_of(connections.begin(), connections.end(),
                           [](const auto& entry) { return !entry.second.headSent; });
    }

    // Closes the oldest connection whose peer has not yet sent a whole request
    // head, so that silent peers cannot shut out one with a request to make.
    // What has already arrived on it is read first, so that a head waiting to
    // be read counts as sent. False when every connection has sent one.
    bool makeRoom() {
        for (auto it = connections.begin(); it != connections.end(); it = connections.upper_bound(it->first)) {
            if (it->second.headSent) continue;
            const ConnectionID id = it->first;
            receiveWaiting(id);
            auto found = connections.find(id);
            if (found == connections.end()) return true;  // it had ended: its place is free
            if (!found->second.headSent) {
                endConnection(id);
                return true;
            }
        }
        return false;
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
                    writeAll(found->second.fd, command.bytes);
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

    // Takes one waiting connection, making room first when every place is
    // taken (before the accept, so that a process out of descriptors has one).
    void acceptOne() {
        if (connections.size() >= maxConnections && !makeRoom()) return;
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
        const ConnectionID id = ++lastID;
        connections[id].fd = fd;
        post([id](LoopbackListener& l) {
            if (l.onAccept) l.onAccept(id);
        });
    }

    void run() {
        for (;;) {
            // A negative descriptor is skipped by poll: no accepting while
            // paused or while no place can be had.
            const bool accepting = !acceptPaused && canTakeConnection();
            std::vector<pollfd> fds{{wakeRead, POLLIN, 0}, {accepting ? listenFd : -1, POLLIN, 0}};
            std::vector<ConnectionID> ids;
            for (const auto& [id, connection] : connections) {
                fds.push_back({connection.fd, POLLIN, 0});
                ids.push_back(id);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents && !runCommands()) break;
            // Reads before the accept: a head that has arrived counts when room is made.
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (fds[i + 2].revents) receive(ids[i]);  // nothing when closed by a command above
            }
            if (!acceptPaused && (fds[1].revents & POLLIN)) acceptOne();
        }
        for (const auto& [id, connection] : connections) ::close(connection.fd);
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
