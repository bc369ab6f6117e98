#pragma once
// The tone panel's content: on the dark surface, either the streaming layout
// (the header "Rewrite as", the user's text quoted on one line, one row per
// tone and a footer) or the error layout (a title, the message and "Esc to
// dismiss"). The layout is chosen once, at construction; an error replaces
// the whole view. A click on a ready row reaches `onPick`.

#include "engines/rewrite_stream.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/view.hpp"
#include "tonepanel/tone_row_view.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quor::tonepanel {

// Which layout a panel view has: the rows for a selected text, or an error message.
class PanelState {
public:
    enum class Kind { streaming, error };

    static PanelState streaming(std::string original) { return PanelState(Kind::streaming, std::move(original)); }
    static PanelState error(std::string message) { return PanelState(Kind::error, std::move(message)); }

    Kind kind() const { return kind_; }
    // The selected text of streaming.
    const std::string& original() const { return text_; }
    // The message of error.
    const std::string& message() const { return text_; }

private:
    PanelState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The panel's fixed width, in points.
inline constexpr double kPanelWidth = 360;
// A panel is never shorter than this, whatever its content needs.
inline constexpr double kMinimumPanelHeight = 160;
// The quoted text keeps this many characters before its ellipsis.
inline constexpr std::size_t kQuoteCharacterLimit = 60;

class FloatingPanelView final : public platform::ui::View {
public:
    static std::shared_ptr<FloatingPanelView> make(PanelState state,
                                                   std::function<void(ToneChoice)> onPick = nullptr);
    FloatingPanelView(PanelState state, std::function<void(ToneChoice)> onPick);

    // Highlights that tone's row (and no other).
    void setSelected(ToneChoice tone);

    const PanelState& state() const { return state_; }
    // The row of a tone; none in the error layout.
    ToneRowView* row(ToneChoice tone) const;
    const std::map<ToneChoice, std::shared_ptr<ToneRowView>>& rows() const { return rows_; }
    // The streaming layout's footer; none in the error layout.
    platform::ui::TextField* footerLabel() const { return footerLabel_.get(); }

private:
    void buildContent();
    void buildErrorLayout(platform::ui::StackView& stack);
    void buildStreamingLayout(platform::ui::StackView& stack);

    PanelState state_;
    std::function<void(ToneChoice)> onPick_;
    std::map<ToneChoice, std::shared_ptr<ToneRowView>> rows_;
    std::shared_ptr<platform::ui::TextField> footerLabel_;
};

// The height of a panel for this content at the panel's width, at least the
// minimum. Measures with a width constraint and removes it again, so the
// caller can size the view by its frame.
double fittingPanelHeight(FloatingPanelView& view);

// The selected text as the quote box shows it: line feeds become spaces, the
// ends are trimmed, more than 60 characters keep the first 60 and an
// ellipsis, all between curly quotation marks.
std::string quotedLine(const std::string& selected);

}  // namespace quor::tonepanel
