/*
 * Runs the loopback listener that receives the sign-in redirect. startCallbackServer binds the
 * first free port from kCallbackPorts and sends the listener's accept and data events to accepted
 * and received, through a weak handle to self_. Each connection has a Pending entry in pending_
 * that collects its request head and holds a timeout. The entry leaves the map when the head is
 * complete, when the peer goes away, or when refuse answers it. A complete head that is valid
 * UTF-8 goes to handleRequest, and only a real callback stops the server and passes the full URL
 * on.
 */
#include "account/oauth_callback_server.hpp"

#include "core/logger.hpp"
#include "platform/foundation/text.hpp"

namespace quor::account {
namespace fnd = platform::foundation;

namespace {

struct RequestLine {
    std::string method;
    std::string target;
};

// The method and target of the head's first line; none when the line is not
// "<method> /<target> <version>".
std::optional<RequestLine> requestLine(const std::string& head) {
    const auto end = head.find("\r\n");
    const std::string line = head.substr(0, end);
    std::vector<std::string> pieces;
    std::size_t at = 0;
    // Splits on single spaces and drops empty pieces, so a line with doubled spaces still gives
    // three pieces. A fourth piece, or a target not starting with '/', makes the line invalid.
    while (at < line.size()) {
        const auto space = line.find(' ', at);
        const auto piece = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (pieces.size() != 3 || pieces[1].empty() || pieces[1][0] != '/' || pieces[2].rfind("HTTP/", 0) != 0) {
        return std::nullopt;
    }
    return RequestLine{pieces[0], pieces[1]};
}

std::string statusResponse(int status) {
    const std::string reason = status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::optional<std::string> callbackTarget(const std::string& head) {
    const auto line = requestLine(head);
    if (!line || line->method != "GET") return std::nullopt;
    // The path is the target cut at its first '?' or '#'. "/callback?code=a" gives "/callback",
    // while "/callbacks" or "/callback/" is turned away.
    const std::string path = line->target.substr(0, line->target.find_first_of("?#"));
    if (path != "/callback") return std::nullopt;
    // Names only: a callback whose values cannot be decoded still ends the
    // sign-in (as a failure) rather than leaving it waiting.
    const auto question = line->target.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::string_view query = std::string_view(line->target).substr(question + 1);
    // Walks the '&'-separated items and compares only the part before '='. For
    // "/callback?state=s&code=c" the second item matches and the whole target is returned;
    // "/callback?codes=1" returns none.
    while (!query.empty()) {
        const auto item = query.substr(0, query.find('&'));
        const auto name = item.substr(0, item.find('='));
        if (name == "code" || name == "error") return line->target;
        query = item.size() == query.size() ? std::string_view() : query.substr(item.size() + 1);
    }
    return std::nullopt;
}

OAuthCallbackServer::OAuthCallbackServer(std::string thanksURL)
    : thanksURL_(std::move(thanksURL)), self_(std::make_shared<OAuthCallbackServer*>(this)) {}

OAuthCallbackServer::~OAuthCallbackServer() { stop(); }

std::string OAuthCallbackServer::redirectResponse() const {
    // Content-Length counts the body's bytes; the shown text is 34 ASCII characters, so the header
    // reads 34.
    const std::string body = kSignedInPageText;
    return "HTTP/1.1 302 Found\r\nLocation: " + thanksURL_ +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void OAuthCallbackServer::startCallbackServer(std::function<void(const std::string&)> callback) {
    onCallback_ = std::move(callback);
    if (listener_) return;
    // Ports are tried in order: with 52525 and 52526 already bound by other programs, the server
    // ends up on 52527.
    for (const std::uint16_t port : kCallbackPorts) {
        // Binding is the probe: the bound socket becomes the listener, so no
        // other program can take the port between the probe and the listen.
        auto listener = fnd::LoopbackListener::listen(port, nullptr, kMaxOpenCallbackConnections);
        if (!listener) continue;
        std::weak_ptr<OAuthCallbackServer*> weak = self_;
        listener->onAccept = [weak](ConnectionID connection) {
            if (auto self = weak.lock()) (*self)->accepted(connection);
        };
        listener->onData = [weak](ConnectionID connection, const std::string& bytes) {
            if (auto self = weak.lock()) (*self)->received(connection, bytes);
        };
        listener_ = std::move(listener);
        boundPort_ = port;
        core::appLog("INFO", "auth: loopback callback server listening on http://127.0.0.1:" + std::to_string(port) +
                                 "/callback");
        return;
    }
    throw StartError(ServerError::noPortAvailable);
}

void OAuthCallbackServer::stop() {
    if (listener_) listener_->stop();
    listener_.reset();
    boundPort_.reset();
    onCallback_ = nullptr;
    for (auto& [connection, pending] : pending_) {
        if (pending.timeout) pending.timeout->cancel();
    }
    pending_.clear();
}

void OAuthCallbackServer::accepted(ConnectionID connection) {
    // A peer that opens a connection and says nothing is sent away after a while.
    std::weak_ptr<OAuthCallbackServer*> weak = self_;
    // operator[] creates the entry here, so received and the timer both find the connection from
    // now on.
    auto& pending = pending_[connection];
    pending.timeout = fnd::mainLoop().asyncAfter(kRequestHeadTimeout, [weak, connection] {
        if (auto self = weak.lock()) (*self)->refuse(connection, 400);
    });
}

void OAuthCallbackServer::received(ConnectionID connection, const std::string& bytes) {
    auto found = pending_.find(connection);
    if (found == pending_.end()) return;
    if (bytes.empty()) {  // the connection ended before its request was complete
        if (found->second.timeout) found->second.timeout->cancel();
        pending_.erase(found);
        return;
    }
    std::string& head = found->second.head;
    head += bytes;
    const auto end = head.find(fnd::kRequestHeadEnd);
    if (end == std::string::npos) {
        // A buffer past kMaxRequestHeadBytes (8192) with no end marker yet is refused at once,
        // without waiting for the timeout.
        if (head.size() > kMaxRequestHeadBytes) refuse(connection, 400);
        return;
    }
    const std::size_t headSize = end + fnd::kRequestHeadEnd.size();
    if (headSize > kMaxRequestHeadBytes) {
        refuse(connection, 400);
        return;
    }
    // Only the head up to and including the marker is kept; any bytes after it are ignored.
    const std::string complete = head.substr(0, headSize);
    if (found->second.timeout) found->second.timeout->cancel();
    // The entry goes before dispatch, so a timeout already queued finds nothing when it reaches
    // refuse.
    pending_.erase(found);
    // No browser sends such bytes: the connection is dropped unanswered.
    if (!fnd::text::isValidUTF8(complete)) {
        if (listener_) listener_->close(connection);
        return;
    }
    handleRequest(connection, complete);
}

void OAuthCallbackServer::refuse(ConnectionID connection, int status) {
    auto found = pending_.find(connection);
    // Only a connection still waiting for its head is answered, so no connection is answered
    // twice.
    if (found == pending_.end()) return;
    if (found->second.timeout) found->second.timeout->cancel();
    pending_.erase(found);
    if (listener_) listener_->send(connection, statusResponse(status), true);
}

void OAuthCallbackServer::handleRequest(ConnectionID connection, const std::string& head) {
    if (!listener_ || !boundPort_) return;
    const auto target = callbackTarget(head);
    if (!target) {
        // A parsable line that is not a callback, such as "GET /favicon.ico HTTP/1.1" or a POST to
        // /callback, gets 404, and an unparsable one gets 400. The server keeps listening in both
        // cases.
        listener_->send(connection, statusResponse(requestLine(head) ? 404 : 400), true);
        return;
    }
    listener_->send(connection, redirectResponse(), true);
    const std::string url = "http://127.0.0.1:" + std::to_string(*boundPort_) + *target;
    // The callback is copied because stop clears onCallback_. It is called last, once the port is
    // closed.
    auto callback = onCallback_;
    // The answer goes out before the listener closes: stopping waits for the
    // listener's thread, which writes queued answers first.
    stop();
    if (callback) callback(url);
}

}  // namespace quor::account
