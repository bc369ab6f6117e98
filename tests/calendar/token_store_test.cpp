// Token stores: values round-trip, an absent value removes the key, and a
// failing keychain logs only the key's last piece and the status.

#include "calendar/token_store.hpp"

#include "platform/foundation/keychain.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quor::calendar {
namespace {

using platform::foundation::Keychain;

// These are the full keys as the app names them; a failure log names only their last dot-separated
// piece, such as "access_token".
const std::string kAccess = "com.quor.app.google.calendar.access_token";
const std::string kRefresh = "com.quor.app.google.calendar.refresh_token";
const std::string kEmail = "com.quor.app.google.calendar.email";

// QuorTest supplies env, through which these tests read what was written to the log file.
class TokenStoreTest : public testing::QuorTest {};

TEST_F(TokenStoreTest, BothStoresKeepTheLastValueAndForgetRemovedKeys) {
    InMemoryTokenStore memory;
    KeychainTokenStore keychain;
    // Both stores are driven through the base interface, so each step below must behave the same
    // for either one.
    TokenStore* stores[] = {&memory, &keychain};
    for (TokenStore* store : stores) {
        SCOPED_TRACE(store == &memory ? "memory" : "keychain");
        store->write("first", kAccess);
        store->write("second", kAccess);
        EXPECT_EQ(store->read(kAccess), "second");
        // Writing no value removes the key, so the read that follows finds nothing.
        store->write(std::nullopt, kAccess);
        EXPECT_EQ(store->read(kAccess), std::nullopt);
        store->write("r", kRefresh);
        // Removing several keys at once works even when one of them, kEmail, was never written,
        // and it logs nothing.
        store->remove({kAccess, kRefresh, kEmail});
        EXPECT_EQ(store->read(kRefresh), std::nullopt);
    }
    EXPECT_TRUE(env.logFileMessages().empty());
    // No item is left under the "com.quor.app" service after the removals.
    EXPECT_TRUE(Keychain::accounts("com.quor.app").empty());
}

TEST_F(TokenStoreTest, KeychainItemsLiveUnderTheServiceAndNonUTF8DataReadsAbsent) {
    KeychainTokenStore store("com.quor.test");
    store.write("tok\u00e9n", kAccess);
    EXPECT_EQ(Keychain::genericPassword("com.quor.test", kAccess), "tok\u00e9n");
    // Bytes that are not UTF-8 are put directly under the store's own service, bypassing the
    // store. The store then reads that key as absent, while the UTF-8 token beside it still reads
    // back.
    ASSERT_EQ(Keychain::setGenericPassword("com.quor.test", kEmail, std::string("a\xff\xfe", 3)),
              platform::foundation::KeychainStatus::success);
    EXPECT_EQ(store.read(kEmail), std::nullopt);
    EXPECT_EQ(store.read(kAccess), "tok\u00e9n");
}

TEST_F(TokenStoreTest, AFailingKeychainLogsTheKeySuffixAndStatusButNeverTheValue) {
    const std::string secret = "very-secret-token-value";
    KeychainTokenStore store;
    const auto folder = Keychain::storeFile().parent_path();
    // Only the keychain folder's parent is created, so that a plain file can be written where the
    // folder belongs.
    std::filesystem::create_directories(folder.parent_path());

    // A file where the keychain folder belongs: nothing found, nothing can be added.
    { std::ofstream(folder) << "x"; }
    // This logs add_failed for access_token; the checks below confirm the secret itself appears on
    // no line.
    store.write(secret, kAccess);
    std::filesystem::remove(folder);

    // A store that cannot be read: neither update nor delete works.
    std::filesystem::create_directories(folder);
    { std::ofstream(Keychain::storeFile()) << "{broken"; }
    // With the broken store, this write becomes an update and is logged as update_failed. The
    // removal and both null writes that follow each log delete_failed.
    store.write(secret, kRefresh);
    store.remove({kEmail});
    store.write(std::nullopt, "token");
    // "..." has no non-empty piece, so its suffix is logged as "?".
    store.write(std::nullopt, "...");

    // Status -36 appears on each of the five lines, in call order.
    const std::vector<std::string> expected{
        "keychain: add_failed key_suffix=access_token status=-36",
        "keychain: update_failed key_suffix=refresh_token status=-36",
        "keychain: delete_failed key_suffix=email status=-36",
        "keychain: delete_failed key_suffix=token status=-36",
        "keychain: delete_failed key_suffix=? status=-36",
    };
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = testing::splitLogFileLine(lines[i]);
        EXPECT_EQ(line.level, "ERROR");
        EXPECT_EQ(line.message, expected[i]);
        // The secret may not appear anywhere on the raw line, not just in the parsed message.
        EXPECT_EQ(lines[i].find(secret), std::string::npos);
    }
}

TEST(TokenKeySuffix, TakesTheLastNonEmptyPiece) {
    struct Case {
        const char* key;
        const char* suffix;
    };
    // "a.b.." gives "b" because empty trailing pieces are skipped; a key that is empty or all dots
    // gives "?".
    const Case cases[] = {
        {"com.quor.app.google.calendar.access_token", "access_token"},
        {"token", "token"},
        {"...", "?"},
        {"", "?"},
        {"a.b..", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(tokenKeySuffix(c.key), c.suffix);
    }
}

}  // namespace
}  // namespace quor::calendar
