#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace quor::platform::foundation {

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of the bytes as the 32 raw bytes of the digest.
std::string sha256Digest(std::string_view bytes);

// SHA-256 over bytes given in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given since construction or the previous
    // finalHex; the object then starts a new digest.
    std::string finalHex();
    // The same, as the 32 raw bytes of the digest.
    std::string finalBytes();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

// SHA-256 of a file's contents, read in chunks; none when the file cannot be
// opened or read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);

// The bytes in base64 (standard alphabet, padded).
std::string base64Encoded(std::string_view bytes);

// The bytes a padded base64 text stands for; none when the text is not base64.
std::optional<std::string> base64Decoded(std::string_view text);
// The bytes in base64url ("-" and "_" for "+" and "/"), without padding.
std::string base64URLEncoded(std::string_view bytes);

// Cryptographically strong random bytes. Throws std::runtime_error when the
// generator fails.
std::vector<std::uint8_t> randomBytes(std::size_t count);

// Makes randomBytes repeat the same sequence from `seed` on (none: strong
// random bytes again), so that a host's runs (the simulated desktop's
// timelines) are the same every time. Never set by the program itself: the
// bytes are then not secret.
void setRepeatableRandomForTesting(std::optional<std::uint64_t> seed);

// A new version-4 UUID in its canonical text form, uppercase (as the
// platform's UUID type prints it).
std::string newUUIDString();

}  // namespace quor::platform::foundation
