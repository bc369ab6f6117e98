#pragma once
// The caret-tracking test: with the setting `TestEnhancedUI` on, the first
// time each of six target applications becomes active (one test per process),
// it measures the caret rectangle, sets AXEnhancedUserInterface on the
// application, measures again half a second and one second later, and writes
// the three rectangles with the attribute's result code to
// ~/Library/Logs/Quor/caret-tracking.log. The attribute stays set.

#include "diagnostics/probe_log.hpp"
#include "diagnostics/probe_reads.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/notification_center.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quor::diagnostics {

inline constexpr const char* kTestEnhancedUIKey = "TestEnhancedUI";

class EnhancedUITestController : public std::enable_shared_from_this<EnhancedUITestController> {
public:
    // The second and third measurements come this long after the one before.
    static constexpr platform::foundation::Duration kMeasureDelay = std::chrono::milliseconds(500);

    static const std::set<std::string>& targetBundleIDs();

    static EnhancedUITestController& shared();
    static void resetSharedForTesting();

    EnhancedUITestController();

    void start();
    void stop();

    bool testEnabled() const { return testEnabled_; }
    ProbeLog& log() { return log_; }

    // The caret rectangle of the application's focused element.
    std::optional<Rect> measureCaretBounds(const UIElement& application);
    // "(x=.., y=.., w=.., h=..)" with one decimal, or "nil".
    static std::string caretText(const std::optional<Rect>& rect);

private:
    void handleActivation(const platform::foundation::Notification& notification);
    void testIfTarget(int pid, const std::optional<std::string>& bundleID);
    void runTest(int pid, const std::string& bundleID);
    void logSystemInfo(const std::string& label);

    bool testEnabled_ = false;
    std::set<int> testedApps_;
    platform::foundation::ObserverToken observer_;
    bool observing_ = false;
    ProbeLog log_{"enhanced-ui-test", "caret-tracking.log"};
};

}  // namespace quor::diagnostics
