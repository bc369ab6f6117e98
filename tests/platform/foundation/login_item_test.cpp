/*
 * Tests LoginItemService::mainApp, whose registration is kept in a JSON store file in the test
 * home. Test hooks make the next call fail or require approval, and resetForTesting clears that
 * shared state when each test starts and ends. registerItem and unregisterItem return an error
 * message, or nothing when they succeed.
 */
#include "platform/foundation/login_item.hpp"

#include "support/nested_json.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quor::platform::foundation {
namespace {

class LoginItemTest : public testing::QuorTest {
protected:
    LoginItemTest() { LoginItemService::resetForTesting(); }
    ~LoginItemTest() override { LoginItemService::resetForTesting(); }
    LoginItemService& service = LoginItemService::mainApp();
};

TEST_F(LoginItemTest, RegistersUnregistersAndKeepsItInTheHomeFolder) {
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(service.registerItem());
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    // enabled has raw value 1; the approval test below expects 2 for its status.
    EXPECT_EQ(loginItemStatusRawValue(service.status()), 1);
    EXPECT_TRUE(std::filesystem::exists(LoginItemService::storeFile()));
    EXPECT_EQ(LoginItemService::storeFile().string().rfind(env.home().string(), 0), 0u);
    EXPECT_FALSE(service.unregisterItem());
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
}

TEST_F(LoginItemTest, TheDesktopFailsTheNextCallOrAsksForApproval) {
    // failNextCall makes exactly one call return this message and leave the status unchanged.
    LoginItemService::failNextCall("Operation not permitted");
    EXPECT_EQ(service.registerItem(), "Operation not permitted");
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(service.registerItem());  // only the next call fails
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);

    // With approval required, registering still returns no error, but the status is the one with
    // raw value 2.
    LoginItemService::setApprovalRequired(true);
    EXPECT_FALSE(service.registerItem());
    EXPECT_EQ(loginItemStatusRawValue(service.status()), 2);
}

TEST_F(LoginItemTest, AnUnreadableStoreCountsAsNotRegistered) {
    std::filesystem::create_directories(LoginItemService::storeFile().parent_path());
    const std::string deep = testing::nestedArrays();
    // Malformed text, a string or out-of-range value for mainApp, and nesting too deep either
    // inside or at the top all read as notRegistered, and registering afterwards still succeeds.
    for (const std::string& content : {std::string("{not json"), std::string(R"({"mainApp":"enabled"})"),
                                       std::string(R"({"mainApp":1e300})"), R"({"mainApp":1,"other":)" + deep + "}",
                                       deep}) {
        SCOPED_TRACE(content.substr(0, 40));
        std::ofstream(LoginItemService::storeFile()) << content;
        EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
        EXPECT_FALSE(service.registerItem());
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    }
}

}  // namespace
}  // namespace quor::platform::foundation
