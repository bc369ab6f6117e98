/*
 * Builds an AXNode from a role, a list of named string fields, children and an optional frame, so
 * parser tests can write snapshot trees inline. Each field name maps to one AXNode member.
 */
#pragma once
// Snapshot nodes written compactly for the parser tables:
// axNode("AXStaticText", {{"value", "Hi"}, {"desc", "..."}}, {children}).

#include "context/ax_snapshot.hpp"

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quor::context::readers {

using NodeFields = std::initializer_list<std::pair<std::string, std::string>>;

// Fields: "subrole", "value", "title", "desc", "id".
inline AXNode axNode(std::string role, NodeFields fields = {}, std::vector<AXNode> children = {},
                     std::optional<AXFrame> frame = std::nullopt) {
    AXNode node;
    node.role = std::move(role);
    // If a name appears twice, the later one overwrites the earlier. Any name outside the five
    // listed throws std::invalid_argument, so a wrong key fails the test instead of vanishing.
    for (const auto& [name, text] : fields) {
        if (name == "subrole") node.subrole = text;
        else if (name == "value") node.value = text;
        else if (name == "title") node.title = text;
        else if (name == "desc") node.desc = text;
        else if (name == "id") node.identifier = text;
        else throw std::invalid_argument("unknown node field " + name);
    }
    node.children = std::move(children);
    // Leaving the frame empty gives a node without coordinates, which trace lines then leave out.
    node.frame = frame;
    return node;
}

}  // namespace quor::context::readers
