// The recipient probe over the frontmost application: every method of its
// table with the exact source, confidence and log lines, the reads it makes,
// and the bounds of the WhatsApp searches.

#include "context/event_log_store.hpp"
#include "context/recipient_probe.hpp"
#include "tree_fixture.hpp"

namespace quor::context {
namespace {

namespace fnd = platform::foundation;
using Result = RecipientProbe::Result;
using platform::ax::Error;

// The shared event log store is reset before and after each test. Otherwise harvested turns from
// one case could raise the Teams confidence in another.
class RecipientProbeTest : public TreeTest {
protected:
    RecipientProbeTest() { EventLogStore::resetSharedForTesting(); }
    ~RecipientProbeTest() override { EventLogStore::resetSharedForTesting(); }

    // The probe's own lines logged since `from`.
    std::vector<std::string> probeLines(std::size_t from) {
        // Only lines logged after `from` and starting with the probe's prefix are returned, so
        // other subsystems' lines do not disturb the comparison.
        const auto all = env.logs().unifiedMessages("Quor");
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].starts_with("recipient_probe:")) out.push_back(all[i]);
        }
        return out;
    }
};

// One frontmost-application description. A pid of 0 stands for a process with no id, and windows
// is a JSON array of window trees.
json application(const std::string& name, const json& bundle, int pid, const json& windows) {
    return {{"name", name}, {"bundleId", bundle}, {"pid", pid}, {"windows", windows}};
}
// One window whose title is the given text.
json titled(const std::string& title) { return json::array({{{"title", title}}}); }
// A window holding `element` at `depth` below it (1: a child of the window).
json holding(json element, int depth, int siblingsBefore = 0) {
    // Each pass wraps the element in another group. So depth 3 puts the element under two groups,
    // below the window.
    for (int d = depth; d > 1; --d) element = {{"role", "AXGroup"}, {"children", {element}}};
    json children = json::array();
    // The window counts as the first element. With 248 groups before it, the header is the 250th
    // element, and with 249 it is the 251st.
    for (int i = 0; i < siblingsBefore; ++i) children.push_back({{"role", "AXGroup"}});
    children.push_back(element);
    // The window is titled "WhatsApp", so a title-based answer could only name the application.
    return json::array({{{"title", "WhatsApp"}, {"children", children}}});
}
json header(const std::string& description) {
    json h = {{"role", "AXButton"}, {"identifier", "NavigationBar_HeaderViewButton"}};
    // With no description, the header is still found but names nobody, which sends the probe to
    // the bubble search.
    if (!description.empty()) h["description"] = description;
    return h;
}
json bubble(const std::string& description) { return {{"role", "AXGroup"}, {"description", description}}; }

// The expected result when no name is found. The source alone tells the cases apart, and the
// confidence is none.
Result none(RecipientSource source) { return {std::nullopt, source, RecipientConfidence::none}; }
Result found(const std::string& name, RecipientSource source, RecipientConfidence confidence) {
    return {name, source, confidence};
}

constexpr const char* kTeamsTitle = "Chat | Ann Lee | Acme | Microsoft Teams";

TEST_F(RecipientProbeTest, EachApplicationIsAnsweredByItsMethod) {
    // 125 "a"s plus "bcdef" makes 130 characters. The log line keeps the first 120 and adds an
    // ellipsis, while the result keeps the full title.
    const std::string longTitle = std::string(125, 'a') + "bcdef";  // 130 characters
    struct Case {
        const char* name;
        json app;  // null: no frontmost application
        std::function<void(const sim::ApplicationRef&)> before;
        Result expected;
        std::vector<std::string> lines;
        // When set, the probe must answer from the application's name and bundle alone, reading no
        // accessibility attribute.
        bool readsNothing = false;
    };
    // Makes the focused-window read fail, which the probe logs as -25204. Teams then tries the
    // main window, while Messages reports -25212 when there is no window.
    const auto focusedFails = [](const sim::ApplicationRef& a) { a->injectError("AXFocusedWindow", Error::cannotComplete); };
    // Fetched on each call, because the fixture replaces the shared store between tests.
    const auto store = [] { return &EventLogStore::shared(); };
    const Case cases[] = {
        {"no frontmost application", nullptr, nullptr,
         none(RecipientSource::noFrontmost),
         {"recipient_probe: app=<nil> recipient='<nil>' source=no_frontmost confidence=none"}},
        {"no bundle identifier", {{"name", "Tool"}, {"pid", 801}}, nullptr,
         none(RecipientSource::unsupportedApp),
         {"recipient_probe: app=? recipient='<nil>' source=unsupported_app confidence=none"}, true},
        {"Messages without a process id", application("Messages", "com.apple.MobileSMS", 0, titled("Ann")), nullptr,
         none(RecipientSource::windowTitleNoPid),
         {"recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_no_pid confidence=none"}, true},
        {"Messages conversation", application("Messages", "com.apple.MobileSMS", 802, titled(" \u200eAnn Lee\u202c\n")), nullptr,
         found("Ann Lee", RecipientSource::windowTitle, RecipientConfidence::high),
         {"recipient_probe: app=com.apple.MobileSMS recipient='Ann Lee' source=window_title confidence=high"}},
        {"Messages titled with its own name", application("Nachrichten", "com.apple.MobileSMS", 803, titled("NACHRICHTEN")),
         nullptr, none(RecipientSource::windowTitleWasAppName),
         {"recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_was_app_name confidence=none"}},
        {"Messages titled with a generic name", application("Messages", "com.apple.MobileSMS", 804, titled("Google Chrome")),
         nullptr, none(RecipientSource::windowTitleWasAppName),
         {"recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_was_app_name confidence=none"}},
        {"Messages with a blank title", application("Messages", "com.apple.MobileSMS", 805, titled(" \u200f\t")), nullptr,
         none(RecipientSource::windowTitleEmpty),
         {"recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_empty confidence=none"}},
        {"Messages with a title that is a number", application("Messages", "com.apple.MobileSMS", 806, titled("x")),
         [](const sim::ApplicationRef& a) { a->windows().front()->set("AXTitle", platform::ax::Value::integer(4)); },
         none(RecipientSource::windowTitleEmpty),
         {"recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_empty confidence=none"}},
        {"Messages without a window", application("Messages", "com.apple.MobileSMS", 807, json::array()), nullptr,
         none(RecipientSource::windowTitleNoFocusedWindow),
         {"recipient_probe: no_focused_window focused_ax_err=-25212 app=com.apple.MobileSMS",
          "recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_no_focused_window confidence=none"}},
        {"a 130-character title is cut in the log only", application("Messages", "com.apple.MobileSMS", 808, titled(longTitle)),
         nullptr, found(longTitle, RecipientSource::windowTitle, RecipientConfidence::high),
         {"recipient_probe: app=com.apple.MobileSMS recipient='" + std::string(120, 'a') +
          "\u2026' source=window_title confidence=high"}},
        {"a title with a line break inside", application("Messages", "com.apple.MobileSMS", 809, titled("Ann\r\nLee")),
         nullptr, found("Ann\r\nLee", RecipientSource::windowTitle, RecipientConfidence::high),
         {"recipient_probe: app=com.apple.MobileSMS recipient='Ann  Lee' source=window_title confidence=high"}},
        {"Slack direct message", application("Slack", "com.tinyspeck.slackmacgap", 810, titled("Ann Lee (DM) - Acme - Slack")),
         nullptr, found("Ann Lee", RecipientSource::windowTitleDMParsed, RecipientConfidence::high),
         {"recipient_probe: app=com.tinyspeck.slackmacgap recipient='Ann Lee' source=window_title_dm_parsed confidence=high"}},
        {"Slack group message", application("Slack", "com.tinyspeck.slackmacgap", 811, titled("Ann, Bo (DM) - Acme - Slack")),
         nullptr, found("Ann, Bo (DM) - Acme - Slack", RecipientSource::windowTitle, RecipientConfidence::low),
         {"recipient_probe: app=com.tinyspeck.slackmacgap recipient='Ann, Bo (DM) - Acme - Slack' source=window_title "
          "confidence=low"}},
        {"Slack channel titled Slack", application("Slack", "com.tinyspeck.slackmacgap", 812, titled("slack")), nullptr,
         none(RecipientSource::windowTitleWasAppName),
         {"recipient_probe: app=com.tinyspeck.slackmacgap recipient='<nil>' source=window_title_was_app_name confidence=none"}},
        {"Teams before any harvested message", application("Microsoft Teams", "com.microsoft.teams2", 813, titled(kTeamsTitle)),
         nullptr, found(kTeamsTitle, RecipientSource::windowTitle, RecipientConfidence::low),
         {std::string("recipient_probe: app=com.microsoft.teams2 recipient='") + kTeamsTitle +
          "' source=window_title confidence=low"}},
        {"Teams with only a backfilled message", application("Microsoft Teams", "com.microsoft.teams2", 814, titled(kTeamsTitle)),
         [&](const sim::ApplicationRef&) {
             // A Teams rewrite event is backfilled into sent turns. The assertion shows that a
             // turn is stored under "teams:Ann Lee", yet the expected confidence stays low, so
             // backfilled turns do not raise it.
             RewriteEvent event;
             event.timestamp = fnd::now();
             event.inputText = "see you at the review";
             event.sourceApp = "Microsoft Teams";
             event.recipient = kTeamsTitle;
             store()->insertRewriteEvent(event);
             store()->runSentTurnsBackfillOnce();
             store()->drain();
             ASSERT_EQ(store()->recentSentTurns("teams:Ann Lee", "teams", 5).size(), 1u);
         },
         found(kTeamsTitle, RecipientSource::windowTitle, RecipientConfidence::low),
         {std::string("recipient_probe: app=com.microsoft.teams2 recipient='") + kTeamsTitle +
          "' source=window_title confidence=low"}},
        {"Teams after one harvested message", application("Microsoft Teams", "com.microsoft.teams", 815, titled(kTeamsTitle)),
         [&](const sim::ApplicationRef&) {
             // The harvested turn carries the newer Teams bundle while the frontmost app is
             // com.microsoft.teams. The result is still high, so the bundle difference does not
             // stop the match.
             store()->insertHarvestedTurns("teams:Ann Lee", "Ann Lee", "teams", "com.microsoft.teams2",
                                           {"thanks, on it"}, fnd::now());
         },
         found("Ann Lee", RecipientSource::windowTitleDMParsed, RecipientConfidence::high),
         {"recipient_probe: app=com.microsoft.teams recipient='Ann Lee' source=window_title_dm_parsed confidence=high"}},
        {"Teams with only a main window", application("Microsoft Teams", "com.microsoft.teams2", 816, titled("Calendar")),
         focusedFails, found("Calendar", RecipientSource::windowTitle, RecipientConfidence::low),
         {"recipient_probe: window_fallback=main focused_ax_err=-25204 app=com.microsoft.teams2",
          "recipient_probe: app=com.microsoft.teams2 recipient='Calendar' source=window_title confidence=low"}},
        {"Teams with neither window", application("Microsoft Teams", "com.microsoft.teams2", 817, json::array()),
         focusedFails, none(RecipientSource::windowTitleNoFocusedWindow),
         {"recipient_probe: window_fallback=none focused_ax_err=-25204 main_ax_err=-25212 app=com.microsoft.teams2",
          "recipient_probe: app=com.microsoft.teams2 recipient='<nil>' source=window_title_no_focused_window "
          "confidence=none"}},
        {"WhatsApp header", application("WhatsApp", "net.whatsapp.WhatsApp", 818, holding(header(" Ann Lee\u200e "), 3)),
         nullptr, found("Ann Lee", RecipientSource::whatsappHeader, RecipientConfidence::high),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='Ann Lee' source=whatsapp_header confidence=high"}},
        {"WhatsApp header at depth 6", application("WhatsApp", "WhatsApp", 819, holding(header("Ann Lee"), 6)), nullptr,
         found("Ann Lee", RecipientSource::whatsappHeader, RecipientConfidence::high),
         {"recipient_probe: app=WhatsApp recipient='Ann Lee' source=whatsapp_header confidence=high"}},
        {"WhatsApp header at depth 7", application("WhatsApp", "desktop.WhatsApp", 820, holding(header("Ann Lee"), 7)),
         nullptr, none(RecipientSource::whatsappHeaderNotFound),
         {"recipient_probe: app=desktop.WhatsApp recipient='<nil>' source=whatsapp_header_not_found confidence=none"}},
        {"WhatsApp header as the 250th element",
         application("WhatsApp", "net.whatsapp.WhatsApp", 821, holding(header("Ann Lee"), 1, 248)), nullptr,
         found("Ann Lee", RecipientSource::whatsappHeader, RecipientConfidence::high),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='Ann Lee' source=whatsapp_header confidence=high"}},
        {"WhatsApp header as the 251st element",
         application("WhatsApp", "net.whatsapp.WhatsApp", 822, holding(header("Ann Lee"), 1, 249)), nullptr,
         none(RecipientSource::whatsappHeaderNotFound),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='<nil>' source=whatsapp_header_not_found confidence=none"}},
        {"WhatsApp header without a description: the last bubble breadth-first",
         application("WhatsApp", "net.whatsapp.WhatsApp", 823,
                     json::array({{{"title", "WhatsApp"},
                                   {"children", {header(""),
                                                 {{"role", "AXGroup"},
                                                  {"children", {bubble("Read. Sent to Deep One, 10:05, delivered")}}},
                                                 bubble("Sent to Shallow, 10:02"),
                                                 bubble("Sent to  , 10:07")}}}})),
         nullptr, found("Deep One", RecipientSource::whatsappBubbleSuffix, RecipientConfidence::low),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='Deep One' source=whatsapp_bubble_suffix confidence=low"}},
        {"WhatsApp header naming the application",
         application("WhatsApp", "net.whatsapp.WhatsApp", 824, holding(header("WhatsApp"), 1)), nullptr,
         none(RecipientSource::whatsappHeaderNotFound),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='<nil>' source=whatsapp_header_not_found confidence=none"}},
        {"WhatsApp without a focused window", application("WhatsApp", "net.whatsapp.WhatsApp", 825, json::array()), nullptr,
         none(RecipientSource::whatsappHeaderNoFocusedWindow),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='<nil>' source=whatsapp_header_no_focused_window "
          "confidence=none"}},
        {"WhatsApp without a process id", application("WhatsApp", "net.whatsapp.WhatsApp", 0, holding(header("Ann"), 1)),
         nullptr, none(RecipientSource::whatsappHeaderNoPid),
         {"recipient_probe: app=net.whatsapp.WhatsApp recipient='<nil>' source=whatsapp_header_no_pid confidence=none"},
         true},
        {"Outlook", application("Microsoft Outlook", "com.microsoft.Outlook", 826, titled("Ann Lee")), nullptr,
         none(RecipientSource::deferredToField),
         {"recipient_probe: app=com.microsoft.Outlook recipient='<nil>' source=deferred_to_field confidence=none"}, true},
        {"a browser", application("Safari", "com.apple.Safari", 827, titled("ann@example.com - Gmail")), nullptr,
         none(RecipientSource::deferredBrowserToField),
         {"recipient_probe: app=com.apple.Safari recipient='<nil>' source=deferred_browser_to_field confidence=none"}, true},
        {"Mail", application("Mail", "com.apple.mail", 828, titled("Ann Lee")), nullptr,
         none(RecipientSource::unsupportedApp),
         {"recipient_probe: app=com.apple.mail recipient='<nil>' source=unsupported_app confidence=none"}, true},
    };
    // An empty application JSON leaves the target empty, so activating it leaves no frontmost
    // application. The log length and the read mark are both taken after the setup, so only the
    // probe's own lines and reads are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ApplicationRef target;
        if (!c.app.is_null()) target = addApp(c.app);
        if (target && c.before) c.before(target);
        desktop->activate(target);
        const std::size_t mark = env.logs().unifiedMessages("Quor").size();
        desktop->markReads();
        EXPECT_EQ(RecipientProbe::detectRecipient(), c.expected);
        EXPECT_EQ(probeLines(mark), c.lines);
        if (c.readsNothing) {
            EXPECT_TRUE(desktop->readsSinceMark().empty());
        }
        // The app is removed so that it cannot stay frontmost or be found by the next case.
        if (target) desktop->removeApplication(target);
    }
}

// A 5000-element tree under a window titled with the application's name gives neither a header nor
// a bubble. The identifier and description read counts equal the two budgets exactly, so each
// search reads one attribute per element and stops at its budget.
TEST_F(RecipientProbeTest, TheWhatsAppSearchesTakeNoMoreElementsThanTheirBudgets) {
    auto app = addApp(application("WhatsApp", "net.whatsapp.WhatsApp", 830, titled("WhatsApp")));
    app->windows().front()->addChild(sim::buildLevelTree(5000, 4, fnd::Rect(0, 0, 10, 10)));
    desktop->activate(app);
    desktop->markReads();
    EXPECT_EQ(RecipientProbe::detectRecipient().source, RecipientSource::whatsappHeaderNotFound);
    // The header search reads each element's identifier, the bubble search its description.
    EXPECT_EQ(readCounts()["AXIdentifier"], RecipientProbe::kHeaderSearchBudget);
    EXPECT_EQ(readCounts()["AXDescription"], RecipientProbe::kBubbleSearchBudget);
}

// The group's three children all refer back to the group, so the tree never ends. Each search
// stops after reading exactly its budget of elements.
TEST_F(RecipientProbeTest, ACyclicWhatsAppWindowEndsItsSearchesWithinTheirBudgets) {
    auto app = addApp(application("WhatsApp", "net.whatsapp.WhatsApp", 831,
                                  json::array({{{"title", "WhatsApp"},
                                                {"children", {{{"role", "AXGroup"}, {"name", "loop"},
                                                               {"children", {{{"ref", "loop"}}, {{"ref", "loop"}}, {{"ref", "loop"}}}}}}}}})));
    desktop->activate(app);
    desktop->markReads();
    EXPECT_EQ(RecipientProbe::detectRecipient().source, RecipientSource::whatsappHeaderNotFound);
    EXPECT_EQ(readCounts()["AXIdentifier"], RecipientProbe::kHeaderSearchBudget);
    EXPECT_EQ(readCounts()["AXDescription"], RecipientProbe::kBubbleSearchBudget);
}

// The desktop, except that the focused and main windows are read
// successfully and hold nothing, as some applications answer.
class EmptyWindowReads final : public platform::ax::Backend {
public:
    // Wraps the simulated desktop backend and forwards every call to it, except the two window
    // reads below.
    explicit EmptyWindowReads(std::shared_ptr<platform::ax::Backend> desktop) : desktop_(std::move(desktop)) {}
    Error copyAttributeValue(const platform::ax::UIElement& e, std::string_view a,
                             std::optional<platform::ax::Value>& v) override {
        // Both window reads succeed with no value, which is why the log below shows code 0 rather
        // than an error code.
        if (a == platform::ax::kAXFocusedWindowAttribute || a == platform::ax::kAXMainWindowAttribute) {
            v.reset();
            return Error::success;
        }
        return desktop_->copyAttributeValue(e, a, v);
    }
    Error copyAttributeNames(const platform::ax::UIElement& e, std::vector<std::string>& n) override {
        return desktop_->copyAttributeNames(e, n);
    }
    Error setAttributeValue(const platform::ax::UIElement& e, std::string_view a, const platform::ax::Value& v) override {
        return desktop_->setAttributeValue(e, a, v);
    }
    Error isAttributeSettable(const platform::ax::UIElement& e, std::string_view a, bool& s) override {
        return desktop_->isAttributeSettable(e, a, s);
    }
    Error copyParameterizedAttributeValue(const platform::ax::UIElement& e, std::string_view a,
                                          const platform::ax::Value& p, std::optional<platform::ax::Value>& v) override {
        return desktop_->copyParameterizedAttributeValue(e, a, p, v);
    }
    Error performAction(const platform::ax::UIElement& e, std::string_view a) override {
        return desktop_->performAction(e, a);
    }
    Error canCreateObserver(platform::ax::ProcessID pid) override { return desktop_->canCreateObserver(pid); }
    Error canAddNotification(platform::ax::ProcessID pid, const platform::ax::UIElement& e,
                             std::string_view n) override {
        return desktop_->canAddNotification(pid, e, n);
    }

private:
    std::shared_ptr<platform::ax::Backend> desktop_;
};

// Messages and Teams both end with no focused window, and Teams also logs that its main-window
// fallback found none, with both codes 0.
TEST_F(RecipientProbeTest, AWindowReadThatSucceedsWithNothingIsLoggedWithCodeZero) {
    desktop->activate(addApp(application("Messages", "com.apple.MobileSMS", 840, titled("Ann"))));
    // The replacement backend applies to every probe call that follows.
    platform::ax::installBackend(std::make_shared<EmptyWindowReads>(desktop));
    const std::size_t mark = env.logs().unifiedMessages("Quor").size();
    EXPECT_EQ(RecipientProbe::detectRecipient(), none(RecipientSource::windowTitleNoFocusedWindow));
    desktop->activate(addApp(application("Microsoft Teams", "com.microsoft.teams2", 841, titled("Ann"))));
    EXPECT_EQ(RecipientProbe::detectRecipient(), none(RecipientSource::windowTitleNoFocusedWindow));
    // The simulated desktop backend is put back before the log check, so a failed expectation
    // cannot leave the wrapper installed.
    platform::ax::installBackend(desktop);
    EXPECT_EQ(probeLines(mark),
              (std::vector<std::string>{
                  "recipient_probe: no_focused_window focused_ax_err=0 app=com.apple.MobileSMS",
                  "recipient_probe: app=com.apple.MobileSMS recipient='<nil>' source=window_title_no_focused_window "
                  "confidence=none",
                  "recipient_probe: window_fallback=none focused_ax_err=0 main_ax_err=0 app=com.microsoft.teams2",
                  "recipient_probe: app=com.microsoft.teams2 recipient='<nil>' source=window_title_no_focused_window "
                  "confidence=none"}));
}

TEST(RecipientProbeText, TrimsWhiteSpaceAndDirectionalMarksAtTheEndsOnly) {
    // White space (no-break, ideographic, paragraph separator) and directional marks are stripped
    // from both ends only. The directional mark inside "Ann ... Lee" stays.
    EXPECT_EQ(RecipientProbe::trimProbeText("\u202a\u00a0 Ann \u200e Lee\u3000\u2029\u202e"), "Ann \u200e Lee");
    // A text made only of directional marks and white space trims to empty.
    EXPECT_EQ(RecipientProbe::trimProbeText("\u200e\u200f\u202b\u202c\u202d \n"), "");
    EXPECT_EQ(RecipientProbe::trimProbeText("\u200bAnn"), "\u200bAnn") << "a zero-width space is not white space";
    // The probe's list of generic application names has 11 entries, the same count as
    // applicationNamesNeverRecipients in the recipient key tests.
    EXPECT_EQ(RecipientProbe::genericApplicationNames().size(), 11u);
}

}  // namespace
}  // namespace quor::context
