#pragma once
// Copies of another application's accessibility subtree as plain values.
// A conversation reader finds the element that holds the conversation, copies
// the subtree below it once into `AXNode` trees within fixed limits, and its
// parser examines the copy without any further accessibility call. A copy
// holds no element handle, so it may be kept and passed between threads.
//
// Also here: the small element readers the readers share (an application's
// window, a URL attribute, an element's frame). Every failed read becomes an
// empty string, an absent frame or an absent result; nothing here logs,
// throws or reports an error. Any thread.

#include "platform/ax/accessibility.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quor::context {

using platform::ax::UIElement;

// The limits every reader gives a snapshot: the levels below the root it may
// descend (a node at this depth gets no children), and the nodes it may copy.
// They bound one harvest tick however large or cyclic the other tree is.
inline constexpr int kSnapshotMaxDepth = 60;
inline constexpr int kSnapshotMaxNodes = 6000;

// An element's rectangle as the accessibility interface reports it: global
// screen coordinates, origin at the top left, y downward.
struct AXFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const AXFrame&, const AXFrame&) = default;
};

// A value copy of one element and the part of its subtree the walk copied.
// Each text is what axStringAttribute gives (a number in its text form), ""
// when the attribute is missing, unreadable or of another kind. The value of
// a password field is never read: it stays "".
struct AXNode {
    std::string role;
    std::string subrole;
    std::string value;
    std::string title;
    std::string desc;
    std::string identifier;
    std::optional<AXFrame> frame;
    std::vector<AXNode> children;  // in AXChildren order

    friend bool operator==(const AXNode&, const AXNode&) = default;
};

// One element as a member of a visited set: two handles of the same element
// are one key (the element's identity and hash, as CFEqual and CFHash see it).
struct AXKey {
    UIElement element;
    friend bool operator==(const AXKey&, const AXKey&) = default;
};
struct AXKeyHash {
    std::size_t operator()(const AXKey& key) const { return key.element.hash(); }
};
using AXVisitedSet = std::unordered_set<AXKey, AXKeyHash>;

// Copies `element` (at `depth`) and its subtree. `nodeCount` counts every
// node copied, this one included; children are read only while depth is
// below `maxDepth` and the count below `maxNodes`, and going through them
// stops once the count reaches `maxNodes`. A child already in `visited` is
// skipped, so an element listed twice, or under its own descendant, is copied
// once, where the walk first reached it. Callers put the root into `visited`
// first. Reads per node: six texts (five for a password field), the frame,
// and AXChildren when the node is expanded.
AXNode snapshotAXTree(const UIElement& element, int depth, int& nodeCount, int maxDepth, int maxNodes,
                      AXVisitedSet& visited);

// snapshotAXTree from depth 0 with the readers' limits and the root already visited.
AXNode snapshotAXTree(const UIElement& root);

// AXFocusedWindow of an application element, else its AXMainWindow; none
// when neither gives an element.
std::optional<UIElement> focusedOrMainWindow(const UIElement& application);

// The attribute as a URL string: a URL's absolute string or a plain string;
// none for anything else, a failed read or an empty value.
std::optional<std::string> axURLString(const UIElement& element, std::string_view attribute);

// AXPosition and AXSize as a frame: none unless the position is a point and
// the size a size.
std::optional<AXFrame> readAXFrame(const UIElement& element);

}  // namespace quor::context
