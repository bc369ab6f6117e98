#pragma once
// What the program keeps of the command palette, a feature its build flags
// switch off: the controller with its state and the palette's type model, so
// that the delegate's calls have a counterpart. Nothing opens the palette: no
// code sets `commandModeActive` or builds its window. The delegate creates the
// controller, installs its callbacks and asks it to dismiss itself when the
// program pauses and when it quits; those calls find it closed and do nothing.
//
// The state is public so that the delegate can install the callbacks and a
// test can put the palette into the open state only an opening (which this
// program does not have) would reach. Main thread only.

#include "context/compose_context.hpp"
#include "context/detected_thread.hpp"
#include "engines/rewrite_types.hpp"
#include "platform/ax/run_loop_source.hpp"
#include "platform/ax/value.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/command_palette_views.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor::tonepanel {

// The palette's row icons.
enum class PaletteIcon { rewrite, grammar, formal, shorten, reply, translate, ask, compose };

// The closing animation: the card shrinks to this scale while the window fades, over this long.
inline constexpr double kPaletteDismissScale = 0.965;
inline constexpr double kPaletteDismissDuration = 0.32;
inline constexpr const char* kPaletteDismissScaleKey = "dismissScale";

class CommandPaletteController {
public:
    // What a command applies to: a selected text in an element, or the whole field.
    struct Selection {
        std::string text;
        platform::ax::UIElement element;
    };
    struct WholeField {};
    using Target = std::variant<Selection, WholeField>;

    enum class MenuView { main, translate };
    enum class Phase { menu, generating, draftPreview };

    // A finished result waiting to be written into the field.
    struct PendingApply {
        engines::RewriteInstruction instruction;
        std::string modelInput;
        std::string result;
        platform::workspace::RunningApplicationRef app;
    };

    // What a row does: a rewrite with its instruction, a submenu, a reply draft or a compose.
    struct CommandKind {
        enum class Case { action, submenu, draftReply, compose };
        Case kind = Case::action;
        std::optional<engines::RewriteInstruction> instruction;  // for `action`
    };

    // One row of the menu; label, icon and kind are fixed when it is built.
    struct CommandAction {
        std::string label;
        PaletteIcon icon = PaletteIcon::rewrite;
        std::string desc;
        CommandKind kind;
        bool requiresText = false;
        std::optional<std::string> disabledReason;
    };

    // The window's margin around the card.
    static constexpr double paletteWindowMargin = 12.0;

    // ---- Callbacks the delegate installs; only `onDismiss` is called here.
    std::function<void()> onDismiss;
    std::function<void()> onFieldMutated;
    std::function<std::optional<std::string>()> bufferTextProvider;
    std::function<void(const context::DetectedThread&, const platform::workspace::RunningApplicationRef&)> onDraftReply;
    // The input text, the recipient's name and the application → the voice examples block.
    std::function<std::string(const std::string&, const std::optional<std::string>&,
                              const platform::workspace::RunningApplicationRef&)>
        voiceFewShotProvider;

    // ---- State.
    std::optional<context::ComposeContext> composeContext;
    bool commandModeActive = false;
    std::shared_ptr<platform::ui::Panel> window;
    platform::events::MachPortRef interceptTap;
    std::shared_ptr<platform::ax::RunLoopSource> interceptSource;
    std::optional<platform::foundation::ObserverToken> workspaceObserver;
    Target target = WholeField{};
    MenuView menuView = MenuView::main;
    Phase phase = Phase::menu;
    bool inputFocused = false;
    std::optional<PendingApply> pendingApply;
    std::string askBuffer;
    std::weak_ptr<platform::ui::TextField> askInputField;
    std::weak_ptr<PaletteClickButton> askSubmitButton;
    std::weak_ptr<platform::ui::View> askInputBand;
    std::weak_ptr<platform::ui::View> askCaret;
    std::vector<CommandAction> actions;
    int selectedIndex = 0;
    bool greyed = false;
    std::optional<context::DetectedThread> detectedThread;
    std::uint64_t activationEpoch = 0;
    platform::workspace::RunningApplicationRef sourceApp;
    platform::foundation::Point anchor{0, 0};
    std::string previewText;
    bool previewEmpty = false;
    std::shared_ptr<platform::ui::View> cardView;
    std::shared_ptr<platform::ui::View> ringView;
    std::vector<std::shared_ptr<PaletteRowView>> rowViews;
    std::shared_ptr<platform::ui::View> listContainer;
    std::shared_ptr<platform::ui::View> footerHints;
    std::shared_ptr<platform::ui::TextField> statusLabel;
    std::shared_ptr<engines::RewriteCancellationToken> cancelToken;
    std::uint64_t genCounter = 0;
    double commitStartUptime = 0;

    // Closes an open palette: cancels its request, removes its key tap, fades
    // its window out, logs the reason and calls `onDismiss`. Nothing (not even
    // a line) when it is closed.
    void dismiss(const std::string& reason);

private:
    void removeInterceptTap();
    void animateDismiss();
};

}  // namespace quor::tonepanel
