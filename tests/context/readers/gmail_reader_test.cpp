// The Gmail reader: which addresses are an open conversation, how a page's
// static texts become headers and bodies, which lines are stored, who the
// counterpart is, and a thread drawn by the simulated browser read whole.

#include "context/readers/gmail_reader.hpp"
#include "context/window_titles.hpp"
#include "ax_node_builder.hpp"
#include "../tree_fixture.hpp"

namespace quor::context::readers {
namespace {

using Tok = GmailThreadParser::Tok;

AXNode staticText(std::string value) { return NodeBuilder("AXStaticText").value(std::move(value)); }

AXNode node(std::string role, std::vector<AXNode> children, std::string subrole = "") {
    return NodeBuilder(std::move(role)).subrole(std::move(subrole)).children(std::move(children));
}

// A message list of the given static texts, as Gmail draws one.
AXNode contentList(const std::vector<std::string>& texts) {
    std::vector<AXNode> children;
    for (const auto& t : texts) children.push_back(staticText(t));
    return node("AXList", std::move(children), "AXContentList");
}

std::vector<Tok> tokensOf(const std::vector<std::string>& texts) {
    std::vector<Tok> out;
    for (const auto& t : texts) out.push_back({t, false, false, false});
    return out;
}

TEST(GmailThreadURL, OnlyAnOpenConversationPasses) {
    const std::string base = "https://mail.google.com/mail/u/0/#";
    struct Case {
        std::string address;
        bool open;
    };
    const std::vector<Case> cases = {
        {base + "inbox", false},
        {base + "inbox/abcdefghij123456789", false},  // 19 identifier characters
        {base + "inbox/abcdefghij1234567890", true},  // 20
        {base + "inbox/FMfcgzQZTMJbDxwm-_nrGvqkKCDpwzL", true},
        {base + "inbox/thread-f:1788", true},
        {base + "thread-f:1788", false},  // one piece
        {base + "inbox/thread-a:42", true},
        {base + "inbox/thread-x:42", false},
        {base + "inbox/thread-f:\u0661\u0667\u0668\u0668", true},  // ICU's \d: Arabic-Indic digits
        {base + "inbox/thread-f:", false},
        {base + "inbox/abcdefghij1234567890?compose=new", true},
        {base + "inbox?compose=new", false},
        {base + "label/Work/abcdefghij1234567890", true},
        {base + "search/invoice", false},
        {base + "inbox//abcdefghij1234567890/", true},  // empty pieces dropped
        {base + "/abcdefghij1234567890", false},
        {base + "inbox/abcdefghij12345678.0", false},
        {"http://mail.google.com/mail/#inbox/abcdefghij1234567890", true},
        {"https://mail.google.com/mail/u/0/", false},  // no fragment
        {"https://mail.google.com/calendar/#inbox/abcdefghij1234567890", false},
        {"https://mail.google.com.example.com/mail/#inbox/abcdefghij1234567890", false},
        {"https://example.com/?u=https://mail.google.com/mail/#inbox/abcdefghij1234567890", false},
        {"HTTPS://MAIL.GOOGLE.COM/mail/#inbox/abcdefghij1234567890", false},  // matched case-sensitively
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isGmailThreadURL(c.address), c.open);
    }
}

TEST(GmailThreadParser, TokensCarryTheirDateRecipientsAndTableFlags) {
    AXNode recipients = NodeBuilder("AXButton").title("to me  Show details");
    recipients.children = {staticText("to me"), staticText("5 Mar 2024, 10:15")};
    AXNode table = node("AXTable", {node("AXRow", {staticText("Tue, 5 Mar 2024, 10:15")})});
    AXNode root = node("AXGroup", {staticText("  Contact   A "), staticText(" \n "), staticText("Tue, 5 Mar 2024, 10:15"),
                                   recipients, table, NodeBuilder("AXStaticText").title("Hello there"),
                                   NodeBuilder("AXStaticText").desc("described"), staticText("5 March 2024, 9:02 PM")});
    std::vector<Tok> tokens;
    GmailThreadParser::tokenize(root, false, false, tokens);
    EXPECT_EQ(tokens, (std::vector<Tok>{{"Contact A", false, false, false},
                                        {"Tue, 5 Mar 2024, 10:15", true, false, false},
                                        {"to me", false, true, false},
                                        {"5 Mar 2024, 10:15", true, true, false},
                                        {"Tue, 5 Mar 2024, 10:15", true, false, true},
                                        {"Hello there", false, false, false},
                                        {"described", false, false, false},
                                        {"5 March 2024, 9:02 PM", true, false, false}}));
}

TEST(GmailThreadParser, DatesFollowTheHeaderPatternWithICUDigits) {
    struct Case {
        const char* line;
        bool isDate;
    };
    for (const Case& c : std::initializer_list<Case>{{"Tue, 5 Mar 2024, 10:15", true},
                                                     {"5 March 2024, 9:02 PM", true},
                                                     {"5 March 2024, 9:02PM", true},
                                                     {"\u0665 Mar \u0662\u0660\u0662\u0664, \u0661\u0660:\u0661\u0665", true},
                                                     {"Tuesday, 12 September 2023, 23:59", true},
                                                     {"Tue 5 Mar 2024, 10:15", false},
                                                     {"5 Mar 2024 10:15", false},
                                                     {"5 Mar 2024, 10:15 pm", false},
                                                     {"On 5 Mar 2024, 10:15", false},
                                                     {"10:15 (2 hours ago)", false}}) {
        SCOPED_TRACE(c.line);
        std::vector<Tok> tokens;
        GmailThreadParser::tokenize(staticText(c.line), false, false, tokens);
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].isDate, c.isDate);
    }
}

TEST(GmailThreadParser, TheHeaderReachesBackOverAtMostFourShortTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // the texts before the date token
        std::size_t start;
    };
    const std::vector<Case> cases = {
        {"nothing before the date", {}, 0},
        {"name and address", {"Contact A", "<a@example.com>"}, 0},
        {"a sentence stops the look", {"See you then.", "Contact A", "<a@example.com>"}, 1},
        {"a question stops it", {"Lunch?", "Contact A"}, 1},
        {"an exclamation stops it", {"Great!", "Contact A"}, 1},
        {"four at most", {"one", "two", "three", "four", "five"}, 1},
        {"five words are too many", {"a b c d e", "Contact A"}, 1},
        {"four words are not", {"a  b c d", "Contact A"}, 0},
        {"61 characters are too many", {std::string(61, 'x'), "Contact A"}, 1},
        {"60 are not", {std::string(60, 'x'), "Contact A"}, 0},
        {"a confidentiality notice", {"This is a confidential", "Contact A"}, 1},
        {"a quoted reply", {"On Mon wrote:", "Contact A"}, 1},
        {"the first half of a quoted reply", {"On 5/3/2024,", "Contact A"}, 1},
        {"a comma without a year is a name", {"On Tue,", "Contact A"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = tokensOf(c.before);
        tokens.push_back({"Tue, 5 Mar 2024, 10:15", true, false, false});
        EXPECT_EQ(GmailThreadParser::headerStart(tokens.size() - 1, tokens), c.start);
    }
    // A date, a recipients line or a table cell is never part of a header.
    for (const Tok& stop : {Tok{"x", true, false, false}, Tok{"x", false, true, false}, Tok{"x", false, false, true}}) {
        std::vector<Tok> tokens{stop, {"Contact A", false, false, false}, {"d", true, false, false}};
        EXPECT_EQ(GmailThreadParser::headerStart(2, tokens), 1u);
    }
}

TEST(GmailThreadParser, SenderNameAndAddressComeFromTheHeader) {
    struct Case {
        const char* header;
        std::optional<std::string> email;
        std::string sender;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Contact A <Contact.A@Example.com>", "contact.a@example.com", "Contact A"},
             {"<a@example.com>", "a@example.com", "a@example.com"},
             {"Contact A", std::nullopt, "Contact A"},
             {"| Contact  B ; a@x.io, a@x.io >", "a@x.io", "Contact B"},
             {"", std::nullopt, ""},
             {"not@an address", std::nullopt, "not@an address"}}) {
        SCOPED_TRACE(c.header);
        const auto email = GmailThreadParser::firstEmail(c.header);
        EXPECT_EQ(email, c.email);
        EXPECT_EQ(GmailThreadParser::senderName(c.header, email), c.sender);
    }
}

TEST(GmailThreadParser, BodiesEndAtTheNextHeaderOrAQuotedReply) {
    AXNode recipients = NodeBuilder("AXButton").title("to me Show details");
    recipients.children = {staticText("to me")};
    AXNode list = contentList({"Contact A", "<a@example.com>", "Tue, 5 Mar 2024, 10:15"});
    list.children.push_back(recipients);
    for (const char* t : {"Hi there,", "This is a confidential message", "Are we still on?",
                          "On Tue, 5 Mar 2024 at 10:15, Contact A <a@example.com> wrote:", "quoted text.", "Me",
                          "<me@example.com>", "Tue, 5 Mar 2024, 11:00", "Yes, see you.", "On Mon, 4 Mar 2024,",
                          "older", "Contact A", "5 March 2024, 9:02 PM", "Great."}) {
        list.children.push_back(staticText(t));
    }
    const auto messages = GmailThreadParser::messages(list, "", std::string("me@example.com"));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (GmailThreadParser::Msg{"Contact A", false, {"Hi there,", "Are we still on?"}}));
    EXPECT_EQ(messages[1], (GmailThreadParser::Msg{"Me", true, {"Yes, see you."}}));
    // "older" is short enough to be read as part of the third header.
    EXPECT_EQ(messages[2], (GmailThreadParser::Msg{"older Contact A", false, {"Great."}}));
}

TEST(GmailThreadParser, LinesAreStoredOncePerMessageWithinTheirLengths) {
    const std::string longest(2048, 'x');
    const AXNode page = node("AXWebArea", {contentList({"Contact A", "Tue, 5 Mar 2024, 10:15", "Hello.", "Hello.",
                                                        "Show quoted text", "Show trimmed content", "a@example.com",
                                                        "mail a@example.com", "x", longest, longest + "y", "Me",
                                                        "Tue, 5 Mar 2024, 11:00", "Hello.", "Thanks."})});
    const auto thread = GmailThreadParser::parse(page, "Plans", "Me", std::nullopt);
    EXPECT_EQ(thread.recipient, "Contact A");
    EXPECT_EQ(thread.inbound, (std::vector<std::string>{"Hello.", "mail a@example.com", longest}));
    EXPECT_EQ(thread.sent, (std::vector<std::string>{"Hello.", "Thanks."}));
    EXPECT_EQ(thread.trace, (std::vector<std::string>{"[recv] sender='Contact A' len=6", "[recv] sender='Contact A' len=18",
                                                      "[recv] sender='Contact A' len=2048", "[sent] sender='Me' len=6",
                                                      "[sent] sender='Me' len=7"}));
}

TEST(GmailThreadParser, SkippedThreadsSayWhyAndStoreNothing) {
    const std::string label = "A subject longer than forty characters, cut";
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string ownName;
        std::optional<std::string> ownEmail;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases = {
        {"nothing sent",
         {"Contact A", "Tue, 5 Mar 2024, 10:15", "Hello.", "Again."},
         "Me",
         std::nullopt,
         {"[recv] sender='Contact A' len=6", "[recv] sender='Contact A' len=6",
          "[skip-thread] reason=no_sent_turns received=2 msgs=1 subject='A subject longer than forty characters, '"}},
        {"an own address that matches no header and no own name",
         {"Me", "<me@example.com>", "Tue, 5 Mar 2024, 10:15", "Hi.", "Contact A", "Tue, 5 Mar 2024, 11:00", "Ok."},
         "",
         std::string("other@example.com"),
         {"[recv] sender='Me' len=3", "[recv] sender='Contact A' len=3",
          "[skip-thread] reason=no_sent_turns received=2 msgs=2 subject='A subject longer than forty characters, '"}},
        {"only the user wrote",
         {"Me", "<me@example.com>", "Tue, 5 Mar 2024, 10:15", "Hi.", "Still there?"},
         "",
         std::string("ME@example.com"),
         {"[sent] sender='Me' len=3", "[sent] sender='Me' len=12", "[skip-thread] reason=no_counterparty sent=2"}},
        {"a page without dates",
         {"Contact A", "Hello."},
         "Me",
         std::nullopt,
         {"[skip-thread] reason=no_sent_turns received=0 msgs=0 subject='A subject longer than forty characters, '"}},
        {"the only other sender has no name",
         {"Tue, 5 Mar 2024, 10:15", "Hello.", "Me", "Tue, 5 Mar 2024, 11:00", "Hi."},
         "Me",
         std::nullopt,
         {"[recv] sender='' len=6", "[sent] sender='Me' len=3", "[skip-thread] reason=no_counterparty sent=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto thread = GmailThreadParser::parse(contentList(c.texts), label, c.ownName, c.ownEmail);
        EXPECT_EQ(thread.recipient, "");
        EXPECT_TRUE(thread.sent.empty());
        EXPECT_TRUE(thread.inbound.empty());
        EXPECT_EQ(thread.trace, c.trace);
    }
}

TEST(GmailThreadParser, TheOwnNameMatchesLooselyInEitherDirection) {
    const auto thread = GmailThreadParser::parse(
        contentList({"Contact A (Work)", "Tue, 5 Mar 2024, 10:15", "Mine.", "Contact B", "Tue, 5 Mar 2024, 11:00",
                     "Theirs."}),
        "Plans", "contact a", std::nullopt);
    EXPECT_EQ(thread.sent, std::vector<std::string>{"Mine."});
    EXPECT_EQ(thread.recipient, "Contact B");
    EXPECT_EQ(thread.trace.front(), "[sent] sender='Contact A (Work)' len=5");
}

TEST(GmailThreadParser, OnEqualCountsTheSenderWhoseFirstLineComesFirstIsTheCounterpart) {
    // Contact B's first line comes first in one thread, Contact A's in the other.
    for (const auto& [order, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"Contact B", "Contact A"}, "Contact B"}, {{"Contact A", "Contact B"}, "Contact A"}}) {
        SCOPED_TRACE(expected);
        std::vector<std::string> texts;
        for (const auto& sender : order) {
            texts.insert(texts.end(), {sender, "Tue, 5 Mar 2024, 10:15", sender + " one.", sender + " two.",
                                       sender + " three."});
        }
        texts.insert(texts.end(), {"Me", "Tue, 5 Mar 2024, 11:00", "Mine."});
        // A later fourth line makes the other sender the clear counterpart.
        const auto thread = GmailThreadParser::parse(contentList(texts), "t", "Me", std::nullopt);
        EXPECT_EQ(thread.recipient, expected);
        texts.insert(texts.end(), {order.back(), "Tue, 5 Mar 2024, 12:00", "One more."});
        EXPECT_EQ(GmailThreadParser::parse(contentList(texts), "t", "Me", std::nullopt).recipient, order.back());
    }
}

TEST(GmailThreadParser, TheMessageListIsTheContentListElseTheFirstList) {
    AXNode plain = node("AXList", {staticText("plain")});
    AXNode content = node("AXList", {staticText("content")}, "AXContentList");
    AXNode root = node("AXWebArea", {node("AXGroup", {plain}), node("AXGroup", {node("AXGroup", {content})})});
    EXPECT_EQ(GmailThreadParser::findMessageList(root), &root.children[1].children[0].children[0]);
    root.children[1].children.clear();
    EXPECT_EQ(GmailThreadParser::findMessageList(root), &root.children[0].children[0]);
    EXPECT_EQ(GmailThreadParser::findMessageList(node("AXWebArea", {staticText("x")})), nullptr);
    // Without a list the whole page is read: the texts outside any list count.
    const auto thread = GmailThreadParser::parse(
        node("AXWebArea", {staticText("Contact A"), staticText("Tue, 5 Mar 2024, 10:15"), staticText("Hello."),
                           staticText("Me"), staticText("Tue, 5 Mar 2024, 11:00"), staticText("Hi.")}),
        "t", "Me", std::nullopt);
    EXPECT_EQ(thread.recipient, "Contact A");
}

class GmailPageTest : public TreeTest {};

TEST_F(GmailPageTest, AThreadDrawnByTheBrowserIsReadWhole) {
    const std::string title = "Plans - me@example.com - Gmail";
    auto area = place({{"template", "webArea"},
                       {"style", "gmail"},
                       {"url", "https://mail.google.com/mail/u/0/#inbox/FMfcgzQZTMJbDxwmnrGvqkKCD"},
                       {"subject", "Plans"},
                       {"messages",
                        {{{"sender", "Contact A"}, {"address", "a@example.com"}, {"time", "Tue, 5 Mar 2024, 10:15"},
                          {"text", "Hi there,\nAre we still on for Friday?"}},
                         {{"sender", "Me"}, {"address", "me@example.com"}, {"time", "Tue, 5 Mar 2024, 11:02"},
                          {"sent", true}, {"to", "Contact A"}, {"text", "Yes, see you then.\nI'll bring the notes."},
                          {"quoted", "Are we still on for Friday?"}}}}});
    const auto snapshot = snapshotAXTree(area->handle());
    const auto thread = GmailThreadParser::parse(snapshot, gmailThreadLabel(title), "", emailFromWindowTitle(title));
    EXPECT_EQ(thread.recipient, "Contact A");
    EXPECT_EQ(thread.sent, (std::vector<std::string>{"Yes, see you then.", "I'll bring the notes."}));
    EXPECT_EQ(thread.inbound, (std::vector<std::string>{"Hi there,", "Are we still on for Friday?"}));
}

}  // namespace
}  // namespace quor::context::readers
