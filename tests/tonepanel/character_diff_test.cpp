// The character diff of the tone panel: edit scripts over whole characters,
// the trivial-change test, the styled preview and its pictures.

#include "tonepanel/character_diff.hpp"
#include "tonepanel/panel_colors.hpp"

#include "platform/ui/controls.hpp"
#include "platform/ui/render.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quor::tonepanel {
namespace {

namespace ui = platform::ui;

// A script written as "=c +u -a =t".
std::string scriptOf(const std::vector<QuorDiffOp>& ops) {
    // Each operation becomes its sign and its character, with one space between operations, so a
    // kept space shows as "= ", followed by the separator.
    std::string out;
    for (const QuorDiffOp& op : ops) {
        if (!out.empty()) out += ' ';
        // Any kind other than keep or add is written as '-'.
        out += op.kind() == QuorDiffOp::Kind::keep ? '=' : op.kind() == QuorDiffOp::Kind::add ? '+' : '-';
        out += op.character();
    }
    return out;
}

TEST(CharacterDiff, GivesTheShortestScriptWithAnAdditionBeforeTheRemovalItReplaces) {
    struct Case {
        const char* oldText;
        const char* newText;
        const char* script;
    };
    // As in "kitten" to "sitting", each replaced character appears as its addition immediately
    // followed by the removal, for example "+s -k".
    const Case cases[] = {
        {"", "ab", "+a +b"},
        {"ab", "", "-a -b"},
        {"", "", ""},
        {"abc", "abc", "=a =b =c"},
        {"cat", "cut", "=c +u -a =t"},
        {"hello world", "hello, world", "=h =e =l =l =o +, =  =w =o =r =l =d"},
        {"kitten", "sitting", "+s -k =i =t =t +i -e =n +g"},
        // A precomposed é equals e + U+0301: kept, not replaced.
        {"caf\u00e9", "cafe\u0301", "=c =a =f =\u00e9"},
        // An emoji with a skin tone and a flag are one character each.
        {"hi \U0001F44B\U0001F3FD", "hi \U0001F44B", "=h =i =  +\U0001F44B -\U0001F44B\U0001F3FD"},
        {"\U0001F1E9\U0001F1EA!", "\U0001F1EB\U0001F1F7!", "+\U0001F1EB\U0001F1F7 -\U0001F1E9\U0001F1EA =!"},
    };
    // SCOPED_TRACE labels each failure with its pair of texts, so the failing case can be told
    // apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oldText) + " -> " + c.newText);
        EXPECT_EQ(scriptOf(characterDiff(c.oldText, c.newText)), c.script);
    }
}

// Operations are equal when their kinds match and their characters are canonically equivalent, so
// a precomposed and a decomposed é match, but the comparison is case-sensitive.
TEST(CharacterDiff, OperationsCompareByKindAndCanonicalCharacter) {
    EXPECT_EQ(QuorDiffOp::keep("\u00e9"), QuorDiffOp::keep("e\u0301"));
    EXPECT_NE(QuorDiffOp::keep("e"), QuorDiffOp::add("e"));
    EXPECT_NE(QuorDiffOp::remove("e"), QuorDiffOp::remove("E"));
}

TEST(CharacterDiff, TextsTooLongForTheTableAreOneWholeChange) {
    // 999 × 999 characters fill exactly the table's limit: still the real diff.
    const std::string justUnder(998, 'a');
    // The old and new texts are 999 characters each, which exactly fills the limit: 998 keeps,
    // then add "y" and remove "x", 1000 operations in all.
    const auto ops = characterDiff(justUnder + "x", justUnder + "y");
    ASSERT_EQ(ops.size(), 1000u);
    EXPECT_EQ(ops[998], QuorDiffOp::add("y"));
    EXPECT_EQ(ops[999], QuorDiffOp::remove("x"));

    // One character more on one side is above it.
    const auto over = characterDiff(justUnder + "x", justUnder + "yz");
    // Old 999 by new 1000 is above the limit, so the result is every new character added (indexes
    // 0 to 999, ending with "z") and then every old character removed (1000 onward, ending with
    // "x"), 1999 operations.
    ASSERT_EQ(over.size(), 999u + 1000u);
    EXPECT_EQ(over.front(), QuorDiffOp::add("a"));
    EXPECT_EQ(over[999], QuorDiffOp::add("z"));
    EXPECT_EQ(over[1000], QuorDiffOp::remove("a"));
    EXPECT_EQ(over.back(), QuorDiffOp::remove("x"));

    // Texts of 50,000 characters answer without building a table.
    const std::string longOld(50'000, 'o'), longNew(50'000, 'n');
    // 50,000 adds followed by 50,000 removes; the trivial-change check also handles texts this
    // long, for equal and unequal texts alike.
    const auto whole = characterDiff(longOld, longNew);
    EXPECT_EQ(whole.size(), 100'000u);
    EXPECT_TRUE(isTrivialChange(longOld, longOld));
    EXPECT_FALSE(isTrivialChange(longOld, longNew));
}

TEST(CharacterDiff, OnlyAFewWhiteSpaceOrPunctuationChangesAreTrivial) {
    struct Case {
        const char* oldText;
        const char* newText;
        bool trivial;
    };
    // In these cases one or two added spaces or marks are trivial but three are not ("a..." and
    // "!!!"), any change to a letter or digit is not, a no-break space counts as white space, and
    // canonically equal texts are trivial.
    const Case cases[] = {
        {"hello world", "hello, world", true},
        {"hello world", "Hello world", false},
        {"a", "a...", false},
        {"same text", "same text", true},
        {"caf\u00e9", "cafe\u0301", true},
        {"hi there", "hi  there!", true},
        {"hi there", "hi there!!!", false},
        {"ok", "ok\u00a0", true},
        {"ok", "ok1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oldText) + " -> " + c.newText);
        EXPECT_EQ(isTrivialChange(c.oldText, c.newText), c.trivial);
    }
}

TEST(RenderDiff, KeptAndAddedCharactersTakeThePanelColoursAndRemovalsAreStruckThrough) {
    const std::vector<QuorDiffOp> ops{QuorDiffOp::keep("x"), QuorDiffOp::remove("y"), QuorDiffOp::add("z")};

    // Without removals, removed characters are left out of the text, so the string is "xz" and
    // index 1 is the added "z".
    const ui::AttributedString hidden = renderDiff(ops, false);
    EXPECT_EQ(hidden.string(), "xz");
    EXPECT_EQ(hidden.attributesAt(0).foregroundColor, panelSecondaryTextColor);
    EXPECT_EQ(hidden.attributesAt(1).foregroundColor, panelAccentColor);
    EXPECT_EQ(hidden.attributesAt(0).font, ui::Font::systemFont(11.5));

    // With removals, removed characters stay in place in a 0.5 grey and are struck through in the
    // same grey, while an added character is not struck through.
    const ui::AttributedString shown = renderDiff(ops, true);
    EXPECT_EQ(shown.string(), "xyz");
    const ui::TextAttributes removed = shown.attributesAt(1);
    EXPECT_EQ(removed.strikethroughStyle, ui::UnderlineStyle::Single);
    EXPECT_EQ(removed.foregroundColor, ui::Color::white(0.5));
    EXPECT_EQ(removed.strikethroughColor, ui::Color::white(0.5));
    EXPECT_EQ(shown.attributesAt(2).strikethroughStyle, ui::UnderlineStyle::None);

    // No operations give an empty string.
    EXPECT_TRUE(renderDiff({}, true).empty());
}

class RenderDiffPicture : public quor::testing::QuorTest {};

TEST_F(RenderDiffPicture, TheDiffIsDrawnWithAndWithoutRemovals) {
    const auto ops = characterDiff("Can you send me the report by friday?",
                                   "Could you send me the report by Friday, please?");
    // Pictures are written to a "pictures" folder under the working directory, which is created if
    // missing.
    const auto dir = std::filesystem::current_path() / "pictures";
    std::filesystem::create_directories(dir);
    struct Case {
        bool showRemovals;
        const char* file;
    };
    for (const Case& c : {Case{true, "diff_with_removals.png"}, Case{false, "diff_without_removals.png"}}) {
        SCOPED_TRACE(c.file);
        auto label = ui::TextField::labelWithAttributedString(renderDiff(ops, c.showRemovals));
        // A 340 by 32 dark background with the label inset by 10 and 8, so the whole row of text
        // fits the picture.
        auto background = std::make_shared<ui::View>(ui::Rect{0, 0, 340, 32});
        background->setWantsLayer(true);
        background->layer().backgroundColor = ui::Color::rgb255(28, 28, 32);
        label->setFrame({10, 8, 320, 16});
        background->addSubview(label);
        const ui::Bitmap picture = ui::renderView(*background);
        ASSERT_TRUE(picture.writePNG(dir / c.file));
        // An added character is drawn in the accent colour somewhere on the row.
        bool sawAccent = false;
        // Pixels are packed as 32-bit ARGB, and each channel is taken by shifting and masking.
        for (std::uint32_t argb : picture.pixels) {
            const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
            // A loose colour test, so that antialiased pixels still match: blue must be high and
            // more than 40 above green, which the background (28, 28, 32) and any grey, whose
            // channels are about equal, never pass.
            if (b > 180 && r > 120 && g > 110 && b - g > 40) sawAccent = true;
        }
        EXPECT_TRUE(sawAccent);
    }
}

}  // namespace
}  // namespace quor::tonepanel
