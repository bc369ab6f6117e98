#include "platform/foundation/date.hpp"
#include "platform/foundation/system_time_zone.hpp"

#include "support/test_environment.hpp"
#include "support/zone_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quor::platform::foundation {
namespace {

void appendBigEndian(std::string& out, std::int64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The header of one TZif block: magic, version 2, the six counts.
void appendHeader(std::string& out, std::int64_t transitions, std::int64_t types, std::int64_t chars) {
    out += "TZif2";
    out.append(15, '\0');
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, transitions, types, chars}) {
        appendBigEndian(out, count, 4);
    }
}

// A TZif file of exactly `bytes` bytes: a zone at +01:00 ("XST", rule
// "XST-1") that changes to +02:00 and back once a day from 1980 on, as many
// times as fit, with unused designation bytes making up the rest. At 1970
// it is at +01:00, where no zone of ICU's data is.
std::string zoneFile(std::size_t bytes) {
    constexpr std::size_t kFixedBytes = 125;  // headers, types, designations, rule
    constexpr std::int64_t k1980 = 315'532'800;
    constexpr std::int64_t kDay = 86'400;
    const auto transitions = static_cast<std::int64_t>((bytes - kFixedBytes) / 9);
    const std::size_t padding = (bytes - kFixedBytes) % 9;
    std::string out;
    appendHeader(out, 0, 1, 4);  // the 32-bit block, unused from version 2 on
    appendBigEndian(out, 3600, 4);
    out += std::string("\0\0XST\0", 6);
    appendHeader(out, transitions, 2, static_cast<std::int64_t>(8 + padding));
    for (std::int64_t i = 0; i < transitions; ++i) appendBigEndian(out, k1980 + i * kDay, 8);
    for (std::int64_t i = 0; i < transitions; ++i) out.push_back(static_cast<char>(i % 2 == 0 ? 1 : 0));
    appendBigEndian(out, 3600, 4);
    out += std::string("\0\0", 2);
    appendBigEndian(out, 7200, 4);
    out += std::string("\1\4", 2);
    out += std::string("XST\0XDT\0", 8) + std::string(padding, '\0');
    out += "\nXST-1\n";
    return out;
}

// Zone files come from a folder of the test's own.
class ZoneFolderTest : public quor::testing::QuorTest {
protected:
    void writeZone(const std::string& identifier, const std::string& bytes) const {
        const auto path = zones.folder() / identifier;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // What the log says of the zone's rules (the logger's own zone may fall
    // back too: the folder has no other zone).
    std::vector<std::string> fallbackLines(const std::string& zone) {
        return env.logs().unifiedMessagesContaining("time_zone: " + zone + " ");
    }

    quor::testing::ScopedZoneFolder zones{env.home() / "zoneinfo"};
};

TEST_F(ZoneFolderTest, IdentifiersWithoutAZoneAreNotKept) {
    writeZone("Test/Kept", zoneFile(1000));
    const std::size_t before = keptSystemZoneCountForTesting();
    EXPECT_EQ(TimeZone::named("Test/Kept").identifier(), "Test/Kept");
    EXPECT_EQ(keptSystemZoneCountForTesting(), before + 1) << "a zone that loaded is kept";

    // Names a calendar answer may carry: made-up paths, and long texts.
    for (int i = 0; i < 2000; ++i) {
        const std::string madeUp = "Made/Up_" + std::to_string(i);
        EXPECT_EQ(TimeZone::named(madeUp), TimeZone::utc()) << madeUp;
        EXPECT_EQ(TimeZone::named(std::string(10'000, static_cast<char>('a' + i % 26))), TimeZone::utc());
    }
    EXPECT_EQ(keptSystemZoneCountForTesting(), before + 1);
    EXPECT_EQ(fallbackLines("Made/Up_0"), std::vector<std::string>{}) << "a name ICU does not know falls back to UTC";
}

TEST_F(ZoneFolderTest, AFileOverTheSizeLimitIsRefusedAndICUsRulesAreUsedWithOneLogLine) {
    const Date epoch{};
    struct Case {
        const char* zone;
        std::size_t bytes;
        const char* wallTimeAtEpoch;
        int offsetMinutes;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"Pacific/Marquesas", kMaxZoneFileBytes, "01:00", 60, {}},
        {"Pacific/Chatham", kMaxZoneFileBytes + 1, "12:45", 765,
         {"time_zone: Pacific/Chatham uses ICU's built-in rules: its file is larger than 65536 bytes, more than "
          "any real zone's"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        writeZone(c.zone, zoneFile(c.bytes));
        const TimeZone zone = TimeZone::named(c.zone);
        ASSERT_EQ(zone.identifier(), c.zone);
        // Every formatter and calendar asks for its zone again.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(DateFormatter("HH:mm", zone).string(epoch), c.wallTimeAtEpoch);
            EXPECT_EQ(ZonedCalendar(zone).startOfDay(epoch), epoch - std::chrono::minutes(c.offsetMinutes));
        }
        EXPECT_EQ(fallbackLines(c.zone), c.logged);
    }
}

}  // namespace
}  // namespace quor::platform::foundation
