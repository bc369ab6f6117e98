/*
 * Turns each kind of the rewrite client's error into the one line the tone panel shows. Only the
 * HTTP kind looks further, at the status code.
 */
#include "tonepanel/rewrite_error_text.hpp"

namespace quor::tonepanel {

std::string rewriteErrorText(const engines::RewriteClient::RewriteError& error) {
    using Kind = engines::RewriteClient::RewriteError::Kind;
    switch (error.kind()) {
        case Kind::network: return "Network error. Check your connection and try again.";
        case Kind::http:
            // 401 has its own text. Any other status is shown by number, so 503 gives "Server
            // error (503). Try again."
            if (error.statusCode() == 401) return "Unauthorized. Check your WorkerSecret.";
            return "Server error (" + std::to_string(error.statusCode()) + "). Try again.";
        case Kind::missingConfiguration:
            return "Worker not configured. Set WorkerURL and WorkerSecret via `defaults write com.quor.app …`.";
        case Kind::timedOut: return "Quor timed out. Try again.";
        case Kind::decoding: return "Got a malformed response from the worker.";
        case Kind::cancelled: return "Cancelled.";
    }
    return {};
}

}  // namespace quor::tonepanel
