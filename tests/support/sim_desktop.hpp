#pragma once
// A test fixture with a fresh simulated desktop installed over the usual test
// environment (manual clock, fresh main loop, defaults, captured logs).
// Header-only: only test programs that link the simulated desktop include it.

#include "platform/sim/desktop.hpp"
#include "platform/sim/tree_builder.hpp"
#include "test_environment.hpp"

#include <nlohmann/json.hpp>

namespace quor::testing {

class DesktopTest : public QuorTest {
protected:
    std::shared_ptr<platform::sim::Desktop> desktop = platform::sim::Desktop::install();

    // An application built from its JSON description (see tree_builder.hpp).
    platform::sim::ApplicationRef addApp(const nlohmann::json& definition) {
        return platform::sim::buildApplication(*desktop, definition);
    }
    // Lets the desktop and the main loop run everything due now.
    void settle() { env.advance(platform::foundation::Duration::zero()); }
};

}  // namespace quor::testing
