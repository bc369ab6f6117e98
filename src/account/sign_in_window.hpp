#pragma once
// The sign-in window: the first thing a new user sees, and where the
// on-device model is set up after sign-in. One view with two steps: the
// welcome step (icon, "Welcome to Quor", "Continue with Google", a spinner
// and a status line) and the signed-in step (the model-setup progress read
// from the model download manager, or "You're all set" with "Start using
// Quor"). The window is only ever ordered out, never closed; it reports to
// the delegate through `onSignIn` and `onContinue`. Whenever it becomes key it
// abandons a pending browser sign-in. Main thread only.

#include "account/glass_controls.hpp"
#include "account/google_sign_in_button.hpp"
#include "engines/model_download_manager.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::account {

inline constexpr const char* kWelcomeTitle = "Welcome to Quor";
inline constexpr const char* kWelcomeIntro =
    "Quor sharpens your writing in every app on your Mac — on-device and private. Sign in to get started.";
inline constexpr const char* kContinueInBrowserText = "Continue in your browser…";
// The detail line's colour after a failed download.
inline constexpr const char* kSetupFailedHex = "F87171";

class SignInView : public ui::View {
public:
    using DownloadState = engines::ModelDownloadManager::State;

    static constexpr double kColumnWidth = 360;
    static constexpr double kIconSize = 72;

    explicit SignInView(ui::Rect frame);
    ~SignInView() override;
    static std::shared_ptr<SignInView> make(ui::Rect frame) { return std::make_shared<SignInView>(frame); }

    std::function<void()> onSignIn;
    std::function<void()> onContinue;

    // Where the setup step reads the download (the shared manager unless replaced).
    std::function<DownloadState()> readDownloadState;
    std::function<std::optional<std::string>()> readEtaText;

    // A message under the buttons (an error, the misconfigured state, or
    // nothing), with the spinner stopped.
    void showStatus(const std::string& message);
    // Switches to the signed-in step for good: spinner stopped, sign-in button
    // hidden, status cleared, the e-mail kept (an empty one as none), and the
    // setup step filled now and on every download-state notification.
    void showSignedIn(const std::optional<std::string>& email);
    // Fills the signed-in step from the download state.
    void refreshSetupStep();

    bool isInSuccessState() const { return isInSuccessState_; }
    const std::optional<std::string>& signedInEmail() const { return signedInEmail_; }

    ui::TextField& titleLabel() { return *titleLabel_; }
    ui::TextField& introLabel() { return *introLabel_; }
    ui::TextField& statusLabel() { return *statusLabel_; }
    GoogleSignInButton& signInButton() { return *signInButton_; }
    GoogleSignInButton& continueButton() { return *continueButton_; }
    ui::ProgressIndicator& spinner() { return *spinner_; }
    ui::StackView& progressBox() { return *progressBox_; }
    ui::TextField& progressTitleLabel() { return *progressTitleLabel_; }
    ui::TextField& progressPercentLabel() { return *progressPercentLabel_; }
    GlassProgressBar& progressBar() { return *progressBar_; }
    ui::TextField& progressDetailLabel() { return *progressDetailLabel_; }
    ui::TextField& progressEtaLabel() { return *progressEtaLabel_; }
    const ui::GradientLayer& gradient() const { return *gradient_; }

    void layout() override;

private:
    void build();
    std::shared_ptr<ui::StackView> buildProgressBox();
    void signInPressed();
    void relayout();
    void downloadStateChanged();

    bool isInSuccessState_ = false;
    std::optional<std::string> signedInEmail_;
    std::shared_ptr<ui::GradientLayer> gradient_ = ui::GradientLayer::make();
    std::shared_ptr<ui::TextField> titleLabel_, introLabel_, statusLabel_;
    std::shared_ptr<GoogleSignInButton> signInButton_, continueButton_;
    std::shared_ptr<ui::ProgressIndicator> spinner_;
    std::shared_ptr<ui::StackView> progressBox_;
    std::shared_ptr<ui::TextField> progressTitleLabel_, progressPercentLabel_, progressDetailLabel_, progressEtaLabel_;
    std::shared_ptr<GlassProgressBar> progressBar_;
    std::optional<platform::foundation::ObserverToken> downloadObserver_;
};

class SignInWindowController : public ui::WindowDelegate,
                               public std::enable_shared_from_this<SignInWindowController> {
public:
    static constexpr ui::Size kContentSize{480, 420};

    // Builds the window (centred, not yet shown) and its view.
    static std::shared_ptr<SignInWindowController> make();
    ~SignInWindowController() override;

    // The user asked to sign in; the delegate starts the browser sign-in.
    std::function<void()> onSignIn;
    // The user finished the window ("Start using Quor", or closing it in the signed-in step).
    std::function<void()> onContinue;

    ui::Window& window() { return *window_; }
    SignInView& signInView() { return *signInView_; }
    // Orders the window out (it is never closed).
    void close();

    // The close button: in the signed-in step it means "Start using Quor",
    // otherwise it hides the window; the close itself is always refused.
    bool windowShouldClose(ui::Window&) override;
    // Back at the window: a browser sign-in left pending is abandoned.
    void windowDidBecomeKey(ui::Window&) override;

    SignInWindowController() = default;

private:
    std::unique_ptr<ui::Window> window_;
    std::shared_ptr<SignInView> signInView_;
};

}  // namespace quor::account
