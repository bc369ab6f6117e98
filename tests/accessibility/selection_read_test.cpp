// Reading the selection: through the accessibility attribute, or by a copy
// through the pasteboard that is given back afterwards; never from a password
// field.

#include "bridge_fixture.hpp"

#include "platform/events/events.hpp"
#include "platform/pasteboard/pasteboard.hpp"

namespace quor::accessibility {
namespace {

namespace pb = platform::pasteboard;
namespace ws = platform::workspace;

class SelectionRead : public BridgeTest {
protected:
    pb::Pasteboard& pasteboard = pb::Pasteboard::general();
    int nextPid = 501;

    // The user's clipboard before the read: a text with a rich-text twin.
    void fillUserPasteboard() {
        pb::PasteboardItem item;
        item.setStringForType("the user's clip", pb::kPasteboardTypeString);
        item.setDataForType({'<', 'b', '>'}, "public.html");
        pb::PasteboardItem second;
        second.setStringForType("second item", pb::kPasteboardTypeString);
        pasteboard.clearContents();
        pasteboard.writeObjects({item, second});
    }

    // A field holding `text` with [location, length] selected.
    std::optional<SelectedText> readIn(const std::string& bundle, const std::string& text, int location, int length,
                                       json extra = json::object(), json appExtra = json::object()) {
        json field = focusedField(text, extra);
        field["selection"] = {location, length};
        frontApp(appSpec(bundle, nextPid++, {field}, appExtra));
        return read(ws::Workspace::shared().frontmostApplication());
    }
    // The read of `target`, once the host has had its time to copy.
    std::optional<SelectedText> read(const RunningApplicationRef& target) {
        std::optional<std::optional<SelectedText>> result;
        manager.readSelectedText(target, [&result](std::optional<SelectedText> selected) { result = selected; });
        if (!result) env.advance(platform::foundation::milliseconds(100));
        EXPECT_TRUE(result) << "the read ends once the host has copied";
        return result.value_or(std::nullopt);
    }

    bool copied() const { return !linesWith("readSelection: dispatched").empty(); }
};

TEST_F(SelectionRead, OrdinaryApplicationReadsTheAttributeAsItIs) {
    fillUserPasteboard();
    const auto count = pasteboard.changeCount();
    const auto read = readIn("com.apple.TextEdit", "say  hello there ", 3, 8);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "  hello ") << "spaces kept";
    EXPECT_EQ(read->element, desktop->focusedElement()->handle());
    EXPECT_FALSE(copied());
    EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(SelectionRead, FastPathCopiesAndGivesThePasteboardBack) {
    fillUserPasteboard();
    const auto before = pasteboard.pasteboardItems();
    const auto read = readIn("com.google.Chrome", "Dear team, thanks", 0, 9);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "Dear team");
    EXPECT_EQ(read->element, desktop->focusedElement()->handle());
    EXPECT_EQ(pasteboard.pasteboardItems(), before) << "every item and type comes back";
    EXPECT_EQ(lineWith("read: clipboard_fastpath"), "read: clipboard_fastpath app=com.google.Chrome");
    EXPECT_EQ(lineWith("readSelection: dispatched"), "readSelection: dispatched \u2318C to com.google.Chrome");
}

TEST_F(SelectionRead, FastPathWithAnEmptyRangeSendsNoCopy) {
    fillUserPasteboard();
    const auto count = pasteboard.changeCount();
    EXPECT_FALSE(readIn("com.tinyspeck.slackmacgap", "hello", 5, 0));
    EXPECT_FALSE(copied());
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_EQ(lineWith("read: ax_no_selection"),
              "read: ax_no_selection app=com.tinyspeck.slackmacgap; skip clipboard \u2318C");
}

TEST_F(SelectionRead, FastPathWithoutARangeStillCopies) {
    const auto read = readIn("com.microsoft.Word", "quarterly report", 0, 9, json::object(),
                             {{"quirks", {{"noSelectedRange", true}}}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "quarterly");
    EXPECT_TRUE(copied());
}

TEST_F(SelectionRead, WhitespaceOnlySelectionFallsBackAndYieldsNothing) {
    fillUserPasteboard();
    const auto before = pasteboard.pasteboardItems();
    EXPECT_FALSE(readIn("com.apple.TextEdit", "a  \n  b", 1, 5));
    EXPECT_EQ(lineWith("read: ax_unreadable"), "read: ax_unreadable app=com.apple.TextEdit; falling back to clipboard");
    EXPECT_TRUE(copied());
    EXPECT_EQ(lineWith("readSelection: pasteboard had no usable string"),
              "readSelection: pasteboard had no usable string for com.apple.TextEdit");
    EXPECT_EQ(pasteboard.pasteboardItems(), before);
}

TEST_F(SelectionRead, FinderWithoutAReadableFocusIsNeverCopied) {
    fillUserPasteboard();
    const auto count = pasteboard.changeCount();
    frontApp(appSpec("com.apple.finder", 501, json::array()));
    EXPECT_FALSE(read(ws::Workspace::shared().frontmostApplication()));
    EXPECT_FALSE(copied());
    EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(SelectionRead, HiddenFocusFallsBackToACopyAndRestoresEvenWhenNothingChanged) {
    fillUserPasteboard();
    const auto before = pasteboard.pasteboardItems();
    const auto count = pasteboard.changeCount();
    frontApp(appSpec("com.example.canvas", 501, json::array()));
    EXPECT_FALSE(read(ws::Workspace::shared().frontmostApplication()));
    EXPECT_EQ(lineWith("read: focus_hidden"), "read: focus_hidden app=com.example.canvas; falling back to clipboard");
    EXPECT_EQ(lineWith("readSelection: pasteboard unchanged"),
              "readSelection: pasteboard unchanged for com.example.canvas; no selection");
    EXPECT_GT(pasteboard.changeCount(), count) << "cleared and written back all the same";
    EXPECT_EQ(pasteboard.pasteboardItems(), before);
}

TEST_F(SelectionRead, AnEmptyPasteboardEndsEmpty) {
    const auto read = readIn("com.apple.Safari", "hello world", 0, 5);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "hello");
    EXPECT_TRUE(pasteboard.pasteboardItems().empty());
}

TEST_F(SelectionRead, PasswordFieldIsNeverCopiedReadOrLogged) {
    // The subrole alone marks these fields: their value and selection could be
    // read and copied if the bridge asked.
    for (const std::string bundle : {"com.google.Chrome", "com.apple.TextEdit", "com.microsoft.teams2"}) {
        SCOPED_TRACE(bundle);
        fillUserPasteboard();
        const auto count = pasteboard.changeCount();
        EXPECT_FALSE(readIn(bundle, "hunter2 secret", 0, 14, {{"subrole", "AXSecureTextField"}}));
        EXPECT_EQ(pasteboard.changeCount(), count) << "pasteboard untouched";
        EXPECT_FALSE(copied());
    }
    for (const auto& line : lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(SelectionRead, PasswordFieldBehindAHiddenSystemWideFocusIsNotCopied) {
    desktop->setFocusSwitchBlackout(platform::foundation::seconds(1));
    fillUserPasteboard();
    const auto count = pasteboard.changeCount();
    EXPECT_FALSE(readIn("com.example.login", "hunter2", 0, 7, {{"subrole", "AXSecureTextField"}}));
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_FALSE(copied());
}

TEST_F(SelectionRead, AFailedSyntheticCopyLeavesThePasteboardAlone) {
    fillUserPasteboard();
    const auto count = pasteboard.changeCount();
    platform::events::setEventCreationFailures(1);
    EXPECT_FALSE(readIn("com.google.Chrome", "hello", 0, 5));
    platform::events::resetEventCreationForTesting();
    EXPECT_EQ(lineWith("readSelection: failed"), "readSelection: failed to synthesize \u2318C for com.google.Chrome");
    EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(SelectionRead, UnknownTargetIsLoggedAsUnknown) {
    frontApp(appSpec("com.example.canvas", 501, json::array()));
    EXPECT_FALSE(read(nullptr));
    EXPECT_EQ(lineWith("read: focus_hidden"), "read: focus_hidden app=unknown; falling back to clipboard");
}

}  // namespace
}  // namespace quor::accessibility
