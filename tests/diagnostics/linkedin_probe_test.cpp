// The LinkedIn probe: the detection line for addresses and titles, and the
// tree dump's node tags and statistics.

#include "diagnostics/linkedin_probe.hpp"

#include "probe_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor::diagnostics {
namespace {
using nlohmann::json;

// Fixture for the LinkedIn probe: it builds a Chrome window around a given web area and keeps only
// the probe's own lines from the shared log file.
class LinkedInProbeTest : public ProbeTest {
protected:
    // The app gets pid 740 and one window whose title is given and whose top is at y=100. The web
    // area is the window's only child. The app is activated and the desktop settled before it is
    // returned.
    platform::sim::ApplicationRef addChrome(const std::string& title, const json& webArea) {
        auto app = addApp({{"name", "Chrome"}, {"bundleId", "com.google.Chrome"}, {"pid", 740},
                           {"windows", {{{"title", title}, {"frame", {0, 100, 1200, 800}}, {"children", {webArea}}}}}});
        desktop->activate(app);
        settle();
        return app;
    }
    // The prefix covers both the "linkedin_detect" line and the "linkedin_probe" dump and stats
    // lines, and drops all other log traffic.
    std::vector<std::string> probeLines() {
        std::vector<std::string> lines;
        for (const auto& m : env.logFileMessages()) {
            if (m.starts_with("linkedin_")) lines.push_back(m);
        }
        return lines;
    }
    // Every text node shares x=10, width 200 and height 20, so only y moves a node. The dump's
    // tags depend on that y through the distance below the window top at 100.
    static json staticText(const std::string& value, double y) {
        return {{"kind", "staticText"}, {"value", value}, {"frame", {10, y, 200, 20}}};
    }
};

TEST_F(LinkedInProbeTest, DetectionMatchesTheMessagingAddressOrTheTitle) {
    const std::string longURL = "https://www.example.com/" + std::string(106, 'a');  // 130 characters
    const struct {
        const char* name;
        std::string title;
        json webArea;
        bool matched;
        std::string line;
    } cases[] = {
        {"both words in the title, lower case, apart", "(2) messaging | jane doe | linkedin",
         {{"kind", "webArea"}, {"url", "https://www.example.com/feed"}}, true,
         "linkedin_detect: url='https://www.example.com/feed' title='(2) messaging | jane doe | linkedin' "
         "url_match=false title_match=true matched=true"},
        {"only the first word", "LinkedIn", {{"kind", "webArea"}}, false,
         "linkedin_detect: url='<none>' title='LinkedIn' url_match=false title_match=false matched=false"},
        {"a document address without a URL", "Chats",
         {{"kind", "webArea"}, {"document", "https://www.linkedin.com/messaging/thread/7/"}}, true,
         "linkedin_detect: url='https://www.linkedin.com/messaging/thread/7/' title='Chats' url_match=true "
         "title_match=false matched=true"},
        {"a long address is cut", "Feed", {{"kind", "webArea"}, {"url", longURL}}, false,
         "linkedin_detect: url='" + longURL.substr(0, 120) + "…' title='Feed' url_match=false title_match=false "
         "matched=false"},
    };
    // Each case installs a fresh desktop, but the log file runs on across cases. So the lines
    // already present are counted first and erased after detection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = platform::sim::Desktop::install();
        const auto before = probeLines().size();
        auto app = addChrome(c.title, c.webArea);
        EXPECT_EQ(LinkedInProbe::detectLinkedInMessaging(app->running()), c.matched);
        auto lines = probeLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_FALSE(lines.empty());
        // The detect line is always the first new line.
        EXPECT_EQ(lines.front(), c.line);
        // A match is followed by at least one more line, the tree dump, while a miss writes only
        // the detect line.
        EXPECT_EQ(lines.size() > 1, c.matched);
    }
}

TEST_F(LinkedInProbeTest, TheTreeDumpTagsEachNodeAndCountsTheTree) {
    auto app = addChrome("Messaging | LinkedIn",
                         {{"kind", "webArea"},
                          {"url", "https://www.linkedin.com/messaging/thread/1/"},
                          {"children",
                           {staticText("Jane Doe 11", 120),            // 11 characters, 20 under the top
                            staticText("Hello there!", 400),           // 12 characters: a bubble
                            staticText("short", 241),                  // 141 under the top
                            {{"role", "AXGroup"}},                     // no text: counted, not listed
                            {{"kind", "staticText"}, {"value", "typed reply here"}, {"editable", true}}}}});
    // The URL holds linkedin.com/messaging, so detection matches, and only then does the dump
    // below appear.
    ASSERT_TRUE(LinkedInProbe::detectLinkedInMessaging(app->running()));
    const auto lines = probeLines();
    EXPECT_TRUE(contains(lines, "linkedin_probe: node tag=recipient_candidate role=AXStaticText val_len=11 "
                                "val='Jane Doe 11' frame={x=10,y=120,w=200,h=20}"));
    EXPECT_TRUE(contains(lines, "linkedin_probe: node tag=thread_msg role=AXStaticText val_len=12 "
                                "val='Hello there!' frame={x=10,y=400,w=200,h=20}"));
    EXPECT_TRUE(contains(lines, "linkedin_probe: node tag=text role=AXStaticText val_len=5 val='short' "
                                "frame={x=10,y=241,w=200,h=20}"));
    // The editable node has no frame in its description, so only the prefix up to its 16-character
    // length is checked.
    EXPECT_TRUE(anyStartsWith(lines, "linkedin_probe: node tag=compose role=AXStaticText val_len=16 "));
    // The seven nodes are the window, the web area, four static texts (the editable one included)
    // and the group. The editable text is also the one textarea. Two bubbles make the thread
    // readable.
    EXPECT_TRUE(contains(lines, "linkedin_probe_stats: nodes=7 static_text=4 textareas=1 bubbles=2 "
                                "thread_readable=true roles=[AXStaticText:4,AXGroup:1,AXWebArea:1,AXWindow:1]"));
    // With only two bubbles the head and the tail list the same pair.
    EXPECT_TRUE(contains(lines, "linkedin_probe_stats: bubble_head=['typed reply here' | 'Hello there!'] "
                                "bubble_tail=['typed reply here' | 'Hello there!']"));
}

// The tree here is the window, the web area and one text, so nodes=3. A single bubble leaves
// thread_readable false.
TEST_F(LinkedInProbeTest, OneBubbleIsNoReadableThread) {
    auto app = addChrome("Messaging | LinkedIn", {{"kind", "webArea"}, {"children", {staticText("Only one message", 500)}}});
    ASSERT_TRUE(LinkedInProbe::detectLinkedInMessaging(app->running()));
    const auto lines = probeLines();
    EXPECT_TRUE(anyStartsWith(lines, "linkedin_probe_stats: nodes=3 static_text=1 textareas=0 bubbles=1 thread_readable=false"));
    EXPECT_TRUE(contains(lines, "linkedin_probe_stats: bubble_head=['Only one message'] bubble_tail=['Only one message']"));
}

TEST(LinkedInFrameText, WritesWholeNumbersAndNanForNonFiniteOnes) {
    EXPECT_EQ(LinkedInProbe::frameText(std::nullopt), "<none>");
    EXPECT_EQ(LinkedInProbe::frameText(context::AXFrame{10.9, -3.7, 200, 20.5}), "{x=10,y=-3,w=200,h=20}");
    EXPECT_EQ(LinkedInProbe::frameText(context::AXFrame{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1}),
              "{x=nan,y=0,w=1,h=1}");
}

}  // namespace
}  // namespace quor::diagnostics
