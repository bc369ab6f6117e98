#pragma once
// The LinkedIn conversation reader. LinkedIn messaging runs in a browser and
// exposes a conversation as loose static texts: "<name> sent the following
// message" before each group of messages, the message texts, and around
// them a great deal of interface text (the conversation list, search boxes,
// counters, profile links, times, day separators). The parser keeps the
// texts in the open conversation's column, drops the interface texts by a
// fixed list of tests, and attributes each remaining text to the sender the
// last attribution line named. Pure functions; any thread.

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quor::context::readers {

// The conversation column, in absolute screen coordinates: around the
// compose field's left edge when there is one, else the band the messaging
// page puts it in at its usual width; and the top margin above which the
// page's header and the conversation's title lie.
inline constexpr double kLinkedInColumnLeadBeforeCompose = 64;
inline constexpr double kLinkedInColumnReachAfterCompose = 140;
inline constexpr double kLinkedInDefaultColumnLow = 536;
inline constexpr double kLinkedInDefaultColumnHigh = 740;
inline constexpr double kLinkedInTopMargin = 280;
// A compose field is at least this wide; narrower fields are search boxes.
inline constexpr double kLinkedInComposeMinWidth = 200;
// Stored texts are at least this long; shorter ones are stray glyphs.
inline constexpr std::size_t kLinkedInMinTextCharacters = 2;
// How much of an attribution's sender a trace line shows.
inline constexpr std::size_t kLinkedInTraceSenderLimit = 32;

// An address of one messaging thread (http or https, any host labels before
// the domain, "/messaging/thread/" and an identifier), in any letter case.
bool isLinkedInThreadURL(std::string_view address);

// The user's and the counterpart's texts of the conversation in the web
// area's snapshot; none when no counterpart is named (no attribution line in
// the column, or only the user's own).
std::optional<HarvestedThread> parseLinkedInThread(const AXNode& snapshot, std::string_view ownName);

// Among the text areas and fields at least 200 wide, the lowest on screen
// (largest bottom edge; the earlier on a tie); none when there is none.
const AXNode* findLinkedInComposeField(const std::vector<const AXNode*>& nodes);

// Whether a text is interface text, not a message (attribution lines never are).
bool isLinkedInNoise(std::string_view text);
// "10:42 AM": two words, the second "AM" or "PM", the first two runs of
// numeric characters joined by ":".
bool isTwelveHourTime(std::string_view text);
// "TODAY", "YESTERDAY", a weekday in capitals, or a month word in capitals
// followed by a date ("MAR 5", "DEC 31, 2023").
bool isLinkedInDateLabel(std::string_view text);
// A page-title label ("... | LinkedIn") or a bare LinkedIn address.
bool isLinkedInLabel(std::string_view text);

}  // namespace quor::context::readers
