#pragma once
// The small text and name functions every conversation parser shares, and
// the form of their per-node trace lines. Parsers are pure functions of an
// `AXNode` snapshot: they read no setting, log nothing and touch no element,
// so whatever they want to report becomes a trace line of the thread they
// return. Lengths and cuts count characters (grapheme clusters). Any thread.

#include "context/ax_snapshot.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

// Every run of white space (ICU's \s, line breaks included) made one space,
// then white space and line breaks trimmed from both ends.
std::string collapseWhitespace(std::string_view text);

// The node's value, title or description, each trimmed of white space and
// line breaks: the first that is not empty; "" when all three are.
std::string nodeText(const AXNode& node);

// Every node of the tree in pre-order (a node, then each child's subtree in
// order). The pointers stay valid while the root is alive and unchanged.
std::vector<const AXNode*> flattenNodes(const AXNode& root);

// " x=<x> y=<y> w=<width>", each written whole by the bridge's wholeNumber:
// truncated toward zero with every digit, "nan" for a value that is not
// finite, so a strange frame can never make a trace line misbehave.
std::string frameTraceText(const AXFrame& frame);

// Loose test that a name is the user's: both lower-cased and trimmed of
// white space (line breaks stay); false when either is empty; true when they
// are equal or either contains the other.
bool namesOverlap(std::string_view name, std::string_view ownName);

// Strict test: both collapsed and lower-cased; true when the first is not
// empty and equals the second.
bool namesEqual(std::string_view name, std::string_view ownName);

// The U+200E and U+200F direction marks removed.
std::string withoutDirectionMarks(std::string_view text);

// How a parser classed one node or message.
enum class TraceTag { sent, recv, skip };
// "[sent]", "[recv]", "[skip]".
const char* traceTagWord(TraceTag tag);

// How many characters of a described text a per-node trace line shows.
inline constexpr std::size_t kTraceDescLimit = 48;

// The per-node trace line, with no extra spaces:
// "[sent] role=<role> desc='<first 48 characters>' x=.. y=.. w=.. len=<length>".
// The desc part is left out when `described` is none, the frame part when
// the node has no frame; `length` is that of the stored text.
std::string nodeTraceLine(TraceTag tag, const AXNode& node, const std::optional<std::string_view>& described,
                          std::size_t length);

}  // namespace quor::context::readers
