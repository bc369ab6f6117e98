/*
 * Draws an alert into a fresh bitmap in two passes. First it measures the message and the
 * informative text at the panel's text width, which gives the panel's height. Then it draws from
 * the top down on a y-up canvas: icon, bold message, informative text, and the buttons stacked
 * below them. The first button is drawn as the default.
 */
#include "platform/ui/alert_picture.hpp"

#include "platform/ui/canvas.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/menu.hpp"

#include <vector>

namespace quor::platform::ui {

namespace {

// Layout spacing in points, shared by the height sum and the drawing pass, so the two must change
// together.
constexpr double kPadding = 16;
constexpr double kIconSize = 56;
constexpr double kGap = 10;
constexpr double kButtonHeight = 28;
constexpr double kButtonGap = 8;

AttributedString styled(const std::string& text, double size, FontWeight weight, Color color) {
    TextAttributes a;
    a.font = Font::systemFont(size, weight);
    a.foregroundColor = color;
    return AttributedString(text, a);
}

}  // namespace

Bitmap renderAlert(const Alert& alert, const RenderOptions& options) {
    const double textWidth = kAlertPanelWidth - 2 * kPadding;
    TextLayoutOptions centred;
    centred.width = textWidth;
    centred.alignment = TextAlignment::Center;
    const auto message = styled(alert.messageText, 13, FontWeight::Bold, Color::black(0.85));
    const auto informative = styled(alert.informativeText, 11, FontWeight::Regular, Color::black(0.7));
    // An empty text takes no height, and its drawing step below is skipped.
    const double messageHeight = alert.messageText.empty() ? 0 : measureText(message, centred).size.height;
    const double informativeHeight = alert.informativeText.empty() ? 0 : measureText(informative, centred).size.height;
    const auto& buttons = alert.buttons();
    // An alert without buttons shows the one "OK" it answers with.
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    // The titles list always has at least one entry, so size() - 1 cannot wrap. For two buttons: 2
    // × 28 + 1 × 8 = 64.
    const double buttonsHeight =
        static_cast<double>(titles.size()) * kButtonHeight + static_cast<double>(titles.size() - 1) * kButtonGap;
    // For example, with both texts empty and one button: 16 + 56 + 10 + 0 + 10 + 0 + 20 + 28 + 16
    // = 156 points.
    const double height =
        kPadding + kIconSize + kGap + messageHeight + kGap + informativeHeight + kGap * 2 + buttonsHeight + kPadding;

    Canvas canvas({0, 0, kAlertPanelWidth, height}, options);
    GraphicsContext& g = canvas.context();
    g.fill(Path::roundedRect({0, 0, kAlertPanelWidth, height}, 12, 12), Color::rgb255(236, 236, 236));
    g.stroke(Path::roundedRect({0.5, 0.5, kAlertPanelWidth - 1, height - 1}, 12, 12), Color::black(0.18), 1);

    // From the top down, in y-up space.
    double top = height - kPadding;
    // The icon is centred horizontally: (260 − 56) / 2 = 102.
    const Rect iconBox{(kAlertPanelWidth - kIconSize) / 2, top - kIconSize, kIconSize, kIconSize};
    if (alert.icon) {
        g.drawImage(*alert.icon, iconBox);
    } else {
        // Without an icon, a blue rounded square with a white "Q" stands in, centred by the
        // letter's measured size.
        g.fill(Path::roundedRect(iconBox, 12, 12), Color::systemBlue());
        const auto letter = styled("Q", 30, FontWeight::Bold, Color::white());
        const Size s = measureText(letter).size;
        g.drawText(letter, Point{iconBox.midX() - s.width / 2, iconBox.midY() - s.height / 2});
    }
    top -= kIconSize + kGap;
    if (messageHeight > 0) {
        g.drawText(message, Rect(kPadding, top - messageHeight, textWidth, messageHeight), centred);
        top -= messageHeight + kGap;
    }
    if (informativeHeight > 0) {
        g.drawText(informative, Rect(kPadding, top - informativeHeight, textWidth, informativeHeight), centred);
        top -= informativeHeight + kGap;
    }
    top -= kGap;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const Rect box{kPadding, top - kButtonHeight, textWidth, kButtonHeight};
        // Only the first title is the default: it gets a blue fill and white text, while the
        // others get a white fill, a border and dark text.
        const bool isDefault = i == 0;
        g.fill(Path::roundedRect(box, 6, 6), isDefault ? Color::systemBlue() : Color::rgb255(255, 255, 255));
        // The half-point inset keeps the 1-point border inside the button's box.
        if (!isDefault) g.stroke(Path::roundedRect(box.insetBy(0.5, 0.5), 6, 6), Color::black(0.15), 1);
        const auto title = styled(titles[i], 13, FontWeight::Regular, isDefault ? Color::white() : Color::black(0.85));
        const Size s = measureText(title).size;
        g.drawText(title, Point{box.midX() - s.width / 2, box.midY() - s.height / 2});
        top -= kButtonHeight + kButtonGap;
    }
    return canvas.finish();
}

}  // namespace quor::platform::ui
