// The hot-key route on the application delegate, on the manual clock: the
// real delegate and tone panel, the on-device engine over a scripted backend
// in the shared slot, the real recipient probe and selection read against
// simulated applications, and rows in the test's events.db.

#include "app/app_delegate.hpp"
#include "app/hotkey_route.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "core/logger.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/model_catalog.hpp"
#include "engines/scripted_backend.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace quor::app {
namespace {

namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace sim = platform::sim;
using engines::ToneChoice;
using engines::testing::ScriptedBackend;
using StreamEvent = engines::RewriteClient::StreamEvent;

// The selected text is 39 characters and 39 UTF-16 units, which is where input_len=39 in the route
// lines comes from.
constexpr const char* kSelected = "hey can u send me the numbers by friday";
// Scripted outputs for the two tones; tests queue Professional first, matching the order in which
// the tone stream asks for them.
constexpr const char* kProfessional = "Could you please send me the figures by Friday?";
constexpr const char* kFriendly = "Hey! Could you send me the numbers by Friday?";
// A selection read through the pasteboard waits this long for the host's copy.
constexpr auto kHostCopyTime = std::chrono::milliseconds(100);

// Each test runs the real delegate on a simulated desktop and reads results from three places: the
// panel, the unified log lines and the rows of events.db.
class HotkeyRouteTest : public quor::testing::DesktopTest {
protected:
    HotkeyRouteTest() {
        // The route's "nothing happens" lines are DEBUG lines.
        fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
        // The logger is reset only after the DEBUG level is stored, followed by the panel UI,
        // event store and accessibility manager, so no state from an earlier test remains.
        core::resetLoggerForTesting();
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        // Installs this fixture's engine in the shared slot before the delegate is made, so the
        // delegate's route runs on the scripted backend.
        engines::LocalRewriteEngine::installSharedForTesting(engine);
        ui::connectToDesktop();
        delegate = std::make_shared<AppDelegate>();
    }
    ~HotkeyRouteTest() override {
        // Engine threads are settled before the delegate is released, so nothing they post runs
        // after it is gone; the shared slots are cleared afterwards.
        settleWork();
        delegate.reset();
        engines::LocalRewriteEngine::resetSharedForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
        ev::setOwnWindowRouting({});
    }

    // Loads the engine over an empty model file, its six warm-ups scripted.
    void loadEngine() {
        // The model file only has to exist; the environment override points the engine at it, and
        // the scripted backend supplies all output.
        const auto path = env.home() / "Qwen3-test.gguf";
        std::ofstream(path) << "gguf";
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", path.string());
        // One scripted reply per warm-up generation, queued before preloading so the warm-ups
        // consume these and not the tone texts queued later.
        for (int i = 0; i < 6; ++i) backend->addWords("ok");
        // preloadModel works on the engine's own threads; settleWork runs them to the end before
        // readiness is checked.
        engine->preloadModel();
        settleWork();
        ASSERT_TRUE(engine->isReady());
    }
    // Waits for the engine's own threads (not for a time), running what they post.
    void settleWork() {
        // The 60 s bound only limits the wait; the returned list names work still pending, and an
        // empty list means everything finished.
        const auto left = fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(60));
        EXPECT_TRUE(left.empty());
    }

    // An application with one field holding `text`, the whole of it selected, in front.
    sim::ApplicationRef addFront(const std::string& name, const std::string& bundle, const std::string& text,
                                 int pid) {
        // Selection ranges are in UTF-16 units, so the length is measured that way: 39 for
        // kSelected and 0 for an empty text, which selects nothing.
        const auto length = static_cast<int>(fnd::text::utf16Length(text));
        nlohmann::json field = {{"kind", "textArea"}, {"identifier", "body"}, {"text", text},
                                {"selection", {0, length}}, {"focused", true}, {"frame", {240, 220, 640, 260}}};
        auto app = addApp({{"name", name}, {"bundleId", bundle}, {"pid", pid},
                           {"windows", {{{"title", name}, {"frame", {220, 140, 680, 380}}, {"children", {field}}}}}});
        // Activation puts the application in front, and settle lets the desktop process that
        // before the hot key is pressed.
        desktop->activate(app);
        settle();
        return app;
    }
    static std::string fieldText(const sim::ApplicationRef& app) {
        return sim::findByIdentifier(app, "body")->text->valueUTF8();
    }

    // All unified log messages containing needle, from any point in the test.
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    // Position of the first Quor message containing needle, or the message count when none does,
    // so a missing line sorts after every present one.
    std::size_t indexOf(const std::string& needle) {
        const auto all = env.logs().unifiedMessages("Quor");
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) return i;
        }
        return all.size();
    }
    // (chosen_tone, accepted, recipient_source, reverted_within_10s) of every row.
    std::vector<std::vector<std::string>> rows() {
        // Drains the store's pending writes first so rows logged just before the call are already
        // in the file.
        context::EventLogStore::shared().drain();
        std::vector<std::vector<std::string>> out;
        auto db = fnd::sqlite::Connection::openReadOnly(engines::applicationSupportFolder() / "events.db");
        // With no database file yet, the result is empty, the same as a table with no rows.
        if (!db) return out;
        auto stmt = db->prepare(
            "SELECT chosen_tone, accepted, recipient_source, reverted_within_10s FROM rewrite_events ORDER BY id");
        while (stmt && stmt->step() == SQLITE_ROW) {
            std::vector<std::string> row;
            // SQL NULL reads as the string "NULL", so an unpicked tone compares as a plain string
            // like the other columns.
            for (int c = 0; c < 4; ++c) row.push_back(stmt->columnText(c).value_or("NULL"));
            out.push_back(row);
        }
        return out;
    }
    // Every event of a finished stream, in order.
    static std::vector<StreamEvent> drainStream(tonepanel::ToneStream& stream) {
        std::vector<StreamEvent> out;
        // The stream must already be finished; next is read until it yields nothing.
        EXPECT_TRUE(stream.isTerminated());
        while (auto e = stream.next()) out.push_back(*e);
        return out;
    }
    // The stream without its tokens, and the tokens of each tone joined.
    static std::vector<StreamEvent> withoutTokens(const std::vector<StreamEvent>& events) {
        std::vector<StreamEvent> out;
        for (const auto& e : events) {
            // Only token events are removed; replace, toneDone, error and allDone events keep
            // their order and can be compared whole.
            if (e.kind() != StreamEvent::Kind::token) out.push_back(e);
        }
        return out;
    }
    static std::string tokensOf(const std::vector<StreamEvent>& events, ToneChoice tone) {
        std::string joined;
        for (const auto& e : events) {
            if (e.kind() == StreamEvent::Kind::token && e.tone() == tone) joined += e.text();
        }
        return joined;
    }

    // Each addWords queues one generation's reply, used in queue order; building the engine over
    // this backend lets the test script every generation.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::shared_ptr<engines::LocalRewriteEngine> engine = engines::LocalRewriteEngine::create(backend);
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(HotkeyRouteTest, ASelectionInMailBecomesBothTonesAPickTheFieldAndOneRowThatCommandZMarks) {
    loadEngine();
    auto mail = addFront("Mail", "com.apple.mail", kSelected, 640);
    backend->addWords(kProfessional);
    backend->addWords(kFriendly);

    delegate->handleHotkey();
    settle();
    auto& panel = delegate->tonePanel();
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_EQ(lines("rewrite_route: mode=hotkey route=local input_len=39").size(), 1u);
    settleWork();
    // After settleWork finishes both generations, the 0.1 s advance runs what they posted before
    // the panel is checked.
    env.advance(fnd::seconds(0.1));
    EXPECT_EQ(panel.tonesDone(), (std::set<ToneChoice>{ToneChoice::professional, ToneChoice::friendly}));
    EXPECT_EQ(panel.streamedTexts().at(ToneChoice::friendly), kFriendly);
    EXPECT_EQ(panel.streamingView()->footerLabel()->stringValue(), "Press 1 / 2 — Esc to dismiss");

    // Typing 2 picks the second tone, Friendly, and its text replaces the selection in the field.
    desktop->typeCharacter("2");
    settle();
    env.advance(fnd::seconds(0.05));
    EXPECT_EQ(fieldText(mail), kFriendly);
    // Command-Z right after the pick is recorded on the same single row, whose reverted_within_10s
    // becomes 1.
    desktop->pressKey(ev::keycode::z, ev::kEventFlagMaskCommand, u"z");
    settle();
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"friendly", "1", "unsupported_app", "1"}}));
}

// Each case puts a fresh application in front, presses the hot key, and checks whether a panel
// opened and only the log lines written since.
TEST_F(HotkeyRouteTest, WhichHotKeysOpenAPanelAndWhatTheyLog) {
    loadEngine();
    struct Case {
        std::string name;
        std::string bundle;
        std::string text;  // "" selects nothing
        bool panel;
        std::vector<std::string> logged;     // lines that appear
        std::vector<std::string> notLogged;  // lines that must not
    };
    // input_len counts characters, not bytes or UTF-16 units: the short phrase gives 13, and the
    // accented word, space and toned emoji give 7 though they take 11 UTF-16 units.
    const std::vector<Case> cases = {
        {"Terminal", "com.apple.Terminal", "ls -la", false, {"Skipping excluded app: com.apple.Terminal"},
         {"recipient_probe:", "rewrite_route:"}},
        {"Outlook, nothing selected", "com.microsoft.Outlook", "", false, {"recipient_probe: app=com.microsoft.Outlook"},
         {"No selected text", "rewrite_route:"}},
        {"Chrome, nothing selected", "com.google.Chrome", "", false, {"recipient_probe: app=com.google.Chrome"},
         {"No selected text", "rewrite_route:"}},
        {"another application, nothing selected", "com.apple.TextEdit", "", false, {"No selected text"},
         {"rewrite_route:"}},
        // The LinkedIn switch is off unless set: a Chrome beta page gets the Chrome task.
        {"Chrome beta with a selection", "com.google.Chrome.beta", "see you there", true,
         {"rewrite_route: mode=hotkey route=local input_len=13"}, {"No selected text"}},
        // Five letters (one of them with a combining accent), a space and an emoji with a skin tone.
        {"characters", "com.apple.TextEdit", "he\u0301llo \U0001F44D\U0001F3FD", true,
         {"rewrite_route: mode=hotkey route=local input_len=7"}, {}},
    };
    // Each application gets its own pid, starting at 700.
    int pid = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Message count before the case, so only lines from this case are searched.
        const auto before = env.logs().unifiedMessages("Quor").size();
        auto app = addFront(c.name, c.bundle, c.text, pid++);
        if (c.text.empty()) sim::findByIdentifier(app, "body")->text->setSelection({0, 0});
        backend->addWords(kProfessional);
        backend->addWords(kFriendly);
        delegate->handleHotkey();
        settle();
        // The host copy time is waited out so the pasteboard path of the read can finish before
        // the panel is checked.
        env.advance(kHostCopyTime);
        settleWork();
        EXPECT_EQ(delegate->tonePanel().panel() != nullptr, c.panel);
        const auto all = env.logs().unifiedMessages("Quor");
        const std::vector<std::string> fresh(all.begin() + static_cast<long>(before), all.end());
        const auto has = [&](const std::string& needle) {
            return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& m) { return m.find(needle) != m.npos; });
        };
        for (const auto& l : c.logged) EXPECT_TRUE(has(l)) << l;
        for (const auto& l : c.notLogged) EXPECT_FALSE(has(l)) << l;
        // Dismissing without a pick and removing the application leave the desktop clear for the
        // next case.
        delegate->tonePanel().pick(std::nullopt);
        desktop->removeApplication(app);
        settle();
    }
}

TEST_F(HotkeyRouteTest, TheProbeRunsOnceBeforeTheReadAndItsResultReachesTheRow) {
    loadEngine();
    addFront("Chrome", "com.google.Chrome", kSelected, 710);
    backend->addWords(kProfessional);
    backend->addWords(kFriendly);
    delegate->handleHotkey();
    settle();
    env.advance(kHostCopyTime);
    settleWork();
    // Exactly one probe line for one hot-key press, and it comes before the read line.
    EXPECT_EQ(lines("recipient_probe:").size(), 1u);
    EXPECT_LT(indexOf("recipient_probe: app=com.google.Chrome"), indexOf("read: clipboard_fastpath app=com.google.Chrome"));
    ASSERT_NE(delegate->tonePanel().panel(), nullptr);
    delegate->tonePanel().pick(std::nullopt);
    // Dismissal leaves no tone and accepted 0, and the probe's deferred_browser_to_field result is
    // stored as recipient_source.
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"NULL", "0", "deferred_browser_to_field", "0"}}));
}

// The pasteboard path of the selection read waits 100 ms for the host's
// copy. The main thread is not held meanwhile: what falls due in that time
// (the pill, the menu bar, every timer) runs on time, and the route goes on,
// in its order, once the copy is there.
TEST_F(HotkeyRouteTest, TheSelectionReadLeavesTheMainThreadFreeWhileTheHostCopies) {
    loadEngine();
    addFront("Chrome", "com.google.Chrome", kSelected, 720);
    backend->addWords(kProfessional);
    backend->addWords(kFriendly);
    const fnd::Duration start = fnd::clock().uptime();
    std::optional<fnd::Duration> ranAfter;
    // routed starts true so the later EXPECT_FALSE passes only if the timer actually ran and
    // looked.
    bool copyAsked = false, routed = true;
    // A timer due 50 ms in, inside the 100 ms the read waits for the copy; it records when it ran
    // and which lines had been logged by then.
    fnd::mainLoop().asyncAfter(fnd::milliseconds(50), [&] {
        ranAfter = fnd::clock().uptime() - start;
        copyAsked = !lines("readSelection: dispatched").empty();
        routed = !lines("rewrite_route: mode=hotkey").empty();
    });
    delegate->handleHotkey();
    settle();
    env.advance(kHostCopyTime);
    settleWork();
    ASSERT_TRUE(ranAfter);
    // Running at exactly 50 ms shows the main loop kept serving timers while the read waited.
    EXPECT_EQ(*ranAfter, fnd::milliseconds(50));
    EXPECT_TRUE(copyAsked);
    // At 50 ms the copy has been asked for but no route line is written yet, so routing waits for
    // the copy.
    EXPECT_FALSE(routed);
    ASSERT_NE(delegate->tonePanel().panel(), nullptr);
    // The route's order is kept: probe, read, copy, route.
    const std::vector<std::size_t> order = {
        indexOf("recipient_probe: app=com.google.Chrome"), indexOf("read: clipboard_fastpath app=com.google.Chrome"),
        indexOf("readSelection: dispatched \u2318C to com.google.Chrome"),
        indexOf("rewrite_route: mode=hotkey route=local input_len=39")};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    // indexOf returns the message count for a missing line, so a last index below that count, with
    // the sorted order, proves all four lines were found.
    EXPECT_LT(order.back(), env.logs().unifiedMessages("Quor").size());
}

TEST_F(HotkeyRouteTest, TheToneStreamHoldsEachToneInTurnAndGoesOnAfterAFailedOne) {
    loadEngine();
    // Both tones succeed.
    backend->addWords(kProfessional);
    backend->addWords(kFriendly);
    auto stream = std::make_shared<tonepanel::ToneStream>();
    // Starts the two tone generations directly, with no panel or hot key, on the replies queued
    // above.
    delegate->startHotkeyToneStream(stream, kSelected, std::nullopt);
    settleWork();
    auto events = drainStream(*stream);
    // A successful tone gives replace with its full text, then toneDone, Professional before
    // Friendly, then one allDone.
    EXPECT_EQ(withoutTokens(events),
              (std::vector<StreamEvent>{StreamEvent::replace(ToneChoice::professional, kProfessional),
                                        StreamEvent::toneDone(ToneChoice::professional),
                                        StreamEvent::replace(ToneChoice::friendly, kFriendly),
                                        StreamEvent::toneDone(ToneChoice::friendly), StreamEvent::allDone()}));
    EXPECT_EQ(tokensOf(events, ToneChoice::professional), kProfessional);
    // Every Professional token comes before the first Friendly one.
    const auto firstFriendly = std::find_if(events.begin(), events.end(),
                                            [](const StreamEvent& e) { return e.tone() == ToneChoice::friendly; });
    EXPECT_TRUE(std::none_of(firstFriendly, events.end(),
                             [](const StreamEvent& e) { return e.tone() == ToneChoice::professional; }));

    // Professional fails to decode; Friendly still runs.
    backend->failPrefill(backend->generations(), -1);
    backend->addWords(kProfessional);
    backend->addWords(kFriendly);
    stream = std::make_shared<tonepanel::ToneStream>();
    delegate->startHotkeyToneStream(stream, kSelected, std::nullopt);
    settleWork();
    events = drainStream(*stream);
    // The failed tone yields one error event with a fixed message instead of replace and toneDone,
    // and Friendly still runs through to allDone.
    EXPECT_EQ(withoutTokens(events),
              (std::vector<StreamEvent>{StreamEvent::error(ToneChoice::professional, "Couldn't generate this one."),
                                        StreamEvent::replace(ToneChoice::friendly, kFriendly),
                                        StreamEvent::toneDone(ToneChoice::friendly), StreamEvent::allDone()}));
    const auto failed = lines("hotkey tone=professional failed: ");
    ASSERT_EQ(failed.size(), 1u);
    // The log keeps the failure kind and code, decodeFailed(-1), which the panel message leaves
    // out.
    EXPECT_EQ(failed[0], "hotkey tone=professional failed: decodeFailed(-1)");
}

TEST_F(HotkeyRouteTest, WhileTheEngineIsNotReadyThePanelSaysSoAndLogsADismissalThreeSecondsLater) {
    auto stream = std::make_shared<tonepanel::ToneStream>();
    // The not-ready stream holds a single error with no tone attached.
    AppDelegate::failHotkeyStreamNotReady(*stream);
    EXPECT_EQ(drainStream(*stream),
              (std::vector<StreamEvent>{StreamEvent::error(std::nullopt, kEngineNotReadyMessage)}));

    // No loadEngine here, so the engine is not ready when the hot key comes.
    auto mail = addFront("Mail", "com.apple.mail", kSelected, 640);
    delegate->handleHotkey();
    settle();
    EXPECT_EQ(lines("rewrite_route: mode=hotkey route=suppressed reason=engine_not_ready input_len=39").size(), 1u);
    auto& panel = delegate->tonePanel();
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_EQ(panel.state(), tonepanel::FloatingPanelController::LifecycleState::error);
    auto* view = dynamic_cast<tonepanel::FloatingPanelView*>(panel.panel()->contentView().get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->state().message(), "Quor is still setting up — try again in a moment.");
    // No row exists while the error panel is open.
    EXPECT_TRUE(rows().empty());
    // The error panel closes itself after 3 s, and only then is the dismissal row written, with no
    // tone and nothing accepted.
    env.advance(fnd::seconds(3));
    EXPECT_EQ(panel.panel(), nullptr);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"NULL", "0", "unsupported_app", "0"}}));
    // The selection is left as it was.
    EXPECT_EQ(fieldText(mail), kSelected);
}

TEST_F(HotkeyRouteTest, QuittingClosesAnOpenPanelAsADismissal) {
    addFront("Mail", "com.apple.mail", kSelected, 640);
    delegate->handleHotkey();
    settle();
    ASSERT_NE(delegate->tonePanel().panel(), nullptr);
    // Terminating with the error panel open closes it and writes exactly one row for it.
    delegate->applicationWillTerminate();
    EXPECT_EQ(delegate->tonePanel().panel(), nullptr);
    EXPECT_EQ(rows().size(), 1u);
}

}  // namespace
}  // namespace quor::app
