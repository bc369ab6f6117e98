/*
 * Lays out the connect prompt once, in its constructor, on a dark blurred panel with rounded
 * corners. The text rows are placed at fixed offsets from the top edge, using the frame's height,
 * and the "Not now" button is pinned near the bottom right. The buttons call the view's own
 * methods, which forward to the public callbacks when they are set; ReauthView's methods forward
 * in the same way.
 */
#include "calendar/connect_view.hpp"

namespace quor::calendar {
namespace fnd = platform::foundation;
namespace ui = platform::ui;

namespace {

constexpr double kMargin = 16;
constexpr double kCornerRadius = 14;
// The Outlook note hangs right under its label, so that a taller prompt
// does not open a gap between the two (at the least height it sits on the
// "Not now" row's margin).
constexpr double kNoteTopFromTop = 118;
// At kMinimumHeight 212 the note spans y 44–94 and the Outlook label spans 94–110, leaving 8
// points above the top of the "Not now" button, which sits at 36.
constexpr double kNoteHeight = 50;
// The material number of the system's HUD window material.
constexpr int kHUDWindowMaterial = 13;

// wraps selects the multi-line label; every label is white text at the given opacity, drawn over
// the dark background.
std::shared_ptr<ui::TextField> label(const std::string& text, double size, ui::FontWeight weight, double alpha,
                                     fnd::Rect frame, bool wraps = false) {
    auto field = wraps ? ui::TextField::wrappingLabelWithString(text) : ui::TextField::labelWithString(text);
    field->setFont(ui::Font::systemFont(size, weight));
    field->setTextColor(ui::Color::white(alpha));
    field->setFrame(frame);
    return field;
}

std::shared_ptr<ui::Button> button(const std::string& title, ui::FontWeight weight, std::function<void()> action,
                                   fnd::Rect frame) {
    auto b = ui::Button::withTitle(title, std::move(action));
    b->bezelStyle = ui::Button::BezelStyle::Rounded;
    b->font = ui::Font::systemFont(11, weight);
    b->setFrame(frame);
    return b;
}

}  // namespace

ConnectView::ConnectView(fnd::Rect frame) : View(frame) {
    // Sizes are read once here; each row sits at h minus a fixed offset, so at h = 212 the title
    // is at y 178 and the Google button at y 120.
    const double w = frame.width(), h = frame.height();
    setWantsLayer(true);

    auto background = std::make_shared<ui::VisualEffectView>(bounds());
    background->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    background->material = kHUDWindowMaterial;
    background->appearance = "darkAqua";
    background->state = ui::VisualEffectView::State::Active;
    background->blendingMode = ui::VisualEffectView::BlendingMode::BehindWindow;
    background->setWantsLayer(true);
    // masksToBounds clips the blur to the rounded corners; without it the square edges would show.
    background->layer().cornerRadius = kCornerRadius;
    background->layer().masksToBounds = true;
    addSubview(background);

    addSubview(label("Connect your calendar", 14, ui::FontWeight::Semibold, 1, {kMargin, h - 34, w - 2 * kMargin, 20}));
    // The subtitle is the only label kept in a member, so other code can reach it through
    // subtitle().
    subtitle_ = label("So Quor can suggest times in your replies.", 12, ui::FontWeight::Regular, 0.7,
                      {kMargin, h - 56, w - 2 * kMargin, 18});
    addSubview(subtitle_);
    // The buttons are this view's own subviews: they never outlive it.
    addSubview(button("Connect Google Calendar", ui::FontWeight::Medium,
                      [this] { connectGoogle(); },
                      {kMargin, h - 92, w - 2 * kMargin, 28}));
    addSubview(label("Using Outlook?", 12, ui::FontWeight::Medium, 0.85, {kMargin, h - 118, w - 2 * kMargin, 16}));
    addSubview(label("Add your work account in System Settings \u2192 Internet Accounts \u2192 Exchange. Quor reads "
                     "it automatically \u2014 no sign-in needed.",
                     11, ui::FontWeight::Regular, 0.55, {kMargin, h - kNoteTopFromTop - kNoteHeight, w - 2 * kMargin, kNoteHeight},
                     true));
    // "Not now" is placed from the right edge and the bottom: x = w - 92 with width 76 leaves a
    // 16-point margin on the right.
    addSubview(button("Not now", ui::FontWeight::Regular,
                      [this] { notNow(); },
                      {w - 92, 12, 76, 24}));
}

void ConnectView::connectGoogle() {
    // Always reports kGoogleProvider; this view offers no other provider to connect.
    if (onConnect) onConnect(kGoogleProvider);
}

void ConnectView::notNow() {
    if (onDismiss) onDismiss();
}

void ReauthView::reconnect() {
    if (onReconnect) onReconnect();
}

void ReauthView::dismissTapped() {
    if (onDismiss) onDismiss();
}

}  // namespace quor::calendar
