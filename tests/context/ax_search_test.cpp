// Finding a conversation's element in a window: the web area within its
// depth and queue limits, the breadth-first searches within their budget and
// reading only what their test needs, and the window-title rules.

#include "context/ax_search.hpp"
#include "context/window_titles.hpp"
#include "tree_fixture.hpp"

namespace quor::context {
namespace {

using platform::foundation::Rect;

// A fixture for wide trees whose one interesting element sits after many plain siblings, used to
// count how many entries a search takes before reaching it.
class SearchTest : public TreeTest {
protected:
    // A root with `count` plain groups under it and `last` after them.
    sim::ElementRef rootWithChildren(int count, const json& last) {
        auto root = place({{"role", "AXGroup"}, {"identifier", "root"}});
        for (int i = 0; i < count; ++i) root->addChild(std::make_shared<sim::Element>("AXGroup"));
        root->addChild(sim::buildElement(last, std::nullopt, nullptr));
        return root;
    }
};

TEST_F(SearchTest, AWebAreaIsFoundOnlyAboveDepthFifteenAndWithinSixHundredEntries) {
    struct Case {
        const char* name;
        int depth;  // of the web area below the searched element
        int siblingsBefore;
        bool found;
    };
    // buildChain(n) gives nodes at depths 0 to n-1, so the web area added under its tip sits at
    // depth n. In the wide cases the root is entry 1, so 598 siblings put the web area at entry
    // 600 and 599 siblings put it at entry 601.
    const Case cases[] = {
        {"depth 14", 14, 0, true},
        {"depth 15", 15, 0, false},
        {"the 600th entry", 1, 598, true},
        {"the 601st entry", 1, 599, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ElementRef root;
        if (c.siblingsBefore > 0) {
            root = rootWithChildren(c.siblingsBefore, {{"role", "AXWebArea"}, {"identifier", "web"}});
        } else {
            root = place(sim::buildChain(static_cast<std::size_t>(c.depth), Rect(0, 0, 10, 10)));
            auto tip = root;
            while (!tip->children().empty()) tip = tip->children().front();
            tip->addChild(sim::buildElement({{"role", "AXWebArea"}, {"identifier", "web"}}, std::nullopt, nullptr));
        }
        const auto found = findConversationWebArea(root->handle());
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(desktop->element(*found)->stringAttribute("AXIdentifier"), "web");
        }
        // Taking the root off the window leaves the next case's tree alone under it.
        window->removeChild(root);
    }
}

TEST_F(SearchTest, AWebAreaSearchEndsOnACycle) {
    auto root = place({{"role", "AXGroup"}, {"name", "root"},
                       {"children", {{{"role", "AXGroup"}, {"children", {{{"ref", "root"}}, {{"ref", "root"}}}}}}}});
    // Reads are counted from here, so the two AXRole reads checked below are the root's and its
    // child's. The two references back to the root are not examined again.
    desktop->markReads();
    EXPECT_EQ(findConversationWebArea(root->handle()), std::nullopt);
    EXPECT_EQ(readCounts()["AXRole"], 2) << "each element is examined once";
}

TEST_F(SearchTest, EachSearchFindsItsElementReadingOnlyWhatItsTestNeeds) {
    place({{"role", "AXGroup"},
           {"children",
            {{{"role", "AXPopUpButton"}, {"title", "Workspace"}},
             {{"role", "AXGroup"}, {"identifier", "slack"}, {"description", "Conversation with Ann"}},
             {{"role", "AXGroup"}, {"identifier", "teams"}, {"description", "Message List"}},
             {{"role", "AXWebArea"}, {"identifier", "outlook"}, {"description", "Reading Pane"}},
             {{"role", "AXGroup"}, {"identifier", "ConversationTitle"}, {"description", " Ann Lee \n"}},
             {{"role", "AXPopUpButton"}, {"title", "User: \t Bo Kim \n"}}}}});
    struct Case {
        const char* name;
        std::function<std::optional<platform::ax::UIElement>()> search;
        std::string identifier;
        std::set<std::string> attributes;
    };
    const auto root = window->handle();
    // Each search reads a different set. The Slack search never reads a role, the Teams and
    // Outlook searches check role and description, and the identifier search reads only
    // identifiers. Every search reads children to walk down.
    const Case cases[] = {
        {"slack", [&] { return findSlackConversation(root); }, "slack", {"AXDescription", "AXChildren"}},
        {"teams", [&] { return findTeamsMessageList(root); }, "teams", {"AXRole", "AXDescription", "AXChildren"}},
        {"outlook", [&] { return findOutlookReadingPane(root); }, "outlook", {"AXRole", "AXDescription", "AXChildren"}},
        {"identifier", [&] { return findElementWithIdentifier(root, "teams"); }, "teams", {"AXIdentifier", "AXChildren"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->markReads();
        const auto found = c.search();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(desktop->element(*found)->stringAttribute("AXIdentifier"), c.identifier);
        std::set<std::string> read;
        // Only attribute names are kept; how often each one was read is not checked here.
        for (const auto& [attribute, n] : readCounts()) read.insert(attribute);
        EXPECT_EQ(read, c.attributes);
    }
    // The title's description " Ann Lee \n" comes back trimmed at both ends, line break included.
    EXPECT_EQ(iMessageConversationTitle(root), "Ann Lee");
    EXPECT_EQ(slackSelfName(root), "Bo Kim \n") << "spaces and tabs are trimmed, line breaks stay";
}

TEST_F(SearchTest, NothingFoundGivesNoneOrAnEmptyName) {
    // These are near misses: a blank title description, "User:" on a plain button rather than a
    // pop-up, a lower-case "conversation with", and "Reading Pane" on a group rather than a web
    // area. Lookups by identifier are also case-sensitive.
    place({{"role", "AXGroup"},
           {"children",
            {{{"role", "AXGroup"}, {"identifier", "ConversationTitle"}, {"description", " \n "}},
             {{"role", "AXButton"}, {"title", "User: Ann"}},
             {{"role", "AXGroup"}, {"description", "conversation with Ann"}},
             {{"role", "AXGroup"}, {"description", "Reading Pane"}}}}});
    const auto root = window->handle();
    EXPECT_EQ(findSlackConversation(root), std::nullopt);
    EXPECT_EQ(findOutlookReadingPane(root), std::nullopt);
    EXPECT_EQ(findElementWithIdentifier(root, "conversationtitle"), std::nullopt);
    EXPECT_EQ(slackSelfName(root), "");
    EXPECT_EQ(iMessageConversationTitle(root), std::nullopt) << "a title element with no description";
}

TEST_F(SearchTest, AMatchBehindMoreThanEightThousandElementsIsNotFound) {
    // With a budget of 8000, 7998 siblings put the match at entry 8000 and it is found; 7999
    // siblings put it at 8001 and it is not.
    for (const int before : {7998, 7999}) {
        SCOPED_TRACE(before);
        // The root is the first element taken, so the match is taken (before + 2)-th.
        auto root = rootWithChildren(before, {{"role", "AXGroup"}, {"identifier", "match"}});
        EXPECT_EQ(findElementWithIdentifier(root->handle(), "match").has_value(), before + 2 <= 8000);
        window->removeChild(root);
    }
}

TEST_F(SearchTest, ACyclicTreeEndsTheSearchWithinItsBudget) {
    auto root = place({{"role", "AXGroup"}, {"name", "root"}, {"children", {{{"ref", "root"}}, {{"ref", "root"}}}}});
    desktop->markReads();
    EXPECT_EQ(findTeamsMessageList(root->handle()), std::nullopt);
    // Unlike the web-area search, this one re-reads the root each time it is reached through its
    // own references, and only the 8000-element budget stops it.
    EXPECT_EQ(readCounts()["AXRole"], 8000);
}

TEST(WindowTitles, LabelsAndAddresses) {
    struct Case {
        const char* title;
        std::string label;
        std::optional<std::string> email;
    };
    const Case cases[] = {
        {"Inbox - ann@example.com - Gmail", "Inbox", "ann@example.com"},
        {"Gmail", "Gmail thread", std::nullopt},
        {"GMAIL - x", "Gmail thread", std::nullopt},
        {" - Lunch - bo@example.com", "Gmail thread", "bo@example.com"},
        {"", "Gmail thread", std::nullopt},
        {"  Project X  - Ann Lee <ann @example.com> - Gmail", "Project X", std::nullopt},
        {"Re: plans-ann@example.com", "Re: plans-ann@example.com", std::nullopt},
        {"Inbox (3) -  ann@example.com  ", "Inbox (3)", "ann@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(gmailThreadLabel(c.title), c.label);
        EXPECT_EQ(emailFromWindowTitle(c.title), c.email);
    }
}

}  // namespace
}  // namespace quor::context
