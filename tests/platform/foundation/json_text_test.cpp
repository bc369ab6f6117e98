/*
 * Checks that parseOutsideJson accepts exactly what json::parse accepts up to
 * kOutsideJsonDepthLimit levels of nesting and refuses anything deeper. With false as its second
 * argument it refuses by returning a discarded value; otherwise it throws.
 */
#include "platform/foundation/json_text.hpp"

#include "support/nested_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::platform::foundation {
namespace {

using nlohmann::json;
using quor::testing::nestedArrays;

TEST(OutsideJsonTest, TextNestedPastTheLimitIsRefusedAndNothingElse) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // From the cases below, nestedArrays(n) is n nested arrays, exactly at the limit; one more
    // bracket around it is refused.
    const std::string atLimit = nestedArrays(kOutsideJsonDepthLimit);
    // Limit−1 arrays around {"a":{}} add two more levels, making limit+1 in all, so objects count
    // toward depth like arrays.
    const std::string objects = std::string(kOutsideJsonDepthLimit - 1, '[') + R"({"a":{}})" +
                                std::string(kOutsideJsonDepthLimit - 1, ']');
    // Brackets and braces inside strings, even after an escaped quote or backslash, must not count
    // as nesting.
    const std::string bracketsInStrings = R"(["[[[[\"[[[[", "\\", "{{{{"])";
    const std::vector<Case> cases = {
        {atLimit, true},
        {"[" + atLimit + "]", false},
        {objects, false},
        {"[" + std::string(kOutsideJsonDepthLimit, '{'), false},
        {"[" + atLimit + ", " + atLimit + "]", false},
        {"[" + nestedArrays(kOutsideJsonDepthLimit - 1) + ", " + nestedArrays(kOutsideJsonDepthLimit - 1) + "]", true},
        {"[\"" + std::string(2 * kOutsideJsonDepthLimit, '[') + "\"]", true},
        {bracketsInStrings, true},
        {nestedArrays(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const json quiet = parseOutsideJson(c.text, false);
        EXPECT_EQ(quiet.is_discarded(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(parseOutsideJson(c.text), json::parse(c.text));
        } else {
            EXPECT_ANY_THROW(parseOutsideJson(c.text));
        }
    }
    EXPECT_EQ(parseOutsideJson(bracketsInStrings), (json{"[[[[\"[[[[", "\\", "{{{{"}));
}

TEST(OutsideJsonTest, EachRefusalThrowsItsOwnError) {
    // Text that is too deep throws JsonTooDeepError, while malformed or empty text keeps
    // json::parse's own parse_error, so the two refusals can be told apart.
    EXPECT_THROW(parseOutsideJson(nestedArrays()), JsonTooDeepError);
    EXPECT_THROW(parseOutsideJson("[" + nestedArrays(kOutsideJsonDepthLimit) + "]"), JsonTooDeepError);
    EXPECT_THROW(parseOutsideJson("{broken"), json::parse_error);
    EXPECT_THROW(parseOutsideJson(""), json::parse_error);
}

}  // namespace
}  // namespace quor::platform::foundation
