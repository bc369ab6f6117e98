#pragma once
// The name confirmation window: after the first sign-in, when no display name
// is stored, it offers the account's full name, prefilled and editable, and
// stores what the user confirms with the word that says where the name came
// from ("user_confirmed" when typed differently, "system_prefill" otherwise).
// It has no close button: the user leaves it only by confirming (Return in
// the field or the "Confirm" button). Main thread only.

#include "platform/ui/controls.hpp"
#include "platform/ui/window.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quor::account {

namespace ui = platform::ui;

inline constexpr const char* kNameAskHeading = "What's your name?";
inline constexpr const char* kNameConfirmHeading = "This is you, right?";
inline constexpr const char* kNameExplanation =
    "Quor uses your name when it drafts replies for you — so it knows who \"I\" is and can sign off as you. "
    "You can change this anytime in Settings.";

class NameConfirmWindowController : public std::enable_shared_from_this<NameConfirmWindowController> {
public:
    static constexpr ui::Size kContentSize{440, 230};

    // Builds the window (centred, not yet shown) with the account's name prefilled.
    static std::shared_ptr<NameConfirmWindowController> make();
    ~NameConfirmWindowController();

    // The name has been stored and the window hidden.
    std::function<void()> onConfirm;

    // Key and in front, the program active, the name field ready for typing.
    void show();
    // Stores the typed name (or the account's, when the field is empty), hides
    // the window and calls `onConfirm`.
    void confirm();

    ui::Window& window() { return *window_; }
    ui::TextField& field() { return *field_; }
    ui::TextField& heading() { return *heading_; }
    ui::Button& confirmButton() { return *button_; }

    NameConfirmWindowController() = default;

private:
    std::unique_ptr<ui::Window> window_;
    std::shared_ptr<ui::TextField> heading_;
    std::shared_ptr<ui::TextField> field_;
    std::shared_ptr<ui::Button> button_;
};

}  // namespace quor::account
