#pragma once
// Attributed text and its measurement. Runs of text carry a font, colours,
// kerning, a paragraph style (alignment, line-break mode, spacing),
// strike-through and underline, a baseline offset, or an attachment (an image
// inline). Measuring lays the text out with Pango at 72 points per inch, the
// way the window system's string drawing measures it: a line's typographic
// width, its ink bounds, and the bounding rectangle of the lines with a width
// limit, a line limit and the chosen break mode.

#include "platform/ui/font.hpp"
#include "platform/ui/graphics.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class Image;

enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };
enum class TextAlignment { Natural, Left, Center, Right, Justified };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
    double lineSpacing = 0;          // extra space between lines
    double paragraphSpacing = 0;     // extra space after a paragraph
    double minimumLineHeight = 0;    // 0: none
    double maximumLineHeight = 0;    // 0: none
    double lineHeightMultiple = 0;   // 0: the font's own
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// An inline image; its bounds put it relative to the baseline (y up).
struct TextAttachment {
    std::shared_ptr<const Image> image;
    Rect bounds;
};

enum class UnderlineStyle { None, Single, Thick, Double };

struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    std::optional<double> kern;  // extra advance after each character, in points
    std::optional<ParagraphStyle> paragraphStyle;
    UnderlineStyle strikethroughStyle = UnderlineStyle::None;
    std::optional<Color> strikethroughColor;
    UnderlineStyle underlineStyle = UnderlineStyle::None;
    std::optional<double> baselineOffset;
    std::shared_ptr<TextAttachment> attachment;  // the run's text is U+FFFC

    // The value of `other` wherever it has one.
    void merge(const TextAttributes& other);
};

// The attributes a run without its own take (the window system's defaults).
Font defaultTextFont();

class AttributedString {
public:
    struct Run {
        std::string text;  // UTF-8
        TextAttributes attributes;
    };

    AttributedString() = default;
    AttributedString(std::string text, TextAttributes attributes = {});
    // One attachment character.
    static AttributedString attachment(std::shared_ptr<TextAttachment> attachment);

    void append(const AttributedString& other);
    void append(std::string text, TextAttributes attributes = {});
    // Adds attributes to the UTF-16 range [location, location + length) of the text.
    void addAttributes(std::size_t location, std::size_t length, const TextAttributes& attributes);
    // Replaces the attributes of the whole text by these (plain-text setters use it).
    void setAttributes(const TextAttributes& attributes);

    std::string string() const;
    std::size_t length() const;  // UTF-16 units
    bool empty() const { return runs_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }
    // The attributes at a UTF-16 offset (defaults when out of range).
    TextAttributes attributesAt(std::size_t utf16Offset) const;

    // The size of the text laid out without a width limit (lines end only at line breaks).
    Size size() const;
    // Options of `boundingRect`, as the string-drawing options name them.
    enum DrawingOptions : unsigned {
        kUsesLineFragmentOrigin = 1u << 0,
        kUsesFontLeading = 1u << 1,
        kUsesDeviceMetrics = 1u << 3,  // the glyphs' ink instead of the typographic box
        kTruncatesLastVisibleLine = 1u << 5,
    };
    Rect boundingRect(Size size, unsigned options) const;
    // With `usesLineFragmentOrigin` the text wraps to `size.width` and the
    // rectangle covers all lines from the top; without it the text is one
    // line and the rectangle starts at the baseline's origin, going up.
    Rect boundingRect(Size size, bool usesLineFragmentOrigin) const;

private:
    std::vector<Run> runs_;
};

// How a block of text is laid out.
struct TextLayoutOptions {
    std::optional<double> width;                 // wrap (or truncate) at this width
    int maximumNumberOfLines = 0;                // 0: no limit
    std::optional<LineBreakMode> lineBreakMode;  // overrides the paragraph style's
    std::optional<TextAlignment> alignment;      // overrides the paragraph style's
    // With wrapping and a line limit, the last line shown ends in an ellipsis when text is left over.
    bool truncatesLastVisibleLine = false;
};

struct TextMeasurement {
    Size size;                         // the typographic box of the laid-out lines
    Rect inkBounds;                    // the glyphs' ink, from the box's top left, y down
    int lineCount = 0;                 // lines shown
    bool truncated = false;            // text was cut by the line limit or the break mode
    std::vector<double> lineWidths;    // typographic width of each line shown
    double firstBaseline = 0;          // from the box's top
};

TextMeasurement measureText(const AttributedString& text, const TextLayoutOptions& options = {});

// Draws the laid-out text with its box's top left at (x, y) on a y-down Cairo
// context; `cairoContext` is a cairo_t*.
void drawText(void* cairoContext, const AttributedString& text, Point topLeft, const TextLayoutOptions& options);

}  // namespace quor::platform::ui
