// The conversation panes of the simulated chat applications: a short message
// list becomes WhatsApp's, Messages', Slack's or Teams' accessibility shape.

#include "platform/sim/tree_builder.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

// Role, identifier, description, title and value of a subtree in pre-order.
std::string outline(const ElementRef& e, int depth = 0) {
    // Two spaces of indent for each level, then the role.
    std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + e->role();
    for (const char* a : {"AXSubrole", "AXIdentifier", "AXDescription", "AXTitle"}) {
        // Empty attributes are left out of the line.
        if (const auto v = e->stringAttribute(a); !v.empty()) line += std::string(" ") + a + "=" + v;
    }
    // Only values that are present are printed. A string is printed in full; an integer only
    // leaves a "value#" mark.
    if (const auto* v = e->stored("AXValue"); v && *v) {
        if (const auto s = (*v)->asString()) line += " value=" + *s;
        else if ((*v)->type() == ax::Value::Type::integer) line += " value#";
    }
    std::string out = line + "\n";
    // Children follow their parent in pre-order, one level deeper.
    for (const auto& c : e->children()) out += outline(c, depth + 1);
    return out;
}

json pane(const std::string& style) {
    // Three messages: one received with a time, one sent with a time, and one sent without a time.
    return {{"template", "messageList"},
            {"style", style},
            {"contact", "Contact A"},
            {"self", "Contact S"},
            {"messages",
             {{{"text", "Hi"}, {"sent", false}, {"time", "9:58"}},
              {{"text", "Hello"}, {"sent", true}, {"time", "10:02"}},
              {{"text", "Again"}, {"sent", true}}}}};
}

// The third message has no time in pane(), yet each expected shape shows 10:15 for it. The built
// tree supplies that time.
TEST(ChatThreadsTest, EachStyleHasItsApplicationsShape) {
    struct Case {
        const char* style;
        const char* outline;
    };
    // In the Slack shape only the first of two messages in a row from one sender gets a sender
    // button, so "Again" has none.
    for (const Case& c : std::initializer_list<Case>{
             {"whatsapp",
              "AXGroup\n"
              "  AXButton AXIdentifier=NavigationBar_HeaderViewButton AXDescription=Contact A\n"
              "  AXScrollArea\n"
              "    AXGroup AXDescription=message, Hi, 9:58, Received from Contact A\n"
              "      AXStaticText value=Hi\n"
              "    AXGroup AXDescription=Your message, Hello, 10:02, Sent to Contact A, Read\n"
              "      AXStaticText value=Hello\n"
              "    AXGroup AXDescription=Your message, Again, 10:15, Sent to Contact A, Read\n"
              "      AXStaticText value=Again\n"},
             {"messages",
              "AXGroup\n"
              "  AXStaticText AXIdentifier=ConversationTitle AXDescription=Contact A\n"
              "  AXList AXIdentifier=TranscriptCollectionView\n"
              "    AXRow AXDescription=Contact A, Hi\n"
              "      AXTextArea AXIdentifier=CKBalloonTextView value=Hi\n"
              "    AXRow AXDescription=Your iMessage, Hello, 10:02\n"
              "      AXTextArea AXIdentifier=CKBalloonTextView value=Hello\n"
              "    AXRow AXDescription=Your iMessage, Again, 10:15\n"
              "      AXTextArea AXIdentifier=CKBalloonTextView value=Again\n"},
             {"slack",
              "AXGroup\n"
              "  AXPopUpButton AXTitle=User: Contact S\n"
              "  AXGroup AXDescription=Conversation with Contact A\n"
              "    AXButton AXTitle=Contact A: Hi\n"
              "    AXLink AXDescription=Today at 9:58\n"
              "    AXStaticText value=Hi\n"
              "    AXButton AXTitle=Contact S: Hello\n"
              "    AXLink AXDescription=Today at 10:02\n"
              "    AXStaticText value=Hello\n"
              "    AXLink AXDescription=Today at 10:15\n"
              "    AXStaticText value=Again\n"},
             {"teams",
              "AXGroup AXDescription=Message List\n"
              "  AXHeading AXTitle=Hi by Contact A value#\n"
              "  AXGroup AXSubrole=AXApplicationGroup AXDescription=Hi Contact A 5 March 2024 9:58.\n"
              "    AXStaticText value=Hi\n"
              "  AXHeading AXTitle=Hello by Contact S value#\n"
              "  AXGroup AXSubrole=AXApplicationGroup AXDescription=Hello Contact S 5 March 2024 10:02.\n"
              "    AXStaticText value=Hello\n"
              "  AXHeading AXTitle=Again by Contact S value#\n"
              "  AXGroup AXSubrole=AXApplicationGroup AXDescription=Again Contact S 5 March 2024 10:15.\n"
              "    AXStaticText value=Again\n"},
         }) {
        SCOPED_TRACE(c.style);
        // Built with no further arguments and compared line by line against the expected shape.
        EXPECT_EQ(outline(buildElement(pane(c.style), std::nullopt, nullptr)), c.outline);
    }
    // A style not in the list throws BuildError instead of falling back to some shape.
    EXPECT_THROW(buildElement(pane("fax"), std::nullopt, nullptr), BuildError);
}

}  // namespace
}  // namespace quor::platform::sim
