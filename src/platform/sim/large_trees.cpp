/*
 * Builds the test trees out of AXGroup elements that all share one frame. The level tree first
 * links every element under its parent by index, then gives identifiers in a separate pre-order
 * pass over the finished tree. The chain links each new element under the one before and names it
 * by its depth as it goes.
 */
#include "platform/sim/large_trees.hpp"

#include <string>
#include <vector>

namespace quor::platform::sim {

namespace {

ElementRef group(const Rect& frame) {
    auto e = std::make_shared<Element>("AXGroup");
    e->frame = frame;
    return e;
}

// An identifier: the letter followed by the number ("n12").
std::string numbered(char letter, std::size_t number) {
    std::string id(1, letter);
    id += std::to_string(number);
    return id;
}

}  // namespace

ElementRef buildLevelTree(std::size_t count, std::size_t fanout, const Rect& frame) {
    if (count == 0) return nullptr;
    if (fanout == 0) fanout = 1;
    std::vector<ElementRef> all;
    all.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        all.push_back(group(frame));
        // Heap-style parent: with fanout 3, elements 1 to 3 go under 0, elements 4 to 6 under 1,
        // and element 7 under 2.
        if (i > 0) all[(i - 1) / fanout]->addChild(all[i]);
    }
    // Number the elements in pre-order without recursion.
    std::size_t next = 0;
    std::vector<ElementRef> stack{all.front()};
    while (!stack.empty()) {
        auto e = stack.back();
        stack.pop_back();
        e->set("AXIdentifier", ax::Value(numbered('n', next++)));
        const auto& children = e->children();
        // Pushed last to first so the first child pops next. With fanout 2 and count 5 this gives
        // element order 0, 1, 3, 4, 2 for n0 to n4.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return all.front();
}

ElementRef buildChain(std::size_t length, const Rect& frame) {
    if (length == 0) return nullptr;
    auto root = group(frame);
    root->set("AXIdentifier", ax::Value(numbered('d', 0)));
    auto last = root;
    for (std::size_t d = 1; d < length; ++d) {
        auto e = group(frame);
        e->set("AXIdentifier", ax::Value(numbered('d', d)));
        last->addChild(e);
        last = e;
    }
    return root;
}

}  // namespace quor::platform::sim
