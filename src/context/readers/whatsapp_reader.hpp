#pragma once
// The WhatsApp reader: message bubbles carry their whole meaning in their
// descriptions ("Your message, <text>, <time>, Sent to <name>, Read" and
// "message, <text>, <time>, Received from <name>"), and the conversation
// header button names the counterpart. The text may itself hold ", ", so the
// marker is searched from the end and the last ", " before it cuts the time.
// The parser is a pure function of a snapshot of the whole window.

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

inline constexpr std::string_view kWhatsAppHeaderIdentifier = "NavigationBar_HeaderViewButton";

// One description form of a message bubble: its prefix, the marker after the
// text and time, and whether the user sent it.
struct WhatsAppBubbleForm {
    std::string_view prefix;
    std::string_view marker;
    bool sent;
};
// Tried in this order.
inline constexpr std::array<WhatsAppBubbleForm, 2> kWhatsAppBubbleForms{{
    {"Your message, ", ", Sent to ", true},
    {"message, ", ", Received from ", false},
}};

// The counterpart from the header, else from the last "Sent to " bubble;
// none when neither names one. Lists may be empty.
std::optional<HarvestedThread> parseWhatsAppThread(const AXNode& snapshot);

// The cleaned description of the first header button that has one.
std::optional<std::string> whatsAppHeaderName(const std::vector<const AXNode*>& nodes);
// The name after "Sent to " of the last description that yields one.
std::optional<std::string> whatsAppSentToName(const std::vector<const AXNode*>& nodes);

}  // namespace quor::context::readers
