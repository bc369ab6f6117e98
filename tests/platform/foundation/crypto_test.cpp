/*
 * Checks the crypto helpers: SHA-256 of strings, of streamed pieces and of files, random bytes
 * with an optional repeatable seed, version-4 UUID strings, and padded Base64. Expected digests
 * are fixed hex strings compared for equality. The three shared digests are reused by the
 * streaming and file tests.
 */
#include "platform/foundation/crypto.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quor::platform::foundation {
namespace {

const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string millionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256Hex, MatchesKnownVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", emptyDigest},
        {"abc", abcDigest},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), millionADigest},
    };
    for (const auto& [input, digest] : vectors) {
        // The trace keeps only the first 20 characters so the million-character input does not
        // flood the output.
        SCOPED_TRACE(input.substr(0, 20));
        EXPECT_EQ(sha256Hex(input), digest);
    }
}

TEST(Sha256Hex, HashesEveryByteIncludingNul) {
    // The length-given string keeps the NUL and the b; a hash that stopped at NUL would equal the
    // hash of "a".
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

TEST(Sha256, StreamedPiecesGiveTheWholeDigestAndThenStartAfresh) {
    Sha256 hash;
    const std::string million(1'000'000, 'a');
    // Piece sizes run 1, 4, 13, 40, … (piece·3+1), so the boundaries fall unevenly; `substr` cuts
    // the last piece at the end of the input.
    for (std::size_t at = 0, piece = 1; at < million.size(); at += piece, piece = piece * 3 + 1) {
        hash.update(std::string_view(million).substr(at, piece));
    }
    EXPECT_EQ(hash.finalHex(), millionADigest);

    // `finalHex` starts the hash afresh, so these pieces alone give the digest of "abc", and a
    // final with no updates gives the empty digest.
    hash.update("a");
    hash.update("bc");
    EXPECT_EQ(hash.finalHex(), abcDigest);
    EXPECT_EQ(hash.finalHex(), emptyDigest);
}

class Sha256OfFile : public quor::testing::QuorTest {
protected:
    std::filesystem::path write(const std::string& name, const std::string& contents) {
        const auto path = env.home() / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
};

TEST_F(Sha256OfFile, HashesTheWholeFileAcrossChunks) {
    std::string contents;
    // Numbers joined by NULs until the text passes (5 MiB)/2 + 7 bytes, so the file holds binary
    // bytes and ends at an odd size.
    for (int i = 0; contents.size() < (5u << 20) / 2 + 7; ++i) {
        contents += std::to_string(i * 7919) + '\0';
    }
    EXPECT_EQ(sha256HexOfFile(write("model.gguf", contents)), sha256Hex(contents));
    EXPECT_EQ(sha256HexOfFile(write("empty", "")), emptyDigest);
}

TEST_F(Sha256OfFile, GivesNothingForWhatCannotBeRead) {
    EXPECT_EQ(sha256HexOfFile(env.home() / "missing"), std::nullopt);
    // A directory gives nullopt just as a missing file does.
    EXPECT_EQ(sha256HexOfFile(env.home()), std::nullopt);
}

TEST(RandomBytes, GivesTheCountAskedForAndDiffersEachTime) {
    EXPECT_TRUE(randomBytes(0).empty());
    const auto first = randomBytes(32);
    const auto second = randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

TEST(RandomBytes, ARepeatableSeedGivesTheSameSequenceUntilItIsCleared) {
    setRepeatableRandomForTesting(7);
    const auto first = randomBytes(13);
    const auto uuid = newUUIDString();
    setRepeatableRandomForTesting(7);
    EXPECT_EQ(randomBytes(13), first);
    EXPECT_EQ(newUUIDString(), uuid);
    // Seeded bytes still carry the version digit at index 14.
    EXPECT_EQ(uuid[14], '4');  // still a version-4 UUID
    setRepeatableRandomForTesting(8);
    EXPECT_NE(randomBytes(13), first);
    setRepeatableRandomForTesting(std::nullopt);
    // Clearing the seed brings back draws that differ.
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(Base64, EncodesPaddedAndDecodesBack) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64Encoded(bytes), text);
        EXPECT_EQ(base64Decoded(text), bytes);
    }
}

TEST(Base64, DecodesNothingFromWhatIsNotBase64) {
    // "Zm9" has a length that is not a multiple of 4, and '@' is outside the alphabet.
    EXPECT_EQ(base64Decoded("Zm9"), std::nullopt);
    EXPECT_EQ(base64Decoded("@@@@"), std::nullopt);
}

}  // namespace
}  // namespace quor::platform::foundation
