#pragma once
// A settings panel on a fresh desktop: the standard screen (or one the test
// picks), accessibility access granted, an empty events.db, start at login
// not registered, English number grouping, and the shell's hooks recorded
// (pauses asked for, update checks). The model's state is the test's to set.

#include "account/auth_controller.hpp"
#include "account/settings_window.hpp"
#include "context/event_log_store.hpp"
#include "context/stats_repository.hpp"
#include "engines/model_download_manager.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/decimal_format.hpp"
#include "platform/foundation/login_item.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor::account::testing {

namespace fnd = platform::foundation;
namespace ui = platform::ui;
namespace display = platform::display;
using ModelState = engines::ModelDownloadManager::State;
using quor::platform::foundation::seconds;

inline engines::ModelCatalog::ModelSpec testModelSpec() {
    return {"quor-test.gguf", "about:blank", "", 0, "qwen3", "test"};
}

// A laptop screen with a camera notch: 32 pt safe area, a 37 pt menu bar.
inline display::Screen notchedScreen() {
    return display::Screen::withBars({0, 0, 1512, 982}, 37, 0, {32, 0, 0, 0});
}

// Where the tests' pictures go: next to the test program, in pictures/settings.
inline std::filesystem::path settingsPicturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    auto folder = base / "pictures" / "settings";
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// Every text in a view tree, front to back: labels, button titles, glass-button titles.
inline void collectTexts(ui::View& view, std::vector<std::string>& out) {
    if (view.isHidden()) return;
    if (auto* field = dynamic_cast<ui::TextField*>(&view)) out.push_back(field->stringValue());
    if (auto* button = dynamic_cast<ui::Button*>(&view)) out.push_back(button->title);
    for (const auto& sub : view.subviews()) collectTexts(*sub, out);
}

class SettingsTest : public quor::testing::QuorTest {
protected:
    SettingsTest() {
        ui::resetUserInterfaceForTesting();
        ui::Menu::resetForTesting();
        ui::Alert::resetForTesting();
        AuthController::resetForTesting();
        context::EventLogStore::resetSharedForTesting();
        context::StatsRepository::resetSharedForTesting();
        fnd::LoginItemService::resetForTesting();
        fnd::DecimalFormatter::resetSharedForTesting("en_US");
        platform::workspace::Workspace::shared().resetForTesting();
        platform::ax::setProcessTrusted(true);
        display::Screen::setScreens({display::Screen::standard()});
    }
    ~SettingsTest() override {
        // No statistics read may still run when the shared repository goes.
        fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(20));
        panel.reset();
        ui::resetUserInterfaceForTesting();
        ui::Menu::resetForTesting();
        ui::Alert::resetForTesting();
        AuthController::resetForTesting();
        context::EventLogStore::resetSharedForTesting();
        context::StatsRepository::resetSharedForTesting();
        fnd::LoginItemService::resetForTesting();
        fnd::DecimalFormatter::resetSharedForTesting();
        platform::workspace::Workspace::shared().resetForTesting();
        display::Screen::setScreens({});
    }

    static void signIn(std::optional<std::string> email = std::string("ada@example.com")) {
        AuthController::shared().applyAuthEvent(AuthEvent::signedIn, AuthSession{"user-1", std::move(email)});
    }
    static void signOutLocally() { AuthController::shared().applyAuthEvent(AuthEvent::signedOut, std::nullopt); }

    SettingsHooks recordingHooks() {
        SettingsHooks hooks;
        hooks.isPauseActive = [this] { return paused; };
        hooks.pauseFor = [this](int raw) {
            pauses.push_back(raw);
            paused = raw != 0;
        };
        hooks.pauseChoices = {{1, "Paused for 1 hour"}, {4, "Paused for 5 hours"}, {2, "Paused for 24 hours"}};
        hooks.checkForUpdates = [this] { ++updateChecks; };
        return hooks;
    }

    // The panel, with the model in `model` (changed by the test at will).
    SettingsWindowController& makePanel() {
        panel = SettingsWindowController::make(recordingHooks());
        panel->content().modelState = [this] { return model; };
        panel->content().modelEtaText = [this] { return eta; };
        return *panel;
    }
    SettingsViewController& content() { return panel->content(); }

    // The model's state changes, as the download manager announces it.
    void setModel(ModelState state) {
        model = std::move(state);
        fnd::NotificationCenter::defaultCenter().post({engines::quorModelDownloadStateChanged, {}, {}});
        settle();
    }

    // Opens the panel, lets the fade-in end and the figures arrive.
    void open() {
        if (!panel) makePanel();
        panel->toggle();
        env.advance(seconds(0.3));
        settle();
    }
    // Waits for the work handed off the main thread (the statistics read) and
    // runs what it posted back, without moving the clock.
    void settle() { ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(20)).empty()); }
    // Closes the panel and waits out the toggle's quiet time.
    void close() {
        panel->dismiss();
        env.advance(seconds(0.3));
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        collectTexts(*content().view(), out);
        return out;
    }
    bool shows(const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // The first view of type T in the panel whose predicate holds.
    template <typename T>
    T* find(std::function<bool(T&)> match = {}) {
        std::function<T*(ui::View&)> walk = [&](ui::View& v) -> T* {
            if (auto* t = dynamic_cast<T*>(&v); t && (!match || match(*t))) return t;
            for (const auto& sub : v.subviews()) {
                if (auto* hit = walk(*sub)) return hit;
            }
            return nullptr;
        };
        return walk(*content().view());
    }

    // A click at the centre of a view (or at a unit point of it), through its mouse-down.
    static ui::MouseEvent clickAt(ui::View& view, ui::Point unit = {0.5, 0.5}) {
        const ui::Rect b = view.bounds();
        ui::MouseEvent e;
        e.locationInWindow = view.convertPointToView({b.width() * unit.x, b.height() * unit.y}, nullptr);
        return e;
    }

    std::vector<std::string> messagesContaining(const std::string& needle) {
        return env.logs().unifiedMessagesContaining(needle);
    }

    void picture(const std::string& name) {
        panel->window().layoutIfNeeded();
        const ui::Bitmap bitmap = ui::renderWindow(panel->window(), {2, std::nullopt, ui::Color::hex(0x3A4458)});
        ASSERT_TRUE(bitmap.writePNG(settingsPicturesFolder() / (name + ".png")));
    }

    std::shared_ptr<SettingsWindowController> panel;
    ModelState model = ModelState::alreadyDownloaded(testModelSpec());
    std::optional<std::string> eta;
    bool paused = false;
    std::vector<int> pauses;
    int updateChecks = 0;
};

}  // namespace quor::account::testing
