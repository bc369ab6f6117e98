// Channels and recipient keys: the string rules that name a person on a channel.

#include "context/channel.hpp"
#include "context/recipient_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quor::context {
namespace {

// Renders a key as "key | display | channel", or "none" when there is no key, so one string
// comparison checks every field.
std::string describe(const std::optional<RecipientKey>& key) {
    if (!key) return "none";
    return key->key + " | " + key->display + " | " + channelRawValue(key->channel);
}

// Every channel round-trips through its raw value. The lookup is exact, so a capital letter, a
// trailing space or an empty string finds nothing.
TEST(Channel, RawValuesAreTheCaseNamesExactly) {
    for (Channel channel : kAllChannels) {
        SCOPED_TRACE(channelRawValue(channel));
        EXPECT_EQ(channelFromRawValue(channelRawValue(channel)), channel);
    }
    EXPECT_EQ(channelRawValue(Channel::imessage), std::string("imessage"));
    EXPECT_EQ(channelFromRawValue("Slack"), std::nullopt);
    EXPECT_EQ(channelFromRawValue("slack "), std::nullopt);
    EXPECT_EQ(channelFromRawValue(""), std::nullopt);
}

// Directional marks are removed. Any run of white space, including no-break, ideographic and line
// separators, becomes one space, and the ends are trimmed. A name made only of marks gives no key.
// Case is kept, and the key is the channel's raw value, a colon and the display name.
TEST(RecipientKeys, NamesAreCleanedBeforeTheyBecomeKeys) {
    struct Case {
        const char* raw;
        Channel channel;
        const char* expected;
    };
    const Case cases[] = {
        {"  Ann\u200E   Lee  ", Channel::slack, "slack:Ann Lee | Ann Lee | slack"},
        {" \u200F \u200E ", Channel::slack, "none"},
        {"Ann\u00A0Lee", Channel::whatsapp, "whatsapp:Ann Lee | Ann Lee | whatsapp"},
        {"Ann\u3000Lee", Channel::teams, "teams:Ann Lee | Ann Lee | teams"},
        {"Ann\u2028Lee\n", Channel::imessage, "imessage:Ann Lee | Ann Lee | imessage"},
        {"ann lee", Channel::slack, "slack:ann lee | ann lee | slack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(describe(normalizeRecipient(c.raw, c.channel)), c.expected);
    }
    // "Ann" and "ann" give different keys.
    EXPECT_NE(normalizeRecipient("Ann", Channel::slack), normalizeRecipient("ann", Channel::slack));
}

// A title names one person only in the form "<name> (DM) - <workspace> - Slack". Matching ignores
// case and extra spaces. A comma or "&" in the name means several people and gives nothing, as do
// channels and the bare "Slack".
TEST(RecipientKeys, SlackDirectMessageTitlesNameOnePerson) {
    struct Case {
        const char* title;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Ann Lee (DM) - Acme - Slack", "Ann Lee"},
        {"Ann Lee  (dm)  -  Acme Corp  -  slack", "Ann Lee"},
        {"Ann Lee, Bo Chen (DM) - Acme - Slack", std::nullopt},
        {"Ann Lee & Bo Chen (DM) - Acme - Slack", std::nullopt},
        {"general (Channel) - Acme - Slack", std::nullopt},
        {"Slack", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(slackDMName(c.title), c.name);
    }
}

// The title name is the segment after "Chat | ", or else the first segment, with guest tags
// stripped. The window name also requires the title to end in "| Microsoft Teams", in any case.
// The recipient name also refuses a name holding a comma. "Calendar", "Copilot" and "New Message"
// give none of the three.
TEST(RecipientKeys, TeamsTitlesGiveTheConversationName) {
    struct Case {
        const char* title;
        std::optional<std::string> titleName;
        std::optional<std::string> windowName;
        std::optional<std::string> recipientName;
    };
    const Case cases[] = {
        {"Chat | Ann Lee (External) | Microsoft Teams", "Ann Lee", "Ann Lee", "Ann Lee"},
        {"Chat | Ann Lee (external unfamiliar) | Microsoft Teams", "Ann Lee", "Ann Lee", "Ann Lee"},
        {"Calendar", std::nullopt, std::nullopt, std::nullopt},
        {"New Message | Microsoft Teams", std::nullopt, std::nullopt, std::nullopt},
        {"Chat | Ann Lee | Acme | Microsoft Teams", "Ann Lee", "Ann Lee", "Ann Lee"},
        {"Chat | Ann Lee, Bo Chen | Acme | Microsoft Teams", "Ann Lee, Bo Chen", "Ann Lee, Bo Chen", std::nullopt},
        {"Chat | Ann Lee | Acme", "Ann Lee", std::nullopt, std::nullopt},
        {"Design review | MICROSOFT TEAMS", "Design review", "Design review", "Design review"},
        {"Copilot", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(teamsTitleName(c.title), c.titleName);
        EXPECT_EQ(teamsWindowTitleName(c.title), c.windowName);
        EXPECT_EQ(teamsRecipientName(c.title), c.recipientName);
    }
}

// Here a Slack group DM still gives a key: the names before "(DM)", unlike slackDMName. A title
// equal to its application's name gives none. "Messages Pro" does not match "Messages", so it
// stays unknown. A browser title becomes gmail only when it looks like a name or an address, so
// "Inbox (3)" stays unknown. A missing application also gives unknown.
TEST(RecipientKeys, AWindowTitleAndItsApplicationGiveTheKey) {
    struct Case {
        std::optional<const char*> title;
        std::optional<const char*> app;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "Slack", "none"},
        {"   ", "Slack", "none"},
        {"WhatsApp", "WhatsApp", "none"},
        {"Slack", "Slack", "none"},
        {"Ann Lee, Bo Chen (DM) - Acme - Slack", "Slack", "slack:Ann Lee, Bo Chen | Ann Lee, Bo Chen | slack"},
        {"Chat | Ann Lee (External) | Microsoft Teams", "Microsoft Teams", "teams:Ann Lee | Ann Lee | teams"},
        {"New Message | Microsoft Teams", "Microsoft Teams", "none"},
        {"Ann Lee", "WhatsApp", "whatsapp:Ann Lee | Ann Lee | whatsapp"},
        {"Ann Lee", "Messages", "imessage:Ann Lee | Ann Lee | imessage"},
        {"Ann Lee", "Messages Pro", "unknown:Ann Lee | Ann Lee | unknown"},
        {"Ann Lee", "Microsoft Outlook", "outlook:Ann Lee | Ann Lee | outlook"},
        {"Ann Lee", "Google Chrome", "gmail:Ann Lee | Ann Lee | gmail"},
        {"ann.lee@example.com", "Safari", "gmail:ann.lee@example.com | ann.lee@example.com | gmail"},
        {"O\u2019Brien-Smith", "Google Chrome", "gmail:O\u2019Brien-Smith | O\u2019Brien-Smith | gmail"},
        {"Inbox (3)", "Google Chrome", "unknown:Inbox (3) | Inbox (3) | unknown"},
        {"Ann Lee", "Discord", "discord:Ann Lee | Ann Lee | discord"},
        {"Ann Lee", std::nullopt, "unknown:Ann Lee | Ann Lee | unknown"},
        {"(dm)", "Slack", "slack:(dm) | (dm) | slack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title.value_or("<none>")) + " in " + c.app.value_or("<none>"));
        // Converts the stored C strings to the optional string views the function takes. A missing
        // value stays missing, which is distinct from a blank title.
        const auto title = c.title ? std::optional<std::string_view>(*c.title) : std::nullopt;
        const auto app = c.app ? std::optional<std::string_view>(*c.app) : std::nullopt;
        EXPECT_EQ(describe(recipientFromWindowTitle(title, app)), c.expected);
    }
}

// Application names are matched as lowercase. A "microsoft teams classic" name maps to teams,
// while "gmail", "linkedin" and "messages pro" stay unknown.
TEST(RecipientKeys, ApplicationNamesGiveTheirChannel) {
    struct Case {
        const char* app;
        Channel channel;
    };
    const Case cases[] = {
        {"whatsapp", Channel::whatsapp},       {"messages", Channel::imessage},
        {"slack", Channel::slack},             {"microsoft teams classic", Channel::teams},
        {"microsoft outlook", Channel::outlook}, {"discord", Channel::discord},
        {"sticky notes", Channel::notes},      {"gmail", Channel::unknown},
        {"linkedin", Channel::unknown},        {"messages pro", Channel::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        EXPECT_EQ(channelFromAppName(c.app), c.channel);
    }
    // The list of application names that are never taken as recipients has 11 entries.
    EXPECT_EQ(applicationNamesNeverRecipients().size(), 11u);
}

TEST(RecipientKeys, FirstCaptureAndNameShapes) {
    // The match ignores case ("To:" against "^to:"). The capture has its spaces collapsed and
    // trimmed.
    EXPECT_EQ(regexFirstCapture("To:  Ann   Lee ", "^to:(.*)$"), "Ann Lee");
    // A blank capture, a group that did not take part in the match, a pattern without a group, or
    // a pattern that does not compile all give no value.
    EXPECT_EQ(regexFirstCapture("To:   ", "^to:(.*)$"), std::nullopt);
    EXPECT_EQ(regexFirstCapture("abc", "(x)?abc"), std::nullopt);
    EXPECT_EQ(regexFirstCapture("abc", "abc"), std::nullopt);
    EXPECT_EQ(regexFirstCapture("abc", "(unclosed"), std::nullopt);

    // Addresses need a dot after the "@". Names may hold initials and non-ASCII letters. Digits or
    // parentheses, and a leading space, are refused.
    EXPECT_TRUE(looksLikeNameOrAddress("ann@example.com"));
    EXPECT_TRUE(looksLikeNameOrAddress("J. R. Smith"));
    EXPECT_TRUE(looksLikeNameOrAddress("\u00C9lodie"));
    EXPECT_FALSE(looksLikeNameOrAddress("Inbox (3)"));
    EXPECT_FALSE(looksLikeNameOrAddress(" Ann"));
    EXPECT_FALSE(looksLikeNameOrAddress("ann@example"));
}

}  // namespace
}  // namespace quor::context
