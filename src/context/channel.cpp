/*
 * Maps each Channel case to and from its stored text. The reverse lookup scans kAllChannels and
 * compares against channelRawValue, so both directions use one spelling table.
 */
#include "context/channel.hpp"

namespace quor::context {

const char* channelRawValue(Channel channel) {
    switch (channel) {
        case Channel::whatsapp: return "whatsapp";
        case Channel::imessage: return "imessage";
        case Channel::slack: return "slack";
        case Channel::teams: return "teams";
        case Channel::outlook: return "outlook";
        case Channel::gmail: return "gmail";
        case Channel::linkedin: return "linkedin";
        case Channel::discord: return "discord";
        case Channel::notes: return "notes";
        case Channel::unknown: return "unknown";
    }
    // Reached only for a value outside the declared cases, such as one cast from an integer; it
    // falls back to the unknown spelling.
    return "unknown";
}

std::optional<Channel> channelFromRawValue(std::string_view raw) {
    for (Channel channel : kAllChannels) {
        if (raw == channelRawValue(channel)) return channel;
    }
    return std::nullopt;
}

}  // namespace quor::context
