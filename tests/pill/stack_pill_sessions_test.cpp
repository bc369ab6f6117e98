// The stack pill's sessions on the manual clock: how long each kind of pill
// stays, a begin that supersedes the pill on screen, a late resolve, the
// teardown of an idle controller, the latency stamps and their one breakdown
// line, and when the changed words are highlighted.

#include "pill_controller_fixture.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/language_recognizer.hpp"

#include <functional>
#include <type_traits>

namespace quor::pill::testing {
namespace {

// Only the controller's own operations show and end the panel and install and
// remove the key tap, so that a tap exists while a window exists: from
// outside, tests included, both are read only.
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().window)),
                                    std::shared_ptr<StackPillPanel>>);
// The double parentheses make decltype give an lvalue reference to the member, so each assert
// checks whether that member can be assigned a value of the named type from outside.
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().interceptTap)),
                                    platform::events::MachPortRef>);
// Nor can a test or a caller put a session in a state its operations never
// give: a stream, a held trace, a ready proposal, a tone, an anchor, a trace,
// texts without their tones, a thinking or reply flag, a view without its panel.
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().streamTask)),
                                    std::shared_ptr<fnd::WorkItem>>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().timing)),
                                    std::shared_ptr<engines::AmbientTiming>>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().acceptReady)), bool>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().displayedTone)), ToneChoice>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().pillAnchor)), PillAnchor>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().sessionTrace)), std::string>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().receivedTexts)), ToneTexts>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().isThinkingSession)), bool>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().isReplySession)), bool>);
static_assert(!std::is_assignable_v<decltype((std::declval<StackPillController&>().pillView)),
                                    std::shared_ptr<StackPillView>>);

// The expected lifetimes: a thinking pill left unresolved lasts 20 s; a finished one lasts 8 s;
// one resolved at 5 s lasts 13 s, since resolving starts a fresh 8 s; a reply pill lasts 8 s; a
// preview or pinned reply has no timer.
TEST_F(PillControllerTest, EachKindOfPillGoesAwayByItselfAfterItsOwnTime) {
    addMail();
    struct Case {
        std::string name;
        std::function<void(PillControllerTest&)> open;
        double stays;  // seconds from the begin; 0: never by itself
    };
    const std::vector<Case> cases = {
        {"thinking, never resolved", [](PillControllerTest& t) { t.beginThinking(); }, 20},
        {"finished text", [](PillControllerTest& t) { t.beginCached(); }, 8},
        {"thinking, resolved after 5 s",
         [](PillControllerTest& t) {
             t.beginThinking();
             t.advance(5);
             EXPECT_TRUE(t.controller->resolveThinking({{ToneChoice::friendly, kProposal}}));
         },
         13},
        {"reply pill", [](PillControllerTest& t) { t.controller->beginReply(caretAnchor(), nullptr, "Sure!", "t", false, false); }, 8},
        {"reply preview",
         [](PillControllerTest& t) { t.controller->beginReply(caretAnchor(), nullptr, "Sure!", "t", true, false); }, 0},
        {"pinned reply",
         [](PillControllerTest& t) { t.controller->beginReply(caretAnchor(), nullptr, "Sure!", "t", false, true); }, 0},
    };
    std::size_t autoDismissed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto begun = fnd::clock().uptime();
        c.open(*this);
        // Measures the clock time spent inside open itself (5 s for the resolved case), so that
        // the advance below lands exactly at the pill's lifetime counted from its begin.
        const double elapsed = fnd::toSeconds(fnd::clock().uptime() - begun);
        if (c.stays == 0) {
            advance(60);
            EXPECT_NE(controller->window, nullptr);
            EXPECT_EQ(controller->autoDismissTimer, nullptr);
            // Pills with no timer are torn down by hand, so the next case begins with no window on
            // screen.
            controller->teardown("app_terminating");
            continue;
        }
        // One millisecond before the lifetime runs out the panel must still be there; at the full
        // lifetime it must already be gone.
        advance(c.stays - elapsed - 0.001);
        ASSERT_NE(controller->window, nullptr);
        advance(0.001);
        EXPECT_EQ(controller->window, nullptr);
        // The dismiss lines pile up over all the cases, so the expected count grows by one with
        // each case that ends by itself.
        EXPECT_EQ(lines("pill_dismiss: reason=auto_dismiss fade_fired=true fade_duration_ms=120").size(),
                  ++autoDismissed);
        // The extra second lets the 120 ms fade finish before the next case opens its pill.
        advance(1);
    }
}

TEST_F(PillControllerTest, ABeginSupersedesThePillOnScreenWithAFadeAndANewTrace) {
    addMail();
    beginCached();
    advance(0.15);
    const auto oldPanel = controller->window;
    const auto oldTrace = controller->sessionTrace;
    ASSERT_TRUE(oldTrace.has_value());
    // The session trace is eight characters long, the same length as the timing id prefix checked
    // in the latency test.
    EXPECT_EQ(oldTrace->size(), 8u);
    // After 0.15 s the first panel has finished fading in, so the fade-out below starts from full
    // opacity.
    EXPECT_DOUBLE_EQ(oldPanel->presentedAlpha(), 1);

    beginCached("Let's move the meeting to Thursday.");
    EXPECT_NE(controller->sessionTrace, oldTrace);
    EXPECT_EQ(lines("pill_lifecycle: event=supersede reason=begin_replaces_previous trace=" + *oldTrace).size(), 1u);
    EXPECT_EQ(lines("StackPill: fade out reason=begin_replaces_previous keep_stream=false").size(), 1u);
    // The old panel fades over 0.12 s while the new one comes in over 0.15 s.
    EXPECT_NE(controller->window, oldPanel);
    // The new panel starts fully transparent; at 0.06 s the old one is still fading, at 0.12 s it
    // has gone while the new one is not yet opaque, and at 0.15 s the new one is.
    EXPECT_NEAR(controller->window->presentedAlpha(), 0, 1e-9);
    advance(0.06);
    EXPECT_TRUE(oldPanel->isVisible());
    EXPECT_GT(oldPanel->presentedAlpha(), 0);
    advance(0.06);
    EXPECT_FALSE(oldPanel->isVisible());
    EXPECT_LT(controller->window->presentedAlpha(), 1);
    advance(0.03);
    EXPECT_NEAR(controller->window->presentedAlpha(), 1, 1e-9);
    EXPECT_EQ(controller->pillView->bodyText(), "Let's move the meeting to Thursday.");
}

TEST_F(PillControllerTest, ALateResolveChangesNothingUnlessItsSessionIsStillOnScreen) {
    addMail();
    const ToneTexts texts = {{ToneChoice::friendly, kProposal}};
    struct Case {
        std::string name;
        std::function<void(PillControllerTest&)> between;
        bool resolves;
    };
    const std::vector<Case> cases = {
        {"still thinking", [](PillControllerTest&) {}, true},
        {"dismissed with Esc", [](PillControllerTest& t) { t.escape(); }, false},
        {"a newer thinking pill", [](PillControllerTest& t) { t.beginThinking(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beginThinking();
        // The closure is taken while the session is current and called 0.22 s after the step in
        // between, so only a closure whose session is still on screen may apply its texts.
        auto resolve = controller->resolveThinkingIfCurrent(texts);
        c.between(*this);
        advance(0.22);
        resolve();
        settle();
        EXPECT_EQ(!controller->receivedTexts.empty(), c.resolves);
        // After Esc there may be no window at all, so the placeholder can only be checked when a
        // window exists.
        if (controller->window) {
            EXPECT_EQ(controller->pillView->isShowingPlaceholder(), !c.resolves);
        }
        // Each case is torn down so the next one starts a fresh thinking session.
        controller->teardown("app_terminating");
    }
    // The closure of a controller that is gone does nothing.
    beginThinking();
    auto orphan = controller->resolveThinkingIfCurrent(texts);
    // Dropping the controller before calling the closure checks that a closure which outlives its
    // controller does nothing.
    controller.reset();
    orphan();
    // A newly made controller has no thinking session, so resolving on it returns false.
    EXPECT_FALSE(StackPillController::make()->resolveThinking(texts)) << "an idle controller resolves nothing";
}

TEST_F(PillControllerTest, TypingOnLeavesARunningStreamUntilItsOwnTimerOnlyWhileTonesAreMissing) {
    addMail();
    struct Case {
        std::string name;
        bool thinking;  // no tone done yet
        bool keepsStream;
    };
    for (const Case& c : {Case{"stream still running", true, true}, Case{"every tone done", false, false}}) {
        SCOPED_TRACE(c.name);
        if (c.thinking) {
            beginThinking();
        } else {
            beginCached();
        }
        auto stream = std::make_shared<fnd::WorkItem>();
        // The stream is put in place through the test seam because streamTask cannot be assigned
        // from outside.
        StackPillControllerTestSeam::holdStream(*controller, stream);
        type("x");
        EXPECT_EQ(controller->window, nullptr);
        EXPECT_EQ(lines(std::string("StackPill: fade out reason=kept_typing keep_stream=") + (c.keepsStream ? "true" : "false"))
                      .size(),
                  1u);
        // While tones are still missing, typing hides the panel but leaves the session detached
        // and its stream uncancelled; once every tone is done, the stream is cancelled at once.
        EXPECT_EQ(controller->detached, c.keepsStream);
        EXPECT_EQ(stream->isCancelled(), !c.keepsStream);
        EXPECT_EQ(controller->isSessionActive(), c.keepsStream);
        // A kept stream must survive 19.9 s and be cancelled by 20 s; for the case that was
        // cancelled at once, the first check holds trivially.
        advance(19.9);
        EXPECT_FALSE(stream->isCancelled() && c.keepsStream);
        advance(0.1);
        EXPECT_TRUE(stream->isCancelled());
        EXPECT_FALSE(controller->isSessionActive());
    }
}

TEST_F(PillControllerTest, TeardownOfAnIdleControllerLogsOnlyItsOwnLine) {
    controller->teardown("hotkey_fired");
    // Only lines with the pill-related prefixes are compared, so an idle teardown must add exactly
    // the teardown line and nothing else.
    EXPECT_EQ(linesStarting({"pill_", "StackPill:", "reply_pill:"}),
              std::vector<std::string>{"StackPill: teardown reason=hotkey_fired"});
}

TEST_F(PillControllerTest, ThePillStampsTheLatencyTraceAndWritesOneBreakdownLinePerSession) {
    addMail();
    // A cached result whose first token came earlier keeps that stamp.
    auto early = std::make_shared<engines::AmbientTiming>("com.apple.mail");
    // A first-token stamp that is already set is kept, and the pill only adds its own shown-at
    // stamp.
    early->firstTokenAt = early->triggerAt;
    advance(0.3);
    beginCached(kProposal, RewriteScope::full(kTyped), early);
    EXPECT_EQ(early->firstTokenAt, early->triggerAt);
    EXPECT_EQ(early->pillShownAt, fnd::systemUptime());
    EXPECT_EQ(controller->timing, nullptr) << "dropped once the text shows";
    // The session trace is the first eight characters of the timing id, and that same prefix tags
    // the breakdown line.
    EXPECT_EQ(controller->sessionTrace, early->id.substr(0, 8));
    EXPECT_EQ(lines("latency_breakdown: trace=" + early->id.substr(0, 8)).size(), 1u);

    // Without one, the stamp is taken just before the panel shows.
    auto fresh = std::make_shared<engines::AmbientTiming>("com.apple.mail");
    advance(0.2);
    beginCached(kProposal, RewriteScope::full(kTyped), fresh);
    EXPECT_EQ(fresh->firstTokenAt, fnd::systemUptime());

    // A thinking pill stamps nothing until it is resolved, then once.
    auto thinking = std::make_shared<engines::AmbientTiming>("com.apple.mail");
    beginThinking(RewriteScope::full(kTyped), thinking);
    EXPECT_FALSE(thinking->firstTokenAt.has_value());
    EXPECT_TRUE(lines("latency_breakdown: trace=" + thinking->id.substr(0, 8)).empty());
    advance(1);
    controller->resolveThinking({{ToneChoice::friendly, kProposal}});
    EXPECT_EQ(thinking->firstTokenAt, fnd::systemUptime());
    EXPECT_EQ(lines("latency_breakdown: trace=" + thinking->id.substr(0, 8)).size(), 1u);
    // A second resolve stamps nothing and writes no line: the count is 3, one each for the early,
    // fresh and thinking sessions.
    controller->resolveThinking({{ToneChoice::friendly, kProposal}});
    EXPECT_EQ(lines("latency_breakdown:").size(), 3u);

    // A session that ends before its text shows writes none.
    auto dismissed = std::make_shared<engines::AmbientTiming>("com.apple.mail");
    beginThinking(RewriteScope::full(kTyped), dismissed);
    escape();
    EXPECT_EQ(lines("latency_breakdown:").size(), 3u);
}

TEST_F(PillControllerTest, ChangedWordsAreHighlightedOnlyForEnglishTextsOfEightCharactersWithTheSettingOn) {
    addMail();
    fnd::installLanguageModel(std::make_shared<fnd::FixedLanguageModel>(
        std::map<std::string, std::vector<fnd::LanguageHypothesis>, std::less<>>{
            {"je pense que oui", {{"fr", 0.97}}}},
        std::vector<fnd::LanguageHypothesis>{{"en", 0.9}}));
    struct Case {
        std::string name;
        std::optional<bool> setting;
        RewriteScope scope;
        std::optional<std::string> expected;
    };
    // An absent setting counts as on, and the text kept for the highlight is the original with its
    // surrounding whitespace. The length rule ignores that whitespace: "  see yo  " is ten
    // characters but gets no highlight. A clause scope never highlights.
    const std::vector<Case> cases = {
        {"setting absent", std::nullopt, RewriteScope::full("  see you soon \n"), "  see you soon \n"},
        {"setting false", false, RewriteScope::full("see you soon"), std::nullopt},
        {"setting true", true, RewriteScope::full("see you soon"), "see you soon"},
        {"seven characters", std::nullopt, RewriteScope::full("  see yo  "), std::nullopt},
        {"eight characters", std::nullopt, RewriteScope::full("see you!"), "see you!"},
        {"the active clause only", std::nullopt, RewriteScope::clause("A long prefix here. ", "ok then"), std::nullopt},
        {"French", std::nullopt, RewriteScope::full("je pense que oui"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults persist from one case to the next, so each case either sets the key or
        // removes it explicitly.
        auto& defaults = fnd::UserDefaults::standard();
        if (c.setting) {
            defaults.setBool(kDiffHighlightKey, *c.setting);
        } else {
            defaults.removeObjectForKey(kDiffHighlightKey);
        }
        beginThinking(c.scope);
        // The controller decides the original when the session begins, and the view receives that
        // same value only when the thinking pill is resolved.
        EXPECT_EQ(controller->diffOriginal, c.expected);
        controller->resolveThinking({{ToneChoice::friendly, "See you soon."}});
        EXPECT_EQ(controller->pillView->diffOriginalText, c.expected);
    }
    // A reply pill never highlights.
    controller->beginReply(caretAnchor(), nullptr, "See you soon.", "t", false, false);
    EXPECT_EQ(controller->pillView->diffOriginalText, std::nullopt);
    // The language model is reset so the fixed model does not carry over into other tests.
    fnd::installLanguageModel(nullptr);
}

}  // namespace
}  // namespace quor::pill::testing
