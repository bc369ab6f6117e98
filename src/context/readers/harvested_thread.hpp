#pragma once
// What a conversation reader hands the sent-turn harvester for the open
// conversation: the counterpart's name as the application shows it, the
// user's own messages, the other side's, and the parser's diagnostic lines.
// A plain value; any thread.

#include <string>
#include <vector>

namespace quor::context::readers {

struct HarvestedThread {
    // The counterpart's name before any cleaning.
    std::string recipient;
    // The user's own texts, in the order the parser met them.
    std::vector<std::string> sent;
    // The other side's texts, in the same order.
    std::vector<std::string> inbound;
    // One diagnostic line per message or decision, in the order made.
    std::vector<std::string> trace;

    friend bool operator==(const HarvestedThread&, const HarvestedThread&) = default;
};

}  // namespace quor::context::readers
