/*
 * Shows the settings content in a borderless, transparent, status-level panel that hangs from the
 * top of the main screen, shaped by a layer mask into a body with two curved ears. The controller
 * owns both the window and the content controller; make() constructs it and then calls build(),
 * because build() needs weak_from_this(). show() refreshes the content, fits the panel to it,
 * re-masks it and fades it in. dismiss() fades it out and orders it out at the end. Losing key
 * status dismisses the panel unless the content has suppressed that, and toggle() ignores a reopen
 * that follows a dismissal too closely.
 */
#include "account/settings_window.hpp"

#include "account/settings_palette.hpp"
#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/ui/application.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor::account {

namespace fnd = platform::foundation;
namespace ui = platform::ui;
namespace display = platform::display;

// The inset is the largest of the screen's top safe area, the menu bar's height (frame top minus
// visible-frame top) and the minimum bar height, plus the content gap. It is read once, when the
// controller is constructed.
double notchTopInset() {
    const display::Screen* screen = display::Screen::mainScreen();
    if (!screen) return kNotchInsetWithoutScreen;
    const double menuBar = screen->frame.maxY() - screen->visibleFrame.maxY();
    return std::max({screen->safeAreaInsets.top, menuBar, kNotchMinimumBarHeight}) + kNotchContentGap;
}

std::optional<ui::Path> notchMaskPath(double w, double h) {
    // A NaN size fails these comparisons too, so it yields no path.
    if (!(w > 1 && h > 1)) return std::nullopt;
    const double ear = kNotchEarWidth, r = kNotchCornerRadius;
    ui::Path path;
    // The path starts along the full-width edge at y = h. Each ear curves inward by kNotchEarWidth
    // and down by kNotchEarDepth. The sides then run down to corners of radius r at y = 0, so the
    // body is 2 × ear narrower than the mask.
    path.moveTo({0, h});
    path.lineTo({w, h});
    path.quadCurveTo({w - ear, h}, {w - ear, h - kNotchEarDepth});  // the right ear
    path.lineTo({w - ear, r});
    // The arc is centred at (w - ear - r, r). It runs from angle 0 at (w - ear, r) to -π/2 at (w -
    // ear - r, 0), which meets the next line.
    path.arc({w - ear - r, r}, r, 0, -std::numbers::pi / 2);  // lower right corner, clockwise
    path.lineTo({ear + r, 0});
    path.arc({ear + r, r}, r, -std::numbers::pi / 2, -std::numbers::pi);  // lower left corner
    path.lineTo({ear, h - kNotchEarDepth});
    path.quadCurveTo({ear, h}, {0, h});  // the left ear
    path.close();
    return path;
}

NotchPanelWindow::NotchPanelWindow()
    : Window({0, 0, kNotchPanelWidth, kNotchPanelInitialHeight}, ui::kWindowStyleBorderless) {
    isReleasedWhenClosed = false;
    isOpaque = false;
    backgroundColor = ui::Color::clear();
    hasShadow = false;
    level = ui::kStatusWindowLevel;
    appearance = "darkAqua";
    collectionBehavior = ui::kCollectionCanJoinAllSpaces | ui::kCollectionFullScreenAuxiliary;
    identifier = "settings";
}

SettingsWindowController::SettingsWindowController(SettingsHooks hooks)
    : content_(SettingsViewController::make(std::move(hooks))), topInset_(notchTopInset()) {}

std::shared_ptr<SettingsWindowController> SettingsWindowController::make(SettingsHooks hooks) {
    // weak_from_this() is empty while the constructor runs, so build() has to wait until the
    // shared_ptr exists.
    auto controller = std::make_shared<SettingsWindowController>(std::move(hooks));
    controller->build();
    return controller;
}

void SettingsWindowController::build() {
    window_ = std::make_shared<NotchPanelWindow>();
    window_->delegate = weak_from_this();

    glass_ = std::make_shared<ui::View>();
    glass_->setWantsLayer(true);
    glass_->layer().backgroundColor = colorFromHex(kNotchGlassHex, 1.0);
    // Only the mask layer is attached here. updateMask gives it its frame and path after every
    // placement.
    glass_->layer().mask = shapeMask_;
    window_->setContentView(glass_);

    const auto& body = content_->view();
    body->translatesAutoresizingMaskIntoConstraints = false;
    glass_->addSubview(body);
    // The body sits topInset_ below the glass's top and reaches its bottom, so the glass's fitting
    // height is the inset plus the content's height.
    ui::LayoutConstraint::activate({
        body->topAnchor().constraintEqualTo(glass_->topAnchor(), topInset_),
        body->bottomAnchor().constraintEqualTo(glass_->bottomAnchor()),
        body->centerXAnchor().constraintEqualTo(glass_->centerXAnchor()),
        body->widthAnchor().constraintEqualToConstant(kNotchPanelBodyWidth),
    });

    // These callbacks capture a weak pointer because the controller owns content_, which stores
    // them; a strong capture would form an ownership cycle.
    std::weak_ptr<SettingsWindowController> weak = weak_from_this();
    content_->dismissSuppressor = [weak](bool suppressed) {
        if (auto self = weak.lock()) self->setDismissSuppressed(suppressed);
    };
    content_->onResize = [weak] {
        if (auto self = weak.lock()) self->resizeToFit();
    };
}

void SettingsWindowController::toggle() {
    if (!window_) return;
    if (window_->isVisible()) {
        dismiss();
        return;
    }
    // Times are measured in system uptime, so a toggle within kNotchToggleDebounceSeconds of the
    // last dismissal does nothing.
    if (lastDismiss_ && fnd::systemUptime() - *lastDismiss_ < kNotchToggleDebounceSeconds) return;
    show();
}

void SettingsWindowController::windowDidResignKey(ui::Window&) {
    // Ordering out at the end of a fade takes key status too: that is the
    // same closing, not a new one that would move the toggle's quiet time.
    if (suppressDismiss_ || window_->alphaValue() == 0) return;
    dismiss();
}

void SettingsWindowController::placePanel(const display::Screen& screen) {
    const auto& contentView = window_->contentView();
    // Without a content view, the panel falls back to the initial height. The frame is centred
    // horizontally on the screen, with its top at the screen's maxY.
    double height = kNotchPanelInitialHeight;
    if (contentView) {
        contentView->layoutSubtreeIfNeeded();
        height = contentView->fittingSize().height;
    }
    const ui::Rect frame{screen.frame.midX() - kNotchPanelWidth / 2, screen.frame.maxY() - height,
                         kNotchPanelWidth, height};
    window_->setFrame(frame, true);
    window_->layoutIfNeeded();
}

void SettingsWindowController::show() {
    // The content is refreshed first so the page it settles on decides the fitted height. The
    // refresh runs even when the steps below return early.
    content_->refresh();
    const display::Screen* screen = display::Screen::mainScreen();
    if (!window_ || !screen) return;
    placePanel(*screen);
    // The mask is updated after placement because it reads the glass's bounds at their new size.
    updateMask();

    const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::llround(v))); };
    const double maxY = screen->frame.maxY(), visMaxY = screen->visibleFrame.maxY();
    core::appLog("INFO", "notch_geo: win=" + ui::stringFromRect(window_->frame()) + " maxY=" + whole(maxY) +
                             " visMaxY=" + whole(visMaxY) + " menubar=" + whole(maxY - visMaxY));

    // The panel becomes key while still transparent and then fades in. Because it holds key
    // status, a later loss of key status dismisses it through windowDidResignKey.
    window_->setAlphaValue(0);
    ui::Application::shared().activate();
    window_->makeKeyAndOrderFront();
    window_->orderFrontRegardless();
    auto panel = window_;
    ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& context) {
        context.duration = kNotchFadeInSeconds;
        context.timingFunction = ui::TimingFunction::easeOut();
        panel->animator().setAlphaValue(1);
    });
}

void SettingsWindowController::dismiss() {
    // The quiet time counts from the start of the fade-out. The window stays visible until the
    // fade ends, so a toggle during the fade dismisses it again rather than showing it.
    lastDismiss_ = fnd::systemUptime();
    std::weak_ptr<NotchPanelWindow> weakWindow = window_;
    auto panel = window_;
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.duration = kNotchFadeOutSeconds;
            panel->animator().setAlphaValue(0);
        },
        [weakWindow] {
            // The completion holds the window only weakly, so a window already destroyed is simply
            // skipped.
            if (auto w = weakWindow.lock()) w->orderOut();
        });
}

void SettingsWindowController::updateMask() {
    const ui::Rect bounds = glass_->bounds();
    const auto path = notchMaskPath(bounds.width(), bounds.height());
    // When the bounds are 1 point or less, the previous mask stays as it was.
    if (!path) return;
    ui::Transaction::begin();
    // Actions are disabled so the new frame and path take effect together, without an implicit
    // animation.
    ui::Transaction::setDisableActions(true);
    shapeMask_->frame = bounds;
    shapeMask_->path = *path;
    ui::Transaction::commit();
}

void SettingsWindowController::resizeToFit() {
    const display::Screen* screen = display::Screen::mainScreen();
    // A hidden panel is not re-fitted here; show() fits it when it next opens.
    if (!window_ || !window_->isVisible() || !screen) return;
    placePanel(*screen);
    updateMask();
}

void SettingsWindowController::setDismissSuppressed(bool suppressed) {
    suppressDismiss_ = suppressed;
    // The window takes key status again when suppression ends, so the next loss of key status
    // dismisses the panel once more.
    if (!suppressed && window_) window_->makeKeyWindow();
}

}  // namespace quor::account
