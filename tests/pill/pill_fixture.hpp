#pragma once
// A fresh desktop for each pill test: the test environment (manual clock,
// fresh defaults, captured log), the user interface back at its start with the
// standard 1440-wide screen, and helpers that size a view as the pill
// controller sizes its window and that compute what the pill's formulas give
// from the platform's own text measurement.

#include "pill/stack_pill_view.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/attributed_string.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quor::pill {

namespace ui = platform::ui;
using platform::foundation::seconds;

class PillTest : public quor::testing::QuorTest {
protected:
    PillTest() { ui::resetUserInterfaceForTesting(); }
    ~PillTest() override { ui::resetUserInterfaceForTesting(); }

    // A view sized to its pill plus the 32 pt margin on every side, laid out.
    static void sizeToPill(StackPillView& view) {
        view.setFrame({0, 0, view.cachedPillWidth() + 64, view.cachedPillHeight() + 64});
        view.layoutSubtreeIfNeeded();
    }

    static void setGlowSetting(bool on) {
        platform::foundation::UserDefaults::standard().setBool(StackPillView::kThinkingGlowKey, on);
    }
    static void useScreenWidth(double width) {
        platform::display::Screen::setScreens({platform::display::Screen::withBars({0, 0, width, 900}, 25, 0)});
    }

    std::vector<std::string> lines(const std::string& family) { return env.logs().unifiedMessagesContaining(family); }

    // ---- The formulas, from the platform's measurement of the same strings.
    static ui::TextAttributes body(ui::FontWeight weight = ui::FontWeight::Regular) {
        ui::TextAttributes a;
        a.font = ui::Font::systemFont(13, weight);
        a.kern = -0.08;
        return a;
    }
    static double keycapWidth() {
        ui::TextAttributes a;
        a.font = ui::Font::systemFont(10.5, ui::FontWeight::Medium);
        a.kern = 0.2;
        ui::AttributedString tab("Ta", a);
        a.kern.reset();
        tab.append("b", a);
        return std::ceil(std::ceil(tab.size().width) + 16);
    }
    // The one-line pill width for a text that is already styled.
    static double singleLineWidth(const ui::AttributedString& text, double leadingInset = 36) {
        return std::ceil(text.size().width) + leadingInset + 3 + 10 + keycapWidth() + 6;
    }
    static double singleLineWidth(const std::string& text) { return singleLineWidth(ui::AttributedString(text, body())); }
    // How many card lines a text wraps to at `width`.
    static int wrappedLines(const std::string& text, double width) {
        ui::TextAttributes a = body();
        ui::ParagraphStyle style;
        style.minimumLineHeight = style.maximumLineHeight = 18;
        a.paragraphStyle = style;
        const double h = ui::AttributedString(text, a)
                             .boundingRect({width, 1e9}, ui::AttributedString::kUsesLineFragmentOrigin |
                                                             ui::AttributedString::kUsesFontLeading)
                             .height();
        return static_cast<int>(std::ceil(h / 18));
    }
    // What the label draws inside its frame, laid out as the label lays it out.
    static ui::TextMeasurement drawn(const ui::TextField& label) {
        const ui::EdgeInsets in = label.textInsets();
        return ui::measureText(label.attributedStringValue(),
                               label.layoutOptions(label.frame().width() - in.left - in.right));
    }
    // The first text made of `words` repeated that wraps to exactly `lines` at `width`.
    static std::string textOfLines(int lines, double width) {
        const std::vector<std::string> words = {"rewrite", "the", "message", "so", "it", "reads", "clearly", "and"};
        std::string text;
        for (std::size_t i = 0; i < 1000; ++i) {
            text += (text.empty() ? "" : " ") + words[i % words.size()];
            if (wrappedLines(text, width) == lines) return text;
        }
        return text;
    }
};

}  // namespace quor::pill
