// The conversation pages of the simulated mail clients and browsers: a short
// message list becomes Gmail's, LinkedIn's or Outlook's accessibility shape.

#include "platform/sim/tree_builder.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

// Adds nothing to DesktopTest, whose setup and teardown wrap each test here.
class ThreadPagesTest : public testing::DesktopTest {};

// Roles, labels and frames of a subtree in pre-order, one line per element.
std::string outline(const ElementRef& e, bool frames, int depth = 0) {
    // Two spaces of indent per depth level, then the role.
    std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + e->role();
    // Attributes come in this fixed order and only when non-empty, so an element without them
    // prints its role alone.
    for (const char* a : {"AXSubrole", "AXDescription", "AXTitle"}) {
        if (const auto v = e->stringAttribute(a); !v.empty()) line += std::string(" ") + a + "=" + v;
    }
    // Printed even when the text is empty, which gives the bare "text=" of the LinkedIn search
    // field below.
    if (e->text) line += " text=" + e->text->valueUTF8();
    // AXValue appears only when it is stored, is non-null and converts to a string.
    if (const auto* v = e->stored("AXValue"); v && *v && (*v)->asString()) line += " value=" + *(*v)->asString();
    // Only the top-left corner is shown, truncated to whole numbers, and only when frames are
    // asked for and the element has one.
    if (frames && e->frame) {
        line += " @" + std::to_string(static_cast<int>(e->frame->minX())) + "," +
                std::to_string(static_cast<int>(e->frame->minY()));
    }
    std::string out = line + "\n";
    // Children follow their parent in order, giving a pre-order listing.
    for (const auto& c : e->children()) out += outline(c, frames, depth + 1);
    return out;
}

// In the gmail style each message becomes a document-article group. The received message shows its
// address in angle brackets and a "to me" button. The sent one shows "to" plus its recipient, and
// multi-line text splits into one static text per line. A quote gets an attribution line built
// from the message's time and sender. The heading's value, 2, matches the two messages.
TEST_F(ThreadPagesTest, AGmailThreadHasItsHeadersRecipientsLineBodyAndQuote) {
    auto area = buildElement({{"template", "webArea"},
                              {"style", "gmail"},
                              {"url", "https://mail.google.com/mail/u/0/#inbox/abcdefghij1234567890"},
                              {"subject", "Plans"},
                              {"messages",
                               {{{"sender", "Contact A"}, {"address", "a@example.com"}, {"time", "Tue, 5 Mar 2024, 10:15"},
                                 {"text", "Hi.\nFriday?"}},
                                {{"sender", "Me"}, {"time", "Tue, 5 Mar 2024, 11:00"}, {"sent", true}, {"to", "Contact A"},
                                 {"text", "Yes."}, {"quoted", "Friday?"}}}}},
                             std::nullopt, nullptr);
    EXPECT_EQ(outline(area, false),
              "AXWebArea\n"
              "  AXGroup AXDescription=Main menu\n"
              "    AXStaticText value=Gmail\n"
              "    AXStaticText value=Inbox\n"
              "    AXStaticText value=Compose\n"
              "  AXHeading AXTitle=Plans value=2\n"
              "  AXList AXSubrole=AXContentList\n"
              "    AXGroup AXSubrole=AXDocumentArticle\n"
              "      AXStaticText value=Contact A\n"
              "      AXStaticText value=<a@example.com>\n"
              "      AXStaticText value=Tue, 5 Mar 2024, 10:15\n"
              "      AXButton AXTitle=to me Show details\n"
              "        AXStaticText value=to me\n"
              "      AXStaticText value=Hi.\n"
              "      AXStaticText value=Friday?\n"
              "    AXGroup AXSubrole=AXDocumentArticle\n"
              "      AXStaticText value=Me\n"
              "      AXStaticText value=Tue, 5 Mar 2024, 11:00\n"
              "      AXButton AXTitle=to Contact A Show details\n"
              "        AXStaticText value=to Contact A\n"
              "      AXStaticText value=Yes.\n"
              "      AXStaticText value=On Tue, 5 Mar 2024, 11:00, Me wrote:\n"
              "      AXStaticText value=Friday?\n");
    // The page URL is stored as AXURL unchanged, fragment included.
    EXPECT_EQ((*area->stored("AXURL"))->asURL()->absoluteString,
              "https://mail.google.com/mail/u/0/#inbox/abcdefghij1234567890");
}

// In the linkedin style everything is a flat child with a screen frame. The conversation column is
// at x 560, and the first message's time sits at 680 beside its sender. Successive message lines
// drop by 40, from 400 to 440, and the second message's "x" of 741 moves only its own line. The
// compose draft appears both as a text area and as a static text at 600,520.
TEST_F(ThreadPagesTest, ALinkedInThreadIsFramedInScreenCoordinates) {
    auto area = buildElement({{"template", "webArea"},
                              {"style", "linkedin"},
                              {"url", "https://www.linkedin.com/messaging/thread/2-abc/"},
                              {"name", "Contact A"},
                              {"compose", "draft"},
                              {"messages",
                               {{{"sender", "Contact A"}, {"text", "Hi"}, {"time", "10:42 AM"}},
                                {{"sender", "Contact A"}, {"text", "There"}, {"x", 741}}}}},
                             std::nullopt, nullptr);
    EXPECT_EQ(outline(area, true),
              "AXWebArea\n"
              "  AXTextField AXDescription=Search messages text= @100,120\n"
              "  AXStaticText value=Conversation List @100,200\n"
              "  AXStaticText value=Contact A @100,320\n"
              "  AXStaticText value=Messaging @560,120\n"
              "  AXStaticText value=Contact A @560,200\n"
              "  AXStaticText value=Active now @560,230\n"
              "  AXStaticText value=TODAY @560,320\n"
              "  AXStaticText value=Contact A sent the following message @560,360\n"
              "  AXStaticText value=Contact A @560,360\n"
              "  AXStaticText value=10:42 AM @680,360\n"
              "  AXStaticText value=Hi @560,400\n"
              "  AXStaticText value=There @741,440\n"
              "  AXTextArea AXDescription=Write a message\u2026 text=draft @600,520\n"
              "  AXStaticText value=draft @600,520\n");
}

// The table's rows are ragged: columns gather the cells at each index, so the second column holds
// only "Subject", and rows then list their own cells. Each message group labels From, Sent and
// Subject. "To" appears only for the message that gives one. The first message takes the page's
// subject "Plans", and the second uses its own "Re: Plans".
TEST_F(ThreadPagesTest, AReadingPaneWithHeadersAndATable) {
    auto pane = buildElement({{"template", "readingPane"},
                              {"subject", "Plans"},
                              {"table", json::array({json::array({"From", "Subject"}), json::array({"Contact A"})})},
                              {"messages",
                               {{{"sender", "Contact A <a@example.com>"}, {"time", "Tue 10:15"}, {"to", "Me"},
                                 {"text", "Hi\nthere"}},
                                {{"sender", "Me"}, {"time", "Tue 11:00"}, {"subject", "Re: Plans"}, {"text", "Yes"}}}}},
                             std::nullopt, nullptr);
    EXPECT_EQ(outline(pane, false),
              "AXWebArea AXDescription=Reading Pane\n"
              "  AXTable\n"
              "    AXColumn\n"
              "      AXStaticText value=From\n"
              "      AXStaticText value=Contact A\n"
              "    AXColumn\n"
              "      AXStaticText value=Subject\n"
              "    AXRow\n"
              "      AXStaticText value=From\n"
              "      AXStaticText value=Subject\n"
              "    AXRow\n"
              "      AXStaticText value=Contact A\n"
              "  AXGroup\n"
              "    AXStaticText value=From:\n"
              "    AXStaticText value=Contact A <a@example.com>\n"
              "    AXStaticText value=Sent:\n"
              "    AXStaticText value=Tue 10:15\n"
              "    AXStaticText value=To:\n"
              "    AXStaticText value=Me\n"
              "    AXStaticText value=Subject:\n"
              "    AXStaticText value=Plans\n"
              "    AXStaticText value=Hi\n"
              "    AXStaticText value=there\n"
              "  AXGroup\n"
              "    AXStaticText value=From:\n"
              "    AXStaticText value=Me\n"
              "    AXStaticText value=Sent:\n"
              "    AXStaticText value=Tue 11:00\n"
              "    AXStaticText value=Subject:\n"
              "    AXStaticText value=Re: Plans\n"
              "    AXStaticText value=Yes\n");
    // A style the builder does not know is refused with BuildError.
    EXPECT_THROW(buildElement({{"template", "webArea"}, {"style", "myspace"}}, std::nullopt, nullptr), BuildError);
}

}  // namespace
}  // namespace quor::platform::sim
