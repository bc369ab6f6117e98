#pragma once
// A simulated desktop with a fresh event log and a harvester of the test's
// own, and the helpers the harvester tests share: chat applications built
// from short message lists, the harvester's log lines, and the rows it
// stored.

#include "context/event_log_store.hpp"
#include "context/event_timestamp.hpp"
#include "context/sent_turn_harvester.hpp"
#include "context/stats_repository.hpp"
#include "engines/model_catalog.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/sim_desktop.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quor::context::testing {

namespace fnd = platform::foundation;
namespace sim = platform::sim;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

class HarvesterTest : public quor::testing::DesktopTest {
protected:
    HarvesterTest() {
        EventLogStore::resetSharedForTesting();
        StatsRepository::resetSharedForTesting();
        fnd::UserDefaults::standard().set("userDisplayName", json("Contact S"));
    }
    ~HarvesterTest() override {
        if (harvester) harvester->workQueue().drain();
        harvester.reset();
        EventLogStore::resetSharedForTesting();
        StatsRepository::resetSharedForTesting();
    }

    std::shared_ptr<SentTurnHarvester> harvester = std::make_shared<SentTurnHarvester>();

    // The application's conversation pane: a styled message list in its one window.
    sim::ApplicationRef chatApp(const std::string& name, const std::string& bundleID, int pid,
                                const std::string& title, const json& pane, const json& quirks = json()) {
        json app = {{"name", name},
                    {"bundleId", bundleID},
                    {"pid", pid},
                    {"windows", {{{"title", title}, {"frame", {0, 0, 1200, 800}}, {"children", {pane}}}}}};
        if (!quirks.is_null()) app["quirks"] = quirks;
        return addApp(app);
    }

    // Brings the application to the front and lets its activation tick run.
    void activate(const sim::ApplicationRef& app) {
        desktop->activate(app);
        settle();
        harvester->workQueue().drain();
    }
    // Moves the clock by `d` (a poll tick due at its end runs), then lets the ticks run.
    void advance(fnd::Duration d) {
        env.advance(d);
        harvester->workQueue().drain();
    }

    // The harvester's log lines, in order.
    Lines harvestLines() {
        Lines out;
        for (const std::string& line : env.logFileMessages()) {
            if (line.starts_with("harvest") || line.starts_with("sent_turn_harvester")) out.push_back(line);
        }
        return out;
    }

    Rows rows(const std::string& sql) {
        std::string error;
        auto db = fnd::sqlite::Connection::openReadWrite(engines::applicationSupportFolder() / "events.db", &error);
        if (!db) {
            ADD_FAILURE() << error;
            return {};
        }
        Rows out;
        auto stmt = db->prepare(sql);
        if (!stmt) {
            ADD_FAILURE() << sql << ": " << db->errorMessage();
            return out;
        }
        const int columns = sqlite3_column_count(stmt->handle());
        while (stmt->step() == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) row.push_back(stmt->columnText(c).value_or("NULL"));
            out.push_back(std::move(row));
        }
        return out;
    }
    Rows sentTurns() {
        return rows("SELECT recipient, recipient_display, channel, app_bundle, text, source, observed_at "
                    "FROM sent_turns ORDER BY id;");
    }
    static std::string nowText() { return eventTimestampFormatter().string(fnd::now()); }

    // Activates `app`, whose open conversation with "Contact A" holds the two
    // sent messages the end-to-end tests use, and expects both stored under
    // the channel's key and the one harvest line of an activation.
    void expectTwoSentHarvestedOnActivation(const sim::ApplicationRef& app, const std::string& channel,
                                            const std::string& bundleID) {
        const auto before = harvestLines().size();
        activate(app);
        const std::string seen = nowText();
        const std::string key = channel + ":Contact A";
        EXPECT_EQ(sentTurns(), (Rows{{key, "Contact A", channel, bundleID, "Yes, see you at noon", "ax_harvest", seen},
                                     {key, "Contact A", channel, bundleID, "Bringing the slides too", "ax_harvest",
                                      seen}}));
        const Lines lines = harvestLines();
        EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  (Lines{"harvest channel=" + channel +
                         " recipient=\"Contact A\" inserted_sent=2 dup_sent=0 seen_sent=2 seen_inbound=1 "
                         "reason=activate"}));
    }
};

// A message of a styled message list.
inline json msg(const std::string& text, bool sent, const std::string& time = "10:15") {
    return {{"text", text}, {"sent", sent}, {"time", time}};
}

}  // namespace quor::context::testing
