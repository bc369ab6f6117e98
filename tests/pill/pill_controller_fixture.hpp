#pragma once
// The stack pill controller's test world: a simulated host application in
// front with the user's text in its focused field and the caret at the end,
// the program's windows connected to the desktop, a fresh event log, the
// on-device engine over a scripted backend, and one controller whose delegate
// callbacks are recorded. Keys go through the simulated keyboard, so the host
// field shows what reached it.

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "core/logger.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/model_catalog.hpp"
#include "engines/scripted_backend.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/display/screen.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quor::pill {

// The states of a session that no operation of the controller gives, set the
// way the controller itself would hold them. Everything else a test reaches
// through the controller's own operations.
struct StackPillControllerTestSeam {
    // A generation owned by the session (no entry point starts one).
    static void holdStream(StackPillController& controller, std::shared_ptr<platform::foundation::WorkItem> stream) {
        controller.streamTask_ = std::move(stream);
    }
    // A latency trace still held by a session that shows its text (the
    // session drops it when it shows the text).
    static void holdTiming(StackPillController& controller, std::shared_ptr<engines::AmbientTiming> timing) {
        controller.timing_ = std::move(timing);
    }
    // A reply whose draft is still coming (every begin opens a finished one).
    static void draftStillComing(StackPillController& controller) { controller.acceptReady_ = false; }
    // A displayed tone the arrows never choose.
    static void showTone(StackPillController& controller, engines::ToneChoice tone) {
        controller.displayedTone_ = tone;
    }
    // The anchor moved under a pill on screen (only a begin sets it).
    static void moveAnchor(StackPillController& controller, PillAnchor anchor) {
        controller.pillAnchor_ = std::move(anchor);
    }
};

}  // namespace quor::pill

namespace quor::pill::testing {

namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace sim = platform::sim;
namespace display = platform::display;
using engines::RewriteScope;
using engines::ToneChoice;

inline constexpr const char* kTyped = "i think we should move the meeting to thursday";
inline constexpr const char* kProposal = "I think we should move the meeting to Thursday.";

// (chosen_tone, accepted, input_text, output_len) of a logged row.
struct PillRow {
    std::string tone, accepted, input, outputLen, bundle;
    friend bool operator==(const PillRow&, const PillRow&) = default;
};

class PillControllerTest : public quor::testing::DesktopTest {
public:
    PillControllerTest() {
        fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
        core::resetLoggerForTesting();
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        engines::LocalRewriteEngine::installSharedForTesting(engine);
        ui::connectToDesktop();
        display::Screen::setScreens({display::Screen::withBars({0, 0, 1440, 900}, 25, 70)});
        controller = StackPillController::make();
        controller->onAccept = [this] { calls.push_back("onAccept"); };
        controller->onAcceptedRewrite = [this](const std::string& t) { calls.push_back("onAcceptedRewrite " + t); };
        controller->liveBufferGraphemeCount = [this] {
            calls.push_back("bufferCount");
            return bufferCount;
        };
        controller->liveBufferText = [this] {
            calls.push_back("bufferText");
            return bufferText;
        };
        controller->onReplyDismissed = [this] { calls.push_back("onReplyDismissed"); };
    }
    ~PillControllerTest() override {
        settleWork();
        controller.reset();
        engines::LocalRewriteEngine::resetSharedForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
        ev::setOwnWindowRouting({});
    }

    // A host with one focused text area holding `text`, the caret at its end, in front.
    sim::ApplicationRef addHost(const std::string& name, const std::string& bundle, const std::string& text,
                                int pid = 700, const nlohmann::json& quirks = {}, const std::string& kind = "textArea",
                                const nlohmann::json& fieldExtra = {}) {
        const auto end = static_cast<int>(fnd::text::utf16Length(text));
        nlohmann::json field = {{"kind", kind}, {"identifier", "body"}, {"text", text},
                                {"selection", {end, 0}}, {"focused", true}, {"frame", {240, 220, 640, 260}}};
        if (!fieldExtra.empty()) field.update(fieldExtra);
        nlohmann::json spec = {{"name", name}, {"bundleId", bundle}, {"pid", pid},
                               {"windows", {{{"title", name}, {"frame", {220, 140, 680, 380}}, {"children", {field}}}}}};
        if (!quirks.empty()) spec["quirks"] = quirks;
        auto app = addApp(spec);
        desktop->activate(app);
        settle();
        return app;
    }
    sim::ApplicationRef addMail(const std::string& text = kTyped) {
        host = addHost("Mail", "com.apple.mail", text);
        return host;
    }
    void setFieldText(const std::string& text) {
        sim::findByIdentifier(host, "body")->text->setValue(fnd::text::toUTF16(text));
    }
    std::string fieldText(const sim::ApplicationRef& app = nullptr) const {
        return sim::findByIdentifier(app ? app : host, "body")->text->valueUTF8();
    }

    // Loads the engine over an empty model file, its six warm-ups scripted.
    void loadEngine() {
        const auto path = env.home() / "Qwen3-test.gguf";
        std::ofstream(path) << "gguf";
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", path.string());
        for (int i = 0; i < 6; ++i) backend->addWords("ok");
        engine->preloadModel();
        settleWork();
        ASSERT_TRUE(engine->isReady());
        backend->clearCalls();
    }
    // Waits for the engine's own threads (not for a time), running what they post.
    void settleWork() {
        const auto left = fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(60));
        EXPECT_TRUE(left.empty());
    }

    // ---- The controller's entry points, as the ambient flow calls them.
    static PillAnchor caretAnchor() { return PillAnchor::caret({600, 640}); }
    void beginCached(const std::string& text = kProposal, RewriteScope scope = RewriteScope::full(kTyped),
                     std::shared_ptr<engines::AmbientTiming> timing = nullptr) {
        controller->beginCached(caretAnchor(), host ? host->running() : nullptr, std::move(scope),
                                {{ToneChoice::friendly, text}}, std::move(timing), std::nullopt);
        settle();
    }
    void beginThinking(RewriteScope scope = RewriteScope::full(kTyped),
                       std::shared_ptr<engines::AmbientTiming> timing = nullptr) {
        controller->beginThinking(caretAnchor(), host ? host->running() : nullptr, std::move(scope),
                                  std::move(timing), std::nullopt);
        settle();
    }

public:
    // ---- The user (public: the tables of cases call them).
    void type(const std::string& character, ev::EventFlags flags = 0) {
        desktop->typeCharacter(character, flags);
        settle();
    }
    void press(std::uint16_t keyCode, ev::EventFlags flags = 0, std::u16string unicode = u"") {
        desktop->pressKey(keyCode, flags, std::move(unicode));
        settle();
    }
    void tab(ev::EventFlags flags = 0) { press(ev::keycode::tab, flags, u"\t"); }
    void escape(ev::EventFlags flags = 0) { press(ev::keycode::escape, flags, u"\x1B"); }
    void advance(double s) { env.advance(fnd::seconds(s)); }
    void advanceMs(int ms) { env.advance(std::chrono::milliseconds(ms)); }

public:
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    // The logged messages that begin with one of the prefixes, in order.
    std::vector<std::string> linesStarting(const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        for (const auto& m : env.logs().unifiedMessages("Quor")) {
            for (const auto& p : prefixes) {
                if (m.rfind(p, 0) == 0) {
                    out.push_back(m);
                    break;
                }
            }
        }
        return out;
    }
    std::vector<PillRow> rows() {
        context::EventLogStore::shared().drain();
        std::vector<PillRow> out;
        auto db = fnd::sqlite::Connection::openReadOnly(engines::applicationSupportFolder() / "events.db");
        if (!db) return out;
        auto stmt = db->prepare(
            "SELECT chosen_tone, accepted, input_text, output_len, source_app_bundle_id FROM rewrite_events ORDER BY id");
        while (stmt && stmt->step() == SQLITE_ROW) {
            const auto col = [&](int c) { return stmt->columnText(c).value_or("NULL"); };
            out.push_back({col(0), col(1), col(2), col(3), col(4)});
        }
        return out;
    }

    std::shared_ptr<engines::testing::ScriptedBackend> backend = std::make_shared<engines::testing::ScriptedBackend>();
    std::shared_ptr<engines::LocalRewriteEngine> engine = engines::LocalRewriteEngine::create(backend);
    std::shared_ptr<StackPillController> controller;
    sim::ApplicationRef host;
    std::vector<std::string> calls;
    int bufferCount = -1;
    std::optional<std::string> bufferText;
};

}  // namespace quor::pill::testing
