/*
 * Each badge test starts by resetting the user interface and glyph.log, connecting to the desktop
 * and turning the switch on. It then adds Mail (a focused body and a Send button) and Terminal,
 * activates Mail, places the pointer and settles. Only after that is the controller made, with
 * Terminal as its one terminal-editor bundle and a click hook that counts rewrites. A test usually
 * calls startShown, then mark, acts through pointTo, clickAt, focusOn, activate or advance, and
 * reads the lines written since the mark. Every read drains the log queue before opening the file.
 * The destructor stops the controller before releasing it and resetting the log and the user
 * interface.
 */
#pragma once
// The pointer badge's test world: Mail in front with a focused compose body,
// a Terminal beside it, the badge's switch on, the program's windows
// connected to the desktop, one badge controller (not the shared one) whose
// clicks are counted, and glyph.log read back as bare lines (the time cut off).

#include "platform/display/screen.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"
#include "tonepanel/pointer_badge_controller.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quor::tonepanel::testing {

namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace sim = platform::sim;
namespace ax = platform::ax;
namespace display = platform::display;
using nlohmann::json;

// Bundle identifiers of the two simulated apps. kTerminal is also the one bundle the
// terminal-editor check accepts.
inline constexpr const char* kMail = "com.apple.mail";
inline constexpr const char* kTerminal = "com.apple.Terminal";

// Same lookup as the panel fixture: the executable's directory or gtest's temporary directory,
// plus pictures/tonepanel, created with errors ignored.
inline std::filesystem::path badgePicturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    auto folder = base / "pictures" / "tonepanel";
    std::filesystem::create_directories(folder, ec);
    return folder;
}

class BadgeTest : public quor::testing::DesktopTest {
public:
    // The log is reset and the switch turned on before the controller exists, so start can show
    // the badge.
    BadgeTest() {
        ui::resetUserInterfaceForTesting();
        ui::connectToDesktop();
        resetGlyphLogForTesting();
        fnd::UserDefaults::standard().setBool("com.quor.glyph.enabled", true);
        // Mail's body is the focused writable element. Send is the non-text element tests move
        // focus to.
        mail = addApp({{"name", "Mail"}, {"bundleId", kMail}, {"pid", 640},
                       {"windows", {{{"title", "New Message"}, {"frame", {220, 140, 680, 380}},
                                     {"children", {{{"kind", "textArea"}, {"identifier", "body"}, {"text", "Hi Ann,"},
                                                    {"focused", true}, {"frame", {240, 220, 640, 260}}},
                                                   {{"role", "AXButton"}, {"identifier", "send"}, {"title", "Send"},
                                                    {"frame", {240, 180, 60, 24}}}}}}}}});
        // Terminal's focused text area would show the badge were Terminal not excluded.
        terminal = addApp({{"name", "Terminal"}, {"bundleId", kTerminal}, {"pid", 650},
                           {"windows", {{{"title", "zsh"}, {"frame", {100, 100, 500, 300}},
                                         {"children", {{{"kind", "textArea"}, {"identifier", "shell"},
                                                        {"focused", true}, {"frame", {100, 130, 500, 270}}}}}}}}});
        desktop->activate(mail);
        // The pointer starts at (500, 300) in window-system coordinates, and the badge first
        // appears beside it.
        pointTo({500, 300});
        settle();
        controller = CursorGlyphController::make();
        // Only Terminal's bundle counts as a terminal editor here, which is what makes Terminal an
        // excluded app.
        controller->isTerminalEditorBundle = [](const std::string& bundle) { return bundle == kTerminal; };
        // Counts rewrite requests. Tests may replace the hook but must still increment rewrites
        // when they do.
        controller->onClickRewrite = [this] { ++rewrites; };
    }
    ~BadgeTest() override {
        // Stopped before release, so the shared log is reset only after the controller stops
        // writing to it.
        controller->stop();
        controller.reset();
        resetGlyphLogForTesting();
        ui::resetUserInterfaceForTesting();
    }

    // ---- The user.
    // The pointer to a point in window-system coordinates.
    void pointTo(fnd::Point p) {
        // Tests speak window-system coordinates, and the simulated desktop takes accessibility
        // ones, hence the flip.
        desktop->moveMouse(display::flipToAccessibility(p));
        settle();
    }
    void clickAt(fnd::Point p) {
        desktop->click(display::flipToAccessibility(p));
        settle();
    }
    void advance(double s) { env.advance(fnd::seconds(s)); }
    sim::ElementRef element(const std::string& identifier) { return sim::findByIdentifier(mail, identifier); }
    // Gives the keyboard focus to one of Mail's elements.
    void focusOn(const std::string& identifier) {
        desktop->focus(element(identifier));
        settle();
    }
    void activate(const sim::ApplicationRef& app) {
        desktop->activate(app);
        settle();
    }
    // Puts an element built from JSON into Mail's window.
    sim::ElementRef place(const json& definition) {
        // Placed elements always go into Mail's first window.
        auto window = mail->windows().front();
        // The element is built within the window's frame, with no parent, and attached as a new
        // child.
        return window->addChild(sim::buildElement(definition, window->frame, nullptr));
    }

    // ---- The badge.
    bool shown() const { return controller->window() && controller->window()->isVisible(); }
    // Valid only once the badge window exists, that is, after it has shown once.
    fnd::Rect badgeFrame() const { return controller->window()->frame(); }
    // Started with Mail's body focused: the badge shows.
    void startShown() {
        controller->start();
        settle();
        // ASSERT inside a helper stops only this function. The test itself carries on after a
        // failure.
        ASSERT_TRUE(shown());
    }

    // ---- glyph.log: every line without its "[time] ", and those since the mark.
    static std::vector<std::string> glyphLines() {
        // Queued lines are drained to the file first, so the read includes them.
        glyphLogQueue().drain();
        std::ifstream in(glyphLogURL());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // A line loses everything up to "] " only if it starts with "[". Any other line is
            // kept whole.
            const auto end = line.find("] ");
            out.push_back(line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line);
        }
        return out;
    }
    // Records how many lines exist now, so newLines returns only later ones.
    void mark() { marked = glyphLines().size(); }
    std::vector<std::string> newLines() const {
        auto all = glyphLines();
        // min keeps the slice valid if the log now holds fewer lines than at the mark; the result
        // is then empty.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(marked, all.size())), all.end()};
    }
    // The new lines that begin with `prefix`.
    std::vector<std::string> newLinesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : newLines()) {
            if (l.starts_with(prefix)) out.push_back(l);
        }
        return out;
    }
    // Counts lines that start with prefix, so the trailing fields of a line may vary.
    static std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    sim::ApplicationRef mail;
    sim::ApplicationRef terminal;
    std::shared_ptr<CursorGlyphController> controller;
    // Incremented by the default click hook. Tests that replace the hook keep counting through it.
    int rewrites = 0;
    // Line count at the last mark. 0 means every line is new.
    std::size_t marked = 0;
};

}  // namespace quor::tonepanel::testing
