// The sent-turn harvester's costs: each chat parser over a snapshot of its
// application at 3000 and at 6000 nodes (the snapshot limit), which must grow
// linearly, and one whole tick on the simulated desktop (the snapshot of a
// 6000-element Slack conversation, the parse and the event log's insert).

#include "context/event_log_store.hpp"
#include "context/readers/gmail_reader.hpp"
#include "context/readers/linkedin_reader.hpp"
#include "context/readers/messages_reader.hpp"
#include "context/readers/outlook_reader.hpp"
#include "context/readers/slack_reader.hpp"
#include "context/readers/teams_reader.hpp"
#include "context/readers/whatsapp_reader.hpp"
#include "context/sent_turn_harvester.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/tree_builder.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
namespace sim = quor::platform::sim;
using namespace quor::context;
using namespace quor::context::readers;
using nlohmann::json;

// Every node gets the same fixed frame and moves its strings in. The description, value and title
// default to empty, so each caller names only the attributes it sets.
AXNode node(std::string role, std::string desc = "", std::string value = "", std::string title = "") {
    AXNode n;
    n.role = std::move(role);
    n.desc = std::move(desc);
    n.value = std::move(value);
    n.title = std::move(title);
    n.frame = AXFrame{400, 300, 320, 40};
    return n;
}

// The text differs by index, so no two messages in a snapshot are equal. For example,
// messageText(7) is "Message number 7, about the plan for Friday".
std::string messageText(int i) { return "Message number " + std::to_string(i) + ", about the plan for Friday"; }

// Each builder adds message after message until the tree holds `nodes` nodes.
AXNode whatsAppSnapshot(int nodes) {
    // The node count is the root, the header and two per bubble (the group and its text). For
    // nodes = 3000 the loop stops at 1500 children (the header plus 1499 bubbles), which gives 1 +
    // 1 + 2998 = 3000 nodes.
    AXNode root = node("AXWindow");
    AXNode header = node("AXButton", "Contact A");
    header.identifier = "NavigationBar_HeaderViewButton";
    root.children.push_back(header);
    for (int i = 0; static_cast<int>(root.children.size()) * 2 < nodes; ++i) {
        // Even indices are the user's messages, whose description carries "Your message" and "Sent
        // to". Odd ones carry "Received from".
        const bool sent = i % 2 == 0;
        AXNode bubble = node("AXGroup", sent ? "Your message, " + messageText(i) + ", 10:15, Sent to Contact A, Read"
                                             : "message, " + messageText(i) + ", 10:15, Received from Contact A");
        bubble.children.push_back(node("AXStaticText", "", messageText(i)));
        root.children.push_back(std::move(bubble));
    }
    return root;
}

AXNode messagesSnapshot(int nodes) {
    AXNode root = node("AXList");
    root.identifier = "TranscriptCollectionView";
    // Each row holds one balloon, so a row is two nodes. For nodes = 3000 the loop makes 1500
    // rows, which is 3001 nodes with the list.
    for (int i = 0; static_cast<int>(root.children.size()) * 2 < nodes; ++i) {
        // Even rows start with "Your iMessage" and odd ones with the contact's name.
        AXNode row = node("AXRow", i % 2 == 0 ? "Your iMessage, " + messageText(i) + ", 10:15" : "Contact A, " + messageText(i));
        AXNode balloon = node("AXTextArea", "", messageText(i));
        balloon.identifier = "CKBalloonTextView";
        row.children.push_back(std::move(balloon));
        root.children.push_back(std::move(row));
    }
    return root;
}

AXNode slackSnapshot(int nodes) {
    AXNode root = node("AXGroup", "Conversation with Contact A");
    // Each message adds three flat siblings under the root: the sender button, the time link and
    // the text. So 3000 gives 1000 messages and 6000 gives 2000.
    for (int i = 0; static_cast<int>(root.children.size()) < nodes; ++i) {
        // Even messages name "Contact S", the name BM_ParseSlack passes for both of its people,
        // and odd ones name "Contact A".
        root.children.push_back(node("AXButton", "", "", (i % 2 == 0 ? "Contact S" : "Contact A") + std::string(": hi")));
        root.children.push_back(node("AXLink", "Today at 10:15 AM"));
        root.children.push_back(node("AXStaticText", "", messageText(i)));
    }
    return root;
}

AXNode teamsSnapshot(int nodes) {
    AXNode root = node("AXGroup", "Message List");
    // Each message adds two siblings. The first is a heading whose title ends in " by " and the
    // sender; the second is a group of subrole AXApplicationGroup carrying the date. 3000 nodes
    // make 1500 messages.
    for (int i = 0; static_cast<int>(root.children.size()) < nodes; ++i) {
        const std::string sender = i % 2 == 0 ? "Contact S" : "Contact A";
        AXNode heading = node("AXHeading", "", "4", messageText(i) + " by " + sender);
        root.children.push_back(std::move(heading));
        AXNode group = node("AXGroup", messageText(i) + " " + sender + " 5 March 2024 10:15.");
        group.subrole = "AXApplicationGroup";
        root.children.push_back(std::move(group));
    }
    return root;
}

// Gmail: one article per message (sender, address, date, two body lines)
// in the page's message list; every other message is the user's.
AXNode gmailSnapshot(int nodes) {
    AXNode list = node("AXList");
    list.subrole = "AXContentList";
    // The count starts at 2 for the web area and the list, and each article adds 6: the group and
    // its five texts. For nodes = 3000 the loop stops after 500 articles, at count 3002.
    int count = 2;
    for (int i = 0; count < nodes; ++i) {
        const bool sent = i % 2 == 0;
        AXNode article = node("AXGroup");
        article.children = {node("AXStaticText", "", sent ? "Contact S" : "Contact A"),
                            node("AXStaticText", "", sent ? "<s@example.com>" : "<a@example.com>"),
                            node("AXStaticText", "", "Tue, 5 Mar 2024, 10:15"),
                            node("AXStaticText", "", messageText(i) + "."),
                            node("AXStaticText", "", "And a second line, number " + std::to_string(i) + ".")};
        count += 6;
        list.children.push_back(std::move(article));
    }
    AXNode root = node("AXWebArea");
    root.children.push_back(std::move(list));
    return root;
}

// Outlook: a reading pane of messages, each its header leaves and a body.
AXNode outlookSnapshot(int nodes) {
    AXNode root = node("AXWebArea", "Reading Pane");
    // The count starts at 1 for the web area, and each message adds 10: its group and nine leaves.
    // So 3000 nodes give 300 messages.
    int count = 1;
    for (int i = 0; count < nodes; ++i) {
        const bool sent = i % 2 == 0;
        AXNode message = node("AXGroup");
        for (const std::string& leaf :
             {std::string("From:"), std::string(sent ? "Contact S <s@example.com>" : "Contact A <a@example.com>"),
              std::string("Sent:"), std::string("Tue 05/03/2024 10:15"), std::string("To:"),
              std::string(sent ? "Contact A" : "Contact S"), std::string("Subject:"), std::string("Plans"),
              messageText(i)}) {
            message.children.push_back(node("AXStaticText", "", leaf));
        }
        count += 10;
        root.children.push_back(std::move(message));
    }
    return root;
}

// LinkedIn: an attribution line and a text per message in the column.
AXNode linkedInSnapshot(int nodes) {
    AXNode root = node("AXWebArea");
    // The + 1 counts the root. For nodes = 3000 the children stop at 3000 after 1500 messages,
    // giving 3001 nodes in all.
    for (int i = 0; static_cast<int>(root.children.size()) + 1 < nodes; ++i) {
        const std::string sender = i % 2 == 0 ? "Contact S" : "Contact A";
        root.children.push_back(node("AXStaticText", "", sender + " sent the following message"));
        root.children.push_back(node("AXStaticText", "", messageText(i)));
    }
    return root;
}

void BM_ParseGmail(benchmark::State& state) {
    // The snapshot is built once before the loop, so only the parse is timed. DoNotOptimize keeps
    // the result from being discarded.
    const AXNode snapshot = gmailSnapshot(static_cast<int>(state.range(0)));
    const std::optional<std::string> own = "s@example.com";
    for (auto _ : state) benchmark::DoNotOptimize(GmailThreadParser::parse(snapshot, "Plans", "Contact S", own));
}
void BM_ParseOutlook(benchmark::State& state) {
    const AXNode snapshot = outlookSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseOutlookThread(snapshot, "Contact S"));
}
void BM_ParseLinkedIn(benchmark::State& state) {
    const AXNode snapshot = linkedInSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseLinkedInThread(snapshot, "Contact S"));
}

void BM_ParseWhatsApp(benchmark::State& state) {
    const AXNode snapshot = whatsAppSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseWhatsAppThread(snapshot));
}
void BM_ParseMessages(benchmark::State& state) {
    const AXNode snapshot = messagesSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseIMessageThread(snapshot, "Contact A"));
}
void BM_ParseSlack(benchmark::State& state) {
    const AXNode snapshot = slackSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseSlackThread(snapshot, "Contact S", "Contact S"));
}
void BM_ParseTeams(benchmark::State& state) {
    const AXNode snapshot = teamsSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseTeamsThread(snapshot, "Contact A", "Contact S"));
}
// Both sizes use the same message shape, so for linear growth the 6000 figure should be about
// twice the 3000 one.
BENCHMARK(BM_ParseWhatsApp)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseMessages)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSlack)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTeams)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseGmail)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseOutlook)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLinkedIn)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);

// A desktop with Slack in front, its conversation about 6000 elements long.
struct TickWorld {
    // The folder is removed first so files from an earlier run are gone. HOME, the manual clock
    // and the main loop bound to it are installed before the desktop, the application and the
    // harvester are made.
    TickWorld() {
        home = fs::temp_directory_path() / "quor-harvest-bench";
        fs::remove_all(home);
        fs::create_directories(home);
        fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home.string());
        clock = std::make_shared<fnd::ManualClock>();
        fnd::installClock(clock);
        fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(clock));
        desktop = sim::Desktop::install();
        json messages = json::array();
        // These are 1990 messages alternating between sent (even i) and received.
        for (int i = 0; i < 1990; ++i) messages.push_back({{"text", messageText(i)}, {"sent", i % 2 == 0}});
        slack = sim::buildApplication(
            *desktop, {{"name", "Slack"},
                       {"bundleId", "com.tinyspeck.slackmacgap"},
                       {"pid", 700},
                       {"windows",
                        {{{"title", "Contact A (DM) - Acme - Slack"},
                          {"children",
                           {{{"template", "messageList"}, {"style", "slack"}, {"contact", "Contact A"},
                             {"self", "Contact S"}, {"messages", messages}}}}}}}});
        harvester = std::make_shared<SentTurnHarvester>();
    }
    fs::path home;
    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<sim::Desktop> desktop;
    sim::ApplicationRef slack;
    std::shared_ptr<SentTurnHarvester> harvester;
};

void BM_WholeTick(benchmark::State& state) {
    // The world is static, so the desktop and harvester are built once, on the first call and
    // outside the timed loop, and they keep their state across runs of this benchmark.
    static TickWorld world;
    for (auto _ : state) {
        // Past the repeat check, so that every tick reads; after the first,
        // every text is a duplicate, as in a poll of an unchanged thread.
        world.clock->advanceBy(std::chrono::seconds(1));
        // sync runs the harvest on the harvester's own work queue and waits for it, so the timed
        // span covers the whole tick and not just its hand-off.
        world.harvester->workQueue().sync(
            [&] { world.harvester->harvestFrontWindow(world.slack->running(), HarvestReason::poll); });
    }
}
// It runs in milliseconds with no Args: one world and one conversation size.
BENCHMARK(BM_WholeTick)->Unit(benchmark::kMillisecond);

}  // namespace

// The tick's home folder stays after the run, and TickWorld removes it when it is next built.
BENCHMARK_MAIN();
