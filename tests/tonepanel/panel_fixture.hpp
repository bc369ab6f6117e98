/*
 * Each tone-panel test starts by resetting the user interface, the shared event log store and the
 * accessibility manager. It then connects to the desktop, adds and activates Mail and settles, and
 * only then makes the controller, whose two hooks append strings to badge. A test opens a panel
 * with open, feeds the returned ToneStream through send, tone or finishBoth, and drives keys
 * through type, press and commandZ; each of these ends with settle. rows drains the store and
 * reads rewrite_events back in id order. The destructor drops the controller first, then resets
 * the singletons and clears own-window routing.
 */
#pragma once
// The tone panel's test world: a simulated Mail compose window in front with
// the user's text selected, a fresh event log, the program's windows
// connected to the desktop, one panel controller whose pointer-badge hooks
// are recorded, and readers of the rows the panel logged.

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "engines/model_catalog.hpp"
#include "platform/display/screen.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/text.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"
#include "tonepanel/floating_panel_controller.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quor::tonepanel::testing {

namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace sim = platform::sim;
namespace display = platform::display;
using engines::ToneChoice;

// The compose body's text and the text the panel is shown with. All of it is ASCII, so its UTF-16
// length is 69 and mailSpec selects {0, 69}.
inline constexpr const char* kSelected = "hey can u send me the numbers by friday, need them for the board deck";
// The final text finishBoth sends for the professional tone.
inline constexpr const char* kProfessional =
    "Could you please send me the figures by Friday? I need them for the board presentation.";
// The final text for the friendly tone. Its trailing emoji takes two UTF-16 units, so its UTF-16
// length is one more than its count of characters.
inline constexpr const char* kFriendly = "Hey! Could you send me the numbers by Friday? Need them for the deck 🙏";

// Resolves the running executable through /proc/self/exe and returns its directory's
// pictures/tonepanel, creating it as needed.
inline std::filesystem::path picturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link can't be read, the folder goes under gtest's temporary directory instead.
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    auto folder = base / "pictures" / "tonepanel";
    // A failure to create the folder stays in ec and is not reported, so the returned path may not
    // exist.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// One logged row, every column as text ("NULL" for NULL).
struct LoggedRow {
    // Fields are filled by position in rows, so their order must match the SELECT's column order
    // there.
    std::string tone, accepted, outputLen, reverted, sourceApp, bundle, recipient, recipientSource,
        recipientConfidence, detectedRegister, input;
};

// Tests derive from this to get Mail, the controller and the recorded hook calls, and it is reset
// on both sides of each test.
class PanelTest : public quor::testing::DesktopTest {
protected:
    // The singletons are reset before connectToDesktop so nothing carries over from an earlier
    // test. Mail is activated and settled before the controller is made, so the controller begins
    // with Mail in front.
    PanelTest() {
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::connectToDesktop();
        mail = addApp(mailSpec({}));
        desktop->activate(mail);
        settle();
        controller = FloatingPanelController::make();
        // Each change of panel activity appends "active" or "inactive" in call order, so a test
        // can compare the whole sequence.
        controller->onPanelActiveChanged = [this](bool active) { badge.push_back(active ? "active" : "inactive"); };
        controller->onPanelClosed = [this](const RunningApplicationRef& app) {
            // A closed app with no bundle identifier is recorded as "evaluate ?".
            badge.push_back("evaluate " + app->bundleIdentifier().value_or("?"));
        };
    }
    ~PanelTest() override {
        // The controller is released before the shared stores are reset, the reverse of the setup
        // order.
        controller.reset();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
        // An empty value clears whatever own-window routing the test left behind.
        ev::setOwnWindowRouting({});
    }

    // Mail with its compose body holding the user's text, all of it selected.
    static nlohmann::json mailSpec(const nlohmann::json& quirks) {
        // The selection range is counted in UTF-16 units, so the length is taken that way and not
        // in bytes.
        const auto length = static_cast<int>(fnd::text::utf16Length(kSelected));
        nlohmann::json body = {{"kind", "textArea"}, {"identifier", "body"}, {"text", kSelected},
                               {"selection", {0, length}}, {"focused", true}, {"frame", {240, 220, 640, 260}}};
        nlohmann::json spec = {{"name", "Mail"}, {"bundleId", "com.apple.mail"}, {"pid", 640},
                               {"windows", {{{"title", "New Message"}, {"frame", {220, 140, 680, 380}},
                                             {"children", {body}}}}}};
        // A null or empty quirks value leaves the key out entirely. mailSpec({}) therefore builds
        // plain Mail.
        if (!quirks.is_null() && !quirks.empty()) spec["quirks"] = quirks;
        return spec;
    }
    // The body is looked up by identifier on each call, so it follows whatever element Mail holds
    // now.
    sim::ElementRef body() const { return sim::findByIdentifier(mail, "body"); }
    std::string bodyText() const { return body()->text->valueUTF8(); }
    // The pointer beside the selection, in window-system coordinates.
    static fnd::Point pointer() { return display::flipFromAccessibility(fnd::Point{420, 262}); }

    // Opens a panel over a fresh stream, as the route does.
    std::shared_ptr<ToneStream> open(std::optional<platform::ax::UIElement> element = std::nullopt,
                                     bool withElement = true) {
        // Each call makes its own stream. The caller keeps it and yields the panel's events into
        // it.
        auto stream = std::make_shared<ToneStream>();
        // With withElement true and no element given, the panel targets Mail's body. With
        // withElement false the element stays empty and the panel is shown without one.
        if (withElement && !element) element = body()->handle();
        context::RecipientProbe::Result recipient;
        // Only the source is set, to unsupportedApp. The other fields of the recipient keep their
        // defaults.
        recipient.source = context::RecipientSource::unsupportedApp;
        // Shows kSelected beside pointer(), and the settle that follows lets the panel appear
        // before the stream is returned.
        controller->show(kSelected, element, stream, recipient, pointer());
        settle();
        return stream;
    }
    void send(ToneStream& stream, const std::vector<StreamEvent>& events) {
        // All events are yielded in order before a single settle, so the panel handles the batch
        // together.
        for (const auto& e : events) stream.yield(e);
        settle();
    }
    // A whole tone: its words as tokens, the final text, done.
    static std::vector<StreamEvent> tone(ToneChoice t, const std::string& finalText) {
        std::vector<StreamEvent> out;
        // Tokens keep a trailing space, so "ab cd" yields "ab ", "cd ", then replace with exactly
        // "ab cd" and toneDone. The replace is what makes the final text exact.
        for (const auto& word : fnd::text::components(finalText, " ")) out.push_back(StreamEvent::token(t, word + " "));
        out.push_back(StreamEvent::replace(t, finalText));
        out.push_back(StreamEvent::toneDone(t));
        return out;
    }
    // The professional tone completes before any friendly event arrives, and allDone comes last,
    // each group settled on its own.
    void finishBoth(ToneStream& stream) {
        send(stream, tone(ToneChoice::professional, kProfessional));
        send(stream, tone(ToneChoice::friendly, kFriendly));
        send(stream, {StreamEvent::allDone()});
    }

public:
    // ---- The user (public: the tables of cases call them).
    void type(const std::string& character, ev::EventFlags flags = 0) {
        // Types through the simulated desktop and settles, so the program's reaction is visible
        // when the call returns.
        desktop->typeCharacter(character, flags);
        settle();
    }
    void press(std::uint16_t keyCode, std::u16string unicode, ev::EventFlags flags = 0) {
        // The key code and the produced unicode are passed separately, so a test can send a key
        // whose text differs from its code.
        desktop->pressKey(keyCode, flags, std::move(unicode));
        settle();
    }
    void commandZ(ev::EventFlags extra = 0) {
        // Command is always held; extra adds modifiers such as Shift on top of it.
        desktop->pressKey(ev::keycode::z, ev::kEventFlagMaskCommand | extra, u"z");
        settle();
    }
    // Moves the manual clock, firing any timers that fall due within s seconds.
    void advance(double s) { env.advance(fnd::seconds(s)); }

protected:
    // ---- What was logged.
    std::vector<LoggedRow> rows() {
        // The shared store is drained before the file is opened, so the read sees rows the store
        // had pending.
        context::EventLogStore::shared().drain();
        std::vector<LoggedRow> out;
        auto db = fnd::sqlite::Connection::openReadOnly(engines::applicationSupportFolder() / "events.db");
        // A database that can't be opened yields no rows rather than a failure.
        if (!db) return out;
        auto stmt = db->prepare(
            "SELECT chosen_tone, accepted, output_len, reverted_within_10s, source_app, source_app_bundle_id, "
            "recipient, recipient_source, recipient_confidence, detected_register, input_text "
            "FROM rewrite_events ORDER BY id");
        // A statement that fails to prepare likewise yields an empty list.
        if (!stmt) return out;
        while (stmt->step() == SQLITE_ROW) {
            // A NULL column reads back as the literal text "NULL", so tests can tell it apart from
            // an empty string.
            const auto col = [&](int c) { return stmt->columnText(c).value_or("NULL"); };
            // Column indices follow the SELECT list, from chosen_tone at 0 to input_text at 10.
            out.push_back({col(0), col(1), col(2), col(3), col(4), col(5), col(6), col(7), col(8), col(9), col(10)});
        }
        return out;
    }

    // The simulated Mail app, holding the compose body that body() finds.
    sim::ApplicationRef mail;
    // The single panel controller, made after Mail is active and released first in the destructor.
    std::shared_ptr<FloatingPanelController> controller;
    // The hook calls in order: "active"/"inactive" and "evaluate <bundle>".
    std::vector<std::string> badge;
};

}  // namespace quor::tonepanel::testing
