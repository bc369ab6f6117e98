// glyph.log: both line formats exactly, rotation only past 10 MiB (a file of
// exactly that size still takes the next line), the rotated copy replaced,
// lines in call order, a file deleted at run time not recreated, and a queue
// that is held up never holding up the caller.

#include "platform/foundation/date.hpp"
#include "support/test_environment.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace quor::tonepanel {
namespace {

namespace fnd = platform::foundation;
namespace fs = std::filesystem;

// The fixture resets the glyph log in both its constructor and destructor, so each test begins as
// a fresh start would and leaves none of its log state to the next test.
class GlyphLogTest : public quor::testing::QuorTest {
protected:
    GlyphLogTest() { resetGlyphLogForTesting(); }
    ~GlyphLogTest() override { resetGlyphLogForTesting(); }

    // Reads the whole file as bytes. If the file is missing, the stream reads nothing and the
    // result is an empty string.
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Draining first makes every line queued so far reach the file before it is read. Without it,
    // the read would race the writes that are still queued.
    static std::string logText() {
        glyphLogQueue().drain();
        return contents(glyphLogURL());
    }
    // "[time] " as a line written now begins.
    static std::string stamp() { return "[" + fnd::DateFormatter("yyyy-MM-dd HH:mm:ss.SSS", fnd::TimeZone::process()).string(fnd::now()) + "] "; }
};

TEST_F(GlyphLogTest, EventAndNoteLinesReadExactlyAsSpecified) {
    EXPECT_EQ(glyphLogURL(), env.home() / "Library" / "Logs" / "Quor" / "glyph.log");
    // Resolving the log's place creates the file empty, so it exists before anything has been
    // logged.
    EXPECT_TRUE(fs::exists(glyphLogURL())) << "made empty when its place is first worked out";
    // A clock moved by 1234 ms gives a nonzero .SSS field in the stamp. All five lines share the
    // same stamp because the clock does not move between the calls.
    env.advance(fnd::milliseconds(1234));
    const std::string time = stamp();
    // Event values are written as given, with no quoting. In the third event, the quotes around
    // "glyph clicked" come from the value itself, and the empty bundle leaves a bare "bundle=".
    glyphLogEvent("exclusion", {{"bundle", "com.apple.mail"}, {"reason", "paused"}});
    glyphLogEvent("window_hide");
    glyphLogEvent("state_transition",
                  {{"from", "true"}, {"to", "false"}, {"reason", "\"glyph clicked\""}, {"bundle", ""}});
    // Note lines have no event key, write showing as true or false, and always quote the note.
    glyphLogNote("com.apple.mail", "AXTextArea", true, "role allowlist match");
    glyphLogNote("unknown_42", "-", false, "excluded app");
    EXPECT_EQ(logText(), time + "event=exclusion bundle=com.apple.mail reason=paused\n" +  //
                             time + "event=window_hide\n" +                                //
                             time + "event=state_transition from=true to=false reason=\"glyph clicked\" bundle=\n" +
                             time +
                             "bundle=com.apple.mail role=AXTextArea showing=true note=\"role allowlist match\"\n" +
                             time + "bundle=unknown_42 role=- showing=false note=\"excluded app\"\n");
}

TEST_F(GlyphLogTest, TextFromOtherApplicationsNeverStartsALine) {
    const std::string time = stamp();
    // Line feeds and carriage returns inside values are written as backslash escapes, so text
    // taken from another application cannot begin what looks like a new log line.
    glyphLogEvent("focus", {{"role", "AXTextArea\nforged=1"}});
    glyphLogNote("com.example\r\n", "AXTextField", true, "note\nevent=window_show");
    EXPECT_EQ(logText(), time + "event=focus role=AXTextArea\\nforged=1\n" +  //
                             time +
                             "bundle=com.example\\r\\n role=AXTextField showing=true "
                             "note=\"note\\nevent=window_show\"\n");
}

TEST_F(GlyphLogTest, RotatesOnlyPastTheLimitAndReplacesTheOldCopy) {
    const fs::path file = glyphLogURL();
    const fs::path old = file.parent_path() / "glyph.log.old";
    { std::ofstream(old) << "an earlier rotation\n"; }
    // Pads the live log to exactly the rotation limit.
    fs::resize_file(file, kGlyphLogRotationBytes);

    // At exactly kGlyphLogRotationBytes the file is not past the limit, so "A\n" is appended
    // without rotating. The size becomes limit + 2, and the old copy keeps its earlier text.
    appendGlyphLogLine("A\n");
    glyphLogQueue().drain();
    EXPECT_EQ(fs::file_size(file), kGlyphLogRotationBytes + 2) << "exactly the limit still takes the next line";
    EXPECT_EQ(contents(old), "an earlier rotation\n");

    // The file is now limit + 2, which is past the limit. Before "B\n" is written, the whole file
    // replaces glyph.log.old, and B begins a new file.
    appendGlyphLogLine("B\n");
    EXPECT_EQ(logText(), "B\n") << "the line after rotates first and starts the new file";
    EXPECT_EQ(fs::file_size(old), kGlyphLogRotationBytes + 2);
    EXPECT_TRUE(contents(old).ends_with("A\n"));
}

TEST_F(GlyphLogTest, LinesKeepTheirCallOrder) {
    std::string expected;
    // The 300 lines are queued with no drain in between, so their order in the file depends only
    // on the queue.
    for (int i = 0; i < 300; ++i) {
        appendGlyphLogLine("line " + std::to_string(i) + "\n");
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(logText(), expected);
}

TEST_F(GlyphLogTest, AHeldQueueNeverHoldsTheCaller) {
    // Resolving the URL up front creates the empty file, so the read below finds an empty file
    // rather than a missing one.
    glyphLogURL();
    std::promise<void> release;
    auto released = release.get_future().share();
    // The first task waits on the shared future, and every write queued after it waits behind it.
    glyphLogQueue().async([released] { released.wait(); });
    // Were the caller to wait for the file, this would never return.
    for (int i = 0; i < 50; ++i) glyphLogEvent("keydown_trigger");
    EXPECT_EQ(contents(glyphLogURL()), "") << "nothing written while the queue is held";
    // Releasing the future lets the blocked task finish. The drain then waits for all 50 queued
    // events to be written.
    release.set_value();
    glyphLogQueue().drain();
    const std::string text = contents(glyphLogURL());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
}

TEST_F(GlyphLogTest, AFileDeletedWhileRunningStaysGoneUntilTheNextStart) {
    glyphLogEvent("window_show", {{"position", "(1,2)"}});
    glyphLogQueue().drain();
    // Removes the log while the process is running, after one line has reached it.
    fs::remove(glyphLogURL());
    glyphLogEvent("window_hide");
    glyphLogQueue().drain();
    // The event logged after the removal was processed by the drain, yet the file is not created
    // again.
    EXPECT_FALSE(fs::exists(glyphLogURL()));
    resetGlyphLogForTesting();  // the next start
    glyphLogEvent("window_hide");
    // After the reset, the first event creates the file anew, and it holds only that one line.
    EXPECT_EQ(logText(), stamp() + "event=window_hide\n");
}

}  // namespace
}  // namespace quor::tonepanel
