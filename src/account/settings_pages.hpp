#pragma once
// The content of the settings drop-down: one vertical stack that shows one of
// three pages. Signed out, a short pitch and the Google button; signed in, the
// main page (header with a gear, the model's status line or its setup card,
// the grant button while accessibility access is missing, the usage cards);
// behind the gear, the settings page (streak card, General, Support, footer).
//
// The labels, bars and stacks are made once and re-arranged: a page is
// rebuilt only when the sign-in state, the page or the model's readiness
// changes; otherwise opening the panel only refreshes texts and figures.
// Every opening starts on the main (or signed-out) page.
//
// What the panel needs of the application shell above it (the pause, the
// updater) arrives as plain callbacks in `SettingsHooks`. Main thread only.

#include "context/stats_repository.hpp"
#include "engines/model_download_manager.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/menu.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::account {

class GlassProgressBar;
class PauseTogglePill;
class QuorToggle;

// One pause the pause menu offers: the mode's raw value and its title.
struct PauseChoice {
    int rawMode = 0;
    std::string title;
};

// The application shell's side of the panel, installed by the delegate.
struct SettingsHooks {
    // Whether a pause is running now.
    std::function<bool()> isPauseActive;
    // Pauses with the mode of this raw value (0 resumes).
    std::function<void(int rawMode)> pauseFor;
    // The timed pauses of the pause menu, in the order offered.
    std::vector<PauseChoice> pauseChoices;
    // The updater's user-initiated check.
    std::function<void()> checkForUpdates;
};

// The panel's text colours and sizes used by more than one builder.
inline constexpr double kSettingsViewWidth = 540;
inline constexpr double kSettingsViewInitialHeight = 760;
inline constexpr double kSettingsStackSpacing = 16;
// The model status line is dimmed once the model is ready.
inline constexpr double kReadyStatusAlpha = 0.55;

// The title of the setup card's text for a model state.
struct SetupCardTexts {
    std::string title;
    std::string percent;
    std::optional<double> barFraction;  // none: the bar stays where it is
    std::string detail;
};
SetupCardTexts setupCardTexts(const engines::ModelDownloadManager::State& state,
                              const std::optional<std::string>& etaText);

class SettingsViewController : public std::enable_shared_from_this<SettingsViewController> {
public:
    static std::shared_ptr<SettingsViewController> make(SettingsHooks hooks = {});
    explicit SettingsViewController(SettingsHooks hooks);
    ~SettingsViewController();
    SettingsViewController(const SettingsViewController&) = delete;
    SettingsViewController& operator=(const SettingsViewController&) = delete;

    // The content view (540 wide, its height from the stack); loads the first page on first use.
    const std::shared_ptr<platform::ui::View>& view();

    // Before every opening: back to the main page, rebuilt when the sign-in
    // state changed, then the model status and the figures.
    void refresh();
    void rebuild();
    // The gear (true) and back (false) buttons.
    void showPage(bool settings);
    // The model's status line and setup card; true when the page had to be
    // rebuilt for it, which reads the figures too.
    bool refreshModelStatus();
    // The usage figures and the pause pill (usage_cards.cpp). The figures are
    // read off the main thread and shown when they arrive.
    void refreshStats();
    void updateFlameRow(long long streakDays);

    // ---- Actions of the settings page (settings_actions.cpp).
    void signOutTapped();
    void signInTapped();
    void pickPause(const platform::ui::MenuItem& item);
    void resumeFromPill();
    void showPauseMenu(const platform::ui::MouseEvent& event);
    void setLaunchAtLogin(bool on);
    void openSocialProfile();
    void checkForUpdatesTapped();
    void quitTapped();
    void uninstallTapped();

    // Installed by the window controller.
    std::function<void(bool)> dismissSuppressor;
    std::function<void()> onResize;

    // Where the model's state and its remaining time come from (the shared
    // download manager unless a test replaces them).
    std::function<engines::ModelDownloadManager::State()> modelState;
    std::function<std::optional<std::string>()> modelEtaText;

    // ---- What the pages show (tests and pictures read them).
    bool showingSettings() const { return showingSettings_; }
    std::optional<bool> lastBuiltSignedIn() const { return lastBuiltSignedIn_; }
    bool builtWithSetupCard() const { return builtWithSetupCard_; }
    platform::ui::StackView& rootStack() { return *rootStack_; }
    platform::ui::TextField& heroNumber() { return *heroNumber_; }
    platform::ui::TextField& appsValue() { return *appsValue_; }
    platform::ui::TextField& charsValue() { return *charsValue_; }
    platform::ui::TextField& timeValue() { return *timeValue_; }
    platform::ui::TextField& lifetimeValue() { return *lifetimeValue_; }
    platform::ui::TextField& streakTitle() { return *streakTitle_; }
    platform::ui::TextField& streakSub() { return *streakSub_; }
    platform::ui::TextField& downloadStatusLabel() { return *downloadStatusLabel_; }
    platform::ui::TextField& setupTitle() { return *setupTitle_; }
    platform::ui::TextField& setupPercent() { return *setupPercent_; }
    platform::ui::TextField& setupDetail() { return *setupDetail_; }
    GlassProgressBar& setupBar() { return *setupBar_; }
    platform::ui::StackView& flameRow() { return *flameRow_; }
    PauseTogglePill* pausePill() const { return pausePill_.get(); }
    QuorToggle* launchToggle() const { return launchToggle_.get(); }
    // The pause menu while it is open (tests choose from it).
    const std::shared_ptr<platform::ui::Menu>& openPauseMenu() const { return pauseMenu_; }
    const SettingsHooks& hooks() const { return hooks_; }

private:
    void viewDidLoad();
    void modelDownloadStateChanged();
    engines::ModelDownloadManager::State currentModelState() const;
    static bool isSignedIn();
    // The labels, bars and rows made once and placed anew at every build.
    std::vector<platform::ui::View*> reusedViews() const;

    // Page builders (settings_pages.cpp).
    void buildSignedOutPage();
    void buildMainPage();
    void buildSettingsPage(bool signedIn);
    std::shared_ptr<platform::ui::View> makeHeaderRow(bool settingsPage);
    std::shared_ptr<platform::ui::View> makeSetupCard();
    std::shared_ptr<platform::ui::View> makeGrantButton();
    // Card builders (usage_cards.cpp).
    std::shared_ptr<platform::ui::View> makeHeroCard();
    std::shared_ptr<platform::ui::View> makeStatsGrid();
    std::shared_ptr<platform::ui::View> makeStreakCard();
    // The figures read, or dashes while none are (usage_cards.cpp).
    void showStats(const std::optional<context::QuorStats>& stats);
    // Section builders (settings_actions.cpp).
    std::shared_ptr<platform::ui::View> makeGeneralSection(bool signedIn);
    std::shared_ptr<platform::ui::View> makeSupportSection();
    std::shared_ptr<platform::ui::View> makeFooter();

    SettingsHooks hooks_;
    std::shared_ptr<platform::ui::TextField> heroNumber_, appsValue_, charsValue_, timeValue_, lifetimeValue_;
    std::shared_ptr<platform::ui::TextField> streakTitle_, streakSub_;
    std::shared_ptr<platform::ui::TextField> downloadStatusLabel_, setupTitle_, setupPercent_, setupDetail_;
    std::shared_ptr<GlassProgressBar> setupBar_;
    bool builtWithSetupCard_ = false;
    std::shared_ptr<platform::ui::StackView> flameRow_;
    std::shared_ptr<PauseTogglePill> pausePill_;
    std::shared_ptr<QuorToggle> launchToggle_;
    std::shared_ptr<platform::ui::StackView> rootStack_;
    std::optional<bool> lastBuiltSignedIn_;
    bool showingSettings_ = false;
    std::shared_ptr<platform::ui::View> view_;
    std::shared_ptr<platform::ui::Menu> pauseMenu_;
    platform::foundation::ObserverToken modelObserver_{};
    bool observing_ = false;
    // Counts the statistics reads asked for; a read's figures show only while it is the newest.
    std::uint64_t statsRequest_ = 0;
};

}  // namespace quor::account
