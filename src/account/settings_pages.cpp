/*
 * SettingsViewController builds the panel's page inside rootStack_ and keeps it up to date. view()
 * creates the root view lazily and calls viewDidLoad, which pins the stack, builds, refreshes and
 * starts observing model-download changes. rebuild empties the stack and picks one of three pages:
 * the settings page when showingSettings_ is set, the sign-in pitch when signed out, and otherwise
 * the main page. The figure labels, the setup card's labels and bar, and flameRow_ are made once
 * in the constructor and moved into each new build, so the refresh methods update them in place.
 */
#include "account/settings_pages.hpp"

#include "account/auth_controller.hpp"
#include "account/glass_controls.hpp"
#include "account/google_sign_in_button.hpp"
#include "account/settings_actions.hpp"
#include "account/usage_cards.hpp"
#include "engines/model_download_notifications.hpp"
#include "engines/progress_percent.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/image.hpp"

#include <cmath>

namespace quor::account {

namespace fnd = platform::foundation;
using ModelState = engines::ModelDownloadManager::State;

namespace {

constexpr const char* kPitchText = "Quor sharpens your writing in every app on your Mac — on-device and private.";
constexpr double kPitchWidth = 380;
constexpr double kGoogleButtonWidth = 230;
constexpr double kAppIconSize = 28;
constexpr double kSetupBarHeight = 8;

std::shared_ptr<ui::TextField> makeLabel(double size, ui::FontWeight weight, const ui::Color& color,
                                         bool monospaced = false) {
    auto label = ui::TextField::labelWithString("");
    label->setFont(monospaced ? ui::Font::monospacedSystemFont(size, weight) : ui::Font::systemFont(size, weight));
    label->setTextColor(color);
    return label;
}

std::shared_ptr<ui::View> flexibleSpacer() {
    auto spacer = std::make_shared<ui::View>();
    spacer->setContentHuggingPriority(1, true);
    spacer->setContentHuggingPriority(1, false);
    return spacer;
}

std::shared_ptr<ui::StackView> hstack(const std::vector<std::shared_ptr<ui::View>>& views, double spacing) {
    auto stack = ui::StackView::withViews(views, ui::StackView::Orientation::Horizontal);
    stack->alignment = ui::StackView::Alignment::CenterY;
    stack->spacing = spacing;
    return stack;
}

// Only alreadyDownloaded counts as ready. Unknown, cancelled, failed and the in-progress states
// all keep the setup card.
bool isModelReady(const ModelState& state) { return state.kind() == ModelState::Kind::alreadyDownloaded; }

// Deactivates the constraints that place the view against another view (its own sizes stay).
void untie(ui::View& view) {
    // Iterates a copy, so deactivating does not disturb the list being walked. A constraint with a
    // second item, such as leading equal to a stack's leading, is turned off; a constant one, such
    // as the 8-point bar height, has no second item and stays.
    for (const auto& constraint : std::vector(view.constraints())) {
        if (constraint->firstItem == &view && constraint->secondItem) constraint->setActive(false);
    }
}

}  // namespace

SetupCardTexts setupCardTexts(const ModelState& state, const std::optional<std::string>& etaText) {
    switch (state.kind()) {
        case ModelState::Kind::downloading: {
            const double p = state.progress();
            std::string detail = "Downloading the writing model";
            // The ETA is appended only when present and non-empty, giving "Downloading the writing
            // model · <eta>".
            if (etaText && !etaText->empty()) detail += " · " + *etaText;
            // The percent text comes from progressPercentText and is empty when it gives none. The
            // bar fraction is clamped to 0…1, and a non-finite progress gives 0, so 1.3 fills the
            // bar and NaN empties it.
            return {"Setting up Quor…", engines::progressPercentText(p).value_or(""),
                    std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0, detail};
        }
        case ModelState::Kind::verifying: return {"Setting up Quor…", "99%", 0.99, "Verifying download…"};
        case ModelState::Kind::failed: {
            const std::string message = state.error() ? state.error()->userMessage() : std::string();
            // No bar fraction is given, so refreshModelStatus leaves the bar where it stood.
            // Without an error object the message is empty and the detail begins with the dash.
            return {"Setup failed", "", std::nullopt, message + " — Quor will retry on next launch"};
        }
        case ModelState::Kind::alreadyDownloaded:
        case ModelState::Kind::unknown:
        case ModelState::Kind::cancelled: break;
    }
    return {"Setting up Quor…", "", 0.0, "Preparing the writing model…"};
}

std::shared_ptr<SettingsViewController> SettingsViewController::make(SettingsHooks hooks) {
    // Created through make_shared so that weak_from_this, used by every button closure, yields a
    // usable pointer.
    return std::make_shared<SettingsViewController>(std::move(hooks));
}

SettingsViewController::SettingsViewController(SettingsHooks hooks) : hooks_(std::move(hooks)) {
    heroNumber_ = makeLabel(30, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    appsValue_ = makeLabel(18, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    charsValue_ = makeLabel(18, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    timeValue_ = makeLabel(18, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    lifetimeValue_ = makeLabel(18, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    streakTitle_ = makeLabel(15, ui::FontWeight::Semibold, SettingsPalette::textPrimary());
    streakSub_ = makeLabel(11, ui::FontWeight::Regular, SettingsPalette::textMuted());
    downloadStatusLabel_ = makeLabel(12, ui::FontWeight::Regular, SettingsPalette::textSecondary());
    setupTitle_ = makeLabel(13, ui::FontWeight::Semibold, SettingsPalette::textPrimary());
    setupPercent_ = makeLabel(13, ui::FontWeight::Semibold, SettingsPalette::textPrimary(), true);
    setupBar_ = GlassProgressBar::make();
    setupDetail_ = makeLabel(11, ui::FontWeight::Regular, SettingsPalette::textTertiary());
    setupDetail_->lineBreakMode = ui::LineBreakMode::WordWrapping;
    setupDetail_->maximumNumberOfLines = 0;
    flameRow_ = std::make_shared<ui::StackView>();
    rootStack_ = std::make_shared<ui::StackView>();
    // Both default to the shared download manager. When they are emptied, currentModelState falls
    // back to unknown and the card gets no ETA.
    modelState = [] { return engines::ModelDownloadManager::shared().state(); };
    modelEtaText = [] { return engines::ModelDownloadManager::shared().etaText(); };
}

SettingsViewController::~SettingsViewController() {
    // Only viewDidLoad registers the observer, so a controller whose view was never loaded has
    // none to remove.
    if (observing_) fnd::NotificationCenter::defaultCenter().removeObserver(modelObserver_);
}

std::vector<ui::View*> SettingsViewController::reusedViews() const {
    // Lists the thirteen views moved from build to build; rebuild unties each one before the new
    // page places it.
    return {heroNumber_.get(),  appsValue_.get(),     charsValue_.get(),   timeValue_.get(),
            lifetimeValue_.get(), streakTitle_.get(),  streakSub_.get(),    downloadStatusLabel_.get(),
            setupTitle_.get(),  setupPercent_.get(),  setupBar_.get(),     setupDetail_.get(),
            flameRow_.get()};
}

bool SettingsViewController::isSignedIn() { return AuthController::shared().state().isSignedIn(); }

ModelState SettingsViewController::currentModelState() const {
    return modelState ? modelState() : ModelState::unknown();
}

const std::shared_ptr<ui::View>& SettingsViewController::view() {
    if (!view_) {
        view_ = std::make_shared<ui::View>(ui::Rect{0, 0, kSettingsViewWidth, kSettingsViewInitialHeight});
        viewDidLoad();
    }
    return view_;
}

void SettingsViewController::viewDidLoad() {
    rootStack_->orientation = ui::StackView::Orientation::Vertical;
    rootStack_->alignment = ui::StackView::Alignment::Leading;
    rootStack_->spacing = kSettingsStackSpacing;
    rootStack_->translatesAutoresizingMaskIntoConstraints = false;
    view_->addSubview(rootStack_);
    ui::LayoutConstraint::activate({
        rootStack_->topAnchor().constraintEqualTo(view_->topAnchor(), 8),
        rootStack_->leadingAnchor().constraintEqualTo(view_->leadingAnchor(), 18),
        rootStack_->trailingAnchor().constraintEqualTo(view_->trailingAnchor(), -18),
        rootStack_->bottomAnchor().constraintEqualTo(view_->bottomAnchor(), -16),
    });
    // rebuild sets lastBuiltSignedIn_, so the refresh that follows rebuilds again only if the
    // sign-in state changed in between.
    rebuild();
    refresh();
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    // The closure holds a weak pointer, so a notification after the controller is gone is ignored;
    // the token is kept for the destructor.
    modelObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
        engines::quorModelDownloadStateChanged, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->modelDownloadStateChanged();
        });
    observing_ = true;
}

void SettingsViewController::modelDownloadStateChanged() { refreshModelStatus(); }

void SettingsViewController::refresh() {
    // Rebuilds when the settings page was open, so a refresh returns to the main page. It also
    // rebuilds when nothing was built yet, or when the sign-in state differs from the last build.
    if (showingSettings_ || !lastBuiltSignedIn_ || *lastBuiltSignedIn_ != isSignedIn()) {
        showingSettings_ = false;
        rebuild();
    }
    // A model that changed state since the last opening rebuilds the page,
    // and that reads the figures already.
    if (!refreshModelStatus()) refreshStats();
}

void SettingsViewController::rebuild() {
    const bool signedIn = isSignedIn();
    lastBuiltSignedIn_ = signedIn;
    // Neither the old rows nor the labels and bars reused in the new ones may
    // keep their ties to the last build's stacks: the layout would still
    // place the stacks by views that have left them.
    for (const auto& row : std::vector(rootStack_->arrangedSubviews())) {
        untie(*row);
        rootStack_->removeArrangedSubview(row.get());
        row->removeFromSuperview();
    }
    for (ui::View* reused : reusedViews()) untie(*reused);
    // Only the settings page sets these again, so after any other build they stay empty and the
    // pause and login actions skip them.
    pausePill_.reset();
    launchToggle_.reset();
    // The settings page takes precedence over the sign-in state; when signed out, it shows without
    // the streak and General blocks.
    if (showingSettings_) buildSettingsPage(signedIn);
    else if (!signedIn) buildSignedOutPage();
    else buildMainPage();
}

void SettingsViewController::showPage(bool settings) {
    showingSettings_ = settings;
    rebuild();
    if (onResize) onResize();
}

bool SettingsViewController::refreshModelStatus() {
    const ModelState state = currentModelState();
    const bool ready = isModelReady(state);
    downloadStatusLabel_->setStringValue(engines::ModelDownloadManager::statusTextFor(state));
    downloadStatusLabel_->setAlphaValue(ready ? kReadyStatusAlpha : 1.0);
    // A rebuild is due when the main page is showing to a signed-in user and the card's presence
    // no longer matches the model. For example, a card built while downloading plus a model that
    // is now ready gives true != false.
    const bool rebuilt = !showingSettings_ && lastBuiltSignedIn_.value_or(false) && builtWithSetupCard_ != !ready;
    if (rebuilt) {
        rebuild();
        refreshStats();
        if (onResize) onResize();
    }
    // The card texts are written even when no card is shown, so the reused views are current when
    // the next build places them.
    const SetupCardTexts texts = setupCardTexts(state, modelEtaText ? modelEtaText() : std::nullopt);
    setupTitle_->setStringValue(texts.title);
    setupPercent_->setStringValue(texts.percent);
    if (texts.barFraction) setupBar_->setFraction(*texts.barFraction, false);
    setupDetail_->setStringValue(texts.detail);
    // refresh uses this result to skip a second refreshStats.
    return rebuilt;
}

// ---- Pages.

std::shared_ptr<ui::View> SettingsViewController::makeHeaderRow(bool settingsPage) {
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    std::shared_ptr<ui::View> left, right;
    if (settingsPage) {
        auto back = PanelIconButton::make("chevron.left", 12);
        back->onClick = [weak] {
            if (auto self = weak.lock()) self->showPage(false);
        };
        auto title = makeLabel(16, ui::FontWeight::Semibold, SettingsPalette::textPrimary());
        title->setStringValue("Settings");
        left = hstack({back, title}, 9);
        right = std::make_shared<ui::View>();
    } else {
        auto icon = ui::ImageView::withImage(ui::Image::applicationIcon());
        icon->imageScaling = ui::ImageScaling::ProportionallyUpOrDown;
        icon->setWantsLayer(true);
        icon->layer().cornerRadius = 7;
        icon->layer().masksToBounds = true;
        icon->translatesAutoresizingMaskIntoConstraints = false;
        ui::LayoutConstraint::activate({icon->widthAnchor().constraintEqualToConstant(kAppIconSize),
                                        icon->heightAnchor().constraintEqualToConstant(kAppIconSize)});
        auto title = makeLabel(17, ui::FontWeight::Semibold, SettingsPalette::textPrimary());
        title->setStringValue("Quor");
        left = hstack({icon, title}, 9);
        auto gear = PanelIconButton::make("gearshape", 13);
        gear->onClick = [weak] {
            if (auto self = weak.lock()) self->showPage(true);
        };
        right = gear;
    }
    return hstack({left, flexibleSpacer(), right}, 10);
}

void SettingsViewController::buildSignedOutPage() {
    auto header = makeHeaderRow(false);
    addArrangedFullWidth(header, *rootStack_);
    rootStack_->setCustomSpacing(6, header.get());

    auto title = makeLabel(18, ui::FontWeight::Semibold, SettingsPalette::textPrimary());
    title->setStringValue("Sign in to get started");
    title->alignment = ui::TextAlignment::Center;
    auto pitch = ui::TextField::wrappingLabelWithString(kPitchText);
    pitch->setFont(ui::Font::systemFont(12.5));
    pitch->setTextColor(SettingsPalette::textSecondary());
    pitch->alignment = ui::TextAlignment::Center;
    pitch->maximumNumberOfLines = 0;
    pitch->preferredMaxLayoutWidth = kPitchWidth;
    pitch->widthAnchor().constraintEqualToConstant(kPitchWidth)->setActive(true);
    auto google = GoogleSignInButton::make("Sign in with Google");
    google->widthAnchor().constraintEqualToConstant(kGoogleButtonWidth)->setActive(true);
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    google->onClick = [weak] {
        if (auto self = weak.lock()) self->signInTapped();
    };
    auto pitchStack = ui::StackView::withViews({title, pitch, google}, ui::StackView::Orientation::Vertical);
    pitchStack->alignment = ui::StackView::Alignment::CenterX;
    pitchStack->spacing = 9;
    pitchStack->setCustomSpacing(18, pitch.get());
    pitchStack->edgeInsets = {12, 0, 16, 0};
    addArrangedFullWidth(pitchStack, *rootStack_);
}

std::shared_ptr<ui::View> SettingsViewController::makeSetupCard() {
    auto card = GlowCard::make(colorFromHex("FFFFFF", 0.045), colorFromHex("FF6B35", 0.22),
                               colorFromHex("FF6B35", 0.16), {1, 1}, 16);
    auto top = ui::StackView::withViews({setupTitle_, flexibleSpacer(), setupPercent_},
                                        ui::StackView::Orientation::Horizontal);
    top->alignment = ui::StackView::Alignment::FirstBaseline;
    setupBar_->translatesAutoresizingMaskIntoConstraints = false;
    // This height is a constant with no second item, so untie leaves it in place when the bar
    // moves to a new card.
    setupBar_->heightAnchor().constraintEqualToConstant(kSetupBarHeight)->setActive(true);
    auto stack = std::make_shared<ui::StackView>();
    stack->orientation = ui::StackView::Orientation::Vertical;
    stack->alignment = ui::StackView::Alignment::Leading;
    stack->spacing = 10;
    addArrangedFullWidth(top, *stack);
    addArrangedFullWidth(setupBar_, *stack);
    addArrangedFullWidth(setupDetail_, *stack);
    stack->translatesAutoresizingMaskIntoConstraints = false;
    card->addSubview(stack);
    ui::LayoutConstraint::activate({
        stack->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 16),
        stack->trailingAnchor().constraintEqualTo(card->trailingAnchor(), -16),
        stack->topAnchor().constraintEqualTo(card->topAnchor(), 14),
        stack->bottomAnchor().constraintEqualTo(card->bottomAnchor(), -14),
    });
    return card;
}

std::shared_ptr<ui::View> SettingsViewController::makeGrantButton() {
    auto button = GlassButton::make("Grant Accessibility Permission", "hand.raised");
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    button->onClick = [weak] {
        // The grant request is posted even if the controller is gone; dismissal suppression is
        // switched off only while the controller still exists.
        fnd::NotificationCenter::defaultCenter().post({engines::quorBeginAccessibilityGrant, {}, {}});
        if (auto self = weak.lock()) {
            if (self->dismissSuppressor) self->dismissSuppressor(false);
        }
    };
    return button;
}

void SettingsViewController::buildMainPage() {
    addArrangedFullWidth(makeHeaderRow(false), *rootStack_);
    // Recorded so that refreshModelStatus can tell when the model's readiness no longer matches
    // this build.
    builtWithSetupCard_ = !isModelReady(currentModelState());
    addArrangedFullWidth(builtWithSetupCard_ ? makeSetupCard() : std::shared_ptr<ui::View>(downloadStatusLabel_),
                         *rootStack_);
    // Checks the trust state with prompting off, so building the page raises no system prompt; the
    // button appears only while the process is untrusted.
    if (!platform::ax::isProcessTrustedWithOptions({.prompt = false})) {
        addArrangedFullWidth(makeGrantButton(), *rootStack_);
    }
    addArrangedFullWidth(makeHeroCard(), *rootStack_);
    addArrangedFullWidth(makeStatsGrid(), *rootStack_);
}

void SettingsViewController::buildSettingsPage(bool signedIn) {
    addArrangedFullWidth(makeHeaderRow(true), *rootStack_);
    // The streak card and the General block need an account; Support and the footer appear either
    // way.
    if (signedIn) {
        addArrangedFullWidth(makeStreakCard(), *rootStack_);
        addArrangedFullWidth(makeGeneralSection(signedIn), *rootStack_);
    }
    addArrangedFullWidth(makeSupportSection(), *rootStack_);
    addArrangedFullWidth(makeFooter(), *rootStack_);
}

}  // namespace quor::account
