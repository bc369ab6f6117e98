/*
 * Tests a Keychain that keeps generic passwords, keyed by service and account together, in one
 * store file below the test home's Library folder. The tests cover add, set, update and delete;
 * byte-exact and empty secrets; the numeric status codes; and the file's permissions. They also
 * check that a damaged store, or a folder in its place, makes every call fail while the file is
 * left as it was. The last test covers the disk-capacity query and its test override.
 */
#include "platform/foundation/keychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/foundation/disk_capacity.hpp"
#include "support/nested_json.hpp"
#include "support/test_environment.hpp"

namespace quor::platform::foundation {
namespace {

// Adds nothing to QuorTest; it exists so the tests can use its env, whose home folder holds the
// store.
class KeychainTest : public quor::testing::QuorTest {};

TEST_F(KeychainTest, StoresFindsReplacesAndDeletesByServiceAndAccount) {
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "WorkerSecret"), std::nullopt);
    EXPECT_EQ(Keychain::addGenericPassword("com.quor.app", "WorkerSecret", "s1"), KeychainStatus::success);
    // add refuses a service/account pair that already exists and keeps the old secret; set, on the
    // next line, replaces it.
    EXPECT_EQ(Keychain::addGenericPassword("com.quor.app", "WorkerSecret", "s2"), KeychainStatus::duplicateItem);
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.app", "WorkerSecret", "s3"), KeychainStatus::success);
    // Secrets are raw bytes: an embedded NUL and a non-UTF-8 byte round-trip, and an empty secret
    // is a stored value, distinct from nullopt.
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.calendar", "google", std::string("a\0b\xff", 4)),
              KeychainStatus::success);
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.calendar", "outlook", ""), KeychainStatus::success);

    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "WorkerSecret"), "s3");
    EXPECT_EQ(Keychain::genericPassword("com.quor.calendar", "google"), std::string("a\0b\xff", 4));
    EXPECT_EQ(Keychain::genericPassword("com.quor.calendar", "outlook"), "");
    // Lookups match service and account together: google exists only under the calendar service.
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "google"), std::nullopt);
    // accounts lists the account names of one service; here two items give google then outlook.
    EXPECT_EQ(Keychain::accounts("com.quor.calendar"), (std::vector<std::string>{"google", "outlook"}));

    // Deleting by service removes each of its items and answers itemNotFound once none are left;
    // the app service's item is untouched.
    EXPECT_EQ(Keychain::deleteGenericPasswords("com.quor.calendar"), KeychainStatus::success);
    EXPECT_EQ(Keychain::deleteGenericPasswords("com.quor.calendar"), KeychainStatus::itemNotFound);
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "WorkerSecret"), "s3");
    EXPECT_EQ(Keychain::deleteGenericPassword("com.quor.app", "WorkerSecret"), KeychainStatus::success);
    EXPECT_EQ(Keychain::deleteGenericPassword("com.quor.app", "WorkerSecret"), KeychainStatus::itemNotFound);
}

TEST_F(KeychainTest, ANameThatIsNotUTF8IsRefusedAndTheStoreKept) {
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.app", "kept", "s1"), KeychainStatus::success);
    // A non-UTF-8 account name fails with ioError and leaves the earlier item and the account list
    // unchanged.
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.app", "bad\xff", "s2"), KeychainStatus::ioError);
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "kept"), "s1");
    EXPECT_EQ(Keychain::accounts("com.quor.app"), std::vector<std::string>{"kept"});
}

TEST_F(KeychainTest, AnUpdateChangesOnlyAnExistingItemAndStatusesHaveTheirCodes) {
    // update changes only an existing item: with none it answers itemNotFound and creates nothing.
    EXPECT_EQ(Keychain::updateGenericPassword("com.quor.app", "token", "v1"), KeychainStatus::itemNotFound);
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "token"), std::nullopt);
    ASSERT_EQ(Keychain::addGenericPassword("com.quor.app", "token", "v1"), KeychainStatus::success);
    EXPECT_EQ(Keychain::updateGenericPassword("com.quor.app", "token", "v2"), KeychainStatus::success);
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "token"), "v2");
    // Each status maps to a fixed integer code, and these assertions pin the values.
    EXPECT_EQ(keychainStatusCode(KeychainStatus::success), 0);
    EXPECT_EQ(keychainStatusCode(KeychainStatus::itemNotFound), -25300);
    EXPECT_EQ(keychainStatusCode(KeychainStatus::duplicateItem), -25299);
    EXPECT_EQ(keychainStatusCode(KeychainStatus::ioError), -36);
}

TEST_F(KeychainTest, TheStoreIsReadableOnlyByItsOwnerAndNeverHoldsTheSecretInTheClear) {
    ASSERT_EQ(Keychain::setGenericPassword("com.quor.app", "WorkerSecret", "plain-secret-value"),
              KeychainStatus::success);
    const auto file = Keychain::storeFile();
    // The store's parent folder is itself a direct child of Library in the test home.
    EXPECT_EQ(file.parent_path().parent_path(), env.home() / "Library");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared: the file is owner read/write (0600) and its folder
    // owner-only (0700).
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The literal secret must not appear anywhere in the file's text.
    EXPECT_EQ(text.find("plain-secret-value"), std::string::npos);
}

TEST_F(KeychainTest, AnUnreadableStoreIsReportedAndNotOverwritten) {
    // The folder is made first so each damaged content can be written straight into the store
    // file.
    std::filesystem::create_directories(Keychain::storeFile().parent_path());
    const std::string stored =
        R"({"items":[{"service":"com.quor.app","account":"WorkerSecret","secret":"czE="}]})";
    // Malformed or cut-off JSON, empty text, items or fields of the wrong type, and nesting that
    // the JSON depth limit refuses all count as unreadable.
    const std::vector<std::string> unreadable = {
        "{broken",
        stored.substr(0, stored.size() / 2),  // cut off
        "",
        R"({"items":[1]})",
        "[null]",
        R"({"items":{}})",
        R"({"items":[{"service":5,"account":"a"}]})",
        R"({"items":[{"service":"com.quor.app","account":null,"secret":"czE="}]})",
        R"({"items":[{"service":"com.quor.app","account":"WorkerSecret","secret":[]}]})",
        R"({"items":[{"service":"com.quor.app","account":"WorkerSecret","secret":true}]})",
        R"({"items":)" + testing::nestedArrays() + "}",
        R"({"items":[{"service":"com.quor.app","account":"WorkerSecret","secret":)" + testing::nestedArrays() + "}]}",
    };
    for (const auto& content : unreadable) {
        SCOPED_TRACE(content.substr(0, 80));
        { std::ofstream(Keychain::storeFile()) << content; }
        EXPECT_EQ(Keychain::genericPassword("com.quor.app", "WorkerSecret"), std::nullopt);
        // Writing also fails instead of replacing the store; the comparison below confirms the
        // file still holds exactly what was written.
        EXPECT_EQ(Keychain::setGenericPassword("com.quor.app", "WorkerSecret", "x"), KeychainStatus::ioError);
        EXPECT_EQ(Keychain::accounts("com.quor.app"), std::vector<std::string>{});
        std::ifstream in(Keychain::storeFile());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, content);
    }
}

TEST_F(KeychainTest, AFolderInTheStoresPlaceIsReportedAndKept) {
    // A folder at the store's own path: reads find nothing, writes and deletes fail with ioError,
    // and the folder stays.
    std::filesystem::create_directories(Keychain::storeFile());
    EXPECT_EQ(Keychain::genericPassword("com.quor.app", "WorkerSecret"), std::nullopt);
    EXPECT_EQ(Keychain::setGenericPassword("com.quor.app", "WorkerSecret", "x"), KeychainStatus::ioError);
    EXPECT_EQ(Keychain::deleteGenericPasswords("com.quor.app"), KeychainStatus::ioError);
    EXPECT_EQ(Keychain::accounts("com.quor.app"), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_directory(Keychain::storeFile()));
}

TEST(DiskCapacityTest, ReadsTheVolumeAndCanBeOverriddenForTests) {
    // A real reading for an existing path is positive; a path that does not exist gives nullopt.
    const auto real = availableCapacityForImportantUsage(std::filesystem::temp_directory_path());
    ASSERT_TRUE(real.has_value());
    EXPECT_GT(*real, 0);
    EXPECT_EQ(availableCapacityForImportantUsage("/no/such/folder/anywhere"), std::nullopt);
    // An override holding a value answers for any path; one holding an empty optional makes
    // queries give nullopt; std::nullopt removes the override so real readings return.
    setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>(1234));
    EXPECT_EQ(availableCapacityForImportantUsage("/"), 1234);
    setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>());
    EXPECT_EQ(availableCapacityForImportantUsage("/"), std::nullopt);
    setAvailableCapacityOverrideForTesting(std::nullopt);
    EXPECT_EQ(availableCapacityForImportantUsage(std::filesystem::temp_directory_path()).has_value(), true);
}

}  // namespace
}  // namespace quor::platform::foundation
