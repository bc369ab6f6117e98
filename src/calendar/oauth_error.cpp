/*
 * Turns an OAuthError into the sentence a user reads, chosen by its kind; only the server and HTTP
 * kinds put their stored data into the text.
 */
#include "calendar/oauth_error.hpp"

namespace quor::calendar {

std::string OAuthError::errorDescription() const {
    switch (kind_) {
        case OAuthErrorKind::serverError: return "Sign-in failed: " + message_;
        case OAuthErrorKind::httpError: return "Network error (" + std::to_string(statusCode_) + ").";
        case OAuthErrorKind::notConfigured: return "Calendar connection isn't set up yet.";
        case OAuthErrorKind::flowCancelled: return "Connection was cancelled.";
        case OAuthErrorKind::invalidGrant: return "Calendar access expired \u2014 reconnect.";
    }
    // Reached only for a kind value outside the enumerators, which then gives empty text.
    return {};
}

}  // namespace quor::calendar
