/*
 * Tears down the command palette. dismiss resets the session state, removes the key intercept tap,
 * stops observing the workspace and passes the window to animateDismiss. animateDismiss clears
 * every view reference and closes the window either at once or with a shrink and fade.
 */
#include "tonepanel/command_palette.hpp"

#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/animation.hpp"

namespace quor::tonepanel {
namespace fnd = platform::foundation;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace ws = platform::workspace;

void CommandPaletteController::dismiss(const std::string& reason) {
    // Cleared first, so a second call, including one made from onDismiss, returns here.
    if (!commandModeActive) return;
    commandModeActive = false;
    // The running request is marked cancelled before the token is dropped, so any other holder of
    // the token still sees the flag.
    if (cancelToken) cancelToken->cancelled.set(true);
    cancelToken.reset();
    phase = Phase::menu;
    askBuffer.clear();
    inputFocused = false;
    pendingApply.reset();
    composeContext.reset();
    removeInterceptTap();
    animateDismiss();
    if (workspaceObserver) ws::Workspace::shared().notificationCenter().removeObserver(*workspaceObserver);
    workspaceObserver.reset();
    sourceApp.reset();
    core::appLog("INFO", "command_palette: action=dismiss reason=" + reason);
    if (onDismiss) onDismiss();
}

void CommandPaletteController::removeInterceptTap() {
    if (interceptTap) ev::eventTapEnable(interceptTap, false);
    if (interceptSource) platform::ax::runLoopRemoveSource(interceptSource, fnd::kCommonModes);
    // Disabling and detaching happen for whatever exists, but the references are cleared and the
    // line is logged only when a tap exists.
    if (!interceptTap) return;
    interceptTap.reset();
    interceptSource.reset();
    core::appLog("INFO", "command_palette: intercept tap removed");
}

void CommandPaletteController::animateDismiss() {
    // The window and card move into locals, so the members are already empty while the animation
    // runs; the completion captures `closing` by value, keeping the window alive until orderOut.
    auto closing = std::move(window);
    auto card = std::move(cardView);
    window.reset();
    cardView.reset();
    ringView.reset();
    listContainer.reset();
    footerHints.reset();
    statusLabel.reset();
    rowViews.clear();
    if (!closing) return;
    if (ws::Workspace::shared().accessibilityDisplayShouldReduceMotion()) {
        // With reduced motion the window is ordered out at once, with no scale or fade.
        closing->orderOut();
        return;
    }
    if (card) {
        // Shrink about the card's centre.
        auto& layer = card->layer();
        layer.anchorPoint = {0.5, 0.5};
        ui::Animation shrink =
            ui::Animation::basic("transform.scale", 1.0, kPaletteDismissScale, kPaletteDismissDuration);
        shrink.timingFunction = ui::TimingFunction::easeIn();
        shrink.fillMode = ui::FillMode::Forwards;
        // Filling forwards and not removing the animation keeps the card at the shrunken scale
        // until the window has faded out.
        shrink.removedOnCompletion = false;
        layer.addAnimation(shrink, kPaletteDismissScaleKey);
    }
    ui::AnimationContext::runAnimationGroup(
        [&closing](ui::AnimationContext& context) {
            context.duration = kPaletteDismissDuration;
            closing->animator().setAlphaValue(0);
        },
        [closing] { closing->orderOut(); });
}

}  // namespace quor::tonepanel
