/*
 * Tests the helpers that locate bundles and folders: the default system folders and main bundle,
 * moving them under a file-system root, reading a bundle identifier from a bundle's Info.plist,
 * and the writable check that honours folders marked read-only. The fixture clears the location
 * overrides and the shared Workspace both when a test starts and when it ends, so a root,
 * main-bundle path or read-only mark set by one test never reaches the next. writePlist wraps a
 * raw dict body in a minimal plist, so a test can write partial or ill-formed entries.
 */
#include "platform/workspace/bundle_locations.hpp"

#include "platform/workspace/workspace.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quor::platform::workspace {
namespace {

namespace fs = std::filesystem;

class BundleLocationsTest : public testing::QuorTest {
protected:
    BundleLocationsTest() {
        resetBundleLocationsForTesting();
        Workspace::shared().resetForTesting();
    }
    ~BundleLocationsTest() override {
        resetBundleLocationsForTesting();
        Workspace::shared().resetForTesting();
    }
    void writePlist(const fs::path& bundle, const std::string& body) {
        fs::create_directories(bundle / "Contents");
        // The body goes into the dict unescaped, so callers pass ready XML key and value elements.
        std::ofstream(bundle / "Contents" / "Info.plist") << "<plist version=\"1.0\">\n<dict>\n" << body
                                                           << "\n</dict>\n</plist>\n";
    }
};

TEST_F(BundleLocationsTest, FoldersFollowTheRootAndTheHomeFolder) {
    EXPECT_EQ(applicationsFolder(), fs::path("/Applications"));
    EXPECT_EQ(volumesFolder(), fs::path("/Volumes"));
    EXPECT_EQ(mainBundlePath(), fs::path("/Applications/Quor.app"));  // the running application's
    EXPECT_EQ(mainBundleIdentifier(), "com.quor.app");

    // Once a root is set, the system folders move under it, but the user's Applications folder
    // follows the home folder instead, as the next three checks show.
    setFileSystemRoot(env.home() / "disk");
    EXPECT_EQ(applicationsFolder(), env.home() / "disk" / "Applications");
    EXPECT_EQ(volumesFolder(), env.home() / "disk" / "Volumes");
    EXPECT_EQ(userApplicationsFolder(), env.home() / "Applications");
    setMainBundlePath("/x/Quor.app");
    EXPECT_EQ(mainBundlePath(), fs::path("/x/Quor.app"));
}

TEST_F(BundleLocationsTest, ReadsTheIdentifierOfABundleOnDisk) {
    const auto dir = env.home();
    // An identifier with an ampersand must come back unchanged after writeBundleInfo writes it and
    // the reader parses it.
    writeBundleInfo(dir / "A.app", "com.example.a&b");
    EXPECT_EQ(bundleIdentifierAtPath(dir / "A.app"), "com.example.a&b");

    // The identifier key need not be the first key, and its string value may follow on the next
    // line after whitespace.
    writePlist(dir / "B.app", "<key>CFBundleName</key><string>B</string><key>CFBundleIdentifier</key>\n"
                              "  <string>com.example.b</string>");
    EXPECT_EQ(bundleIdentifierAtPath(dir / "B.app"), "com.example.b");

    writePlist(dir / "C.app", "<key>CFBundleName</key><string>C</string>");
    EXPECT_EQ(bundleIdentifierAtPath(dir / "C.app"), std::nullopt);
    // A non-string value right after the identifier key gives no identifier, even though a string
    // comes later.
    writePlist(dir / "D.app", "<key>CFBundleIdentifier</key><integer>4</integer><string>x</string>");
    EXPECT_EQ(bundleIdentifierAtPath(dir / "D.app"), std::nullopt);
    // A bundle folder with no Info.plist and a path that does not exist both give nullopt rather
    // than an error.
    fs::create_directories(dir / "E.app");
    EXPECT_EQ(bundleIdentifierAtPath(dir / "E.app"), std::nullopt);
    EXPECT_EQ(bundleIdentifierAtPath(dir / "missing.app"), std::nullopt);
}

TEST_F(BundleLocationsTest, AFolderTheDesktopMarksReadOnlyIsNotWritable) {
    const auto folder = env.home() / "Applications";
    // A path that does not exist is never writable.
    EXPECT_FALSE(isWritableFileAtPath(folder)) << "missing";
    fs::create_directories(folder);
    EXPECT_TRUE(isWritableFileAtPath(folder));
    // The mark is set with a trailing separator and looked up as the bare folder and as
    // "folder/./", so the match ignores trailing separators and dot segments.
    setReadOnlyFolder(folder / "", true);  // however the path is written
    EXPECT_FALSE(isWritableFileAtPath(folder));
    EXPECT_FALSE(isWritableFileAtPath(folder / "." / ""));
    setReadOnlyFolder(folder, false);
    EXPECT_TRUE(isWritableFileAtPath(folder));
}

}  // namespace
}  // namespace quor::platform::workspace
