#pragma once
// A fresh desktop for each user-interface test: the test environment, a new
// workspace and event delivery, and the window layer back at its start.

#include "platform/events/events.hpp"
#include "platform/ui/testing.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/test_environment.hpp"

namespace quor::platform::ui {

class UiTest : public quor::testing::QuorTest {
protected:
    UiTest() { reset(); }
    ~UiTest() override { reset(); }

    static void reset() {
        workspace::Workspace::shared().resetForTesting();
        events::resetForTesting();
        resetUserInterfaceForTesting();
    }
};

}  // namespace quor::platform::ui
