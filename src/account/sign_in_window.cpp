/*
 * Builds and drives the sign-in window's one view and the controller that owns the window.
 * SignInView::build lays out a fixed-width column over a gradient layer. showStatus, showSignedIn
 * and refreshSetupStep then choose which buttons, spinner and progress box are visible and what
 * they say. Once showSignedIn has run, a download-state observer calls refreshSetupStep again on
 * each change, so the setup step follows the download without polling; the observer lives until
 * the view is destroyed. The controller's make builds the window and view and forwards the view's
 * two callbacks through weak pointers. windowShouldClose turns the close button into onContinue or
 * an order-out.
 */
#include "account/sign_in_window.hpp"

#include "account/auth_controller.hpp"
#include "engines/model_download_notifications.hpp"
#include "engines/progress_percent.hpp"

#include "platform/ui/image.hpp"

namespace quor::account {

namespace fnd = platform::foundation;

namespace {

using DownloadKind = engines::ModelDownloadManager::State::Kind;

// The same hex as the gradient's first stop in build, so the window's own fill matches the
// gradient's first colour.
constexpr const char* kWindowBackgroundHex = "23262F";
constexpr double kTitleFontSize = 26;
constexpr double kIntroFontSize = 13;
constexpr double kStatusFontSize = 12;
constexpr double kProgressFontSize = 13;
constexpr double kProgressSmallFontSize = 12;
constexpr double kColumnSpacing = 16;
constexpr double kSpacingAfterIcon = 20;
constexpr double kSpacingAfterIntro = 24;
constexpr double kSpacingAfterProgress = 24;
constexpr double kButtonRowSpacing = 10;
constexpr double kProgressSpacing = 8;
constexpr double kSpacingAfterBar = 12;
constexpr double kSpacingAfterDetail = 3;
// Pinned by a constant-height constraint in buildProgressBox; the stack sets only the bar's width.
constexpr double kProgressBarHeight = 6;
// The progress box is this much narrower than the column.
constexpr double kProgressBoxInset = 30;
// The verifying step shows the bar nearly full.
constexpr double kVerifyingFraction = 0.99;

// refreshSetupStep swaps these in for the welcome texts: the ready pair only for
// alreadyDownloaded, the setting-up pair for every other state.
constexpr const char* kSetUpTitle = "Setting up Quor";
constexpr const char* kReadyTitle = "You're all set";
constexpr const char* kReadySentence = "Quor is ready — it works in every app on your Mac.";
constexpr const char* kSettingUpSentence = "You can close this window — the download continues in the background.";
constexpr const char* kDownloadingDetail = "Downloading the writing model";
constexpr const char* kVerifyingDetail = "Verifying download…";
constexpr const char* kPreparingDetail = "Preparing the writing model…";
// ETA lines: the few-minutes text only while downloading when readEtaText gives none, almost-done
// while verifying, the retry line after a failure.
constexpr const char* kFewMinutesEta = "This takes a few minutes";
constexpr const char* kAlmostDoneEta = "Almost done";
constexpr const char* kRetryEta = "Quor will retry the next time it starts";

// Wrapping labels for multi-line text (intro, status, detail), single-line labels for the rest;
// font and colour are set after creation.
std::shared_ptr<ui::TextField> label(const std::string& text, const ui::Font& font, const ui::Color& color,
                                     bool wraps) {
    auto field = wraps ? ui::TextField::wrappingLabelWithString(text) : ui::TextField::labelWithString(text);
    field->setFont(font);
    field->setTextColor(color);
    return field;
}

}  // namespace

// ---- SignInView

SignInView::SignInView(ui::Rect frame) : View(frame) {
    // Layer-backed so that build can insert the gradient into this view's layer.
    setWantsLayer(true);
    // The default readers ask the shared download manager; as plain members they can be replaced
    // any time before refreshSetupStep reads them.
    readDownloadState = [] { return engines::ModelDownloadManager::shared().state(); };
    readEtaText = [] { return engines::ModelDownloadManager::shared().etaText(); };
    build();
}

SignInView::~SignInView() {
    // A token exists only once showSignedIn has registered; the observer's block also holds only a
    // weak pointer, so a late notification finds no view to refresh.
    if (downloadObserver_) fnd::NotificationCenter::defaultCenter().removeObserver(*downloadObserver_);
}

void SignInView::build() {
    gradient_->colors = {colorFromHex("23262F", 1), colorFromHex("191B22", 1), colorFromHex("111319", 1)};
    gradient_->locations = {0, 0.5, 1};
    gradient_->startPoint = {0.1, 1.0};
    gradient_->endPoint = {0.6, 0.0};
    // Index 0 puts the gradient first among the layer's sublayers, under the content drawn above
    // it; layout keeps its frame equal to the bounds.
    layer().insertSublayer(gradient_, 0);

    auto icon = ui::ImageView::withImage(ui::Image::applicationIcon());
    icon->imageScaling = ui::ImageScaling::ProportionallyUpOrDown;
    icon->translatesAutoresizingMaskIntoConstraints = false;

    // Starts as the welcome title; refreshSetupStep overwrites title and intro in the signed-in
    // step.
    titleLabel_ = label(kWelcomeTitle, ui::Font::systemFont(kTitleFontSize, ui::FontWeight::Semibold),
                        SettingsPalette::textPrimary(), false);
    titleLabel_->alignment = ui::TextAlignment::Center;
    introLabel_ = label(kWelcomeIntro, ui::Font::systemFont(kIntroFontSize), SettingsPalette::textSecondary(), true);
    introLabel_->alignment = ui::TextAlignment::Center;
    statusLabel_ = label("", ui::Font::systemFont(kStatusFontSize), SettingsPalette::textTertiary(), true);
    statusLabel_->alignment = ui::TextAlignment::Center;

    signInButton_ = GoogleSignInButton::make("Continue with Google");
    // Hidden until refreshSetupStep sees alreadyDownloaded; it shares the row with the sign-in
    // button, which showSignedIn hides.
    continueButton_ = GoogleSignInButton::make("Start using Quor");
    continueButton_->setHidden(true);
    spinner_ = std::make_shared<ui::ProgressIndicator>();
    spinner_->style = ui::ProgressIndicator::Style::Spinning;
    spinner_->controlSize = 16;
    // Hidden and not drawn while stopped: signInPressed shows and starts it, and both showStatus
    // and showSignedIn stop and hide it again.
    spinner_->isDisplayedWhenStopped = false;
    spinner_->tintColor = SettingsPalette::textSecondary();
    spinner_->setHidden(true);

    auto buttonRow = ui::StackView::withViews({signInButton_, continueButton_, spinner_});
    buttonRow->spacing = kButtonRowSpacing;
    buttonRow->alignment = ui::StackView::Alignment::CenterY;

    progressBox_ = buildProgressBox();
    // Shown only by refreshSetupStep, for any download state other than alreadyDownloaded.
    progressBox_->setHidden(true);

    auto column = std::make_shared<ui::StackView>();
    column->orientation = ui::StackView::Orientation::Vertical;
    column->alignment = ui::StackView::Alignment::CenterX;
    column->spacing = kColumnSpacing;
    column->translatesAutoresizingMaskIntoConstraints = false;
    column->addArrangedSubview(icon);
    column->addArrangedSubview(titleLabel_);
    addArrangedFullWidth(introLabel_, *column);
    column->addArrangedSubview(progressBox_);
    column->addArrangedSubview(buttonRow);
    addArrangedFullWidth(statusLabel_, *column);
    // These replace the 16 pt column spacing: 20 after the icon, 24 after the intro and 24 after
    // the progress box.
    column->setCustomSpacing(kSpacingAfterIcon, icon.get());
    column->setCustomSpacing(kSpacingAfterIntro, introLabel_.get());
    column->setCustomSpacing(kSpacingAfterProgress, progressBox_.get());
    addSubview(column);
    // A 360 pt column centred both ways in the view, with a 72 pt square icon; the progress box is
    // 360 − 30 = 330 pt wide.
    ui::LayoutConstraint::activate({
        icon->widthAnchor().constraintEqualToConstant(kIconSize),
        icon->heightAnchor().constraintEqualToConstant(kIconSize),
        column->centerXAnchor().constraintEqualTo(centerXAnchor()),
        column->centerYAnchor().constraintEqualTo(centerYAnchor()),
        column->widthAnchor().constraintEqualToConstant(kColumnWidth),
        progressBox_->widthAnchor().constraintEqualTo(column->widthAnchor(), 1, -kProgressBoxInset),
    });

    // The view owns both buttons, so their callbacks never outlive it.
    signInButton_->onClick = [this] { signInPressed(); };
    // onContinue is read at click time, so setting it after build, as make does, still takes
    // effect; an unset one makes the click do nothing.
    continueButton_->onClick = [this] {
        if (onContinue) onContinue();
    };
}

std::shared_ptr<ui::StackView> SignInView::buildProgressBox() {
    progressTitleLabel_ = label("Setting up Quor…", ui::Font::systemFont(kProgressFontSize, ui::FontWeight::Semibold),
                                SettingsPalette::textPrimary(), false);
    // Monospaced digits keep the label's width steady as the percentage changes.
    progressPercentLabel_ =
        label("", ui::Font::monospacedDigitSystemFont(kProgressFontSize, ui::FontWeight::Semibold),
              SettingsPalette::textPrimary(), false);
    progressPercentLabel_->alignment = ui::TextAlignment::Right;
    auto spacer = std::make_shared<ui::View>();
    // Hugging priority 1 lets the spacer take the header's spare width, which pushes the
    // right-aligned percent to the trailing edge.
    spacer->setContentHuggingPriority(1, true);
    auto header = ui::StackView::withViews({progressTitleLabel_, spacer, progressPercentLabel_});
    header->distribution = ui::StackView::Distribution::Fill;
    header->alignment = ui::StackView::Alignment::CenterY;

    progressBar_ = GlassProgressBar::make();
    progressBar_->translatesAutoresizingMaskIntoConstraints = false;
    // A fixed 6 pt height; the box sets its width.
    progressBar_->heightAnchor().constraintEqualToConstant(kProgressBarHeight)->setActive(true);
    progressDetailLabel_ = label(kDownloadingDetail, ui::Font::systemFont(kProgressSmallFontSize),
                                 SettingsPalette::textSecondary(), true);
    progressEtaLabel_ =
        label("", ui::Font::systemFont(kProgressSmallFontSize), SettingsPalette::textTertiary(), false);

    // Leading-aligned: header, bar and detail span the box, while the ETA line keeps its natural
    // width.
    auto box = std::make_shared<ui::StackView>();
    box->orientation = ui::StackView::Orientation::Vertical;
    box->alignment = ui::StackView::Alignment::Leading;
    box->spacing = kProgressSpacing;
    box->translatesAutoresizingMaskIntoConstraints = false;
    addArrangedFullWidth(header, *box);
    addArrangedFullWidth(progressBar_, *box);
    addArrangedFullWidth(progressDetailLabel_, *box);
    box->addArrangedSubview(progressEtaLabel_);
    // 12 pt after the bar and 3 pt after the detail replace the 8 pt default, so the detail and
    // ETA lines read as a pair.
    box->setCustomSpacing(kSpacingAfterBar, progressBar_.get());
    box->setCustomSpacing(kSpacingAfterDetail, progressDetailLabel_.get());
    return box;
}

void SignInView::layout() {
    View::layout();
    // The gradient is a plain sublayer, not a view, so its frame is matched to the bounds on each
    // layout pass.
    gradient_->frame = bounds();
}

// The spinner and the browser hint appear before onSignIn runs; if onSignIn is unset the spinner
// keeps turning until showStatus or showSignedIn stops it.
void SignInView::signInPressed() {
    spinner_->setHidden(false);
    spinner_->startAnimation();
    statusLabel_->setStringValue(kContinueInBrowserText);
    relayout();
    if (onSignIn) onSignIn();
}

// Changes only the spinner and the status line; the sign-in button stays as it was, so the user
// can try again.
void SignInView::showStatus(const std::string& message) {
    spinner_->stopAnimation();
    spinner_->setHidden(true);
    statusLabel_->setStringValue(message);
    relayout();
}

void SignInView::showSignedIn(const std::optional<std::string>& email) {
    spinner_->stopAnimation();
    spinner_->setHidden(true);
    signInButton_->setHidden(true);
    statusLabel_->setStringValue("");
    // An empty e-mail counts as none, so the intro falls back to "You're signed in. " rather than
    // "Signed in as . ".
    signedInEmail_ = (email && !email->empty()) ? email : std::nullopt;
    isInSuccessState_ = true;
    // The guard registers only one observer, however often showSignedIn is called. weak_from_this
    // yields a View, hence the static_cast back, and the weak capture keeps the observer from
    // holding the view alive.
    if (!downloadObserver_) {
        std::weak_ptr<View> weak = weak_from_this();
        downloadObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
            engines::quorModelDownloadStateChanged, [weak](const fnd::Notification&) {
                if (auto self = weak.lock()) static_cast<SignInView&>(*self).downloadStateChanged();
            });
    }
    refreshSetupStep();
}

void SignInView::downloadStateChanged() {
    // Refreshes only once the view is in the signed-in step.
    if (isInSuccessState_) refreshSetupStep();
}

void SignInView::refreshSetupStep() {
    // With an e-mail the prefix is "Signed in as " plus the address plus ". "; either way it leads
    // the intro sentence below.
    const std::string prefix = signedInEmail_ ? "Signed in as " + *signedInEmail_ + ". " : "You're signed in. ";
    // With no reader set, the state counts as unknown and takes the preparing branch of the
    // switch.
    const DownloadState state = readDownloadState ? readDownloadState() : DownloadState::unknown();
    // Download finished: the step becomes the ready screen and returns early, so the
    // alreadyDownloaded case in the switch below is never reached from here.
    if (state.kind() == DownloadKind::alreadyDownloaded) {
        progressBox_->setHidden(true);
        continueButton_->setHidden(false);
        titleLabel_->setStringValue(kReadyTitle);
        introLabel_->setStringValue(prefix + kReadySentence);
        relayout();
        return;
    }
    continueButton_->setHidden(true);
    progressBox_->setHidden(false);
    titleLabel_->setStringValue(kSetUpTitle);
    introLabel_->setStringValue(prefix + kSettingUpSentence);

    ui::Color detailColor = SettingsPalette::textSecondary();
    switch (state.kind()) {
        case DownloadKind::downloading: {
            // progressPercentText may give no text, and then the percent label is left empty.
            progressPercentLabel_->setStringValue(engines::progressPercentText(state.progress()).value_or(""));
            progressBar_->setFraction(state.progress(), false);
            progressDetailLabel_->setStringValue(kDownloadingDetail);
            const auto eta = readEtaText ? readEtaText() : std::nullopt;
            progressEtaLabel_->setStringValue(eta.value_or(kFewMinutesEta));
            break;
        }
        case DownloadKind::verifying:
            // Verifying has no progress of its own: it shows the 0.99 fraction and the percent
            // text derived from it.
            progressPercentLabel_->setStringValue(engines::progressPercentText(kVerifyingFraction).value_or(""));
            progressBar_->setFraction(kVerifyingFraction, false);
            progressDetailLabel_->setStringValue(kVerifyingDetail);
            progressEtaLabel_->setStringValue(kAlmostDoneEta);
            break;
        // The percent is cleared but the bar keeps its last fraction. The detail reads "Setup
        // failed — " plus the error's user message, or nothing after the dash when there is no
        // error.
        case DownloadKind::failed:
            progressPercentLabel_->setStringValue("");
            progressDetailLabel_->setStringValue("Setup failed — " +
                                                 (state.error() ? state.error()->userMessage() : std::string()));
            detailColor = colorFromHex(kSetupFailedHex, 1);
            progressEtaLabel_->setStringValue(kRetryEta);
            break;
        case DownloadKind::unknown:
        case DownloadKind::cancelled:
        case DownloadKind::alreadyDownloaded:
            progressPercentLabel_->setStringValue("");
            progressBar_->setFraction(0, false);
            progressDetailLabel_->setStringValue(kPreparingDetail);
            progressEtaLabel_->setStringValue("");
            break;
    }
    // detailColor starts as the secondary colour on each call, so leaving the failed state
    // restores it.
    progressDetailLabel_->setTextColor(detailColor);
    relayout();
}

void SignInView::relayout() {
    // The step's views change size and visibility: place them now, so that a
    // click that follows finds the buttons where they are drawn.
    setNeedsLayout();
    // Without a window, only the layout flag is set and layout waits.
    if (ui::Window* w = window()) w->layoutIfNeeded();
}

// ---- SignInWindowController

std::shared_ptr<SignInWindowController> SignInWindowController::make() {
    // The controller exists first so that the window's delegate and the view's weak captures can
    // refer to it.
    auto controller = std::make_shared<SignInWindowController>();
    // A 480 × 420 content area, titled and closable only; the minimise and zoom buttons are hidden
    // below.
    auto window = std::make_unique<ui::Window>(ui::Rect({0, 0}, kContentSize),
                                               ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    window->identifier = "sign-in";
    // The controller keeps the window through its unique_ptr, and windowShouldClose refuses every
    // close, so one window is reused.
    window->isReleasedWhenClosed = false;
    window->appearance = "darkAqua";
    window->titleHidden = true;
    window->titlebarAppearsTransparent = true;
    window->backgroundColor = colorFromHex(kWindowBackgroundHex, 1);
    window->isMovableByWindowBackground = true;
    window->miniaturizeButtonHidden = true;
    window->zoomButtonHidden = true;
    window->delegate = controller;

    auto view = SignInView::make(window->contentView()->bounds());
    // Sized to the content view's bounds and resized with the window.
    view->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    window->contentView()->addSubview(view);
    // The controller owns the view, so the view's callbacks capture it weakly to avoid a cycle;
    // the controller's own callbacks are read at click time.
    std::weak_ptr<SignInWindowController> weak = controller;
    view->onSignIn = [weak] {
        if (auto self = weak.lock(); self && self->onSignIn) self->onSignIn();
    };
    view->onContinue = [weak] {
        if (auto self = weak.lock(); self && self->onContinue) self->onContinue();
    };
    window->center();
    controller->window_ = std::move(window);
    controller->signInView_ = std::move(view);
    return controller;
}

SignInWindowController::~SignInWindowController() {
    // Takes the window off screen before the unique_ptr destroys it.
    if (window_) window_->orderOut();
}

void SignInWindowController::close() { window_->orderOut(); }

bool SignInWindowController::windowShouldClose(ui::Window&) {
    // Calls onContinue only in the signed-in step with onContinue set. A signed-in step without
    // it, or the welcome step, orders the window out; either way the close is refused.
    if (signInView_->isInSuccessState() && onContinue) onContinue();
    else window_->orderOut();
    return false;
}

// Runs each time the window becomes key, not only the first time.
void SignInWindowController::windowDidBecomeKey(ui::Window&) { AuthController::shared().abandonPendingSignIn(); }

}  // namespace quor::account
