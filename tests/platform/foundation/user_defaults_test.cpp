/*
 * Exercises the preferences store, both the shared instance from UserDefaults::standard() and
 * separate instances opened on a file path. The tests write values through the typed setters and
 * read them back through readers that convert like Foundation. They then open a second instance on
 * standardFile() to see what reached the disk. Registered defaults sit beneath the user's values
 * and are never written. A file that cannot be read is moved to a ".corrupt" sibling and is left
 * alone from then on. The standard file lives under the test environment's home().
 */
#include "platform/foundation/user_defaults.hpp"

#include "platform/foundation/number_format.hpp"

#include "support/nested_json.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace quor::platform::foundation {
namespace {

using nlohmann::json;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file byte for byte. A file that cannot be opened yields an empty string
    // rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    // Creates the parent folders first, so a test can plant a preferences file before the store
    // has made its folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class UserDefaultsTest : public quor::testing::QuorTest {
protected:
    // The shared instance. Writes to it go to UserDefaults::standardFile().
    UserDefaults& defaults = UserDefaults::standard();
};

TEST_F(UserDefaultsTest, StandardFileLivesInTheHomePreferencesFolder) {
    // The standard file is derived from the environment's home folder, so each test's file follows
    // env.home().
    EXPECT_EQ(UserDefaults::standardFile(), env.home() / "Library/Preferences/com.quor.app.json");
}

TEST_F(UserDefaultsTest, RegisteredValuesSitUnderTheUsersValues) {
    defaults.registerDefaults({{"AmbientMode", true}, {"interval", 30}});
    EXPECT_EQ(defaults.objectForKey("AmbientMode"), json(true));
    EXPECT_EQ(defaults.objectForKey("missing"), std::nullopt);

    defaults.setBool("AmbientMode", false);
    EXPECT_FALSE(defaults.boolForKey("AmbientMode"));
    // The dictionary merges both layers, with the user's value winning: AmbientMode is false from
    // the user, interval is 30 from registration.
    EXPECT_EQ(defaults.dictionaryRepresentation(), json({{"AmbientMode", false}, {"interval", 30}}));

    defaults.removeObjectForKey("AmbientMode");
    // Once the user's value is removed, the registered true shows through again.
    EXPECT_TRUE(defaults.boolForKey("AmbientMode"));

    // Registering again replaces the registered value only.
    defaults.setInteger("interval", 5);
    defaults.registerDefaults({{"interval", 60}});
    // Registration replaced 30 with 60, but the user's 5 still sits above it.
    EXPECT_EQ(defaults.integerForKey("interval"), 5);

    // Setting null removes the user's value, as setting nil does.
    defaults.set("interval", nullptr);
    // With the user's value gone, the newly registered 60 is what the reader sees.
    EXPECT_EQ(defaults.integerForKey("interval"), 60);

    // Only a JSON object can be registered; an array such as [1] throws std::invalid_argument.
    EXPECT_THROW(defaults.registerDefaults(json::array({1})), std::invalid_argument);
}

TEST_F(UserDefaultsTest, ObjectForKeyShowsTheStoredType) {
    defaults.setInteger("i", 3);
    defaults.setDouble("d", 3.0);
    defaults.setString("s", "3");
    defaults.setBool("b", true);
    defaults.setData("data", {1, 2});
    // Integers and doubles keep distinct JSON number kinds, so 3 and 3.0 stay apart, and data is
    // stored as JSON binary.
    EXPECT_TRUE(defaults.objectForKey("i")->is_number_integer());
    EXPECT_TRUE(defaults.objectForKey("d")->is_number_float());
    EXPECT_TRUE(defaults.objectForKey("s")->is_string());
    EXPECT_TRUE(defaults.objectForKey("b")->is_boolean());
    EXPECT_TRUE(defaults.objectForKey("data")->is_binary());
}

// What each reader makes of a stored value, following Foundation.
TEST_F(UserDefaultsTest, ReadersConvertLikeFoundation) {
    // One stored value and what each of the four readers should make of it.
    struct Case {
        std::optional<json> stored;  // none: the key is absent
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // The clamp for out-of-range numbers: both "99999999999999999999" and 1e300 read as this value
    // through integerForKey.
    const std::int64_t maxInteger = std::numeric_limits<std::int64_t>::max();
    // Strings are read as a leading number after optional spaces and sign: "42abc" gives 42, "3.7"
    // gives integer 3 but double 3.7, and "1e3" gives integer 1 but double 1000. Strings read as
    // true when they start with a nonzero number or are one of the spellings of yes and true.
    // Arrays, dictionaries, binary data and absent keys give false, 0, 0.0 and no string.
    const std::vector<Case> cases = {
        {json("YES"), true, 0, 0.0, "YES"},
        {json("yes"), true, 0, 0.0, "yes"},
        {json("true"), true, 0, 0.0, "true"},
        {json("TRUE"), true, 0, 0.0, "TRUE"},
        {json("NO"), false, 0, 0.0, "NO"},
        {json("false"), false, 0, 0.0, "false"},
        {json("1"), true, 1, 1.0, "1"},
        {json("0"), false, 0, 0.0, "0"},
        {json("2"), true, 2, 2.0, "2"},
        {json(" 7"), true, 7, 7.0, " 7"},
        {json("42abc"), true, 42, 42.0, "42abc"},
        {json("3.7"), true, 3, 3.7, "3.7"},
        {json("-5"), true, -5, -5.0, "-5"},
        {json("+8"), true, 8, 8.0, "+8"},
        {json("x"), false, 0, 0.0, "x"},
        {json(""), false, 0, 0.0, ""},
        {json("1e3"), true, 1, 1000.0, "1e3"},
        {json("99999999999999999999"), true, maxInteger, 1e20, "99999999999999999999"},
        {json(0), false, 0, 0.0, "0"},
        {json(1), true, 1, 1.0, "1"},
        {json(3), true, 3, 3.0, "3"},
        {json(-4), true, -4, -4.0, "-4"},
        {json(0.5), true, 0, 0.5, "0.5"},
        {json(2.5), true, 2, 2.5, "2.5"},
        {json(3.9), true, 3, 3.9, "3.9"},
        {json(-3.9), true, -3, -3.9, "-3.9"},
        {json(3.0), true, 3, 3.0, "3"},
        {json(0.1 + 0.2), true, 0, 0.1 + 0.2, "0.3"},  // sixteen significant digits
        {json(1e300), true, maxInteger, 1e300, "1e+300"},
        {json(true), true, 1, 1.0, "1"},
        {json(false), false, 0, 0.0, "0"},
        {json::array({1}), false, 0, 0.0, std::nullopt},
        {json({{"a", 1}}), false, 0, 0.0, std::nullopt},
        {json::binary({1}), false, 0, 0.0, std::nullopt},
        {std::nullopt, false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Traces each case by its JSON text, or "absent" for the missing key.
        SCOPED_TRACE(c.stored ? c.stored->dump() : "absent");
        if (c.stored) {
            defaults.set("key", *c.stored);
        } else {
            // The absent case removes the key, so no value is left over from the previous case.
            defaults.removeObjectForKey("key");
        }
        EXPECT_EQ(defaults.boolForKey("key"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("key"), c.asInteger);
        // Compared within a few ulps, which the 0.1 + 0.2 case needs.
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.asDouble);
        EXPECT_EQ(defaults.stringForKey("key"), c.asString);
    }
}

TEST_F(UserDefaultsTest, TypedReadersReturnOnlyTheirType) {
    defaults.set("list", json::array({"a", 1}));
    defaults.set("dict", {{"a", 1}});
    defaults.setData("data", {0, 255});
    defaults.setString("text", "abc");

    EXPECT_EQ(defaults.arrayForKey("list"), json::array({"a", 1}));
    EXPECT_EQ(defaults.dictionaryForKey("dict"), json({{"a", 1}}));
    EXPECT_EQ(defaults.dataForKey("data"), (UserDefaults::Data{0, 255}));
    // Each typed reader answers for its own type only. A string, another container type or a
    // missing key gives no value.
    for (const char* key : {"list", "dict", "data", "text", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(defaults.arrayForKey(key).has_value(), std::string(key) == "list");
        EXPECT_EQ(defaults.dictionaryForKey(key).has_value(), std::string(key) == "dict");
        EXPECT_EQ(defaults.dataForKey(key).has_value(), std::string(key) == "data");
    }
}

TEST_F(UserDefaultsTest, UserValuesSurviveARestartButRegisteredOnesDoNot) {
    // All 256 byte values, to show that data survives the file byte for byte.
    UserDefaults::Data everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte.push_back(static_cast<std::uint8_t>(b));
    }
    defaults.registerDefaults({{"registered", true}});
    defaults.setBool("flag", true);
    // The lowest int64 checks that the full integer range survives the file.
    defaults.setInteger("big", std::numeric_limits<std::int64_t>::min());
    defaults.setDouble("ratio", 0.1);
    defaults.setString("name", "Zoë \"quoted\"\n");
    defaults.setData("modelDownloadResumeData_model.gguf", everyByte);
    defaults.setData("empty", {});
    // Data inside containers, and dictionaries that look like the file's tags.
    defaults.set("nested", {{"list", json::array({json::binary({7, 8, 9}), 1.5, "x"})},
                            {"lookalike", {{"$data", "AAAA"}}},
                            {"wrapped", {{"$dict", json::object()}}}});
    // Set and then removed, so the file must show the removal and not the earlier value.
    defaults.setString("removed", "gone");
    defaults.removeObjectForKey("removed");

    // No save call is made: by this point the setters have written the file.
    ASSERT_TRUE(std::filesystem::exists(UserDefaults::standardFile()));
    // A second instance reads the file afresh, as a new launch would.
    UserDefaults restarted(UserDefaults::standardFile());

    json expected = defaults.dictionaryRepresentation();
    // Registered values are never written, so they are dropped from what the file should hold.
    expected.erase("registered");
    EXPECT_EQ(restarted.dictionaryRepresentation(), expected);
    EXPECT_EQ(restarted.dataForKey("modelDownloadResumeData_model.gguf"), everyByte);
    EXPECT_EQ(restarted.dataForKey("empty"), UserDefaults::Data{});
    // 0.1 comes back as a float, not as an integer or a string.
    EXPECT_TRUE(restarted.objectForKey("ratio")->is_number_float());
    EXPECT_EQ(restarted.objectForKey("registered"), std::nullopt);
    EXPECT_EQ(restarted.objectForKey("removed"), std::nullopt);
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsMovedAsideAndNeverOverwritten) {
    const std::vector<std::string> badFiles = {
        "{\"flag\": tru",                     // cut off
        "[1, 2]",                             // not a dictionary
        "{\"resume\": {\"$data\": \"@@\"}}",  // data that is not base64
        "{\"deep\": " + testing::nestedArrays() + "}",
        "{\"deep\": " + std::string(testing::kStackBreakingDepth, '['),  // and cut off
    };
    // The aside name is the file's full name plus ".corrupt", e.g. com.quor.app.json.corrupt.
    const auto file = UserDefaults::standardFile();
    auto aside = file;
    aside += ".corrupt";
    for (const auto& text : badFiles) {
        SCOPED_TRACE(text.substr(0, 80));
        // Cleared for each case, so each case checks its own copy.
        std::filesystem::remove(aside);
        writeFile(file, text);

        ::testing::internal::CaptureStderr();
        // Loading a bad file complains on stderr, and the check below expects the file's path in
        // that complaint.
        UserDefaults loaded(file);
        const std::string errors = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(loaded.dictionaryRepresentation(), json::object());
        EXPECT_NE(errors.find(file.string()), std::string::npos) << errors;
        // The aside file holds the bad text unchanged.
        EXPECT_EQ(readFile(aside), text);

        loaded.setBool("flag", true);
        // A later write goes to the main file and leaves the aside copy as it was.
        EXPECT_EQ(readFile(aside), text);
        // A fresh instance reads the new flag, so the write produced a readable main file.
        EXPECT_TRUE(UserDefaults(file).boolForKey("flag"));
    }
}

TEST_F(UserDefaultsTest, ASecondDamagedFileIsKeptBesideTheFirst) {
    const auto file = UserDefaults::standardFile();
    // Three damaged files in a row, each loaded once.
    const std::vector<std::string> damaged = {"{\"first\": tru", "{\"second\": tru", "[\"third\"]"};
    for (const auto& text : damaged) {
        writeFile(file, text);
        ::testing::internal::CaptureStderr();
        UserDefaults loaded(file);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded.dictionaryRepresentation(), json::object());
    }
    std::vector<std::string> kept;
    // Every file in the folder except the main file is a copy that was kept aside.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path() != file) kept.push_back(readFile(entry.path()));
    }
    // Sorted because the test sets no order on the extra copies' names, and directory order is not
    // fixed.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"[\"third\"]", "{\"first\": tru", "{\"second\": tru"}));
    // At least one copy sits under the plain ".corrupt" name; the others sit beside it under other
    // names.
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".corrupt"));
}

TEST_F(UserDefaultsTest, AMissingFileStartsEmptyWithoutComplaint) {
    ::testing::internal::CaptureStderr();
    // Neither the folder nor the file exists.
    UserDefaults fresh(env.home() / "nowhere/prefs.json");
    // A missing file is not damage: nothing is written to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fresh.dictionaryRepresentation(), json::object());
}

TEST_F(UserDefaultsTest, ManyThreadsReadAndWriteAtOnce) {
    constexpr int writers = 4;
    constexpr int readers = 4;
    constexpr int rounds = 50;
    // Registered as -1, so readers that run before any write see -1. The valid range for a read is
    // therefore -1 up to rounds - 1.
    defaults.registerDefaults({{"shared", -1}});
    std::atomic<bool> badRead{false};
    std::atomic<int> writersLeft{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // Each writer sets its own keys "w<writer>-<round>" and also overwrites the shared key
        // each round.
        threads.emplace_back([&, w] {
            for (int i = 0; i < rounds; ++i) {
                defaults.setInteger(text::formatC("w%d-%d", w, i), i);
                defaults.setInteger("shared", i);
            }
            // Counted down only after the writer's last write, so readers keep going until every
            // writer is done.
            --writersLeft;
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            while (writersLeft > 0) {
                const auto shared = defaults.integerForKey("shared");
                // A torn or stale read would fall outside the range -1 to 49.
                if (shared < -1 || shared >= rounds) {
                    badRead = true;
                }
                // "shared" is registered, so it must always be present in the merged dictionary,
                // even while writers replace it.
                if (!defaults.dictionaryRepresentation().contains("shared")) {
                    badRead = true;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(badRead);

    UserDefaults restarted(UserDefaults::standardFile());
    // Every writer's last write is 49, so whichever writer finishes last, the file holds rounds -
    // 1.
    EXPECT_EQ(restarted.integerForKey("shared"), rounds - 1);
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < rounds; ++i) {
            const auto key = text::formatC("w%d-%d", w, i);
            // ASSERT stops at the first missing or wrong key instead of reporting up to 200
            // failures.
            ASSERT_EQ(restarted.objectForKey(key), json(i)) << key;
        }
    }
}

}  // namespace
}  // namespace quor::platform::foundation
