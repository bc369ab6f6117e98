#pragma once
// Reads the remote rewrite worker's server-sent events, one body line at a
// time, and turns them into rewrite stream events. The request that reads
// the body owns the pending event name and data; this reader only changes
// them. Every line, event and token also writes a debug line to standard
// output (never to the log file).

#include "engines/rewrite_stream.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quor::engines {

// The producing end of a request's event stream: never blocks, and drops an
// event quietly when nobody listens any more.
using StreamEventSink = std::function<void(RewriteClientTypes::StreamEvent)>;

// One line of the body, without its line end. An empty line delivers the
// pending event (if a name is pending) and clears both pending values;
// "event:" and "data:" lines fill them; any other line is ignored.
void handleSSELine(std::string_view line, std::optional<std::string>& pendingEvent, std::string& pendingData,
                   const StreamEventSink& sink);

// Turns one named event with its data into at most one stream event. The
// client calls it directly once more at the end of the body when a name is
// still pending, so that an event without a closing empty line still counts.
void decodeSSEEvent(std::string_view event, std::string_view data, const StreamEventSink& sink);

}  // namespace quor::engines
