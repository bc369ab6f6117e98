#pragma once
// The mail thread parser: cuts a mail client's reading pane, flattened into
// its text elements in reading order ("leaves"), into messages. Each message
// is headed by labelled lines ("From:", "Sent:" or "Date:", "To:", "Cc:",
// "Subject:") whose labels are leaves of their own; the text up to the next
// header is the message's body, cut before a known signature or disclaimer.
//
// Everything is stateless and runs on the caller's thread. Only
// `collectLeaves` and `parseThread` read the accessibility interface; they
// keep to the snapshot's limits, so a huge or cyclic tree cannot stall or
// overflow them, and they never read a password field's value.

#include "context/ax_snapshot.hpp"
#include "platform/foundation/geometry.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context {

// One message of a thread; `order` is its place in the result (0 first).
struct Message {
    std::string from;
    std::string sentDate;  // as shown after "Sent:" or "Date:"
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string bodyText;
    int order = 0;

    friend bool operator==(const Message&, const Message&) = default;
};

struct ThreadParser {
    ThreadParser() = delete;

    // One text element: its text untrimmed, its role, its depth below the
    // root of the collection (root 0), and its frame (zero when unreadable).
    struct Leaf {
        std::string text;
        std::string role;
        int depth = 0;
        platform::foundation::Rect frame;
        friend bool operator==(const Leaf&, const Leaf&) = default;
    };

    // A header: the index of its "From:" leaf and of its last leaf (inclusive).
    struct HeaderBlock {
        int fromIdx = 0;
        int endIdx = 0;
        friend bool operator==(const HeaderBlock&, const HeaderBlock&) = default;
    };

    struct HeaderFields {
        std::string from;
        std::string sentDate;
        std::vector<std::string> to;
        std::vector<std::string> cc;
        std::string subject;
        friend bool operator==(const HeaderFields&, const HeaderFields&) = default;
    };

    // How far past a "From:" a header's "Subject:" may lie, and past the
    // "Subject:" its value: the window that keeps the search linear.
    static constexpr int kHeaderScanWindow = 80;
    static constexpr int kSubjectValueWindow = 8;

    // The headers in leaf order, not overlapping: a "From:" leaf followed,
    // within 79 leaves and before another "From:", by "Sent:" or "Date:"
    // and then "Subject:"; the block ends at the subject's value (the first
    // non-blank leaf within 7 past it, unless a label comes first) or at the
    // "Subject:" leaf.
    static std::vector<HeaderBlock> findHeaderBlocks(const std::vector<Leaf>& leaves);
    // A message per block, preceded by one for the text before the first
    // header when that text is not empty.
    static std::vector<Message> buildMessages(const std::vector<Leaf>& leaves, const std::vector<HeaderBlock>& blocks);
    static std::vector<Message> parse(const std::vector<Leaf>& leaves);

    // The fields of the leaves from `fromIdx` to `endIdx` inclusive.
    static HeaderFields parseHeaderFields(const std::vector<Leaf>& leaves, int fromIdx, int endIdx);
    // The addresses of a "To:" or "Cc:" text: split at ";" only (commas stay),
    // each cleaned, the empty ones dropped.
    static std::vector<std::string> splitAddresses(std::string_view text);
    // An address without its surrounding white space and angle brackets.
    static std::string cleanAddress(std::string_view text);
    // Each run of white space and line breaks made one space, then spaces
    // and tabs trimmed from both ends.
    static std::string squeezeWhitespace(std::string_view text);
    // The non-empty texts of leaves [start, end) joined by spaces, squeezed,
    // cut before the earliest body marker and trimmed; "" when start >= end.
    static std::string bodyText(const std::vector<Leaf>& leaves, int start, int end);

    // AXPosition and AXSize as a rectangle; none unless both are readable.
    static std::optional<platform::foundation::Rect> readLeafFrame(const UIElement& element);
};

// Appends the text leaves of `element` (at `depth`) and its subtree, in
// reading order: AXStaticText and AXHeading elements with a value, else a
// title, else a description. Table columns are skipped so that cells come
// once, through the rows. The walk keeps to the snapshot's rules: `count`
// counts every element visited, children are read only below `maxDepth` and
// while the count is below `maxElements`, and an element already in
// `visited` is skipped (callers put the root in first).
void collectLeaves(const UIElement& element, int depth, std::vector<ThreadParser::Leaf>& leaves, int& count,
                   AXVisitedSet& visited, int maxDepth = kSnapshotMaxDepth, int maxElements = kSnapshotMaxNodes);

// The messages of a live reading pane: collectLeaves from the element with
// the snapshot's limits, then ThreadParser::parse.
std::vector<Message> parseThread(const UIElement& element);

}  // namespace quor::context
