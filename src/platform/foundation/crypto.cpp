/*
 * Hashes with SHA-256 through OpenSSL's EVP digest contexts, encodes and decodes base64 with
 * OpenSSL's block functions, and makes random bytes and UUIDs. A Sha256 object owns one EVP
 * context from construction to destruction; the one-shot helpers and the file hash each build a
 * fresh object, feed it, and take the digest. randomBytes first checks a process-wide seed under
 * its mutex: with a seed it draws from the splitmix64 sequence, without one from RAND_bytes.
 * newUUIDString builds on randomBytes, so a seed makes UUIDs repeat too.
 */
#include "platform/foundation/crypto.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <stdexcept>

namespace quor::platform::foundation {

namespace {

// Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
std::string lowercaseHex(const unsigned char* bytes, unsigned int count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

// EVP calls report success as 1; any other value becomes an exception that names the failed call.
void check(int ok, const char* what) {
    if (ok != 1) {
        throw std::runtime_error(std::string("SHA-256: ") + what + " failed");
    }
}

}  // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

// The context is freed through ContextDeleter even when initialisation then throws, because the
// unique_ptr member is already constructed.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) {
        throw std::runtime_error("SHA-256: EVP_MD_CTX_new failed");
    }
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

std::string Sha256::finalBytes() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_.get(), digest, &length), "EVP_DigestFinal_ex");
    // Re-initialising right after finishing is what lets the same object start a new digest with
    // no explicit reset.
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256::finalHex() {
    const std::string digest = finalBytes();
    return lowercaseHex(reinterpret_cast<const unsigned char*>(digest.data()), static_cast<unsigned int>(digest.size()));
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finalHex();
}

std::string sha256Digest(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finalBytes();
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path) {
    // POSIX reads, so that a read error (a folder, an I/O failure) is told
    // apart from the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    Sha256 hash;
    // A 1 MiB buffer is reused for every read, so memory stays flat whatever the file size.
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // A read interrupted by a signal is retried rather than taken as a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return hash.finalHex();
}

std::string base64Encoded(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 5 bytes need 4*((5+2)/3)+1 = 9, and the returned length 8 trims the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string base64URLEncoded(std::string_view bytes) {
    std::string out = base64Encoded(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    // Only whole four-character groups are accepted; each yields at most three bytes, plus one
    // spare.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(3 * text.size() / 4 + 1, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(length);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

namespace {

struct RepeatableRandom {
    std::mutex mutex;
    std::optional<std::uint64_t> state;

    static RepeatableRandom& shared() {
        static RepeatableRandom r;
        return r;
    }
};

// splitmix64: a small generator whose sequence depends on the seed alone.
std::uint64_t nextRepeatable(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

void setRepeatableRandomForTesting(std::optional<std::uint64_t> seed) {
    auto& r = RepeatableRandom::shared();
    std::lock_guard lock(r.mutex);
    r.state = seed;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    {
        auto& r = RepeatableRandom::shared();
        std::lock_guard lock(r.mutex);
        // While seeded, the bytes come from the seed alone and are drawn under the lock, so
        // concurrent callers each get a distinct stretch of one sequence.
        if (r.state) {
            for (std::size_t i = 0; i < count; i += 8) {
                const std::uint64_t v = nextRepeatable(*r.state);
                // Each step fills up to 8 bytes, lowest byte first; a count that is not a multiple
                // of 8 uses only the low bytes of the last value.
                for (std::size_t k = 0; k < 8 && i + k < count; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
            return bytes;
        }
    }
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes an int count, so larger requests are filled in pieces of at most
        // INT_MAX.
        const std::size_t piece = std::min<std::size_t>(count - done, INT_MAX);
        if (RAND_bytes(bytes.data() + done, static_cast<int>(piece)) != 1) {
            throw std::runtime_error("randomBytes: RAND_bytes failed");
        }
        done += piece;
    }
    return bytes;
}

std::string newUUIDString() {
    std::vector<std::uint8_t> b = randomBytes(16);
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, the standard
    // variant.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace quor::platform::foundation
