#pragma once
// One tone row of the tone panel: a shortcut badge ("1", "2"), the tone's
// title with a check mark once it is ready, a thin accent bar at the left
// edge while the row streams, and one preview line that shows, in turn, the
// thinking text with its cycling dots, the text as it streams in, and then
// the finished text, an error, "Already clean ✓" or a character diff.
//
// The row holds no logic beyond presentation, hover and click: the panel
// controller drives its states. A click picks the tone only once the row is
// ready. Main thread only; its timers and delayed work hold the row weakly.

#include "engines/rewrite_stream.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::tonepanel {

using engines::ToneChoice;

// Seconds between two steps of the thinking dots.
inline constexpr double kThinkingDotsInterval = 0.4;
// How long a diff shows its removed characters before it settles to the new text.
inline constexpr double kDiffFadeDelay = 1.0;
// The fade of the accent bar while tokens arrive, and of an error's marks.
inline constexpr double kAccentFadeDuration = 0.18;
// The fade that shows a ready row's check mark.
inline constexpr double kReadyFadeDuration = 0.22;
// Longer previews are cut to this many characters and an ellipsis.
inline constexpr std::size_t kPreviewCharacterLimit = 80;

class ToneRowView final : public platform::ui::View {
public:
    static std::shared_ptr<ToneRowView> make(ToneChoice choice, const std::string& badge, const std::string& title,
                                             std::function<void(ToneChoice)> onPick);
    ToneRowView(ToneChoice choice, const std::string& badge, const std::string& title,
                std::function<void(ToneChoice)> onPick);
    ~ToneRowView() override;

    // ---- States, as the controller moves the row through them.
    // Not selectable; the accent bar fades in and the preview shows
    // "Quor is thinking" with three dots, then none, one, two, three, ...
    void startThinking();
    // The text so far on one line (line feeds become spaces), cut at 80 characters.
    void setStreamingText(const std::string& text);
    // Selectable, with the accent colours and the check mark.
    void markReady();
    // Not selectable; the message in red.
    void showRowError(const std::string& message);
    void showAlreadyClean();
    // The change from `oldText` to `newText`, with the removals struck
    // through for a second, then without them. Only the newest diff settles.
    void showDiff(const std::string& oldText, const std::string& newText);
    // Fades the accent bar in or out, which marks the row that streams.
    void fadeAccentBar(bool in);

    // ---- Highlight: selected, or hovered while selectable, as of the last
    // selection change or pointer movement.
    void setSelected(bool selected);
    void updateHighlight();
    bool isHighlighted() const { return highlighted_; }

    // ---- What the row shows (tests and pictures).
    ToneChoice choice() const { return choice_; }
    bool isSelectable() const { return isSelectable_; }
    bool isSelected() const { return selected_; }
    int thinkingDots() const { return thinkingDots_; }
    bool isThinking() const { return thinkingTimer_ != nullptr; }
    const platform::ui::TextField& badgeLabel() const { return *badgeLabel_; }
    const platform::ui::TextField& toneLabel() const { return *toneLabel_; }
    const platform::ui::TextField& previewLabel() const { return *previewLabel_; }
    const platform::ui::ImageView& checkmark() const { return *checkmark_; }
    const platform::ui::View& accentBar() const { return *accentBar_; }

    // ---- View.
    platform::ui::Size intrinsicContentSize() const override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& e) override;
    void mouseExited(const platform::ui::MouseEvent& e) override;
    void mouseDown(const platform::ui::MouseEvent& e) override;

private:
    void buildContent(const std::string& badge, const std::string& title);
    void renderThinking();
    void stopThinkingTimer();
    std::weak_ptr<ToneRowView> weakSelf();

    ToneChoice choice_;
    std::function<void(ToneChoice)> onPick_;
    bool isSelectable_ = false;
    std::shared_ptr<platform::ui::TextField> badgeLabel_;
    std::shared_ptr<platform::ui::TextField> toneLabel_;
    std::shared_ptr<platform::ui::TextField> previewLabel_;
    std::shared_ptr<platform::ui::ImageView> checkmark_;
    std::shared_ptr<platform::ui::View> accentBar_;
    std::shared_ptr<platform::ui::TrackingArea> trackingArea_;
    bool hovering_ = false;
    bool selected_ = false;
    bool highlighted_ = false;
    std::optional<std::string> diffFadeToken_;
    std::shared_ptr<platform::foundation::Timer> thinkingTimer_;
    int thinkingDots_ = 0;
};

// A streamed text as a row's one preview line: line feeds become spaces, and
// a text longer than 80 characters keeps its first 80 and an ellipsis.
std::string previewLine(const std::string& text);

}  // namespace quor::tonepanel
