// The sent-turn harvester's costs: each chat parser over a snapshot of its
// application at 3000 and at 6000 nodes (the snapshot limit), which must grow
// linearly, and one whole tick on the simulated desktop (the snapshot of a
// 6000-element Slack conversation, the parse and the event log's insert).

#include "context/event_log_store.hpp"
#include "context/readers/messages_reader.hpp"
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

AXNode node(std::string role, std::string desc = "", std::string value = "", std::string title = "") {
    AXNode n;
    n.role = std::move(role);
    n.desc = std::move(desc);
    n.value = std::move(value);
    n.title = std::move(title);
    n.frame = AXFrame{400, 300, 320, 40};
    return n;
}

std::string messageText(int i) { return "Message number " + std::to_string(i) + ", about the plan for Friday"; }

// Each builder adds message after message until the tree holds `nodes` nodes.
AXNode whatsAppSnapshot(int nodes) {
    AXNode root = node("AXWindow");
    AXNode header = node("AXButton", "Contact A");
    header.identifier = "NavigationBar_HeaderViewButton";
    root.children.push_back(header);
    for (int i = 0; static_cast<int>(root.children.size()) * 2 < nodes; ++i) {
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
    for (int i = 0; static_cast<int>(root.children.size()) * 2 < nodes; ++i) {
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
    for (int i = 0; static_cast<int>(root.children.size()) < nodes; ++i) {
        root.children.push_back(node("AXButton", "", "", (i % 2 == 0 ? "Contact S" : "Contact A") + std::string(": hi")));
        root.children.push_back(node("AXLink", "Today at 10:15 AM"));
        root.children.push_back(node("AXStaticText", "", messageText(i)));
    }
    return root;
}

AXNode teamsSnapshot(int nodes) {
    AXNode root = node("AXGroup", "Message List");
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
BENCHMARK(BM_ParseWhatsApp)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseMessages)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSlack)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTeams)->Arg(3000)->Arg(6000)->Unit(benchmark::kMicrosecond);

// A desktop with Slack in front, its conversation about 6000 elements long.
struct TickWorld {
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
    static TickWorld world;
    for (auto _ : state) {
        // Past the repeat check, so that every tick reads; after the first,
        // every text is a duplicate, as in a poll of an unchanged thread.
        world.clock->advanceBy(std::chrono::seconds(1));
        world.harvester->workQueue().sync(
            [&] { world.harvester->harvestFrontWindow(world.slack->running(), HarvestReason::poll); });
    }
}
BENCHMARK(BM_WholeTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
