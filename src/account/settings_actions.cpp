/*
 * Builds the General, Support and footer blocks of the settings page, and the actions behind their
 * controls, as members of SettingsViewController. Every control's closure holds a weak pointer to
 * the controller and does nothing once the controller is gone. The pause pill and the launch
 * toggle are kept in pausePill_ and launchToggle_ so that later actions can update them. Outside
 * behaviour goes through hooks_, and an empty hook is skipped. Sign-in and sign-out are queued on
 * the main loop for the shared AuthController.
 */
#include "account/settings_actions.hpp"

#include "account/auth_controller.hpp"
#include "account/glass_controls.hpp"
#include "account/launch_at_login.hpp"
#include "account/settings_pages.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/application.hpp"
#include "platform/workspace/workspace.hpp"

#include <any>
#include <cstdint>

namespace quor::account {

namespace fnd = platform::foundation;

namespace {

// The highest raw value of a pause mode; anything above it is no mode.
constexpr std::int64_t kHighestPauseModeRaw = 4;
constexpr const char* kSignatureText = "Made for people who write";

// Hugging priority 1 on both axes lets the spacer stretch into any spare room, which pushes the
// views after it to the trailing edge.
std::shared_ptr<ui::View> flexibleSpacer() {
    auto spacer = std::make_shared<ui::View>();
    spacer->setContentHuggingPriority(1, true);
    spacer->setContentHuggingPriority(1, false);
    return spacer;
}

// Draws a 1-point white line at the given alpha; its width comes from the constraints or the stack
// it is placed in.
std::shared_ptr<ui::View> hairline(double alpha) {
    auto line = std::make_shared<ui::View>();
    line->setWantsLayer(true);
    line->layer().backgroundColor = colorFromHex("FFFFFF", alpha);
    line->translatesAutoresizingMaskIntoConstraints = false;
    line->heightAnchor().constraintEqualToConstant(1)->setActive(true);
    return line;
}

// The colour reaches the title only through the attributed title; the plain font is set to the
// same size.
std::shared_ptr<ui::Button> borderlessButton(const std::string& title, const ui::Color& color, double size,
                                             std::function<void()> action) {
    auto button = ui::Button::withTitle(title, std::move(action));
    button->isBordered = false;
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(size);
    attributes.foregroundColor = color;
    button->font = ui::Font::systemFont(size);
    button->attributedTitle = ui::AttributedString(title, attributes);
    return button;
}

std::shared_ptr<ui::StackView> vstack(double spacing) {
    auto stack = std::make_shared<ui::StackView>();
    stack->orientation = ui::StackView::Orientation::Vertical;
    stack->alignment = ui::StackView::Alignment::Leading;
    stack->spacing = spacing;
    return stack;
}

// The represented object as an integer, whatever integer type it was stored as.
std::optional<std::int64_t> integerOf(const std::any& value) {
    // The pause menu stores raw modes as long long; int and long are accepted too, and any other
    // type gives none.
    if (const auto* v = std::any_cast<int>(&value)) return *v;
    if (const auto* v = std::any_cast<long>(&value)) return *v;
    if (const auto* v = std::any_cast<long long>(&value)) return *v;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<ui::View> makeSettingsRow(const std::string& title, const std::shared_ptr<ui::View>& accessory,
                                          bool separator) {
    auto label = ui::TextField::labelWithString(title);
    label->setFont(ui::Font::systemFont(13, ui::FontWeight::Medium));
    label->setTextColor(SettingsPalette::textPrimary());
    // Priority 1000 keeps the accessory at its own width, so only the spacer takes up extra width.
    accessory->setContentHuggingPriority(1000, true);
    auto row = ui::StackView::withViews({label, flexibleSpacer(), accessory}, ui::StackView::Orientation::Horizontal);
    row->alignment = ui::StackView::Alignment::CenterY;
    row->edgeInsets = {9, 2, 9, 2};
    if (!separator) return row;

    // With a separator, the row sits in a container above a 0.06-alpha hairline pinned to the
    // container's bottom, so the container is the row's height plus 1 point.
    auto container = std::make_shared<ui::View>();
    auto line = hairline(0.06);
    row->translatesAutoresizingMaskIntoConstraints = false;
    container->addSubview(row);
    container->addSubview(line);
    ui::LayoutConstraint::activate({
        row->topAnchor().constraintEqualTo(container->topAnchor()),
        row->leadingAnchor().constraintEqualTo(container->leadingAnchor()),
        row->trailingAnchor().constraintEqualTo(container->trailingAnchor()),
        line->topAnchor().constraintEqualTo(row->bottomAnchor()),
        line->leadingAnchor().constraintEqualTo(container->leadingAnchor()),
        line->trailingAnchor().constraintEqualTo(container->trailingAnchor()),
        line->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
    });
    return container;
}

// ---- General.

std::shared_ptr<ui::View> SettingsViewController::makeGeneralSection(bool signedIn) {
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    auto section = vstack(0);
    auto caption = captionLabel("General");
    addArrangedFullWidth(caption, *section);
    // Leaves only 2 points between the caption and the first row.
    section->setCustomSpacing(2, caption.get());

    auto pill = PauseTogglePill::make();
    // A missing isPauseActive hook counts as not paused.
    pill->setPaused(hooks_.isPauseActive && hooks_.isPauseActive(), false);
    pill->onActivate = [weak] {
        if (auto self = weak.lock()) self->resumeFromPill();
    };
    pill->onPauseTapped = [weak](const ui::MouseEvent& event) {
        if (auto self = weak.lock()) self->showPauseMenu(event);
    };
    // Kept for resumeFromPill, showPauseMenu and pickPause; rebuild clears it before every build.
    pausePill_ = pill;
    addArrangedFullWidth(makeSettingsRow("Pause Quor", pill, true), *section);

    auto toggle = QuorToggle::make();
    toggle->setIsOn(isLaunchAtLoginEnabled());
    toggle->onChange = [weak](bool on) {
        if (auto self = weak.lock()) self->setLaunchAtLogin(on);
    };
    launchToggle_ = toggle;
    // When signed in, the start-at-login row gets a separator because the account row follows it.
    // When signed out it is the last row and gets none.
    if (signedIn) {
        addArrangedFullWidth(makeSettingsRow("Start at login", toggle, true), *section);
        const auto& email = AuthController::shared().currentEmail();
        auto signOut = borderlessButton("Sign out", SettingsPalette::textSecondary(), 11.5, [weak] {
            if (auto self = weak.lock()) self->signOutTapped();
        });
        // An account without an e-mail shows kAccountFallbackTitle as its title.
        addArrangedFullWidth(makeSettingsRow(email.value_or(kAccountFallbackTitle), signOut, false), *section);
    } else {
        addArrangedFullWidth(makeSettingsRow("Start at login", toggle, false), *section);
    }
    return section;
}

void SettingsViewController::resumeFromPill() {
    // Passes raw mode 0 to the pause hook, then shows the pill as unpaused whether or not a hook
    // is set.
    if (hooks_.pauseFor) hooks_.pauseFor(0);
    if (pausePill_) pausePill_->setPaused(false, true);
}

void SettingsViewController::showPauseMenu(const ui::MouseEvent& event) {
    if (!pausePill_) return;
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    auto menu = std::make_shared<ui::Menu>();
    // Adds one item per pause choice. The raw mode rides on the item as a long long so that
    // integerOf can read it back in pickPause.
    for (const PauseChoice& choice : hooks_.pauseChoices) {
        auto item = menu->addItem(choice.title, [weak](ui::MenuItem& chosen) {
            if (auto self = weak.lock()) self->pickPause(chosen);
        });
        item->representedObject = static_cast<long long>(choice.rawMode);
    }
    // The suppressor is switched on while popUp runs and off again once it returns.
    if (dismissSuppressor) dismissSuppressor(true);
    pauseMenu_ = menu;
    menu->popUp(nullptr, event.locationInWindow, pausePill_.get());
    pauseMenu_.reset();
    if (dismissSuppressor) dismissSuppressor(false);
}

void SettingsViewController::pickPause(const ui::MenuItem& item) {
    const auto raw = integerOf(item.representedObject);
    // Raw values 0 to 4 pass. A value of 5 or -1, or an object that is not an integer, leaves both
    // the hook and the pill untouched.
    if (!raw || *raw < 0 || *raw > kHighestPauseModeRaw) return;
    if (hooks_.pauseFor) hooks_.pauseFor(static_cast<int>(*raw));
    if (pausePill_) pausePill_->setPaused(true, true);
}

void SettingsViewController::setLaunchAtLogin(bool on) {
    if (on) enableLaunchAtLogin();
    else disableLaunchAtLogin();
    // The toggle is set from isLaunchAtLoginEnabled after the change, so it shows whatever that
    // reports, not simply the value asked for.
    if (launchToggle_) launchToggle_->setIsOn(isLaunchAtLoginEnabled());
}

void SettingsViewController::signOutTapped() {
    // The signed-out state arrives through the controller's auth events; a
    // failure is logged there and the local session is removed anyway.
    fnd::mainLoop().async([] { AuthController::shared().signOut(); });
}

// Like sign-out, sign-in is queued on the main loop and runs after the click handler has returned.
void SettingsViewController::signInTapped() {
    fnd::mainLoop().async([] { AuthController::shared().signIn(); });
}

// ---- Support.

std::shared_ptr<ui::View> SettingsViewController::makeSupportSection() {
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    // Puts 9 points between the caption, the contact row, the update button and the handle line.
    auto section = vstack(9);
    addArrangedFullWidth(captionLabel("Support"), *section);

    auto bug = GlassButton::make("DM a bug", "bubble.left");
    auto feature = GlassButton::make("Request a feature", "lightbulb");
    // Both contact buttons run the same action and open the same profile.
    for (const auto& button : {bug, feature}) {
        button->onClick = [weak] {
            if (auto self = weak.lock()) self->openSocialProfile();
        };
    }
    auto contacts = ui::StackView::withViews({bug, feature}, ui::StackView::Orientation::Horizontal);
    // FillEqually with 8 points between the buttons gives them equal widths across the section.
    contacts->distribution = ui::StackView::Distribution::FillEqually;
    contacts->spacing = 8;
    addArrangedFullWidth(contacts, *section);

    auto updates = GlassButton::make("Check for updates", "arrow.triangle.2.circlepath");
    updates->onClick = [weak] {
        if (auto self = weak.lock()) self->checkForUpdatesTapped();
    };
    addArrangedFullWidth(updates, *section);

    ui::TextAttributes note;
    note.font = ui::Font::systemFont(11);
    note.foregroundColor = SettingsPalette::textTertiary();
    ui::AttributedString caption("Posts and replies on X — ", note);
    ui::TextAttributes handle;
    handle.font = ui::Font::systemFont(11, ui::FontWeight::Medium);
    handle.foregroundColor = SettingsPalette::accentTeal();
    // Appends the handle in medium weight and teal after the tertiary-coloured lead-in, so one
    // label carries two styles.
    caption.append(kSocialHandle, handle);
    auto label = ui::TextField::labelWithAttributedString(caption);
    addArrangedFullWidth(label, *section);
    return section;
}

void SettingsViewController::openSocialProfile() {
    platform::workspace::Workspace::shared().openURL(kSocialProfileURL);
}

void SettingsViewController::checkForUpdatesTapped() {
    // Without a checkForUpdates hook, the button does nothing.
    if (hooks_.checkForUpdates) hooks_.checkForUpdates();
}

// ---- Footer.

std::shared_ptr<ui::View> SettingsViewController::makeFooter() {
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    auto footer = vstack(12);
    // The footer opens with a 0.07-alpha hairline, 12 points above the button row.
    addArrangedFullWidth(hairline(0.07), *footer);
    auto quit = borderlessButton("Quit Quor", colorFromHex("FF6B6B", 0.92), 11.5, [weak] {
        if (auto self = weak.lock()) self->quitTapped();
    });
    auto uninstall = borderlessButton("Uninstall Quor…", SettingsPalette::textTertiary(), 11.5, [weak] {
        if (auto self = weak.lock()) self->uninstallTapped();
    });
    auto signature = ui::TextField::labelWithString(kSignatureText);
    signature->setFont(ui::Font::systemFont(11.5));
    signature->setTextColor(SettingsPalette::textTertiary());
    // The spacer pushes the signature to the trailing edge and keeps both buttons together on the
    // leading side.
    auto row = ui::StackView::withViews({quit, uninstall, flexibleSpacer(), signature},
                                        ui::StackView::Orientation::Horizontal);
    row->alignment = ui::StackView::Alignment::CenterY;
    row->spacing = 14;
    addArrangedFullWidth(row, *footer);
    return footer;
}

void SettingsViewController::quitTapped() { ui::Application::shared().terminate(); }

void SettingsViewController::uninstallTapped() {
    // Writes the console line, then runs a modal alert with a single OK button; nothing else
    // happens.
    fnd::consoleLine(kUninstallConsoleLine);
    ui::Alert alert;
    alert.messageText = kUninstallAlertMessage;
    alert.informativeText = kUninstallAlertInformative;
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

}  // namespace quor::account
