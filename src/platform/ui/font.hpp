#pragma once
// Fonts: the system font stand-in with its weights, monospaced digits and
// italics. The system font is Inter (Debian's fonts-inter) so that measures do
// not depend on what else is installed; DejaVu Sans serves when Inter is
// missing. Sizes are points, and text is laid out at 72 points per inch, so a
// point is a unit of every other measure here.

#include <string>

namespace quor::platform::ui {

enum class FontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

struct Font {
    std::string family;
    double pointSize = 13;
    FontWeight weight = FontWeight::Regular;
    bool italic = false;
    bool monospacedDigits = false;  // tabular figures

    static Font systemFont(double size, FontWeight weight = FontWeight::Regular);
    static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }
    static Font monospacedDigitSystemFont(double size, FontWeight weight);
    static Font monospacedSystemFont(double size, FontWeight weight);
    // The font manager's conversion to the italic face of the same family.
    Font italicized() const;
    Font withSize(double size) const;

    // The family that stands in for the system font: "Inter" when installed, else "DejaVu Sans".
    static const std::string& systemFamily();
    static const std::string& monospacedFamily();

    // Metrics in points (from the font itself).
    double ascender() const;
    double descender() const;  // positive, below the baseline
    double lineHeight() const;  // ascender + descender

    friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace quor::platform::ui
