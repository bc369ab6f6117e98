#pragma once
// quor-sim's view of the tone panel and of what it logged:
//   - the panel's line in the timeline: the quoted selection, each row with
//     its badge, title, a check mark once ready, "▸" on the selected row and
//     the row's one line of text, then the footer; or the error view's message;
//   {"eventLog": true}   prints every logged rewrite row of events.db, " | " between rows
// Header-only: included by the host's main.cpp alone.

#include "context/event_log_store.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/ui/window.hpp"
#include "tonepanel/floating_panel.hpp"
#include "tonepanel/floating_panel_view.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>

namespace quor::sim_host {

inline std::optional<std::string> tonePanelText(platform::ui::Window& window) {
    auto* panel = dynamic_cast<tonepanel::FloatingPanel*>(&window);
    if (!panel) return std::nullopt;
    auto* view = dynamic_cast<tonepanel::FloatingPanelView*>(panel->contentView().get());
    if (!view) return std::nullopt;
    if (view->state().kind() == tonepanel::PanelState::Kind::error) {
        return "Quor couldn't rewrite that: " + view->state().message() + " | Esc to dismiss";
    }
    std::string line = "Rewrite as " + tonepanel::quotedLine(view->state().original());
    for (engines::ToneChoice tone : {engines::ToneChoice::professional, engines::ToneChoice::friendly}) {
        const tonepanel::ToneRowView* row = view->row(tone);
        if (!row) continue;
        line += " | ";
        if (row->isSelected()) line += "▸";
        line += row->badgeLabel().stringValue() + " " + row->toneLabel().stringValue();
        if (row->isSelectable()) line += " ✓";
        line += ": " + row->previewLabel().stringValue();
    }
    if (view->footerLabel()) line += " | " + view->footerLabel()->stringValue();
    return line;
}

inline void addTonePanelSteps(platform::sim::ScenarioRunner& runner) {
    runner.addWindowText(tonePanelText);
    runner.addStep("eventLog", [](platform::sim::ScenarioRunner&, const nlohmann::json&) {
        auto& store = context::EventLogStore::shared();
        store.drain();
        std::string out = "eventLog";
        auto db = platform::foundation::sqlite::Connection::openReadOnly(store.dbURL());
        if (!db) return out + ": no events.db";
        auto rows = db->prepare(
            "SELECT id, chosen_tone, accepted, output_len, reverted_within_10s, source_app, recipient_source "
            "FROM rewrite_events ORDER BY id");
        while (rows && rows->step() == SQLITE_ROW) {
            const auto col = [&](int c) { return rows->columnText(c).value_or("NULL"); };
            out += " | id=" + col(0) + " chosen_tone=" + col(1) + " accepted=" + col(2) +
                   " output_len=" + col(3) + " reverted_within_10s=" + col(4) + " source_app=" + col(5) +
                   " recipient_source=" + col(6);
        }
        return out;
    });
}

}  // namespace quor::sim_host
