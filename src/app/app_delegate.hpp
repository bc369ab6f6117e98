#pragma once
// The application's delegate: the composition root of the program. It
// registers the boot defaults when launching begins, creates and wires every
// controller at did-finish-launching, keeps the input monitors in step with the
// sign-in state and accessibility access, runs the once-only boot after the
// first sign-in, and tears the monitors down at quit. Main thread only.
//
// Each component's part in the sequence is a member function named for its
// step (start, wire, stop), so that the launch and quit sequences read as the
// list of steps; the component's own code lives in its folder.

#include "account/auth_controller.hpp"
#include "account/settings_window.hpp"
#include "account/name_confirm_window.hpp"
#include "account/sign_in_window.hpp"
#include "account/welcome_window_controller.hpp"
#include "ambient/ambient_flow.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "app/command_palette_callbacks.hpp"
#include "app/hotkey_manager.hpp"
#include "app/menu_bar.hpp"
#include "context/recipient_probe.hpp"
#include "engines/rewrite_client.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/ui/application.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/command_palette.hpp"
#include "tonepanel/floating_panel_controller.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::app {

class DebugHooks;

// Build flags: constants of the program, not settings; they appear only in the boot line.
struct BuildFlags {
    static constexpr bool ambient = true;
    static constexpr bool replyAssist = false;
    static constexpr bool commandPalette = false;
    static constexpr bool threeTone = true;
    static constexpr bool askQuor = false;
    static constexpr bool translate = false;
    static constexpr bool composeAssist = false;
    static constexpr bool calendar = false;
};

// The System Settings pane where the user grants accessibility access.
inline constexpr const char* kAccessibilityPaneURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
// Shown in the sign-in window while the sign-in service has no configuration.
inline constexpr const char* kSignInUnavailableText = "Sign-in is temporarily unavailable.";
// How often the trust poll looks at accessibility access.
inline constexpr double kTrustPollIntervalSeconds = 1.0;

class AppDelegate : public platform::ui::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- Lifecycle.
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationSupportsSecureRestorableState() override { return true; }

    // Registers AmbientMode, voiceFewShotEnabled and GwtEnabled (all true) and
    // logs the one boot_config line with their values and the build flags.
    void registerBootDefaults();

    // ---- Accessibility trust, sign-in state and the post-sign-in boot.
    // Starts the input monitors when trusted, stops them when not; does
    // nothing at all while signed out.
    void applyAccessibilityTrust(bool trusted);
    // The grant notification: re-applies trust when access is held, otherwise
    // shows the welcome window and opens the accessibility pane.
    void promptForAccessibility();
    void handleAuthStateChange(const account::AuthState& state);
    void showSignInError(const std::string& message);
    // Whether any catalogue model file is in the models folder (size and digest not looked at).
    bool hasInstalledModel() const;

    // ---- Pause.
    void handlePauseChanged(bool paused);

    // ---- The stack pill: ends a running session (a window or a stream task
    // in flight) with the reason; does nothing while the pill is idle.
    void tearDownStackPill(const std::string& reason);
    bool hasActiveStackPill() const;

    // ---- The command palette's callbacks, each holding the delegate weakly
    // (the palette installs them).
    CommandPaletteCallbacks commandPaletteCallbacks();

    // ---- The menu-bar click.
    void openSettingsWindow();

    // ---- The hot-key handler for both double taps and the badge click, and
    // the route from a selected text into the tone panel (hotkey_route.cpp).
    void handleHotkey();
    // Opens the tone panel on the selected text over a tone stream: the
    // engine's two tones when it is ready, else the one setup message.
    void routeHotkeyRewrite(const std::string& text, std::optional<platform::ax::UIElement> element,
                            const context::RecipientProbe::Result& recipient, platform::foundation::Point mouse);
    // Starts the producer of the two tones (on the main loop) and returns at once.
    void startHotkeyToneStream(const std::shared_ptr<tonepanel::ToneStream>& continuation, const std::string& text,
                               std::optional<std::string> voiceBlock);
    // The engine's token callback for one tone (any thread).
    static void yieldHotkeyToken(tonepanel::ToneStream& continuation, engines::ToneChoice tone,
                                 const std::string& piece);
    // The whole stream while the engine is not ready: one tone-less error, then the end.
    static void failHotkeyStreamNotReady(tonepanel::ToneStream& continuation);

    // ---- What the launch created (tests and the simulated desktop host read them).
    MenuBarController* menuBar() const { return menuBarController.get(); }
    HotkeyManager& hotkeys() { return hotkeyManager; }
    ambient::AmbientTriggerController& ambient() { return ambientController; }
    ambient::AmbientFlow& ambientFlow() { return *generationFlow; }
    tonepanel::FloatingPanelController& tonePanel() { return *panelController; }
    pill::StackPillController& stackPill() { return *stackPillController; }
    // The reply draft of an Outlook compose; Esc on its reply pill cancels and
    // drops it (nothing in this build starts one).
    std::shared_ptr<engines::ReplyDraftHandle> outlookReplyHandle;
    bool postAuthBootStarted() const { return didStartPostAuthBoot; }
    // The settings drop-down, once the menu-bar item was first clicked.
    account::SettingsWindowController* settingsWindow() const { return settingsWindowController.get(); }
    // The onboarding windows while they are alive (tests and the simulated desktop host).
    account::SignInWindowController* signInWindow() const { return signInWindowController.get(); }
    account::WelcomeWindowController* welcomeWindow() const { return welcomeController.get(); }
    account::NameConfirmWindowController* nameConfirmWindow() const { return nameConfirmController.get(); }

private:
    // Wraps a member function so that a callback holds the delegate weakly and
    // does nothing once the delegate is gone.
    template <typename... Args>
    std::function<void(Args...)> weakly(void (AppDelegate::*method)(Args...));

    // The post-sign-in steps.
    void handleSignedIn();
    void startPostAuthBoot();
    void showOnboarding();
    void runDeferredOnboarding();
    void handleSignInContinue();
    void handleNameConfirmedThenTrust();
    // The welcome window saw access granted: dropped, then the features start.
    void handleWelcomeTrusted();
    void closeSignInWindow();
    void showSignInWindow(std::optional<std::string> message);
    void startSignIn();
    // The accessibility check every flow uses: never asks the system to prompt.
    static bool isTrusted();
    void tearDownForTermination();

    // ---- The hot-key route's selection read, one kind per application family.
    enum class HotkeySelectionTask { defaultTask, outlook, chrome };
    void startHotkeySelectionTask(HotkeySelectionTask task, platform::workspace::RunningApplicationRef frontmost,
                                  context::RecipientProbe::Result recipient, platform::foundation::Point mouse);
    // Closes an open tone panel as a dismissal without a pick.
    void dismissTonePanel();

    // ---- Each component's steps in the launch and quit sequences, its
    // wiring, and the delegate's forwards to it.
    void enableLaunchAtLoginOnFirstLaunch();  // the start-at-login login item, on the first launch only
    void startStallWatchdog();                // arms the main-thread stall watchdog (when diagnostics are on)
    void runSentTurnsBackfillOnce();          // the event log store's one-time sent-turn backfill
    void wireDebugStreamHooks();              // the menu's debug reply stream, through the debug hooks
    void wireCursorGlyph();                   // the pointer badge's click runs the hot-key rewrite
    void wireAmbientController();             // the typing monitor's callbacks and queries
    void startAmbientMonitor();               // the typing monitor's key tap
    void stopAmbientMonitor();                // the typing monitor's key tap
    void setAmbientPaused(bool paused);       // the user's pause of the typing monitor
    void clearAmbientBuffer(const std::string& reason);  // the typing monitor's buffer
    // The typing monitor's queries.
    bool ambientIsPanelVisible() const;
    static bool ambientIsGwtEnabled();
    static bool ambientIsVelocityTriggerEnabled();
    void wireCommandPalette();                // the command palette's callbacks
    void wireStackPill();                     // the stack pill's six callbacks: the ambient flow's handlers
    void startDiagnostics();                  // the enhanced-interface test and the three probes
    void wireReplyWatchers();                 // the reply probe and the compose watchers
    void startCursorGlyph();                  // the pointer badge
    void stopCursorGlyph();                   // the pointer badge
    void setCursorGlyphPaused(bool paused);   // the pointer badge
    void handleAmbientPause(const engines::RewriteScope& scope,
                            const std::shared_ptr<engines::AmbientTiming>& timing);  // the ambient request flow
    void startEarlyGeneration(const std::string& segment, const std::string& trigger,
                              const std::shared_ptr<engines::AmbientTiming>& timing);  // the ambient request flow
    void handleBurstEnd();                    // the ambient request flow
    void handleAmbientAccept();               // the pill's Tab: the ambient request flow
    void pillOnReplyDismissed();              // Esc on a reply pill: cancels its draft
    // The command palette's handlers.
    void paletteDidDismiss();
    void paletteFieldMutated();
    std::optional<std::string> paletteBufferText() const;
    std::optional<std::string> paletteVoiceFewShot(const std::optional<std::string>& recipient,
                                                   const platform::workspace::RunningApplicationRef& app) const;
    bool isTonePanelVisible() const;
    bool hasStackPillWindow() const;
    bool detectLinkedInMessaging(const platform::workspace::RunningApplicationRef& app);  // the LinkedIn probe
    void setCursorGlyphPanelActive(bool active);  // the pointer badge: hidden while the tone panel is open
    void evaluateCursorGlyphFocus(const platform::workspace::RunningApplicationRef& frontmost);  // the pointer badge
    void dismissCommandPalette(const std::string& reason);  // the command palette
    void stopDiagnostics();                   // the enhanced-interface test and the three probes
    void stopReplyWatchers();                 // the reply probe and the compose watchers
    void startSentTurnHarvester();            // the sent-message harvester
    bool isSignInWindowVisible() const;       // the sign-in window
    bool hasSignInWindow() const;             // the sign-in window
    void hideSignInWindow();                  // the sign-in window
    void presentSignInWindow(const std::optional<std::string>& message);  // the sign-in window
    void showSignInWindowSignedIn();          // the sign-in window's signed-in step
    void showSignInWindowForModelSetup();     // the sign-in window on its model-setup step
    void setSignInStatus(const std::string& message);  // the sign-in window
    void closeWelcomeWindow();                // the accessibility welcome window
    void showWelcomeWindow();                 // the accessibility welcome window
    void startWelcomePolling();               // the accessibility welcome window
    void showNameConfirmWindow(bool thenTrust);  // the name confirmation window
    void toggleSettingsWindow();              // the settings drop-down: the menu-bar click
    // What the settings panel needs of the shell: the pause, the updater.
    static account::SettingsHooks settingsHooks();

    std::unique_ptr<MenuBarController> menuBarController;
    HotkeyManager hotkeyManager;
    engines::RewriteClient& rewriteClient;
    // The one tone panel, for the life of the process.
    std::shared_ptr<tonepanel::FloatingPanelController> panelController;
    // The one stack pill, for the life of the process.
    std::shared_ptr<pill::StackPillController> stackPillController;
    // The diagnostics' debug hooks (reply stream, positioning test, compose-left handlers).
    std::shared_ptr<DebugHooks> debugHooks;
    // The command palette's remnant, for the life of the process; nothing opens it.
    std::shared_ptr<tonepanel::CommandPaletteController> commandPalette =
        std::make_shared<tonepanel::CommandPaletteController>();
    bool didStartPostAuthBoot = false;
    // The one settings drop-down, created on the first click and kept for the life of the process.
    std::shared_ptr<account::SettingsWindowController> settingsWindowController;
    bool deferOnboardingUI = false;
    // The onboarding windows, each none while no such window is alive.
    std::shared_ptr<account::SignInWindowController> signInWindowController;
    std::shared_ptr<account::WelcomeWindowController> welcomeController;
    std::shared_ptr<account::NameConfirmWindowController> nameConfirmController;
    ambient::AmbientTriggerController ambientController;
    // The early records, the generation cache and the accept time, for the
    // life of the process; it reaches the monitor and the pill above.
    std::shared_ptr<ambient::AmbientFlow> generationFlow =
        ambient::AmbientFlow::make(ambientController, stackPillController);
};

// The boot line for the three settings' current values.
std::string bootConfigLine(bool ambientMode, bool voiceFewShot, bool gwt);

}  // namespace quor::app
