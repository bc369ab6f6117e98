#pragma once
// A desktop with one application whose window holds the trees a test builds,
// and the helpers the tree-walk tests share: a snapshot's outline, and the
// desktop's read log counted by attribute.

#include "context/ax_snapshot.hpp"
#include "platform/sim/large_trees.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quor::context {

using nlohmann::json;
namespace sim = platform::sim;

class TreeTest : public testing::DesktopTest {
protected:
    sim::ApplicationRef app = addApp({{"name", "Host"}, {"bundleId", "com.example.host"}, {"pid", 700},
                                      {"windows", {{{"title", "Host"}, {"frame", {0, 0, 800, 600}}}}}});
    sim::ElementRef window = app->windows().front();

    // Puts an element built from JSON into the window and returns it.
    sim::ElementRef place(const json& definition) {
        return window->addChild(sim::buildElement(definition, window->frame, nullptr));
    }
    sim::ElementRef place(sim::ElementRef element) { return window->addChild(std::move(element)); }
    sim::ElementRef byID(const std::string& identifier) { return sim::findByIdentifier(app, identifier); }

    // The attributes read since the mark, counted by name.
    std::map<std::string, int> readCounts() const {
        std::map<std::string, int> counts;
        for (const auto& r : desktop->readsSinceMark()) ++counts[r.attribute];
        return counts;
    }
};

// "identifier@depth" of each node in pre-order.
inline void outline(const AXNode& node, int depth, std::vector<std::string>& out) {
    out.push_back(node.identifier + "@" + std::to_string(depth));
    for (const auto& c : node.children) outline(c, depth + 1, out);
}
inline std::vector<std::string> outline(const AXNode& node) {
    std::vector<std::string> out;
    outline(node, 0, out);
    return out;
}

}  // namespace quor::context
