/*
 * Wires the menu-bar application together. At launch it registers defaults, starts the shared
 * services, and connects the menu bar, hot keys, cursor badge, ambient controller, command
 * palette, stack pill and reply watchers, mostly through callbacks that hold the delegate weakly.
 * A one-time post-sign-in boot follows sign-in, after which accessibility trust starts or stops
 * the hot-key monitor, cursor badge and ambient monitor. The onboarding windows are created on
 * demand and released once the current event is over. Termination stops each component and drains
 * the event log.
 */
#include "app/app_delegate.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "account/launch_at_login.hpp"
#include "app/debug_hooks.hpp"
#include "app/keychain_purge.hpp"
#include "app/move_to_applications.hpp"
#include "app/pause_manager.hpp"
#include "app/update_controller.hpp"
#include "context/event_log_store.hpp"
#include "context/reply_watchers.hpp"
#include "context/sent_turn_harvester.hpp"
#include "context/voice_examples.hpp"
#include "core/display_name.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "diagnostics/caret_bounds_probe.hpp"
#include "diagnostics/caret_tracking_test.hpp"
#include "diagnostics/gmail_compose_probe.hpp"
#include "diagnostics/linkedin_probe.hpp"
#include "diagnostics/manual_ax_probe.hpp"
#include "diagnostics/stall_watchdog.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/model_catalog.hpp"
#include "engines/model_download_manager.hpp"
#include "engines/model_download_notifications.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/pointer_badge_controller.hpp"

#include <filesystem>

namespace quor::app {
namespace fnd = platform::foundation;
using account::AuthController;
using account::AuthState;
using accessibility::AccessibilityManager;
using core::boolWord;

namespace {

// What the menu-bar item shows of the shared download manager's state.
DownloadBadgeState downloadBadgeState() {
    const auto& state = engines::ModelDownloadManager::shared().state();
    using Kind = engines::ModelDownloadManager::State::Kind;
    // Downloading carries its progress and verifying shows 0; every other state maps to the
    // default, empty badge.
    switch (state.kind()) {
        case Kind::downloading: return {DownloadBadgeState::Phase::Downloading, state.progress()};
        case Kind::verifying: return {DownloadBadgeState::Phase::Verifying, 0};
        default: return {};
    }
}
}  // namespace

// One log line: the three runtime settings, then after " | flags:" each compile-time BuildFlags
// value, all written through boolWord.
std::string bootConfigLine(bool ambientMode, bool voiceFewShot, bool gwt) {
    std::string line = "boot_config: AmbientMode=";
    line.append(boolWord(ambientMode)).append(" voiceFewShotEnabled=").append(boolWord(voiceFewShot));
    line.append(" GwtEnabled=").append(boolWord(gwt)).append(" | flags:");
    line.append(" ambient=").append(boolWord(BuildFlags::ambient));
    line.append(" replyAssist=").append(boolWord(BuildFlags::replyAssist));
    line.append(" commandPalette=").append(boolWord(BuildFlags::commandPalette));
    line.append(" threeTone=").append(boolWord(BuildFlags::threeTone));
    line.append(" askQuor=").append(boolWord(BuildFlags::askQuor));
    line.append(" translate=").append(boolWord(BuildFlags::translate));
    line.append(" composeAssist=").append(boolWord(BuildFlags::composeAssist));
    line.append(" calendar=").append(boolWord(BuildFlags::calendar));
    return line;
}

// The panel and pill controllers are made here, so the wiring steps at launch can dereference them
// without checks.
AppDelegate::AppDelegate()
    : rewriteClient(engines::RewriteClient::shared()),
      panelController(tonepanel::FloatingPanelController::make()),
      stackPillController(pill::StackPillController::make()) {}

AppDelegate::~AppDelegate() = default;

// Turns a member function into a callback that holds the delegate weakly. Once the delegate is
// gone the call does nothing, and callbacks stored in shared controllers never keep it alive.
// weak_from_this requires the delegate to be owned by a shared_ptr.
template <typename... Args>
std::function<void(Args...)> AppDelegate::weakly(void (AppDelegate::*method)(Args...)) {
    return [weak = weak_from_this(), method](Args... args) {
        if (auto self = weak.lock()) ((*self).*method)(args...);
    };
}

// ---- Lifecycle.

void AppDelegate::applicationWillFinishLaunching() { registerBootDefaults(); }

// Registered before being read, so the three switches read as on unless the user has set them
// otherwise.
void AppDelegate::registerBootDefaults() {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.registerDefaults({{"AmbientMode", true}, {"voiceFewShotEnabled", true}, {"GwtEnabled", true}});
    core::appLog("INFO", bootConfigLine(defaults.boolForKey("AmbientMode"), defaults.boolForKey("voiceFewShotEnabled"),
                                        defaults.boolForKey("GwtEnabled")));
}

// Order matters in places. menuBarController is set before wireDebugStreamHooks writes its debug
// callbacks. debugHooks exists before wireReplyWatchers captures it. The panel callbacks are set
// before the cursor badge is wired.
void AppDelegate::applicationDidFinishLaunching() {
    platform::ui::Application::shared().setActivationPolicy(platform::ui::ActivationPolicy::Accessory);
    core::appLog("INFO", std::string("Quor launched (worker configured: ") + boolWord(rewriteClient.isConfigured()) + ")");
    // Being moved and relaunched, or the user chose to quit: nothing else is wired.
    if (offerMoveToApplications()) return;
    purgeCalendarKeychainOnce();
    enableLaunchAtLoginOnFirstLaunch();
    startStallWatchdog();
    // The prewarm task starts only when the rewrite client reports a worker configured.
    if (rewriteClient.isConfigured()) rewriteClient.startPrewarmTask();
    UpdateController::shared();
    runSentTurnsBackfillOnce();

    auto menuBar = std::make_unique<MenuBarController>();
    menuBar->onOpenSettings = weakly(&AppDelegate::openSettingsWindow);
    menuBar->onPauseChanged = weakly(&AppDelegate::handlePauseChanged);
    menuBar->readDownloadState = downloadBadgeState;
    auto& pause = PauseManager::shared();
    pause.onChange = weakly(&AppDelegate::handlePauseChanged);
    // onChange is wired before refreshPauseOnLaunch, so any change the refresh reports reaches
    // handlePauseChanged.
    pause.refreshPauseOnLaunch();
    menuBarController = std::move(menuBar);
    wireDebugStreamHooks();

    hotkeyManager.onDoubleTapCommand = weakly(&AppDelegate::handleHotkey);
    hotkeyManager.onDoubleTapControl = weakly(&AppDelegate::handleHotkey);
    panelController->onPanelActiveChanged = weakly(&AppDelegate::setCursorGlyphPanelActive);
    panelController->onPanelClosed = weakly(&AppDelegate::evaluateCursorGlyphFocus);
    wireCursorGlyph();
    wireAmbientController();
    wireCommandPalette();
    wireStackPill();

    auto& bridge = AccessibilityManager::shared();
    // Each trust result, polled every kTrustPollIntervalSeconds, goes to applyAccessibilityTrust,
    // which ignores it until sign-in.
    bridge.startTrustMonitoring(weakly(&AppDelegate::applyAccessibilityTrust), kTrustPollIntervalSeconds);
    // Never removed: the delegate lives as long as the process. Delivered on
    // the main thread: at once when posted there, otherwise hopping to it.
    fnd::NotificationCenter::defaultCenter().addObserver(
        engines::quorBeginAccessibilityGrant, [prompt = weakly(&AppDelegate::promptForAccessibility)](const fnd::Notification&) {
            // The prompt holds the delegate weakly, so a notification arriving after the delegate
            // is gone does nothing.
            if (fnd::mainLoop().isMainThread()) {
                prompt();
            } else {
                fnd::mainLoop().async(prompt);
            }
        });
    startDiagnostics();
    bridge.startManualAccessibilityActivator();
    wireReplyWatchers();

    auto& auth = AuthController::shared();
    auth.onStateChange = weakly(&AppDelegate::handleAuthStateChange);
    auth.onSignInError = weakly(&AppDelegate::showSignInError);
    // Started last, so the first state change finds every component already wired.
    auth.start();
}

void AppDelegate::applicationWillTerminate() {
    tearDownForTermination();
    // The closing panel's row and any queued mark are written before the process ends.
    context::EventLogStore::drainShared();
}

void AppDelegate::tearDownForTermination() {
    // Every step is harmless on a component that never started: a relocation
    // quit ends the program from inside the launch.
    auto& bridge = AccessibilityManager::shared();
    // Each stop runs whether or not its component started, so this sequence is also correct after
    // the early return in applicationDidFinishLaunching.
    bridge.stopTrustMonitoring();
    bridge.stopManualAccessibilityActivator();
    hotkeyManager.stopHotkeyMonitor();
    stopCursorGlyph();
    stopDiagnostics();
    stopAmbientMonitor();
    dismissCommandPalette("app_terminating");
    tearDownStackPill("app_terminating");
    dismissTonePanel();
    stopReplyWatchers();
}

// ---- Accessibility trust, sign-in state and the post-sign-in boot.

bool AppDelegate::isTrusted() { return platform::ax::isProcessTrustedWithOptions({.prompt = false}); }

// Does nothing before sign-in. When trusted, it closes the welcome window and starts hot keys and
// the cursor badge, plus the ambient monitor only when AmbientMode is on. When untrusted, it stops
// all three regardless of the setting. It is reached from trust polling, the welcome window and
// several sign-in paths, so the start calls can run more than once.
void AppDelegate::applyAccessibilityTrust(bool trusted) {
    if (!account::signedInGate()) return;
    if (trusted) {
        closeWelcomeWindow();
        hotkeyManager.startHotkeyMonitor();
        startCursorGlyph();
        if (fnd::UserDefaults::standard().boolForKey("AmbientMode")) startAmbientMonitor();
    } else {
        hotkeyManager.stopHotkeyMonitor();
        stopCursorGlyph();
        stopAmbientMonitor();
    }
}

// When already trusted, it goes straight to the trusted setup. Otherwise it shows the welcome
// window, opens kAccessibilityPaneURL and starts polling; the welcome window's trusted callback,
// handleWelcomeTrusted, finishes the job.
void AppDelegate::promptForAccessibility() {
    if (!account::signedInGate()) return;
    if (isTrusted()) {
        closeWelcomeWindow();
        applyAccessibilityTrust(true);
        return;
    }
    showWelcomeWindow();
    platform::workspace::Workspace::shared().openURL(kAccessibilityPaneURL);
    startWelcomePolling();
}

// unknown changes nothing. signedOut stops the trust-gated components and shows the sign-in window
// with no message. misconfigured shows it with kSignInUnavailableText and leaves the components as
// they are.
void AppDelegate::handleAuthStateChange(const AuthState& state) {
    switch (state.kind) {
        case AuthState::Kind::unknown: break;
        case AuthState::Kind::signedOut:
            hotkeyManager.stopHotkeyMonitor();
            stopCursorGlyph();
            stopAmbientMonitor();
            showSignInWindow(std::nullopt);
            break;
        case AuthState::Kind::misconfigured: showSignInWindow(kSignInUnavailableText); break;
        case AuthState::Kind::signedIn: handleSignedIn(); break;
    }
}

// bootAlreadyRan is read before startPostAuthBoot sets the flag: on the first sign-in the boot
// applies trust itself, and on later sign-ins it is applied here. A visible sign-in window
// switches to its signed-in view and defers onboarding until Continue; otherwise the window is
// hidden.
void AppDelegate::handleSignedIn() {
    const bool bootAlreadyRan = didStartPostAuthBoot;
    const bool visible = isSignInWindowVisible();
    deferOnboardingUI = visible;
    startPostAuthBoot();
    if (bootAlreadyRan) applyAccessibilityTrust(isTrusted());
    if (visible) {
        showSignInWindowSignedIn();
        return;
    }
    hideSignInWindow();
}

// Runs once per process. Onboarding is skipped while deferOnboardingUI is set, and
// handleSignInContinue runs it later.
void AppDelegate::startPostAuthBoot() {
    if (didStartPostAuthBoot) return;
    didStartPostAuthBoot = true;
    engines::LocalRewriteEngine::shared().preloadModel();
    // Model download and the model-setup window both start on later turns of the main loop, after
    // this boot returns.
    fnd::mainLoop().async([] { engines::ModelDownloadManager::shared().start(); });
    if (!hasSignInWindow() && !hasInstalledModel()) {
        fnd::mainLoop().async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->showSignInWindowForModelSetup();
        });
    }
    startSentTurnHarvester();
    applyAccessibilityTrust(isTrusted());
    if (deferOnboardingUI) return;
    showOnboarding();
}

// Only a user without a stored display name is asked. false means confirming does not go on to
// trust.
void AppDelegate::showOnboarding() {
    if (core::readUserDisplayName()) return;
    showNameConfirmWindow(false);
}

void AppDelegate::handleSignInContinue() {
    hideSignInWindow();
    deferOnboardingUI = false;
    runDeferredOnboarding();
}

// The name comes first: without one, the name window opens with thenTrust, and confirming
// continues in handleNameConfirmedThenTrust. With a name, trust is applied or asked for.
void AppDelegate::runDeferredOnboarding() {
    if (!core::readUserDisplayName()) {
        showNameConfirmWindow(true);
        return;
    }
    if (isTrusted()) {
        applyAccessibilityTrust(true);
    } else {
        promptForAccessibility();
    }
}

void AppDelegate::handleNameConfirmedThenTrust() {
    if (isTrusted()) {
        applyAccessibilityTrust(true);
    } else {
        promptForAccessibility();
    }
}

void AppDelegate::closeSignInWindow() { hideSignInWindow(); }

void AppDelegate::showSignInWindow(std::optional<std::string> message) { presentSignInWindow(message); }

void AppDelegate::startSignIn() {
    // A task of its own that captures nothing of the delegate; failures come
    // back through onSignInError.
    fnd::mainLoop().async([] { AuthController::shared().signIn(); });
}

// An error arriving with no sign-in window is dropped.
void AppDelegate::showSignInError(const std::string& message) {
    if (hasSignInWindow()) setSignInStatus(message);
}

// True as soon as any catalog entry's file exists in the models folder.
bool AppDelegate::hasInstalledModel() const {
    for (const auto& [name, spec] : engines::ModelCatalog::shared().models) {
        // modelsFolder() creates the folder; a folder that cannot be made simply holds no file.
        std::error_code ec;
        // The error_code overload of exists returns false on error instead of throwing, so an
        // unreadable path counts as absent.
        if (std::filesystem::exists(engines::modelsFolder() / spec.filename, ec)) return true;
    }
    return false;
}

// ---- Pause.

void AppDelegate::handlePauseChanged(bool paused) {
    // Pausing also clears the ambient buffer, ends a running pill session and closes the palette,
    // all with reason quor_paused. Resuming only lifts the flags.
    hotkeyManager.isPaused = paused;
    setAmbientPaused(paused);
    if (paused) {
        clearAmbientBuffer("quor_paused");
        tearDownStackPill("quor_paused");
        dismissCommandPalette("quor_paused");
    }
    setCursorGlyphPaused(paused);
    core::appLog("INFO", paused ? "Paused" : "Resumed");
}

// ---- The stack pill.

void AppDelegate::tearDownStackPill(const std::string& reason) {
    // Only a running session is ended from outside the pill.
    if (hasActiveStackPill()) stackPillController->teardown(reason);
}

bool AppDelegate::hasActiveStackPill() const { return stackPillController->isSessionActive(); }

// ---- The menu-bar click (the hot key: hotkey_route.cpp).

void AppDelegate::openSettingsWindow() { toggleSettingsWindow(); }


// The first use of the event log opens it, here on the main thread.
void AppDelegate::runSentTurnsBackfillOnce() { context::EventLogStore::shared().runSentTurnsBackfillOnce(); }

// ---- Each component's steps, wiring and forwards.

void AppDelegate::enableLaunchAtLoginOnFirstLaunch() { account::enableLaunchAtLoginOnFirstLaunch(); }
void AppDelegate::startStallWatchdog() { diagnostics::MainThreadStallWatchdog::shared().start(); }
// Called after menuBarController is assigned, since it writes the menu's debug callbacks. Those
// callbacks hold the hooks weakly and do nothing once debugHooks is dropped.
void AppDelegate::wireDebugStreamHooks() {
    auto& engine = engines::LocalRewriteEngine::shared();
    debugHooks = std::make_shared<DebugHooks>(stackPillController, engine, [&engine] { return engine.isReady(); },
                                              outlookReplyHandle);
    std::weak_ptr<DebugHooks> weak = debugHooks;
    menuBarController->onDebugStreamDraft = [weak] {
        if (auto hooks = weak.lock()) hooks->startDebugReplyStream();
    };
    menuBarController->onDebugCancelStream = [weak] {
        if (auto hooks = weak.lock()) hooks->cancelDebugReplyStream();
    };
}
// The badge's click runs the hot-key handler; it is never shown over a terminal or code editor.
void AppDelegate::wireCursorGlyph() {
    auto& glyph = tonepanel::CursorGlyphController::shared();
    glyph.onClickRewrite = weakly(&AppDelegate::handleHotkey);
    glyph.isTerminalEditorBundle = [](const std::string& bundleID) { return terminalEditorBundles().contains(bundleID); };
}
// Panel visibility answers false once the delegate is gone. The two setting checks also answer
// false then, though they read UserDefaults rather than delegate state.
void AppDelegate::wireAmbientController() {
    ambientController.onTrigger = weakly(&AppDelegate::handleAmbientPause);
    ambientController.onEarlyFire = weakly(&AppDelegate::startEarlyGeneration);
    ambientController.onBurstReset = weakly(&AppDelegate::handleBurstEnd);
    ambientController.isPanelVisible = [weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->ambientIsPanelVisible();
    };
    ambientController.isGwtEnabled = [weak = weak_from_this()] {
        return !weak.expired() && AppDelegate::ambientIsGwtEnabled();
    };
    ambientController.isVelocityTriggerEnabled = [weak = weak_from_this()] {
        return !weak.expired() && AppDelegate::ambientIsVelocityTriggerEnabled();
    };
    // Uses the same terminalEditorBundles set as the cursor badge, so the badge and ambient fire
    // exclude the same applications.
    ambientController.isTerminalEditorBundle = [](const std::string& bundleID) {
        return terminalEditorBundles().contains(bundleID);
    };
}

void AppDelegate::startAmbientMonitor() { ambientController.start(); }
void AppDelegate::stopAmbientMonitor() { ambientController.stop(); }
void AppDelegate::setAmbientPaused(bool paused) { ambientController.isPaused = paused; }
void AppDelegate::clearAmbientBuffer(const std::string& reason) { ambientController.clearBuffer(reason); }

// Either the tone panel or a stack pill window counts, as the ambient controller's isPanelVisible.
bool AppDelegate::ambientIsPanelVisible() const { return isTonePanelVisible() || hasStackPillWindow(); }
bool AppDelegate::ambientIsGwtEnabled() { return fnd::UserDefaults::standard().boolForKey("GwtEnabled"); }
bool AppDelegate::ambientIsVelocityTriggerEnabled() {
    return fnd::UserDefaults::standard().boolForKey("gwtVelocityTriggerEnabled");
}

// The ambient controller's pause, early-fire, burst-end and accept events are all handled by
// generationFlow.
void AppDelegate::handleAmbientPause(const engines::RewriteScope& scope,
                                     const std::shared_ptr<engines::AmbientTiming>& timing) {
    generationFlow->handleAmbientPause(scope, timing);
}
void AppDelegate::startEarlyGeneration(const std::string& segment, const std::string& trigger,
                                       const std::shared_ptr<engines::AmbientTiming>& timing) {
    generationFlow->startEarlyGeneration(segment, trigger, timing);
}
void AppDelegate::handleBurstEnd() { generationFlow->handleBurstEnd(); }
void AppDelegate::handleAmbientAccept() { generationFlow->handleAmbientAccept(); }
// The tone panel counts as visible while its controller holds a panel object.
bool AppDelegate::isTonePanelVisible() const { return panelController->panel() != nullptr; }
bool AppDelegate::hasStackPillWindow() const { return stackPillController->window != nullptr; }
// The palette's five callbacks, from the set the delegate hands out; nothing
// opens the palette, so only its dismissal ever calls one.
void AppDelegate::wireCommandPalette() {
    auto callbacks = commandPaletteCallbacks();
    auto& palette = *commandPalette;
    palette.onDismiss = std::move(callbacks.onDismiss);
    palette.onFieldMutated = std::move(callbacks.onFieldMutated);
    palette.bufferTextProvider = std::move(callbacks.bufferTextProvider);
    // A drafted reply has no effect in this program.
    palette.onDraftReply = [](const context::DetectedThread&, const platform::workspace::RunningApplicationRef&) {};
    // The examples depend on the recipient and the application, not on the input text.
    palette.voiceFewShotProvider = [voice = std::move(callbacks.voiceFewShotProvider)](
                                       const std::string&, const std::optional<std::string>& recipient,
                                       const platform::workspace::RunningApplicationRef& app) {
        // An unset provider and a provider returning nothing both give an empty string.
        return voice ? voice(recipient, app).value_or("") : std::string();
    };
}

// Each callback holds the delegate weakly; the two providers answer nullopt once it is gone.
CommandPaletteCallbacks AppDelegate::commandPaletteCallbacks() {
    CommandPaletteCallbacks callbacks;
    callbacks.onDismiss = weakly(&AppDelegate::paletteDidDismiss);
    callbacks.onFieldMutated = weakly(&AppDelegate::paletteFieldMutated);
    callbacks.bufferTextProvider = [weak = weak_from_this()]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->paletteBufferText() : std::nullopt;
    };
    // A drafted reply needs nothing of the ambient side.
    callbacks.onDraftReply = [](const context::DetectedThread&, const platform::workspace::RunningApplicationRef&) {};
    callbacks.voiceFewShotProvider = [weak = weak_from_this()](const std::optional<std::string>& recipient,
                                                              const platform::workspace::RunningApplicationRef& app)
        -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->paletteVoiceFewShot(recipient, app) : std::nullopt;
    };
    return callbacks;
}

// Only leaving command mode is logged; a dismissal outside command mode is silent.
void AppDelegate::paletteDidDismiss() {
    if (!ambientController.commandModeActive) return;
    ambientController.commandModeActive = false;
    core::appLog("DEBUG", "command_palette: command_mode_exited");
}
void AppDelegate::paletteFieldMutated() { ambientController.clearBuffer("command_palette_field_mutated"); }
std::optional<std::string> AppDelegate::paletteBufferText() const { return ambientController.buffer(); }
std::optional<std::string> AppDelegate::paletteVoiceFewShot(const std::optional<std::string>& recipient,
                                                            const platform::workspace::RunningApplicationRef& app) const {
    // A known recipient is passed with high confidence and a missing one with none; the mode is
    // always compose.
    const auto confidence = recipient ? context::RecipientConfidence::high : context::RecipientConfidence::none;
    return context::injectVoiceFewShot(recipient, confidence, app, "compose");
}

// Cancels outlookReplyHandle if one is held, then drops it.
void AppDelegate::pillOnReplyDismissed() {
    if (outlookReplyHandle) outlookReplyHandle->cancel();
    outlookReplyHandle.reset();
}
// The pill's callbacks that belong to the ambient flow; each holds the
// delegate weakly and gives its neutral answer once the delegate is gone.
void AppDelegate::wireStackPill() {
    auto& pill = *stackPillController;
    pill.onAccept = weakly(&AppDelegate::handleAmbientAccept);
    pill.onAcceptedRewrite = [weak = weak_from_this()](const std::string& text) {
        if (auto self = weak.lock()) self->ambientController.recordAcceptedOutput(text);
    };
    // -1 tells the pill the delegate is gone, distinct from the 0 of an empty buffer.
    pill.liveBufferGraphemeCount = [weak = weak_from_this()] {
        auto self = weak.lock();
        return self ? static_cast<int>(fnd::text::characterCount(self->ambientController.buffer())) : -1;
    };
    pill.liveBufferText = [weak = weak_from_this()]() -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->ambientController.buffer();
    };
    pill.onReplyDismissed = weakly(&AppDelegate::pillOnReplyDismissed);
    // Each completed generation replaces the cache's single entry, so the next pause on the same
    // text can be served from it.
    pill.onGenerationComplete = [weak = weak_from_this()](const std::string& input, const pill::ToneTexts& texts,
                                                          const std::optional<std::string>& bundle) {
        if (auto self = weak.lock()) self->generationFlow->generationCache.storeGenerationCache(input, texts, bundle);
    };
}
// Each stays silent unless its own setting is on.
void AppDelegate::startDiagnostics() {
    diagnostics::EnhancedUITestController::shared().start();
    diagnostics::CaretBoundsProbe::shared().start();
    diagnostics::ManualAccessibilityProbe::shared().start();
    diagnostics::GmailComposeProbe::shared().start();
}
// Reply drafting is off: nothing starts the watchers, and the reply trigger's
// handler does nothing. The compose watchers' handlers belong to the diagnostics.
void AppDelegate::wireReplyWatchers() {
    context::ReplyTriggerProbe::shared().onReplyDraftTrigger =
        [](const std::string&, const std::vector<engines::ReplyThreadMessage>&,
           const platform::workspace::RunningApplicationRef&) {};
    // The compose watchers lead to the debug hooks; a compose that is ready is not looked at.
    std::weak_ptr<DebugHooks> weak = debugHooks;
    auto& outlook = context::OutlookComposeWatcher::shared();
    outlook.onReplyAllComposeReady = [weak](const platform::ax::UIElement& body, const std::optional<fnd::Rect>& frame,
                                            const std::optional<fnd::Rect>& second,
                                            const platform::workspace::RunningApplicationRef& app) {
        if (auto hooks = weak.lock()) hooks->handleOutlookReplyAllComposeReady(body, frame, second, app);
    };
    outlook.onReplyComposeDismissed = [weak] {
        if (auto hooks = weak.lock()) hooks->handleOutlookComposeLeft();
    };
    auto& gmail = context::GmailComposeWatcher::shared();
    gmail.onReplyComposeReady = [](const platform::workspace::RunningApplicationRef&) {};
    gmail.onNewComposeReady = [](const context::ComposeContext&) {};
    gmail.onComposeDismissed = [weak] {
        if (auto hooks = weak.lock()) hooks->handleGmailComposeLeft();
    };
    auto& linkedIn = context::LinkedInComposeWatcher::shared();
    linkedIn.onReplyComposeReady = [](const platform::workspace::RunningApplicationRef&) {};
    linkedIn.onComposeDismissed = [weak] {
        if (auto hooks = weak.lock()) hooks->handleLinkedInComposeLeft();
    };
}
void AppDelegate::startCursorGlyph() { tonepanel::CursorGlyphController::shared().start(); }
void AppDelegate::stopCursorGlyph() { tonepanel::CursorGlyphController::shared().stop(); }
void AppDelegate::setCursorGlyphPaused(bool paused) { tonepanel::CursorGlyphController::shared().setPaused(paused); }
bool AppDelegate::detectLinkedInMessaging(const platform::workspace::RunningApplicationRef& app) {
    return diagnostics::LinkedInProbe::detectLinkedInMessaging(app);
}
void AppDelegate::setCursorGlyphPanelActive(bool active) {
    tonepanel::CursorGlyphController::shared().setPanelActive(active);
}
void AppDelegate::evaluateCursorGlyphFocus(const platform::workspace::RunningApplicationRef& frontmost) {
    tonepanel::CursorGlyphController::shared().evaluateFocus(frontmost, tonepanel::FocusTrigger::authoritative);
}
void AppDelegate::dismissCommandPalette(const std::string& reason) { commandPalette->dismiss(reason); }
void AppDelegate::stopDiagnostics() {
    diagnostics::EnhancedUITestController::shared().stop();
    diagnostics::CaretBoundsProbe::shared().stop();
    diagnostics::ManualAccessibilityProbe::shared().stop();
    diagnostics::GmailComposeProbe::shared().stop();
}
// The LinkedIn watcher has no stop.
void AppDelegate::stopReplyWatchers() {
    context::ReplyTriggerProbe::shared().stop();
    context::OutlookComposeWatcher::shared().stop();
    context::GmailComposeWatcher::shared().stop();
}
void AppDelegate::startSentTurnHarvester() { context::SentTurnHarvester::shared().start(); }
// ---- The onboarding windows.

namespace {

// Lets go of a window controller once the current event is over: the caller
// may be that controller's own button, poll or callback, which must not be
// destroyed under it.
template <typename Controller>
void releaseLater(std::shared_ptr<Controller>& controller) {
    // The queued task owns the moved pointer and lets it go once the task has run; the member is
    // null at once either way.
    if (controller) fnd::mainLoop().async([keep = std::move(controller)] {});
    controller.reset();
}

void bringToFront(platform::ui::Window& window) {
    window.makeKeyAndOrderFront();
    platform::ui::Application::shared().activate();
}

}  // namespace

bool AppDelegate::isSignInWindowVisible() const {
    // False both without a controller and with a hidden window.
    return signInWindowController && signInWindowController->window().isVisible();
}

bool AppDelegate::hasSignInWindow() const { return signInWindowController != nullptr; }

void AppDelegate::hideSignInWindow() {
    if (signInWindowController) signInWindowController->close();
    releaseLater(signInWindowController);
}

// Reuses an existing window and only sets its status; nullopt shows an empty status.
void AppDelegate::presentSignInWindow(const std::optional<std::string>& message) {
    if (!signInWindowController) {
        signInWindowController = account::SignInWindowController::make();
        signInWindowController->onSignIn = weakly(&AppDelegate::startSignIn);
    }
    signInWindowController->signInView().showStatus(message.value_or(""));
    bringToFront(signInWindowController->window());
}

// Does nothing without a window. With one, Continue leads to handleSignInContinue and the deferred
// onboarding.
void AppDelegate::showSignInWindowSignedIn() {
    if (!signInWindowController) return;
    signInWindowController->onContinue = weakly(&AppDelegate::handleSignInContinue);
    bringToFront(signInWindowController->window());
    signInWindowController->signInView().showSignedIn(AuthController::shared().currentEmail());
}

// Always makes a new controller, releasing any old one after the event; its Continue only closes
// the window.
void AppDelegate::showSignInWindowForModelSetup() {
    if (signInWindowController) signInWindowController->close();
    releaseLater(signInWindowController);
    signInWindowController = account::SignInWindowController::make();
    signInWindowController->onContinue = weakly(&AppDelegate::closeSignInWindow);
    bringToFront(signInWindowController->window());
    signInWindowController->signInView().showSignedIn(AuthController::shared().currentEmail());
    bringToFront(signInWindowController->window());
}

void AppDelegate::setSignInStatus(const std::string& message) {
    if (signInWindowController) signInWindowController->signInView().showStatus(message);
}

void AppDelegate::closeWelcomeWindow() {
    if (welcomeController) welcomeController->close();
    releaseLater(welcomeController);
}

// Created once and reused. Dismissing it releases the controller, and everAttached is reset on
// each show.
void AppDelegate::showWelcomeWindow() {
    if (!welcomeController) {
        welcomeController = account::WelcomeWindowController::make();
        welcomeController->onTrusted = weakly(&AppDelegate::handleWelcomeTrusted);
        welcomeController->onDismiss = [weak = weak_from_this()] {
            if (auto self = weak.lock()) releaseLater(self->welcomeController);
        };
    }
    welcomeController->everAttached = false;
}

void AppDelegate::startWelcomePolling() {
    if (welcomeController) welcomeController->startPolling();
}

// Runs from inside the welcome controller's own callback, hence releaseLater rather than an
// immediate reset.
void AppDelegate::handleWelcomeTrusted() {
    releaseLater(welcomeController);
    applyAccessibilityTrust(true);
}

// onConfirm is replaced on every call, so for a reused window the latest thenTrust wins;
// confirming releases the controller.
void AppDelegate::showNameConfirmWindow(bool thenTrust) {
    if (!nameConfirmController) nameConfirmController = account::NameConfirmWindowController::make();
    nameConfirmController->onConfirm = [weak = weak_from_this(), thenTrust] {
        auto self = weak.lock();
        if (!self) return;
        releaseLater(self->nameConfirmController);
        if (thenTrust) self->handleNameConfirmedThenTrust();
    };
    nameConfirmController->show();
}
// Built once with the hooks; every later call only toggles it.
void AppDelegate::toggleSettingsWindow() {
    if (!settingsWindowController) settingsWindowController = account::SettingsWindowController::make(settingsHooks());
    settingsWindowController->toggle();
}

account::SettingsHooks AppDelegate::settingsHooks() {
    account::SettingsHooks hooks;
    hooks.isPauseActive = [] { return PauseManager::shared().isPauseActive(); };
    hooks.pauseFor = [](int raw) {
        // A raw value that matches no pause mode does nothing. The choices list
        // kOfferedTimedPauseModes in order, with each raw value and label.
        if (const auto mode = pauseModeFromRawValue(raw)) PauseManager::shared().pauseFor(*mode);
    };
    for (const PauseMode mode : kOfferedTimedPauseModes) {
        hooks.pauseChoices.push_back({static_cast<int>(mode), std::string(pauseModeLabel(mode))});
    }
    hooks.checkForUpdates = [] { UpdateController::shared().updaterController.checkForUpdates(); };
    return hooks;
}

}  // namespace quor::app
