/*
 * Exercises replaceFileContents, which returns false on success and true on failure. A successful
 * replacement leaves only the new text, with owner-only 0600 permissions, and no extra file in the
 * folder. A failing one, whether the target is a directory or its parent folder does not exist,
 * leaves the folder holding only what was already there.
 */
#include "platform/foundation/file_replace.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quor::platform::foundation {
namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public testing::QuorTest {
protected:
    // Reads the whole file in binary mode, so the comparison sees the exact bytes written.
    std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counting the entries in the home folder would catch a temporary file left behind by a
    // replacement.
    std::size_t filesIn(const fs::path& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(FileReplaceTest, TheNewTextReplacesTheOldForItsOwnerOnly) {
    const fs::path file = env.home() / "store.json";
    std::ofstream(file) << "old";
    EXPECT_FALSE(replaceFileContents(file, "new text"));
    EXPECT_EQ(read(file), "new text");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(env.home()), 1u);
}

TEST_F(FileReplaceTest, AFailedReplacementLeavesTheFileAndNothingElse) {
    const fs::path folderInPlace = env.home() / "store.json";
    fs::create_directories(folderInPlace / "inside");
    EXPECT_TRUE(replaceFileContents(folderInPlace, "new text"));
    EXPECT_TRUE(fs::is_directory(folderInPlace / "inside"));
    EXPECT_EQ(filesIn(env.home()), 1u);
    EXPECT_TRUE(replaceFileContents(env.home() / "no such folder" / "store.json", "new text"));
    EXPECT_EQ(filesIn(env.home()), 1u);
}

}  // namespace
}  // namespace quor::platform::foundation
