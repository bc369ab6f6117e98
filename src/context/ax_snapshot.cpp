/*
 * Copies an accessibility subtree into AXNode values with a depth-first walk. The walk reads each
 * element's texts, frame and children, then recurses. One node counter and one visited set pass
 * through every call, so the limits and the duplicate check cover the whole tree. The one-argument
 * snapshotAXTree seeds both from the root. The other functions read single attributes and turn any
 * failed read into an empty string or an absent value.
 */
#include "context/ax_snapshot.hpp"

#include "accessibility/accessibility_manager.hpp"

namespace quor::context {
namespace ax = platform::ax;
using accessibility::axChildren;
using accessibility::axStringAttribute;

namespace {

// A missing or unreadable attribute becomes "", so every AXNode text field holds a string and
// parsers compare against "" rather than test for presence.
std::string textOf(const UIElement& element, std::string_view attribute) {
    return axStringAttribute(element, attribute).value_or("");
}

std::optional<ax::Value> readValue(const UIElement& element, std::string_view attribute) {
    std::optional<ax::Value> value;
    // Any error code other than success yields none, not only a missing attribute, and whatever
    // the call may have filled into value is discarded.
    if (ax::copyAttributeValue(element, attribute, value) != ax::Error::success) return std::nullopt;
    return value;
}

}  // namespace

AXNode snapshotAXTree(const UIElement& element, int depth, int& nodeCount, int maxDepth, int maxNodes,
                      AXVisitedSet& visited) {
    // The count rises before this node's reads, so the root counts as one. Each child call is made
    // only while the count is below maxNodes, so a finished tree holds at most maxNodes nodes.
    ++nodeCount;
    AXNode node;
    node.role = textOf(element, ax::kAXRoleAttribute);
    node.subrole = textOf(element, ax::kAXSubroleAttribute);
    // A password field's text must not reach a parser, a log line or a row.
    if (node.subrole != ax::kAXSecureTextFieldSubrole) node.value = textOf(element, ax::kAXValueAttribute);
    node.title = textOf(element, ax::kAXTitleAttribute);
    node.desc = textOf(element, ax::kAXDescriptionAttribute);
    node.identifier = textOf(element, ax::kAXIdentifierAttribute);
    node.frame = readAXFrame(element);
    // A node at maxDepth keeps an empty children vector. With maxDepth 60 the root is depth 0 and
    // depth-60 nodes are leaves, giving at most 61 levels.
    if (depth < maxDepth && nodeCount < maxNodes) {
        for (const auto& child : axChildren(element)) {
            if (nodeCount >= maxNodes) break;
            // insert reports false for an element already seen, so a child listed twice, or one
            // that lists its own ancestor, is skipped instead of recursing without end.
            if (!visited.insert(AXKey{child}).second) continue;
            node.children.push_back(snapshotAXTree(child, depth + 1, nodeCount, maxDepth, maxNodes, visited));
        }
    }
    return node;
}

AXNode snapshotAXTree(const UIElement& root) {
    int count = 0;
    // Marking the root visited up front stops a descendant that lists the root as a child from
    // copying it again.
    AXVisitedSet visited{AXKey{root}};
    return snapshotAXTree(root, 0, count, kSnapshotMaxDepth, kSnapshotMaxNodes, visited);
}

std::optional<UIElement> focusedOrMainWindow(const UIElement& application) {
    // The main window is asked for only when the application reports no focused window.
    if (auto w = accessibility::axElementAttribute(application, ax::kAXFocusedWindowAttribute)) return w;
    return accessibility::axElementAttribute(application, ax::kAXMainWindowAttribute);
}

std::optional<std::string> axURLString(const UIElement& element, std::string_view attribute) {
    const auto value = readValue(element, attribute);
    if (!value) return std::nullopt;
    std::string text;
    // Any value kind other than URL or string leaves text empty, which ends as none below.
    if (const auto* url = value->asURL()) {
        text = url->absoluteString;
    } else if (const auto* s = value->asString()) {
        text = *s;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<AXFrame> readAXFrame(const UIElement& element) {
    const auto position = readValue(element, ax::kAXPositionAttribute);
    // A position that is not a point returns before AXSize is read, so such an element costs one
    // read instead of two.
    const auto point = position ? position->asPoint() : std::nullopt;
    if (!point) return std::nullopt;
    const auto size = readValue(element, ax::kAXSizeAttribute);
    const auto extent = size ? size->asSize() : std::nullopt;
    if (!extent) return std::nullopt;
    return AXFrame{point->x, point->y, extent->width, extent->height};
}

}  // namespace quor::context
