/*
 * Runs one enhanced-interface test per process for a fixed set of bundle identifiers. start
 * subscribes to application activation and also tests the application already frontmost. Every
 * candidate goes through testIfTarget, which records the pid and then calls runTest. runTest
 * measures the caret, sets the attribute, then chains two delayed measurements on the main loop.
 * Each delayed step holds only a weak pointer, so releasing the controller ends the chain.
 */
#include "diagnostics/caret_tracking_test.hpp"

#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"

namespace quor::diagnostics {
namespace fnd = platform::foundation;
namespace ax = platform::ax;
namespace ws = platform::workspace;

namespace {
fnd::SharedInstance<EnhancedUITestController>& sharedSlot() {
    static fnd::SharedInstance<EnhancedUITestController> slot(
        [] { return std::make_shared<EnhancedUITestController>(); });
    return slot;
}

// Gives the raw number followed by its description in parentheses, so the log keeps both.
std::string resultText(std::int32_t code) { return std::to_string(code) + " (" + axErrorDescription(code) + ")"; }
}  // namespace

const std::set<std::string>& EnhancedUITestController::targetBundleIDs() {
    static const std::set<std::string> targets{"com.google.Chrome",         "com.microsoft.edgemac",
                                               "com.brave.Browser",         "com.tinyspeck.slackmacgap",
                                               "notion.id",                 "com.hnc.Discord"};
    return targets;
}

EnhancedUITestController& EnhancedUITestController::shared() { return sharedSlot().get(); }
void EnhancedUITestController::resetSharedForTesting() { sharedSlot().reset(); }

// The setting is read once, here. With it off, start returns before subscribing, so nothing is
// ever tested.
EnhancedUITestController::EnhancedUITestController()
    : testEnabled_(fnd::UserDefaults::standard().boolForKey(kTestEnhancedUIKey)) {}

void EnhancedUITestController::start() {
    if (!testEnabled_) return;
    std::string targets;
    // A separator goes before every identifier except the first, so two identifiers read "a, b".
    for (const auto& id : targetBundleIDs()) targets += (targets.empty() ? "" : ", ") + id;  // the set is sorted
    log_.log("EnhancedUITestController started. Targets: " + targets);
    // The observer keeps only a weak pointer, so a notification that arrives after the controller
    // is gone does nothing.
    std::weak_ptr<EnhancedUITestController> weak = weak_from_this();
    observer_ = ws::Workspace::shared().notificationCenter().addObserver(
        std::string(ws::kDidActivateApplicationNotification), [weak](const fnd::Notification& notification) {
            if (auto self = weak.lock()) self->handleActivation(notification);
        });
    observing_ = true;
    // An application that is already frontmost sends no activation notification, so it is tested
    // here directly.
    if (const auto front = ws::Workspace::shared().frontmostApplication()) {
        testIfTarget(front->processIdentifier(), front->bundleIdentifier());
    }
}

void EnhancedUITestController::stop() {
    // Skips removing a token that was never added, as when start returned early or stop runs
    // twice.
    if (!observing_) return;
    ws::Workspace::shared().notificationCenter().removeObserver(observer_);
    observing_ = false;
}

void EnhancedUITestController::handleActivation(const fnd::Notification& notification) {
    const auto found = notification.userInfo.find(std::string(ws::kApplicationKey));
    if (found == notification.userInfo.end()) return;
    const auto* app = std::any_cast<ws::RunningApplicationRef>(&found->second);
    // Silently drops a notification that has no application entry, holds another type, holds a
    // null reference, or names an application without a bundle identifier.
    if (!app || !*app || !(*app)->bundleIdentifier() || !testEnabled_) return;
    testIfTarget((*app)->processIdentifier(), (*app)->bundleIdentifier());
}

void EnhancedUITestController::testIfTarget(int pid, const std::optional<std::string>& bundleID) {
    // The pid is recorded before the test runs, so each process is tested at most once. A new
    // process gets a new pid and is tested again.
    if (!bundleID || !targetBundleIDs().contains(*bundleID) || testedApps_.contains(pid)) return;
    testedApps_.insert(pid);
    runTest(pid, *bundleID);
}

void EnhancedUITestController::runTest(int pid, const std::string& bundleID) {
    const auto application = ax::createApplication(pid);
    log_.log("Starting EnhancedUI test for " + bundleID + " (pid " + std::to_string(pid) + ")");
    logSystemInfo("before-set");
    // The baseline is read before the attribute is set, so the log can show whether setting it
    // moved the caret.
    const auto before = measureCaretBounds(application);
    // The test goes on whatever this code is; the attribute is never set back.
    const auto setResult =
        ax::code(ax::setAttributeValue(application, "AXEnhancedUserInterface", ax::Value::boolean(true)));
    log_.log("AXEnhancedUserInterface set result: " + resultText(setResult));

    std::weak_ptr<EnhancedUITestController> weak = weak_from_this();
    // The second timer starts only when the first fires, so the last measurement comes about a
    // second after the set. The captured values are copies, so they outlive this call.
    fnd::mainLoop().asyncAfter(kMeasureDelay, [weak, application, bundleID, before, setResult] {
        auto self = weak.lock();
        if (!self) return;
        const auto after500 = self->measureCaretBounds(application);
        self->logSystemInfo("after-500ms");
        fnd::mainLoop().asyncAfter(kMeasureDelay, [weak, application, bundleID, before, after500, setResult] {
            auto self = weak.lock();
            if (!self) return;
            const auto after1s = self->measureCaretBounds(application);
            self->logSystemInfo("after-1s");
            self->log_.logBlock({"CARET TEST (" + bundleID + ")",
                                 "  before:       " + caretText(before),
                                 "  after 500ms:  " + caretText(after500),
                                 "  after 1s:     " + caretText(after1s),
                                 "  setResult:    " + resultText(setResult)});
        });
    });
}

void EnhancedUITestController::logSystemInfo(const std::string& label) {
    const auto& info = fnd::ProcessInfo::shared();
    log_.log("SYSTEM " + label + ": cpu=" + std::to_string(info.processorCount()) +
             ", mem=" + std::to_string(info.physicalMemory()));
}

std::optional<Rect> EnhancedUITestController::measureCaretBounds(const UIElement& application) {
    const auto focused = focusedUIElement(application);
    if (!focused) return std::nullopt;
    std::optional<ax::Value> range;
    const auto rangeError = ax::copyAttributeValue(*focused, "AXSelectedTextRange", range);
    // A failed read and a successful read that returned no value both end here, logged with the
    // error code.
    if (rangeError != ax::Error::success || !range) {
        log_.log("measureCaretBounds: kAXSelectedTextRange err=" + axErrorDescription(ax::code(rangeError)));
        return std::nullopt;
    }
    // A range that is not an accessibility value ends the measurement without a log line.
    if (!range->isAXValue()) return std::nullopt;
    std::optional<ax::Value> bounds;
    const auto boundsError = ax::copyParameterizedAttributeValue(*focused, "AXBoundsForRange", *range, bounds);
    if (boundsError != ax::Error::success || !bounds) {
        log_.log("measureCaretBounds: kAXBoundsForRange err=" + axErrorDescription(ax::code(boundsError)));
        return std::nullopt;
    }
    return bounds->isAXValue() ? bounds->asRect() : std::nullopt;
}

// For example, x=10, y=20.26, w=1, h=17.5 gives "(x=10.0, y=20.3, w=1.0, h=17.5)".
std::string EnhancedUITestController::caretText(const std::optional<Rect>& r) {
    if (!r) return "nil";
    return fnd::text::formatC("(x=%.1f, y=%.1f, w=%.1f, h=%.1f)", r->origin.x, r->origin.y, r->size.width,
                              r->size.height);
}

}  // namespace quor::diagnostics
