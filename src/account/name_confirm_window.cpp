/*
 * Builds and drives the window that asks the user to confirm or enter a display name. make
 * prefills the field with the trimmed full user name, picks the heading by whether that name is
 * empty, lays out the views and hands them to the controller. show brings the window forward with
 * the field focused. confirm is reached from Return in the field or from the button; it saves the
 * name with its source, hides the window and calls onConfirm.
 */
#include "account/name_confirm_window.hpp"

#include "core/display_name.hpp"

#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"
#include "platform/ui/application.hpp"

namespace quor::account {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

namespace {

constexpr double kHeadingFontSize = 20;
constexpr double kExplanationFontSize = 12;
constexpr double kFieldFontSize = 15;
constexpr double kStackSpacing = 14;
constexpr double kSideInset = 28;

// Empty when the system gives no name or only whitespace.
std::string accountName() { return text::trimmed(fnd::ProcessInfo::shared().fullUserName()); }

}  // namespace

std::shared_ptr<NameConfirmWindowController> NameConfirmWindowController::make() {
    auto controller = std::make_shared<NameConfirmWindowController>();
    // Titled only, and the close, minimise and zoom buttons are hidden below, so the title bar
    // offers no way out.
    auto window = std::make_unique<ui::Window>(ui::Rect({0, 0}, kContentSize), ui::kWindowStyleTitled);
    window->identifier = "name-confirm";
    window->title = "Your name";
    // The controller owns the window through a unique pointer, so closing must not release it.
    window->isReleasedWhenClosed = false;
    window->closeButtonHidden = true;
    window->miniaturizeButtonHidden = true;
    window->zoomButtonHidden = true;

    const std::string prefill = accountName();
    auto heading = ui::TextField::labelWithString(prefill.empty() ? kNameAskHeading : kNameConfirmHeading);
    heading->setFont(ui::Font::systemFont(kHeadingFontSize, ui::FontWeight::Semibold));
    auto explanation = ui::TextField::wrappingLabelWithString(kNameExplanation);
    explanation->setFont(ui::Font::systemFont(kExplanationFontSize));
    explanation->setTextColor(ui::Color::secondaryLabelColor());
    auto field = ui::TextField::textFieldWithString(prefill);
    field->setFont(ui::Font::systemFont(kFieldFontSize));
    field->placeholderString = "Your name";
    // The captures are weak: the field and button live in the window the controller owns, so
    // strong captures would keep the controller alive through its own views.
    std::weak_ptr<NameConfirmWindowController> weak = controller;
    field->onSubmit = [weak](const std::string&) {
        if (auto self = weak.lock()) self->confirm();
    };
    auto button = ui::Button::withTitle("Confirm", [weak] {
        if (auto self = weak.lock()) self->confirm();
    });
    button->bezelStyle = ui::Button::BezelStyle::Rounded;
    // Return presses Confirm.
    button->keyEquivalent = "\r";

    auto stack = std::make_shared<ui::StackView>();
    stack->orientation = ui::StackView::Orientation::Vertical;
    stack->alignment = ui::StackView::Alignment::Leading;
    stack->spacing = kStackSpacing;
    stack->translatesAutoresizingMaskIntoConstraints = false;
    stack->addArrangedSubview(heading);
    stack->addArrangedSubview(explanation);
    stack->addArrangedSubview(field);
    // The button sits at the trailing edge, after a filler that takes the rest of the row.
    auto filler = std::make_shared<ui::View>();
    // The lowest hugging priority makes the filler take the free width, pushing the button to the
    // trailing edge.
    filler->setContentHuggingPriority(1, true);
    auto buttonRow = ui::StackView::withViews({filler, button});
    buttonRow->distribution = ui::StackView::Distribution::Fill;
    stack->addArrangedSubview(buttonRow);
    auto& content = *window->contentView();
    content.addSubview(stack);
    // The stack is inset 28 on each side and centred vertically. The explanation, field and button
    // row stretch to its width, so the explanation wraps within it.
    ui::LayoutConstraint::activate({
        stack->leadingAnchor().constraintEqualTo(content.leadingAnchor(), kSideInset),
        stack->trailingAnchor().constraintEqualTo(content.trailingAnchor(), -kSideInset),
        stack->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
        explanation->leadingAnchor().constraintEqualTo(stack->leadingAnchor()),
        explanation->trailingAnchor().constraintEqualTo(stack->trailingAnchor()),
        field->leadingAnchor().constraintEqualTo(stack->leadingAnchor()),
        field->trailingAnchor().constraintEqualTo(stack->trailingAnchor()),
        buttonRow->leadingAnchor().constraintEqualTo(stack->leadingAnchor()),
        buttonRow->trailingAnchor().constraintEqualTo(stack->trailingAnchor()),
    });
    window->center();

    // The views move into the controller only after layout; nothing shows until show is called.
    controller->window_ = std::move(window);
    controller->heading_ = std::move(heading);
    controller->field_ = std::move(field);
    controller->button_ = std::move(button);
    return controller;
}

NameConfirmWindowController::~NameConfirmWindowController() {
    // Hides the window before it is destroyed along with the controller.
    if (window_) window_->orderOut();
}

void NameConfirmWindowController::show() {
    window_->makeKeyAndOrderFront();
    ui::Application::shared().activate();
    // Focuses the field so the user can type at once.
    window_->makeFirstResponder(field_.get());
}

void NameConfirmWindowController::confirm() {
    // A trimmed, non-empty typed name wins, recorded as userConfirmed only when it differs from
    // the system name, which is read again here. Otherwise the system name is saved as
    // systemPrefill.
    const std::string typed = text::trimmed(field_->stringValue());
    const std::string system = accountName();
    std::string name = system;
    core::NameSource source = core::NameSource::systemPrefill;
    if (!typed.empty()) {
        name = typed;
        if (typed != system) source = core::NameSource::userConfirmed;
    }
    core::saveUserDisplayName(name, source);
    // The window is hidden only after saving, so onConfirm runs with the name already stored.
    window_->orderOut();
    if (onConfirm) onConfirm();
}

}  // namespace quor::account
