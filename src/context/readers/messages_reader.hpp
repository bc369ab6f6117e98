#pragma once
// The Messages reader: the conversation title names the counterpart, and the
// transcript's balloon text views are the messages. Whether a balloon is the
// user's comes from the nearest description above it that holds a comma
// ("Your iMessage, <text>, <time>" or "<name>, <text>"). The parser is a pure
// function of the snapshot; the entry function (thread_reader.hpp) finds the
// title and the transcript.

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

// The transcript's identifier, and the identifier of a message balloon.
inline constexpr std::string_view kTranscriptIdentifier = "TranscriptCollectionView";
inline constexpr std::string_view kBalloonIdentifier = "CKBalloonTextView";

// The counterpart is the collapsed conversation title; none when it is empty.
// Balloons under the transcript node (else the whole snapshot) are sorted
// into sent and inbound, in pre-order.
std::optional<HarvestedThread> parseIMessageThread(const AXNode& snapshot, std::string_view conversationTitle);

// The first node, breadth-first, identified as the transcript.
const AXNode* findTranscriptNode(const AXNode& root);

// Walks `node` and its subtree in pre-order, appending each balloon of two or
// more characters; `context` is the nearest comma-holding description above.
void collectIMessageBalloons(const AXNode& node, const std::string& context, std::vector<std::string>& sent,
                             std::vector<std::string>& inbound, std::vector<std::string>& trace);

}  // namespace quor::context::readers
