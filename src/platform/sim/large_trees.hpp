#pragma once
// Large accessibility trees built in code, for the tests that show a walk
// over another application's tree keeps to its limits: a wide tree of many
// elements and a deep chain. Every element is an AXGroup with the given
// frame and an AXIdentifier that says where it lies, so a test can tell
// which elements a walk reached.

#include "platform/sim/element.hpp"

#include <cstddef>

namespace quor::platform::sim {

// `count` elements filled level by level, each with up to `fanout` children
// (so no deeper than the count allows); the element that comes k-th in
// depth-first pre-order has the identifier "n<k>" (the root "n0").
ElementRef buildLevelTree(std::size_t count, std::size_t fanout, const Rect& frame);

// `length` elements, each the only child of the one before; the element at
// depth d (the root 0) has the identifier "d<d>".
ElementRef buildChain(std::size_t length, const Rect& frame);

}  // namespace quor::platform::sim
