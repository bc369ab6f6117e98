#include "calendar/pkce.hpp"

#include "platform/foundation/crypto.hpp"

namespace quor::calendar::PKCE {

namespace {

// RFC 7636 asks for at least 32 random bytes of verifier entropy.
constexpr std::size_t kVerifierBytes = 32;
// 128 bits of state make a forged callback unguessable.
constexpr std::size_t kStateBytes = 16;

std::string randomText(std::size_t count) {
    const auto bytes = platform::foundation::randomBytes(count);
    return base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

PKCEPair generatePair() {
    std::string verifier = randomText(kVerifierBytes);
    std::string derived = challenge(verifier);
    return {std::move(verifier), std::move(derived)};
}

std::string challenge(std::string_view verifier) {
    return base64URL(platform::foundation::sha256Digest(verifier));
}

std::string base64URL(std::string_view bytes) { return platform::foundation::base64URLEncoded(bytes); }

std::string randomState() { return randomText(kStateBytes); }

}  // namespace quor::calendar::PKCE
