// The sent-turn harvester end to end on the simulated desktop: a chat
// application's window, its activation and the poll timer on the manual
// clock, the harvester's queue, real snapshots and the real events.db, ending
// in the stored rows and the exact log lines.

#include "harvester_fixture.hpp"

#include "platform/foundation/number_format.hpp"

#include <cmath>
#include <limits>

namespace quor::context::testing {
namespace {

using namespace std::chrono_literals;

struct AppCase {
    const char* name;
    const char* bundleID;
    const char* title;
    const char* style;
    const char* channel;
};

TEST_F(HarvesterTest, EachChatApplicationIsHarvestedOnActivation) {
    const json conversation = {msg("Are we still on for Friday?", false), msg("Yes, see you at noon", true),
                               msg("Bringing the slides too", true)};
    for (const AppCase& c : std::initializer_list<AppCase>{
             {"WhatsApp", "net.whatsapp.WhatsApp", "WhatsApp", "whatsapp", "whatsapp"},
             {"Messages", "com.apple.MobileSMS", "Messages", "messages", "imessage"},
             {"Slack", "com.tinyspeck.slackmacgap", "Contact A (DM) - Acme - Slack", "slack", "slack"},
             {"Microsoft Teams", "com.microsoft.teams2", "Chat | Contact A | Acme | Microsoft Teams", "teams", "teams"},
         }) {
        SCOPED_TRACE(c.name);
        EventLogStore::resetSharedForTesting();
        std::filesystem::remove(engines::applicationSupportFolder() / "events.db");
        harvester = std::make_shared<SentTurnHarvester>();
        harvester->start();
        const int pid = 900 + static_cast<int>(desktop->applications().size());
        const auto app = chatApp(c.name, c.bundleID, pid, c.title,
                                 {{"template", "messageList"},
                                  {"style", c.style},
                                  {"contact", "Contact A"},
                                  {"self", "Contact S"},
                                  {"messages", conversation}});
        expectTwoSentHarvestedOnActivation(app, c.channel, c.bundleID);
    }
}

TEST_F(HarvesterTest, AnActivationAndAPollCloseTogetherReadOnce) {
    harvester->start();
    const auto slack = chatApp("Slack", "com.tinyspeck.slackmacgap", 901, "Contact A (DM) - Acme - Slack",
                               {{"template", "messageList"}, {"style", "slack"}, {"contact", "Contact A"},
                                {"self", "Contact S"}, {"messages", {msg("Hello", false), msg("Hi there", true),
                                                                     msg("See you soon", true)}}});
    // The poll timer fires 1.5 s after the start: an activation 0.5 s before it...
    advance(1000ms);
    activate(slack);
    advance(500ms);
    EXPECT_EQ(harvestLines(),
              (Lines{"sent_turn_harvester: started readers=" + std::to_string(harvester->readerCount()),
                     "harvest channel=slack recipient=\"Contact A\" inserted_sent=2 dup_sent=0 seen_sent=2 "
                     "seen_inbound=1 reason=activate"}));
    // ...and the next poll, 1.5 s after the activation, reads the unchanged
    // thread again: all duplicates, and no trace lines.
    advance(1500ms);
    EXPECT_EQ(harvestLines().back(),
              "harvest channel=slack recipient=\"Contact A\" inserted_sent=0 dup_sent=2 seen_sent=2 seen_inbound=1 "
              "reason=poll");
    EXPECT_EQ(harvestLines().size(), 3u);
}

TEST_F(HarvesterTest, AnActivationAndAPollFarEnoughApartBothRead) {
    harvester->start();
    const auto teams = chatApp("Microsoft Teams", "com.microsoft.teams2", 902,
                               "Chat | Contact A | Acme | Microsoft Teams",
                               {{"template", "messageList"}, {"style", "teams"}, {"contact", "Contact A"},
                                {"self", "Contact S"}, {"messages", {msg("Hello", false), msg("Hi there", true)}}});
    advance(600ms);
    activate(teams);
    advance(900ms);
    const Lines lines = harvestLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "harvest channel=teams recipient=\"Contact A\" inserted_sent=1 dup_sent=0 seen_sent=1 "
                        "seen_inbound=1 reason=activate");
    EXPECT_EQ(lines[2], "harvest channel=teams recipient=\"Contact A\" inserted_sent=0 dup_sent=1 seen_sent=1 "
                        "seen_inbound=1 reason=poll");
}

TEST_F(HarvesterTest, AWallClockSetBackCountsAsTooSoon) {
    harvester->start();
    const auto slack = chatApp("Slack", "com.tinyspeck.slackmacgap", 903, "Contact A (DM) - Acme - Slack",
                               {{"template", "messageList"}, {"style", "slack"}, {"contact", "Contact A"},
                                {"self", "Contact S"}, {"messages", {msg("Hi there", true)}}});
    activate(slack);
    env.clock().setWallTime(env.clock().wallTime() - std::chrono::hours(1));
    advance(1500ms);
    advance(1500ms);
    EXPECT_EQ(harvestLines().size(), 2u);  // the start and the activation's harvest line
    // Once the wall clock has caught up again, the poll reads.
    env.clock().setWallTime(env.clock().wallTime() + std::chrono::hours(2));
    advance(1500ms);
    EXPECT_EQ(harvestLines().size(), 3u);
}

TEST_F(HarvesterTest, AThreadWithNothingSentWritesAtMostFortyTraceLines) {
    harvester->start();
    json received = json::array();
    for (int i = 0; i < 45; ++i) received.push_back(msg("Message number " + std::to_string(i), false));
    const auto whatsapp = chatApp("WhatsApp", "net.whatsapp.WhatsApp", 904, "WhatsApp",
                                  {{"template", "messageList"}, {"style", "whatsapp"}, {"contact", "Contact A"},
                                   {"messages", received}});
    activate(whatsapp);
    const Lines lines = harvestLines();
    ASSERT_EQ(lines.size(), 2u + 40u);
    EXPECT_EQ(lines[1], "harvest channel=whatsapp recipient=\"Contact A\" inserted_sent=0 dup_sent=0 seen_sent=0 "
                        "seen_inbound=45 reason=activate");
    EXPECT_EQ(lines[2], "harvest_trace channel=whatsapp [recv] role=AXGroup desc='message, Message number 0, 10:15, "
                        "Received from ' x=0 y=0 w=1200 len=16");
    EXPECT_TRUE(sentTurns().empty());
}

TEST_F(HarvesterTest, TheTraceSettingWritesTraceLinesAfterStoredMessagesToo) {
    fnd::UserDefaults::standard().setBool(kHarvesterTraceKey, true);
    harvester->start();
    const auto messages = chatApp("Messages", "com.apple.MobileSMS", 905, "Messages",
                                  {{"template", "messageList"}, {"style", "messages"}, {"contact", "Contact A"},
                                   {"messages", {msg("Hi there", true)}}});
    activate(messages);
    EXPECT_EQ(harvestLines().back(), "harvest_trace channel=imessage [sent] role=AXTextArea desc='Your iMessage, Hi "
                                     "there, 10:15' x=0 y=0 w=1200 len=8");
}

// A reader the test controls: the thread it returns, and how often a tick
// asked its title test.
std::optional<readers::HarvestedThread> gFakeThread;
int gTitleTests = 0;
std::optional<readers::HarvestedThread> readFakeThread(const readers::UIElement&) { return gFakeThread; }
bool countTitleTest(std::string_view) {
    ++gTitleTests;
    return true;
}
readers::ThreadReader fakeReader() {
    return {Channel::slack, {"com.example.chat"}, &countTitleTest, &readFakeThread};
}

class FakeReaderTest : public HarvesterTest {
protected:
    FakeReaderTest() {
        gFakeThread.reset();
        gTitleTests = 0;
        harvester = std::make_shared<SentTurnHarvester>(std::vector<readers::ThreadReader>{fakeReader()});
    }
    sim::ApplicationRef app = addApp({{"name", "Chat"}, {"bundleId", "com.example.chat"}, {"pid", 950},
                                      {"windows", {{{"title", "Chat"}}}}});
};

TEST_F(FakeReaderTest, DisabledByTheSettingNoTickEverRuns) {
    fnd::UserDefaults::standard().setBool(kHarvesterEnabledKey, false);
    harvester->start();
    EXPECT_FALSE(harvester->isStarted());
    activate(app);
    advance(3s);
    EXPECT_EQ(gTitleTests, 0);
    EXPECT_EQ(harvestLines(), (Lines{"sent_turn_harvester: disabled_by_flag"}));
}

TEST_F(FakeReaderTest, ASecondStartAddsNoSecondObserverOrTimer) {
    harvester->start();
    harvester->start();
    activate(app);
    EXPECT_EQ(gTitleTests, 1);
    advance(1500ms);
    EXPECT_EQ(gTitleTests, 2);
    EXPECT_EQ(harvestLines(), (Lines{"sent_turn_harvester: started readers=1"}));
}

TEST_F(FakeReaderTest, RecipientsAreCleanedOrSkipped) {
    struct Case {
        std::string raw;
        std::string line;
    };
    const std::string sixty = "Slack" + std::string(55, ' ');
    for (const Case& c : std::vector<Case>{
             {"\u200EContact  A\n",
              "harvest channel=slack recipient=\"Contact A\" inserted_sent=1 dup_sent=0 seen_sent=1 seen_inbound=0 "
              "reason=poll"},
             {"SLACK", "sent_turn_harvester: skip channel=slack reason=recipient_normalize_failed raw='SLACK'"},
             {sixty, "sent_turn_harvester: skip channel=slack reason=recipient_normalize_failed raw='Slack" +
                         std::string(35, ' ') + "'"},
             {" \u200F ", "sent_turn_harvester: skip channel=slack reason=recipient_normalize_failed raw=' \u200F '"},
         }) {
        SCOPED_TRACE(c.raw);
        gFakeThread = readers::HarvestedThread{c.raw, {"Hello there"}, {}, {}};
        harvester->workQueue().sync([&] { harvester->harvestFrontWindow(app->running(), HarvestReason::poll); });
        EXPECT_EQ(harvestLines().back(), c.line);
        advance(1s);  // past the repeat check
    }
    EXPECT_EQ(sentTurns(), (Rows{{"slack:Contact A", "Contact A", "slack", "com.example.chat", "Hello there",
                                  "ax_harvest", sentTurns().at(0).at(6)}}));
}

TEST_F(FakeReaderTest, TicksEndSilentlyWithoutAReaderAWindowOrAThread) {
    harvester->start();
    const auto other = addApp({{"name", "Other"}, {"bundleId", "com.example.other"}, {"pid", 951},
                               {"windows", {{{"title", "Chat"}}}}});
    const auto noBundle = addApp({{"name", "Nameless"}, {"bundleId", nullptr}, {"pid", 952}});
    const auto noPid = addApp({{"name", "Chat"}, {"bundleId", "com.example.chat"}, {"pid", 0}});
    for (const auto& candidate : {other, noBundle, noPid, app}) activate(candidate);
    EXPECT_EQ(gTitleTests, 1);  // only the supported application with a process reached the title test
    EXPECT_EQ(harvestLines(), (Lines{"sent_turn_harvester: started readers=1"}));
}

TEST_F(HarvesterTest, TeamsIsReadOnceTheReaderHasAskedForItsTree) {
    harvester->start();
    const auto teams = chatApp("Microsoft Teams", "com.microsoft.teams2", 906,
                               "Chat | Contact A | Acme | Microsoft Teams",
                               {{"template", "messageList"}, {"style", "teams"}, {"contact", "Contact A"},
                                {"self", "Contact S"}, {"messages", {msg("Hi there", true)}}},
                               {{"treeNeedsEnhancedUserInterface", true}});
    activate(teams);
    EXPECT_EQ(harvestLines().back(), "harvest channel=teams recipient=\"Contact A\" inserted_sent=1 dup_sent=0 "
                                     "seen_sent=1 seen_inbound=0 reason=activate");
}

TEST_F(HarvesterTest, StrangeFramesGiveExactTraceLines) {
    harvester->start();
    const double inf = std::numeric_limits<double>::infinity();
    json messages = json::array();
    for (double x : {std::nan(""), inf, 1e300}) {
        json m = msg("Odd frame", false);
        m["frame"] = json::array({x, -inf, 1e300, 20});
        messages.push_back(m);
    }
    const auto whatsapp = chatApp("WhatsApp", "net.whatsapp.WhatsApp", 907, "WhatsApp",
                                  {{"template", "messageList"}, {"style", "whatsapp"}, {"contact", "Contact A"},
                                   {"messages", messages}});
    activate(whatsapp);
    const std::string huge = fnd::text::formatC("%.0f", 1e300);
    const std::string prefix =
        "harvest_trace channel=whatsapp [recv] role=AXGroup desc='message, Odd frame, 10:15, Received from Contact'";
    const Lines lines = harvestLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
              (Lines{prefix + " x=nan y=nan w=" + huge + " len=9", prefix + " x=nan y=nan w=" + huge + " len=9",
                     prefix + " x=" + huge + " y=nan w=" + huge + " len=9"}));
}

TEST_F(HarvesterTest, APasswordFieldNeverReachesARowOrALine) {
    fnd::UserDefaults::standard().setBool(kHarvesterTraceKey, true);
    harvester->start();
    const std::string secret = "hunter2-Secret";
    json pane = {{"template", "messageList"}, {"style", "slack"}, {"contact", "Contact A"}, {"self", "Contact S"},
                 {"messages", {msg("Hi there", true)}}};
    const auto slack = chatApp("Slack", "com.tinyspeck.slackmacgap", 908, "Contact A (DM) - Acme - Slack", pane);
    // A password field inside the conversation, claiming to be static text.
    auto conversation = slack->windows().front()->children().front()->children().at(1);
    conversation->addChild(sim::buildElement({{"kind", "secureField"}, {"role", "AXStaticText"}, {"text", secret}},
                                             conversation->frame, nullptr));
    activate(slack);
    EXPECT_EQ(sentTurns().size(), 1u);
    for (const auto& row : rows("SELECT text FROM sent_turns;")) EXPECT_EQ(row.at(0).find(secret), std::string::npos);
    for (const std::string& line : env.logFileMessages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace quor::context::testing
