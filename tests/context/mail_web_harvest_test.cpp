// The harvester end to end for the mail and web readers: Gmail and LinkedIn
// in a browser and Outlook's reading pane on the simulated desktop, from the
// activation through the harvester's queue to the rows of events.db and the
// exact log lines, with the readers' own skip lines.

#include "harvester_fixture.hpp"

namespace quor::context::testing {
namespace {

constexpr const char* kChrome = "com.google.Chrome";
constexpr const char* kGmailThread = "https://mail.google.com/mail/u/0/#inbox/FMfcgzQZTMJbDxwmnrGvqkKCD";
constexpr const char* kLinkedInThread = "https://www.linkedin.com/messaging/thread/2-abc/";

// The conversation every application shows: Contact A asks, the user
// (userDisplayName "Contact S") answers twice.
json gmailPage(const std::string& url) {
    return {{"template", "webArea"},
            {"style", "gmail"},
            {"url", url},
            {"subject", "Plans"},
            {"messages",
             {{{"sender", "Contact A"}, {"address", "a@example.com"}, {"time", "Tue, 5 Mar 2024, 10:15"},
               {"text", "Are we still on for Friday?"}},
              {{"sender", "Contact S"}, {"address", "s@example.com"}, {"time", "Tue, 5 Mar 2024, 11:02"},
               {"sent", true}, {"to", "Contact A"}, {"text", "Yes, see you at noon\nBringing the slides too"},
               {"quoted", "Are we still on for Friday?"}}}}};
}

json outlookPane() {
    return {{"template", "readingPane"},
            {"subject", "Plans"},
            {"messages",
             {{{"sender", "Contact A <a@example.com>"}, {"time", "Tue 05/03/2024 10:15"}, {"to", "Contact S"},
               {"text", "Are we still on for Friday?"}},
              {{"sender", "Contact S <s@example.com>"}, {"time", "Tue 05/03/2024 11:02"}, {"to", "Contact A"},
               {"text", "Yes, see you at noon"}},
              {{"sender", "Contact S <s@example.com>"}, {"time", "Tue 05/03/2024 11:05"}, {"to", "Contact A"},
               {"text", "Bringing the slides too"}}}}};
}

json linkedInPage(const std::string& url) {
    return {{"template", "webArea"},
            {"style", "linkedin"},
            {"url", url},
            {"name", "Contact A"},
            {"messages",
             {{{"sender", "Contact A"}, {"text", "Are we still on for Friday?"}, {"time", "10:15 AM"}},
              {{"sender", "Contact S"}, {"text", "Yes, see you at noon"}, {"time", "11:02 AM"}},
              {{"sender", "Contact S"}, {"text", "Bringing the slides too"}}}}};
}

struct AppCase {
    const char* name;
    const char* bundleID;
    const char* title;
    json pane;
    const char* channel;
};

TEST_F(HarvesterTest, EachMailAndWebApplicationIsHarvestedOnActivation) {
    const std::vector<AppCase> cases = {
        {"Google Chrome", kChrome, "Plans - s@example.com - Gmail", gmailPage(kGmailThread), "gmail"},
        {"Microsoft Outlook", "com.microsoft.Outlook", "Plans", outlookPane(), "outlook"},
        {"Google Chrome", kChrome, "(2) Messaging | LinkedIn", linkedInPage(kLinkedInThread), "linkedin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EventLogStore::resetSharedForTesting();
        std::filesystem::remove(engines::applicationSupportFolder() / "events.db");
        harvester = std::make_shared<SentTurnHarvester>();
        harvester->start();
        const int pid = 950 + static_cast<int>(desktop->applications().size());
        const auto app = chatApp(c.name, c.bundleID, pid, c.title, c.pane);
        expectTwoSentHarvestedOnActivation(app, c.channel, c.bundleID);
    }
}

TEST_F(HarvesterTest, BrowserPagesThatAreNoOpenConversationAreSkippedWithTheirReason) {
    const json gmailOnly = {{"template", "webArea"},
                            {"style", "gmail"},
                            {"url", kGmailThread},
                            {"messages",
                             {{{"sender", "Contact A"}, {"time", "Tue, 5 Mar 2024, 10:15"}, {"text", "Are we on?"}}}}};
    const json noAddress = {{"template", "webArea"}, {"style", "gmail"}};
    struct Case {
        const char* name;
        const char* title;
        json pane;
        Lines lines;
    };
    EventLogStore::shared();  // nothing is stored here, so nothing else opens the log
    const std::vector<Case> cases = {
        {"a Gmail window without a web area", "Inbox - s@example.com - Gmail",
         {{"role", "AXGroup"}, {"children", {{{"role", "AXStaticText"}, {"value", "Loading"}}}}},
         {"harvest gmail skip reason=no_web_area"}},
        {"a Gmail page without an address", "Inbox - s@example.com - Gmail", noAddress,
         {"harvest gmail skip reason=not_open_thread url=nil"}},
        {"the Gmail inbox", "Inbox (3) - s@example.com - Gmail", gmailPage("https://mail.google.com/mail/u/0/#inbox"),
         {"harvest gmail skip reason=not_open_thread url=https://mail.google.com/mail/u/0/#inbox"}},
        {"a Gmail thread with nothing sent", "Plans - s@example.com - Gmail", gmailOnly,
         {"harvest gmail skip reason=no_two_way_thread"}},
        {"a title naming Gmail, LinkedIn and Messaging goes to Gmail alone", "LinkedIn Messaging - Gmail",
         linkedInPage(kLinkedInThread), {std::string("harvest gmail skip reason=not_open_thread url=") + kLinkedInThread}},
        {"a LinkedIn window without a web area", "Messaging | LinkedIn", {{"role", "AXGroup"}},
         {"harvest linkedin skip reason=no_web_area"}},
        {"a LinkedIn page that is no thread", "Messaging | LinkedIn", linkedInPage("https://www.linkedin.com/messaging/"),
         {"harvest linkedin skip reason=not_thread_url url=https://www.linkedin.com/messaging/"}},
        {"a Chrome window of neither", "News - Google Chrome", gmailPage(kGmailThread), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harvester = std::make_shared<SentTurnHarvester>();
        harvester->start();
        const int pid = 960 + static_cast<int>(desktop->applications().size());
        const auto app = chatApp("Google Chrome", kChrome, pid, c.title, c.pane);
        const auto before = harvestLines().size();
        activate(app);
        const Lines lines = harvestLines();
        EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines);
        EXPECT_TRUE(sentTurns().empty());
    }
}

TEST_F(HarvesterTest, AnOutlookThreadInWhichOnlyTheUserWroteStoresNothingSilently) {
    harvester->start();
    const json pane = {{"template", "readingPane"},
                       {"messages",
                        {{{"sender", "Contact S <s@example.com>"}, {"time", "Tue 10:15"}, {"subject", "Notes"},
                          {"text", "A note to myself"}}}}};
    const auto outlook = chatApp("Microsoft Outlook", "com.microsoft.Outlook", 970, "Notes", pane);
    activate(outlook);
    EXPECT_EQ(harvestLines().size(), 1u);  // the start line alone
    EventLogStore::shared();  // nothing was stored, so nothing opened the log yet
    EXPECT_TRUE(sentTurns().empty());
}

TEST_F(HarvesterTest, APasswordFieldInALinkedInWindowNeverReachesARowOrALine) {
    fnd::UserDefaults::standard().setBool(kHarvesterTraceKey, true);
    harvester->start();
    const std::string secret = "hunter2-Secret";
    json page = linkedInPage(kLinkedInThread);
    // A password field in the conversation column, one of them claiming to be static text.
    page["children"] = {{{"kind", "secureField"}, {"text", secret}, {"frame", {560, 600, 300, 20}}},
                        {{"kind", "secureField"}, {"role", "AXStaticText"}, {"text", secret},
                         {"frame", {560, 620, 300, 20}}}};
    const auto chrome = chatApp("Google Chrome", kChrome, 971, "Messaging | LinkedIn", page);
    activate(chrome);
    EXPECT_EQ(sentTurns().size(), 2u);
    for (const auto& row : rows("SELECT text FROM sent_turns;")) EXPECT_EQ(row.at(0).find(secret), std::string::npos);
    const Lines lines = harvestLines();
    ASSERT_EQ(lines.size(), 2u + 5u);  // start, harvest, and the trace lines
    EXPECT_EQ(lines[2], "harvest_trace channel=linkedin [attr] sender='Contact A'");
    for (const std::string& line : env.logFileMessages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace quor::context::testing
