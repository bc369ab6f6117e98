#pragma once
// Proof-key values for the calendar services' OAuth code flow (S256): a
// random code verifier, its challenge, and the random state, all base64url
// without padding. The bytes come from the platform's cryptographic source.

#include <string>
#include <string_view>

namespace quor::calendar {

struct PKCEPair {
    std::string verifier;
    std::string challenge;
    friend bool operator==(const PKCEPair&, const PKCEPair&) = default;
};

namespace PKCE {

// A fresh 43-character verifier (32 random bytes) and its challenge.
PKCEPair generatePair();
// base64url of the SHA-256 of the verifier's UTF-8 bytes.
std::string challenge(std::string_view verifier);
// URL-safe base64 without padding.
std::string base64URL(std::string_view bytes);
// A fresh 22-character state (16 random bytes).
std::string randomState();

}  // namespace PKCE

}  // namespace quor::calendar
