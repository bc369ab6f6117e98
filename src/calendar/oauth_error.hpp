#pragma once
// The failures of the calendar services' OAuth code, each with the text a
// user reads. `flowCancelled` belongs to an authorization flow, which this
// program does not run.

#include <string>

namespace quor::calendar {

enum class OAuthErrorKind { serverError, httpError, notConfigured, flowCancelled, invalidGrant };

class OAuthError {
public:
    static OAuthError serverError(std::string message) { return {OAuthErrorKind::serverError, std::move(message), 0}; }
    static OAuthError httpError(int statusCode) { return {OAuthErrorKind::httpError, {}, statusCode}; }
    static OAuthError notConfigured() { return {OAuthErrorKind::notConfigured, {}, 0}; }
    static OAuthError flowCancelled() { return {OAuthErrorKind::flowCancelled, {}, 0}; }
    static OAuthError invalidGrant() { return {OAuthErrorKind::invalidGrant, {}, 0}; }

    OAuthErrorKind kind() const { return kind_; }
    // The server error's message.
    const std::string& message() const { return message_; }
    // The HTTP error's status.
    int statusCode() const { return statusCode_; }
    // What the user reads ("Network error (401).").
    std::string errorDescription() const;

    friend bool operator==(const OAuthError&, const OAuthError&) = default;

private:
    OAuthError(OAuthErrorKind kind, std::string message, int statusCode)
        : kind_(kind), message_(std::move(message)), statusCode_(statusCode) {}

    OAuthErrorKind kind_;
    std::string message_;
    int statusCode_;
};

}  // namespace quor::calendar
