// The Gmail compose probe on a compose body inside a conversation: the
// ancestor chain, the thread-body counts and the listing of children.

#include "diagnostics/gmail_compose_probe.hpp"

#include "probe_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::diagnostics {
namespace {
using nlohmann::json;

// Switches the probe on and starts it in the constructor, and stops and resets the shared probe
// after each test.
class GmailComposeProbeTest : public ProbeTest {
protected:
    GmailComposeProbeTest() {
        GmailComposeProbe::resetSharedForTesting();
        setSwitch(kGmailComposeProbeKey, true);
        GmailComposeProbe::shared().start();
    }
    ~GmailComposeProbeTest() override {
        GmailComposeProbe::shared().stop();
        GmailComposeProbe::resetSharedForTesting();
    }
    static json text(const std::string& value) { return {{"kind", "staticText"}, {"value", value}}; }
    // Puts the given children in the single window of a simulated browser app and brings it to the
    // front. It can optionally clear the focus, then presses the probe chord with the G key and
    // returns the probe's log messages.
    std::vector<std::string> runOn(const json& windowChildren, bool focused = true) {
        auto app = addApp({{"name", "Chrome"}, {"bundleId", "com.google.Chrome"}, {"pid", 730},
                           {"windows", {{{"title", "Inbox - Gmail"}, {"frame", {0, 0, 1200, 800}},
                                         {"children", windowChildren}}}}});
        desktop->activate(app);
        settle();
        if (!focused) desktop->focus(nullptr);
        pressHotKey(kKeyCodeG, kProbeChord);
        return fileMessages(GmailComposeProbe::shared().log());
    }
    // Wraps the extras in a conversation group and appends a compose container holding the focused
    // text area, so the conversation sits two levels above the text area, where the thread-body
    // count first rises.
    static json composeInConversation(const json& conversationExtras) {
        json conversation = {{"role", "AXGroup"}, {"domIdentifier", "thread"}, {"children", conversationExtras}};
        conversation["children"].push_back(
            {{"role", "AXGroup"}, {"domClassList", {"compose", "container"}},
             {"children", {{{"kind", "textArea"}, {"text", "Thanks!"}, {"focused", true}}}}});
        return json::array({conversation});
    }
};

TEST_F(GmailComposeProbeTest, ThreadBodiesJumpFromZeroWhereTheConversationBegins) {
    const auto lines = runOn(composeInConversation(
        {text("Nineteen characters"), text("  Twenty characters!!!  "), {{"kind", "staticText"}, {"title", "a title of twenty-five ch"}}}));
    EXPECT_TRUE(contains(lines, "── FOCUSED ELEMENT (expected: the compose AXTextArea) ──"));
    EXPECT_TRUE(anyStartsWith(lines, "  focused: role=AXTextArea sub=- desc='"));
    EXPECT_TRUE(contains(lines, "  ── level 0 ──  threadBodies=0"));
    EXPECT_TRUE(contains(lines, "  ── level 1 ──  threadBodies=0"));
    // 19 characters do not count; 20 after trimming do, and so does a title.
    EXPECT_TRUE(contains(lines, "  ── level 2 ──  threadBodies=2"));
    EXPECT_TRUE(anyStartsWith(lines, "    self: role=AXGroup sub=- desc='"));
    EXPECT_TRUE(anyStartsWith(lines, "      child[0]: role=AXStaticText"));
    EXPECT_TRUE(contains(lines, "── END RUN ──"));
    // The classes of the compose container, and its level's self line without text.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
        // The compose container's self line shows its class list and, since it has no text of its
        // own, no val field.
        return l.starts_with("    self: ") && l.find(" domClass='compose container' ") != std::string::npos &&
               l.find(" val='") == std::string::npos;
    }));
}

TEST_F(GmailComposeProbeTest, ThirtyChildrenListTwentyFourAndCountTheRest) {
    json many = json::array();
    for (int i = 0; i < 30; ++i) many.push_back({{"role", "AXGroup"}});
    const auto lines = runOn(composeInConversation(many));
    // The conversation has 30 groups plus the compose container, 31 children in all; child[0] to
    // child[23] are listed and the other 7 are only counted.
    EXPECT_TRUE(contains(lines, "    children=31"));
    EXPECT_TRUE(anyStartsWith(lines, "      child[23]: "));
    EXPECT_FALSE(anyStartsWith(lines, "      child[24]: "));
    EXPECT_TRUE(contains(lines, "      … (7 more children omitted)"));
}

TEST_F(GmailComposeProbeTest, AnElementReachedTwiceCountsOnce) {
    const auto lines = runOn(composeInConversation(
        {{{"role", "AXGroup"}, {"children", {{{"kind", "staticText"}, {"value", "a message long enough to count"}, {"name", "m"}}}}},
         {{"role", "AXGroup"}, {"children", {{{"ref", "m"}}}}}}));
    EXPECT_TRUE(contains(lines, "  ── level 2 ──  threadBodies=1"));
}

TEST_F(GmailComposeProbeTest, WithoutAFocusedElementTheRunAbortsWithoutItsEndLine) {
    // With the focus cleared, the run stops at the focused-element step, so the abort line is the
    // last one and the end line never comes.
    const auto lines = runOn(json::array({text("nothing focused here at all")}), false);
    EXPECT_EQ(lines.back(), "ABORT: no focused element (is the caret in the compose body?)");
    EXPECT_FALSE(contains(lines, "── END RUN ──"));
}

}  // namespace
}  // namespace quor::diagnostics
