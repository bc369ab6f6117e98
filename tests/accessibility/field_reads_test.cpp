// The readers of the field the user is typing in: value, trailing count, text
// before the caret, the VS Code chat input and Outlook's compose body.

#include "bridge_fixture.hpp"

#include "platform/foundation/text.hpp"

namespace quor::accessibility {
namespace {

namespace text = platform::foundation::text;

class FieldReads : public BridgeTest {
protected:
    // Every call to `focusField` takes the next pid, so each one adds a separate application.
    int nextPid = 501;
    void focusField(const std::string& value, std::int64_t location, std::int64_t length, json extra = json::object(),
                    json appExtra = json::object()) {
        json field = focusedField(value, extra);
        // The selection is {location, length}, counted in UTF-16 units.
        field["selection"] = {location, length};
        frontApp(appSpec("com.apple.TextEdit", nextPid++, {field}, appExtra));
    }
};

TEST_F(FieldReads, TextBeforeCaretNeedsAtLeast151UnitsAfterIt) {
    // Units: 'H', 'i' and a space make 3, the emoji makes 2 more, and two spaces bring the total
    // to 7, so a caret at 7 sits after the spaces.
    const std::string head = "Hi \U0001F600  ";  // 7 UTF-16 units, the emoji two of them
    struct Case {
        std::size_t after;
        std::optional<std::string> expected;
    };
    // With the caret at 7, 150 units after it yield nothing and 151 yield the text before the
    // caret with its two trailing spaces trimmed.
    for (const auto& c : {Case{150, std::nullopt}, Case{151, std::string("Hi \U0001F600")}}) {
        SCOPED_TRACE(c.after);
        focusField(head + std::string(c.after, 'x'), 7, 0);
        EXPECT_EQ(manager.focusedTextBeforeCaret(), c.expected);
    }
    // A selection counts from its end.
    focusField(head + std::string(153, 'x'), 5, 2);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), "Hi \U0001F600");
}

TEST_F(FieldReads, TextBeforeCaretIsNoneAtTheStartOrOverOnlyWhitespace) {
    focusField(std::string(200, 'x'), 0, 0);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), std::nullopt);
    // A space, a newline and a no-break space are three UTF-16 units, so the caret at 3 has only
    // whitespace before it.
    focusField(" \n\u00a0" + std::string(200, 'x'), 3, 0);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), std::nullopt);
    focusField("", 0, 0);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), std::nullopt);
}

TEST_F(FieldReads, TrailingCount) {
    focusField("hello world", 5, 0);
    // An 11-unit value with the caret at 5 leaves 11 − 5 = 6 units after the caret.
    EXPECT_EQ(manager.focusedValueWithTrailingCount(), std::pair(std::string("hello world"), std::int64_t{6}));
    // The count starts at the selection's end: 11 − (0 + 5) = 6.
    focusField("hello world", 0, 5);
    EXPECT_EQ(manager.focusedValueWithTrailingCount()->second, 6);
    focusField("\U0001F600 ok", 0, 0);
    // The emoji (2 units), a space and "ok" make 5 units, all of them after a caret at 0.
    EXPECT_EQ(manager.focusedValueWithTrailingCount()->second, 5) << "UTF-16 units";

    // Without a selected range the value is still returned, with −1 as the count.
    focusField("hello", 5, 0, json::object(), {{"quirks", {{"noSelectedRange", true}}}});
    EXPECT_EQ(manager.focusedValueWithTrailingCount(), std::pair(std::string("hello"), std::int64_t{-1}));

    // Applications may report ranges the value cannot hold.
    struct Case {
        std::int64_t location, length, expected;
    };
    // In a 5-unit value, location 50 and location −9 give 0, a range ending exactly at 5 gives 0,
    // and 1+1 = 2 leaves 3.
    for (const auto& c : {Case{50, 0, 0}, Case{-9, 2, 0}, Case{3, 2, 0}, Case{1, 1, 3}}) {
        SCOPED_TRACE(c.location);
        frontApp(appSpec("com.example.web", nextPid++,
                         {{{"role", "AXTextArea"}, {"value", "hello"}, {"focused", true},
                           {"attributes", {{"AXSelectedTextRange", {{"range", {c.location, c.length}}}}}}}}));
        EXPECT_EQ(manager.focusedValueWithTrailingCount(), std::pair(std::string("hello"), c.expected));
    }

    // An empty field gives no answer from the trailing-count and non-empty readers, while
    // `focusedValue` returns "".
    focusField("", 0, 0);
    EXPECT_EQ(manager.focusedValueWithTrailingCount(), std::nullopt);
    EXPECT_EQ(manager.focusedNonEmptyValue(), std::nullopt);
    EXPECT_EQ(manager.focusedValue(), "");
}

TEST_F(FieldReads, TextBeforeCaretTrimsALongFieldInOnePass) {
    // 30,000 spaces inside the text: trailing white space is looked for from
    // the start of each run only, not from each of its characters.
    const std::string head = "Dear Ann," + std::string(30000, ' ') + "thanks";
    // The caret sits after the two trailing spaces; the expected text keeps the 30,000 inner
    // spaces and drops only those two.
    focusField(head + "  " + std::string(200, 'x'), static_cast<std::int64_t>(head.size()) + 2, 0);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), head);
}

TEST_F(FieldReads, PasswordFieldsGiveNothingToAnyReader) {
    const std::string secret = "hunter2" + std::string(200, 'x');
    // The secure subrole alone makes every reader return nothing.
    focusField(secret, 7, 0, {{"subrole", "AXSecureTextField"}});
    EXPECT_EQ(manager.focusedNonEmptyValue(), std::nullopt);
    EXPECT_EQ(manager.focusedValueWithTrailingCount(), std::nullopt);
    EXPECT_EQ(manager.focusedTextBeforeCaret(), std::nullopt);
    EXPECT_EQ(manager.readFocusedValueAfter(), std::nullopt);

    // The same text without that subrole is readable, which shows the subrole was the cause.
    focusField(secret, 7, 0);
    EXPECT_EQ(manager.focusedNonEmptyValue(), secret);
    EXPECT_EQ(manager.readFocusedValueAfter(), secret);
}

TEST_F(FieldReads, ValueAfterUsesOnlyTheSystemWideFocus) {
    // During the blackout only `readFocusedValueAfter` fails to find the field.
    desktop->setFocusSwitchBlackout(platform::foundation::seconds(1));
    focusField("typed", 5, 0);
    EXPECT_EQ(manager.readFocusedValueAfter(), std::nullopt);
    EXPECT_EQ(manager.focusedNonEmptyValue(), "typed") << "the others fall back to the application's focus";
}

// ---------------------------------------------------------------- VS Code chat input

class ClaudeCodeInput : public FieldReads {
protected:
    // The chat input with `depth` ancestors up to the marked frame.
    void build(int depth, json input) {
        json node = std::move(input);
        // Adds depth − 1 plain groups above the input, then the marked frame group, so depth 1
        // makes the frame the input's direct parent.
        for (int i = 1; i < depth; ++i) node = {{"role", "AXGroup"}, {"children", json::array({node})}};
        node = {{"role", "AXGroup"},
                {"domIdentifier", "active-frame"},
                {"description", "Claude Code"},
                {"children", json::array({node})}};
        frontApp(appSpec("com.microsoft.VSCode", nextPid++, {node}));
    }
    static json input(json extra = json::object()) {
        json f = {{"kind", "textArea"}, {"description", "Message input"}, {"text", "fix the test"}, {"focused", true}};
        for (auto& [k, v] : extra.items()) f[k] = v;
        return f;
    }
};

TEST_F(ClaudeCodeInput, FoundUpToTheEleventhAncestor) {
    // The 11th ancestor is still searched; a mark one level higher is not found.
    for (const auto& [depth, expected] : {std::pair{1, true}, {11, true}, {12, false}}) {
        SCOPED_TRACE(depth);
        build(depth, input());
        EXPECT_EQ(manager.isVSCodeClaudeCodeInput(), expected);
    }
}

TEST_F(ClaudeCodeInput, TheInputItselfMayCarryTheMark) {
    // The input carries the frame's domIdentifier but its description is "Message input", not
    // "Claude Code".
    frontApp(appSpec("com.microsoft.VSCode", nextPid++,
                     {input({{"domIdentifier", "active-frame"}, {"description", "Message input"}})}));
    EXPECT_FALSE(manager.isVSCodeClaudeCodeInput()) << "the mark needs the Claude Code description";
    // A class entry beginning with "messageInput" is recognised; one that merely contains it, such
    // as "xmessageInput", is not.
    build(3, input({{"description", "Chat"}, {"domClassList", {"other", "messageInput_x1"}}}));
    EXPECT_TRUE(manager.isVSCodeClaudeCodeInput()) << "recognised by its class";
    build(3, input({{"description", "Chat"}, {"domClassList", {"xmessageInput"}}}));
    EXPECT_FALSE(manager.isVSCodeClaudeCodeInput());
    build(3, {{"kind", "textField"}, {"description", "Message input"}, {"focused", true}});
    EXPECT_FALSE(manager.isVSCodeClaudeCodeInput()) << "only a text area";
}

TEST_F(ClaudeCodeInput, SwitchesTheEditorsTreeOnFirst) {
    build(2, input());
    EXPECT_TRUE(manager.isVSCodeClaudeCodeInput());
    // Recognising the input also records VS Code's bundle in `axEnabledBundles`.
    EXPECT_TRUE(manager.axEnabledBundles.contains("com.microsoft.VSCode"));
}

// ---------------------------------------------------------------- Outlook

class OutlookCompose : public FieldReads {
protected:
    // The caret becomes an empty selection at `caret`, and `focused` decides whether the focus
    // path can find the body.
    static json body(const std::string& text, bool focused, std::int64_t caret) {
        return {{"kind", "textArea"},
                {"domIdentifier", "ms-outlook-mac-text-editor"},
                {"text", text},
                {"selection", {caret, 0}},
                {"focused", focused}};
    }
    static json readingPane(json children) {
        return {{"role", "AXWebArea"}, {"description", "Reading Pane"}, {"children", std::move(children)}};
    }
    sim::ApplicationRef outlook(json children) {
        // `{child}` is a list of one with GCC but the child itself with clang.
        if (children.is_object()) children = json::array({children});
        // A focused send button is put first, so the focus is never the body and the body has to
        // be searched for.
        json focusable = {{"role", "AXButton"}, {"identifier", "send"}, {"focused", true}};
        children.insert(children.begin(), focusable);
        return frontApp(appSpec("com.microsoft.Outlook", nextPid++, children));
    }
};

TEST_F(OutlookCompose, TheBodyIsFoundOutsideTheReadingPaneOnly) {
    // The message being read has its own editor-like areas; they never count.
    auto app = outlook({readingPane({body("quoted mail", false, 3),
                                     {{"kind", "textArea"}, {"identifier", "inPane"}}})});
    // Both text areas lie inside the reading pane, so nothing is found.
    EXPECT_EQ(manager.resolveOutlookComposeBody(), std::nullopt);

    app = outlook({readingPane({body("quoted mail", false, 3)}),
                   {{"role", "AXGroup"}, {"children", {body("Hi Ann,\n\nthanks  ", false, 16)}}}});
    // The 17-unit body has its caret at 16, so the text before the caret is "Hi Ann,\n\nthanks "
    // and trimming removes the last space.
    const auto found = manager.resolveOutlookComposeBody();
    ASSERT_TRUE(found);
    EXPECT_EQ(axStringAttribute(*found, "AXValue"), "Hi Ann,\n\nthanks  ");
    EXPECT_EQ(manager.cachedOutlookComposeBody, found);
    EXPECT_EQ(manager.readOutlookComposeBody(), "Hi Ann,\n\nthanks");
}

TEST_F(OutlookCompose, AnyOtherTextAreaIsAFallbackThatIsNotCached) {
    // The "notes" area, which comes before "later", is the one returned.
    outlook({readingPane({body("quoted", false, 3)}), {{"kind", "textArea"}, {"identifier", "notes"}, {"text", "n"}},
             {{"kind", "textArea"}, {"identifier", "later"}}});
    const auto found = manager.resolveOutlookComposeBody();
    ASSERT_TRUE(found);
    EXPECT_EQ(axStringAttribute(*found, "AXIdentifier"), "notes");
    EXPECT_EQ(manager.cachedOutlookComposeBody, std::nullopt);
}

TEST_F(OutlookCompose, TheFocusedBodyIsTakenDirectlyAndCached) {
    // The focused body is returned as the focused element's own handle, and its caret at 4 cuts
    // "Dear Bo" to "Dear".
    auto app = frontApp(appSpec("com.microsoft.Outlook", nextPid++, {body("Dear Bo", true, 4)}));
    const auto found = manager.resolveOutlookComposeBody();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, desktop->focusedElement()->handle());
    EXPECT_EQ(manager.readOutlookComposeBody(), "Dear") << "the text before the selection's start";

    // Another application in front clears the cache.
    frontApp(appSpec("com.apple.Notes", nextPid++, {focusedField("x")}));
    // With Notes in front, resolving finds nothing and the cached body is dropped.
    EXPECT_EQ(manager.resolveOutlookComposeBody(), std::nullopt);
    EXPECT_EQ(manager.cachedOutlookComposeBody, std::nullopt);
    (void)app;
}

TEST_F(OutlookCompose, ReadRules) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t caret;
        std::optional<std::string> expected;
    };
    // No text before the caret, text that is only whitespace, and an empty body all give nothing;
    // trailing spaces are trimmed.
    const Case cases[] = {
        {"start", "Hello", 0, std::nullopt},
        {"end", "Hello  ", 7, "Hello"},
        {"blank head", "   Hello", 3, std::nullopt},
        {"empty", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frontApp(appSpec("com.microsoft.Outlook", nextPid++, {body(c.text, true, c.caret)}));
        EXPECT_EQ(manager.readOutlookComposeBody(), c.expected);
    }
}

TEST_F(OutlookCompose, TheSettingSwitchesEveryReadOff) {
    frontApp(appSpec("com.microsoft.Outlook", nextPid++, {body("Hello there", true, 5)}));
    EXPECT_TRUE(AccessibilityManager::outlookAmbientEnabled()) << "absent counts as on";
    // Turning the setting off stops reading, and turning it back on reads "Hello" again, the text
    // before the caret at 5.
    platform::foundation::UserDefaults::standard().setBool("outlookAmbientEnabled", false);
    EXPECT_FALSE(AccessibilityManager::outlookAmbientEnabled());
    EXPECT_EQ(manager.readOutlookComposeBody(), std::nullopt);
    platform::foundation::UserDefaults::standard().setBool("outlookAmbientEnabled", true);
    EXPECT_EQ(manager.readOutlookComposeBody(), "Hello");
}

TEST_F(OutlookCompose, SearchSwitchesTheTreeOnFirst) {
    // Outlook shows its tree only once manual accessibility is set.
    auto app = frontApp(appSpec("com.microsoft.Outlook", nextPid++,
                                {{{"role", "AXButton"}, {"focused", true}}, body("Hi", false, 2)},
                                {{"quirks", {{"treeNeedsManualAccessibility", true}}}}));
    EXPECT_TRUE(manager.resolveOutlookComposeBody());
    EXPECT_EQ(axBoolAttribute(app->handle(), "AXManualAccessibility"), true);
}

TEST_F(OutlookCompose, ASlowSearchIsLogged) {
    // Outlook answers each read in 1 ms; the body lies behind 40 elements.
    json filler = json::array();
    // Forty static texts are placed ahead of the body, so the search makes many reads, and each
    // read costs 1 ms on the test clock.
    for (int i = 0; i < 40; ++i) filler.push_back({{"role", "AXStaticText"}});
    filler.push_back(body("Hi Ann, thanks", false, 6));
    outlook(filler);
    // The hook backend is installed only for this read; reinstalling `desktop` afterwards makes
    // later reads free of cost.
    platform::ax::installBackend(ForwardingBackend::withReadHook(
        desktop, [this](std::string_view) { env.clock().advanceBy(platform::foundation::milliseconds(1)); }));
    EXPECT_EQ(manager.readOutlookComposeBody(), "Hi Ann");
    platform::ax::installBackend(desktop);
    const auto slow = lineWith("outlook_read:");
    EXPECT_THAT(slow, ::testing::MatchesRegex("outlook_read: compose_body_resolve_ms=[0-9]+ \\(slow \u2014 BFS path\\)"));

    // Found through the focus: quick, and nothing is logged.
    const auto before = linesWith("outlook_read:").size();
    // This body is focused, so it is found through the focus and no slow line is added.
    frontApp(appSpec("com.microsoft.Outlook", nextPid++, {body("Hello", true, 5)}));
    EXPECT_EQ(manager.readOutlookComposeBody(), "Hello");
    EXPECT_EQ(linesWith("outlook_read:").size(), before);
}

TEST_F(OutlookCompose, DomClassListKeepsOnlyStrings) {
    auto app = frontApp(appSpec("com.example.web", nextPid++,
                                {{{"role", "AXGroup"}, {"identifier", "g"},
                                  {"attributes", {{"AXDOMClassList", {"a", 1, "b"}}, {"AXOther", "a b"}}}}}));
    const auto g = sim::findByIdentifier(app, "g")->handle();
    EXPECT_EQ(AccessibilityManager::domClassList(g, "AXDOMClassList"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(AccessibilityManager::domClassList(g, "AXOther").empty());
    EXPECT_TRUE(AccessibilityManager::domClassList(g, "AXMissing").empty());
}

}  // namespace
}  // namespace quor::accessibility
