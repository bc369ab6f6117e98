#pragma once
// The messaging channel of an application. Sent messages are stored and
// looked up per recipient and channel; the raw value (the case name) is what
// the event log's `channel` column holds and what its queries pass.

#include <array>
#include <optional>
#include <string_view>

namespace quor::context {

enum class Channel { whatsapp, imessage, slack, teams, outlook, gmail, linkedin, discord, notes, unknown };

// Every case, in declaration order.
inline constexpr std::array<Channel, 10> kAllChannels{
    Channel::whatsapp, Channel::imessage, Channel::slack,   Channel::teams, Channel::outlook,
    Channel::gmail,    Channel::linkedin, Channel::discord, Channel::notes, Channel::unknown};

// The raw value: the case name ("whatsapp", "imessage", ...).
const char* channelRawValue(Channel channel);
// The channel whose raw value is exactly this text (case-sensitive); none for
// any other text ("Slack" is none).
std::optional<Channel> channelFromRawValue(std::string_view raw);

}  // namespace quor::context
