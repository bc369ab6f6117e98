// Whether a pause proposes a rewrite, of which text and on what scope.

#include "ambient_fixture.hpp"

#include "platform/ax/accessibility.hpp"

#include <functional>

namespace quor::ambient {
namespace {

namespace kc = events::keycode;
namespace text = fnd::text;

// "words go on words go on ..." cut to n characters: no sentence end in it.
std::string filler(std::size_t n) {
    std::string out;
    while (out.size() < n) out += "words go on ";
    return out.substr(0, n);
}

class FireDecision : public AmbientTest {
protected:
    int nextPid = 700;
    sim::ApplicationRef app(const char* bundle, json children, json extra = json::object()) {
        return front(appSpec(bundle, nextPid++, std::move(children), std::move(extra)));
    }
    sim::ApplicationRef mailWith(const std::string& body) {
        return front(appSpec(kMail, nextPid++, {{{"template", "mailCompose"}, {"body", body}}}));
    }
    // A Chrome text area whose caret sits before `after`.
    sim::ApplicationRef chrome(const std::string& after) {
        return app(kChrome, {{{"kind", "textArea"}, {"text", after}, {"selection", {0, 0}}, {"focused", true}}});
    }
    sim::ApplicationRef outlook(json children) { return app(kOutlook, std::move(children)); }
    static json outlookBody(const std::string& text) {
        return {{"kind", "textArea"}, {"domIdentifier", "ms-outlook-mac-text-editor"}, {"text", text},
                {"focused", true}};
    }
    // VS Code with its Claude Code chat input (or another field) focused.
    sim::ApplicationRef vscode(bool chatInput) {
        json input = {{"kind", "textArea"}, {"description", chatInput ? "Message input" : "Editor"}, {"focused", true}};
        return app(kVSCode, {{{"role", "AXGroup"},
                              {"domIdentifier", "active-frame"},
                              {"description", "Claude Code"},
                              {"children", json::array({input})}}});
    }
    std::size_t pauseFor() {
        const auto before = triggers.size();
        advanceMs(350);
        return triggers.size() - before;
    }
};

TEST_F(FireDecision, EachSkipAndEachSource) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string typed;
        std::function<void()> afterTyping;
        std::string line;  // the skip line, or the start of the fire line
        bool fires;
    };
    const auto nothing = [] {};
    const std::string hello = "Hello there friend";  // 18 characters
    const std::string press = "Ambient: fire trigger len=18 source=ax rewrite_scope=full chars=18 app=com.apple.mail";
    const Row rows[] = {
        {"paused", [this] { mailWith(""); }, hello, [this] { controller->isPaused = true; },
         "Ambient: skip reason=quor_paused counter=18 app=com.apple.mail", false},
        {"command mode", [this] { mailWith(""); }, hello,
         [this] { controller->commandModeActive = true; },
         "Ambient: skip reason=command_mode counter=18 app=com.apple.mail", false},
        {"a panel shows", [this] { mailWith(""); }, hello, [this] { panelVisible = true; },
         "Ambient: skip reason=panel_visible counter=18 app=com.apple.mail", false},
        {"nine characters", [this] { mailWith(""); }, "Hi friend", nothing,
         "Ambient: skip reason=below_minchars counter=9 min=10 app=com.apple.mail", false},
        {"Terminal", [this] { app(kTerminal, {{{"kind", "textArea"}, {"focused", true}}}); }, hello, nothing,
         "Ambient: skip reason=excluded_app app=com.apple.Terminal counter=18", false},
        {"VS Code's chat input, setting absent", [this] { vscode(true); }, hello, nothing,
         "Ambient: vscode_claude_code_allow app=com.microsoft.VSCode counter=18", true},
        {"VS Code's chat input, setting false",
         [this] {
             fnd::UserDefaults::standard().setBool("vscodeClaudeCodeAmbientEnabled", false);
             vscode(true);
         },
         hello, nothing, "Ambient: skip reason=excluded_app app=com.microsoft.VSCode counter=18", false},
        {"another VS Code field",
         [this] {
             fnd::UserDefaults::standard().removeObjectForKey("vscodeClaudeCodeAmbientEnabled");
             vscode(false);
         },
         hello, nothing, "Ambient: skip reason=excluded_app app=com.microsoft.VSCode counter=18", false},
        {"Outlook switched off",
         [this] {
             fnd::UserDefaults::standard().setBool("outlookAmbientEnabled", false);
             outlook({FireDecision::outlookBody("")});
         },
         hello, nothing, "Ambient: skip reason=outlook_disabled app=com.microsoft.Outlook", false},
        {"Outlook without a compose body",
         [this] {
             fnd::UserDefaults::standard().removeObjectForKey("outlookAmbientEnabled");
             outlook({{{"role", "AXButton"}, {"focused", true}}});
         },
         hello, nothing, "Ambient: skip reason=outlook_no_typed app=com.microsoft.Outlook", false},
        {"Outlook's compose body: always the whole text",
         [this] { outlook({FireDecision::outlookBody("Dear Ann. " + filler(60) + ". " + filler(20) + " ")}); },
         hello, nothing,
         "Ambient: fire trigger len=111 source=outlook_ax rewrite_scope=full chars=111 app=com.microsoft.Outlook", true},
        {"a field that does not hold what was typed", [this] { mailWith(""); }, hello,
         [] {
             const auto focused = accessibility::AccessibilityManager::shared().focusedElement();
             platform::ax::setAttributeValue(*focused, "AXValue",
                                             platform::ax::Value("Something completely different"));
         },
         "Ambient: skip reason=ax_field_mistrust ax_len=30 buf_len=18 ax_head='Something completely different' "
         "app=com.apple.mail",
         false},
        {"Chrome: only spaces before the caret", [this] { chrome(std::string(200, 'x')); }, "          ",
         nothing, "Ambient: skip reason=caret_not_at_end trailing=200 ax_len=210 app=com.google.Chrome", false},
        {"Chrome: 150 units after the caret", [this] { chrome(std::string(150, 'x')); }, hello, nothing,
         "Ambient: fire trigger len=168 source=ax", true},
        {"Chrome: 151 units after the caret", [this] { chrome(std::string(151, 'x')); }, hello, nothing,
         "Ambient: fire trigger len=18 source=chrome_reply_ax rewrite_scope=full chars=18 app=com.google.Chrome", true},
        {"Chrome: an emoji counts two units", [this] { chrome(std::string(149, 'x') + "\U0001F600"); }, hello,
         nothing, "Ambient: fire trigger len=18 source=chrome_reply_ax", true},
        {"everything deleted again", [this] { mailWith(""); }, "Hello there",
         [this] {
             for (int i = 0; i < 11; ++i) this->press(kc::deleteKey);
         },
         "Ambient: skip reason=empty_payload app=com.apple.mail", false},
        {"no readable field: the buffer",
         [this] { app("com.example.canvas", {{{"role", "AXGroup"}, {"focused", true}}}); }, hello, nothing,
         "Ambient: fire trigger len=18 source=buffer rewrite_scope=full chars=18 app=com.example.canvas", true},
        {"the field", [this] { mailWith(""); }, hello, nothing, press, true},
        {"ends with and", [this] { mailWith(""); }, "Let us meet tomorrow and", nothing,
         "Ambient: skip reason=incomplete_clause subject_len=24 app=com.apple.mail", false},
        {"ends with The", [this] { mailWith(""); }, "Please send me The", nothing,
         "Ambient: skip reason=incomplete_clause subject_len=18 app=com.apple.mail", false},
        {"ends with a comma", [this] { mailWith(""); }, "Hi Ann, thanks,", nothing,
         "Ambient: skip reason=incomplete_clause subject_len=15 app=com.apple.mail", false},
        {"ends with a colon", [this] { mailWith(""); }, "The options are:", nothing,
         "Ambient: skip reason=incomplete_clause subject_len=16 app=com.apple.mail", false},
        {"ends with and, then a full stop", [this] { mailWith(""); }, "Let us meet tomorrow and.", nothing,
         "Ambient: fire trigger len=25 source=ax rewrite_scope=full chars=25 app=com.apple.mail", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        controller.reset();
        panelVisible = false;
        row.setup();
        startMonitor();
        type(row.typed, seconds(0.02));
        row.afterTyping();
        const auto probes = linesWith("gwt_probe:").size();
        const auto fired = pauseFor();
        EXPECT_EQ(fired, row.fires ? 1u : 0u);
        const auto found = linesWith(row.line);
        ASSERT_FALSE(found.empty()) << "no line starting " << row.line;
        if (!row.fires) {
            EXPECT_EQ(found.back(), row.line);
        }
        EXPECT_EQ(linesWith("gwt_probe:").size(), probes + 1) << "one probe line per evaluation";
        const std::string phase = panelVisible ? "phase=pill_visible" : "phase=no_pill";
        EXPECT_NE(lastLineWith("gwt_probe:").find(phase), std::string::npos);
    }
}

TEST_F(FireDecision, ASentenceEndBridgesTheMinimumFor1Point5Seconds) {
    const std::string body = "We went through the whole plan on Monday with everyone ";
    struct Case {
        std::int64_t thresholdMs;
        bool bridged;
    };
    for (const auto& c : {Case{1500, true}, Case{1501, false}}) {
        SCOPED_TRACE(c.thresholdMs);
        fnd::UserDefaults::standard().setInteger("ambientPauseThresholdMs", c.thresholdMs);
        controller.reset();
        mailWith(body);
        startMonitor();
        type("ok.", seconds(0.02));
        const auto before = triggers.size();
        advanceMs(c.thresholdMs);
        if (c.bridged) {
            EXPECT_EQ(lastLineWith("bypass_minchars"),
                      "Ambient: bypass_minchars kind=clause counter=3 buf=58 seg=58 app=com.apple.mail");
            EXPECT_EQ(triggers.size(), before + 1);
            EXPECT_EQ(lastLineWith("clause_summon: phase=pause"),
                      "clause_summon: phase=pause seq=1 pill_requested=true suppressed_reason=fired bridge_ms=1500 "
                      "chars_since_last_fire_at_entry=3 min_chars=10");
        } else {
            EXPECT_EQ(lastLineWith("Ambient: skip"),
                      "Ambient: skip reason=below_minchars counter=3 min=10 app=com.apple.mail");
            EXPECT_EQ(triggers.size(), before);
        }
    }
    EXPECT_EQ(linesWith("clause_summon: phase=pause").size(), 1u) << "a summon too old to bridge says nothing";
}

TEST_F(FireDecision, AfterAFireAFewMoreCharactersFireAgain) {
    mailWith("");
    startMonitor();
    type("Thanks for the update on the budget", seconds(0.02));
    EXPECT_EQ(pauseFor(), 1u);
    type(" ok", seconds(0.02));
    EXPECT_EQ(pauseFor(), 1u);
    EXPECT_EQ(lastLineWith("bypass_minchars"),
              "Ambient: bypass_minchars kind=refire counter=3 buf=38 seg=38 app=com.apple.mail");
    EXPECT_TRUE(triggers.back().scope == engines::RewriteScope::full("Thanks for the update on the budget ok"));

    // A clear ends the burst: three characters are three characters again.
    controller->clearBuffer("test");
    type(" so", seconds(0.02));
    EXPECT_EQ(pauseFor(), 0u);
    EXPECT_EQ(lastLineWith("Ambient: skip"), "Ambient: skip reason=below_minchars counter=3 min=10 app=com.apple.mail");

    // A refire still needs a text of 25 characters.
    controller.reset();
    mailWith("");
    startMonitor();
    type("Hello there.", seconds(0.02));
    EXPECT_EQ(pauseFor(), 1u);
    type(" ok", seconds(0.02));
    EXPECT_EQ(pauseFor(), 0u);
    EXPECT_EQ(lastLineWith("Ambient: skip"),
              "Ambient: skip reason=non_substantial_buffer buf=15 seg=15 min=25 counter=3 app=com.apple.mail");
}

TEST_F(FireDecision, TheTextJustAcceptedIsNotProposedAgainFor8Seconds) {
    fnd::UserDefaults::standard().setInteger("ambientPauseThresholdMs", 8000);
    const std::string accepted = "Thanks for the quick update. ";
    struct Case {
        const char* name;
        fnd::Duration acceptedBeforeLastKey;
        bool fires;
    };
    for (const auto& c : {Case{"exactly 8 s", fnd::Duration::zero(), false}, Case{"8 s and 1 ns", fnd::Duration(1), true}}) {
        SCOPED_TRACE(c.name);
        controller.reset();
        mailWith("");
        startMonitor();
        type("Thanks for the quick updat", seconds(0.02));
        controller->recordAcceptedOutput(accepted);
        env.advance(c.acceptedBeforeLastKey);
        type("e");
        const auto before = triggers.size();
        advanceMs(8000);
        EXPECT_EQ(triggers.size() - before, c.fires ? 1u : 0u);
        if (!c.fires) {
            EXPECT_EQ(lastLineWith("Ambient: skip"),
                      "Ambient: skip reason=post_accept_noop subject_len=27 app=com.apple.mail");
        }
    }
    controller->recordAcceptedOutput(" \n ");
    EXPECT_EQ(controller->lastAcceptedOutput(), accepted) << "a blank text is not recorded";
}

TEST_F(FireDecision, TheRewriteInputLineCutsOnWholeCharacters) {
    // The 40th character is an emoji with a skin tone, the 20th from the end a decomposed é.
    const std::string head = std::string(39, 'a') + "\U0001F44D\U0001F3FD";
    const std::string body = head + " b caf" + "e\u0301 so far";
    mailWith(body);
    startMonitor();
    type(" more words.", seconds(0.02));
    ASSERT_EQ(pauseFor(), 1u);
    const std::string line = lastLineWith("rewrite_input");
    EXPECT_TRUE(line.starts_with("Ambient: rewrite_input source=ax len=66 head='" + head + "' tail='e\u0301 so far more words.' trace="))
        << line;
    EXPECT_EQ(line.substr(line.size() - 8), triggers.back().timing->id.substr(0, 8));
}

TEST_F(FireDecision, ALongFieldIsCutAfterTheFirstSentenceEndOfItsLast500Characters) {
    const std::string before = filler(800) + ". " + filler(388);
    mailWith(before);
    startMonitor();
    type("Thanks all", seconds(0.02));  // 1,200 characters in the field now
    ASSERT_EQ(pauseFor(), 1u);
    EXPECT_TRUE(lastLineWith("Ambient: fire").starts_with(
        "Ambient: fire trigger len=398 source=ax rewrite_scope=full chars=398 app=com.apple.mail"));
    EXPECT_EQ(triggers.back().scope.text(), filler(388) + "Thanks all");
}

TEST_F(FireDecision, APasswordIsNeverKeptLoggedOrProposed) {
    const std::string secret = "hunter2hunter2";
    // Focused when the monitor starts: nothing typed is kept.
    auto first = app("com.example.login", {{{"kind", "secureField"}, {"focused", true}}});
    startMonitor();
    EXPECT_TRUE(controller->secureFieldFocused());
    type(secret, seconds(0.02));
    EXPECT_EQ(controller->buffer(), "");
    EXPECT_EQ(pauseFor(), 0u);
    EXPECT_EQ(lastLineWith("Ambient: skip"), "Ambient: skip reason=below_minchars counter=0 min=10 app=com.example.login");

    // Focus moved where no observer could be installed: each typed key reads
    // the focus, so nothing typed into the password field is kept either.
    auto second = app("com.example.vault",
                      {{{"kind", "textField"}, {"identifier", "user"}, {"focused", true}},
                       {{"kind", "secureField"}, {"identifier", "password"}}},
                      {{"observerCreateError", -25204}});
    EXPECT_FALSE(controller->secureFieldFocused());
    desktop->focus(sim::findByIdentifier(second, "password"));
    settle();
    EXPECT_TRUE(controller->secureFieldFocused());
    type(secret, seconds(0.02));
    EXPECT_EQ(controller->buffer(), "");
    EXPECT_EQ(pauseFor(), 0u);
    EXPECT_EQ(lastLineWith("Ambient: skip"), "Ambient: skip reason=below_minchars counter=0 min=10 app=com.example.vault");

    // Text typed into the user field before the focus moved silently: the
    // first key in the password field ends that burst.
    desktop->focus(sim::findByIdentifier(second, "user"));
    settle();
    type("ann.lee@example.com", seconds(0.02));
    EXPECT_EQ(controller->buffer(), "ann.lee@example.com");
    desktop->focus(sim::findByIdentifier(second, "password"));
    settle();
    type(secret, seconds(0.02));
    EXPECT_EQ(lastLineWith("buffer_reset:"), "buffer_reset: reason=secure_field len=19 counter=19");
    EXPECT_EQ(controller->buffer(), "");
    EXPECT_EQ(pauseFor(), 0u);
    for (const auto& line : lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

}  // namespace
}  // namespace quor::ambient
