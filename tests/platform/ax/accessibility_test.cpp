/*
 * Tests the accessibility layer: error-code names, UIElement identity and hashing, and Value type
 * conversions, then the free functions routed to a FakeDesktop backend. The fixture resets global
 * state and installs the fake, because the backend, the trust flag, the prompt count and the
 * observers are shared across calls. Element calls pass through a trust check before reaching the
 * backend, and untrusted calls also clear their out-parameters. Observers follow a set order:
 * create, register notifications, and schedule their run-loop source; posts are delivered later by
 * the main loop only in a mode that serves the source, and a removal drops posts not yet
 * delivered.
 */
#include "platform/ax/accessibility.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quor::platform::ax {
namespace {
using testing::QuorTest;

// The table includes the codes just outside the known range, -25199 and -25215, which must print
// as unknown with the number.
TEST(AXErrorName, EveryCodeHasItsNameAndOthersAreUnknown) {
    const std::pair<int, const char*> table[] = {
        {0, "ok"},
        {-25200, "failure"},
        {-25201, "illegalArgument"},
        {-25202, "invalidUIElement"},
        {-25203, "invalidUIElementObserver"},
        {-25204, "cannotComplete"},
        {-25205, "attributeUnsupported"},
        {-25206, "actionUnsupported"},
        {-25207, "notificationUnsupported"},
        {-25208, "notImplemented"},
        {-25209, "notificationAlreadyRegistered"},
        {-25210, "notificationNotRegistered"},
        {-25211, "apiDisabled"},
        {-25212, "noValue"},
        {-25213, "parameterizedAttributeUnsupported"},
        {-25214, "notEnoughPrecision"},
        {12, "unknown(12)"},
        {-25199, "unknown(-25199)"},
        {-25215, "unknown(-25215)"},
    };
    // The code is streamed into each failure so that a mismatch names the offending entry.
    for (const auto& [c, name] : table) EXPECT_EQ(axErrorName(c), name) << c;
    // The Error-enum overload and code() must agree with the raw-integer table.
    EXPECT_EQ(axErrorName(Error::apiDisabled), "apiDisabled");
    EXPECT_EQ(code(Error::noValue), -25212);
}

TEST(UIElement, TwoHandlesOfOneElementAreEqualAndHashAlike) {
    // Two handles built separately for the same process and node must compare equal and hash
    // alike, or they could not serve as set or map keys.
    const auto a = UIElement::node(501, 7), b = UIElement::node(501, 7);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Six values go in, but a and b collapse, leaving five; the application and the system-wide
    // handles count as distinct elements.
    std::unordered_set<UIElement> set{a, b, UIElement::node(501, 8), UIElement::node(502, 7),
                                      UIElement::application(501), UIElement::systemWide()};
    EXPECT_EQ(set.size(), 5u);
    // An application handle is not node 0 of that process.
    EXPECT_NE(UIElement::application(501), UIElement::node(501, 0));
    EXPECT_EQ(UIElement::application(-1).pid(), -1);  // a process id below 1 still makes a handle
}

TEST(AXValue, NumbersBooleansAndArraysReadAsTheRealTypesDo) {
    // Integers and reals print without a trailing ".0", booleans print as "1", and non-numbers
    // give nullopt.
    EXPECT_EQ(Value::integer(42).numberStringValue(), "42");
    EXPECT_EQ(Value::real(2.5).numberStringValue(), "2.5");
    EXPECT_EQ(Value::real(3.0).numberStringValue(), "3");
    EXPECT_EQ(Value::boolean(true).numberStringValue(), "1");
    EXPECT_EQ(Value("text").numberStringValue(), std::nullopt);

    // Only a real Boolean reads as one; a number 1 does not.
    EXPECT_EQ(Value::boolean(false).asBool(), false);
    // asBool is strict about type, yet a Boolean still counts as a number and reads as integer 1.
    EXPECT_EQ(Value::integer(1).asBool(), std::nullopt);
    EXPECT_TRUE(Value::boolean(true).isNumber());
    EXPECT_EQ(Value::boolean(true).asInteger(), 1);

    // Wrapped text ranges and rects are AX values, while plain strings are not.
    EXPECT_TRUE(Value(TextRange(3, 0)).isAXValue());
    EXPECT_TRUE(Value(Rect(1, 2, 3, 4)).isAXValue());
    EXPECT_FALSE(Value("x").isAXValue());

    const Value mixed(std::vector<Value>{Value(UIElement::node(1, 1)), Value("a")});
    // An array converts to elements or strings only when every entry has that type; one mismatch
    // gives nullopt.
    EXPECT_EQ(mixed.asElements(), std::nullopt);  // an array of elements only when every entry is one
    EXPECT_EQ(mixed.asStrings(), std::nullopt);
    EXPECT_EQ(Value::strings({"a", "b"}).asStrings(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Value::elements({UIElement::node(1, 2)}).asElements()->front(), UIElement::node(1, 2));
}

// A small desktop of one process whose element 1 answers a few attributes.
class FakeDesktop final : public Backend {
public:
    // Lets a test choose what canAddNotification returns, so registration failures can be staged.
    Error addResult = Error::success;
    // Only the system-wide focused element answers, with node 501/1. "AXEmpty" succeeds without
    // touching v, so the wrapper itself must leave v empty on success.
    Error copyAttributeValue(const UIElement& e, std::string_view a, std::optional<Value>& v) override {
        if (e == UIElement::systemWide() && a == kAXFocusedUIElementAttribute) {
            v = Value(UIElement::node(501, 1));
            return Error::success;
        }
        if (a == "AXEmpty") return Error::success;  // success with no value
        return Error::attributeUnsupported;
    }
    Error copyAttributeNames(const UIElement&, std::vector<std::string>&) override { return Error::success; }
    Error setAttributeValue(const UIElement&, std::string_view, const Value&) override { return Error::success; }
    Error isAttributeSettable(const UIElement&, std::string_view, bool& s) override {
        s = true;
        return Error::success;
    }
    Error copyParameterizedAttributeValue(const UIElement&, std::string_view, const Value&,
                                          std::optional<Value>& v) override {
        // Every parameterized query answers with a zero-origin rect of height 17.
        v = Value(Rect(0, 0, 0, 17));
        return Error::success;
    }
    Error performAction(const UIElement&, std::string_view) override { return Error::success; }
    // Process 666 refuses observer creation; the failure test uses it.
    Error canCreateObserver(ProcessID pid) override { return pid == 666 ? Error::cannotComplete : Error::success; }
    Error canAddNotification(ProcessID, const UIElement&, std::string_view) override { return addResult; }
};

class AccessibilityTest : public QuorTest {
protected:
    // Reset happens before installing the fake, so a previous test's trust flag, backend or
    // observers cannot leak in; the destructor resets again on the way out.
    AccessibilityTest() {
        resetForTesting();
        installBackend(fake);
    }
    ~AccessibilityTest() override { resetForTesting(); }
    // Member initializers run before the constructor body, so fake already exists when
    // installBackend receives it.
    std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
};

TEST_F(AccessibilityTest, SuccessWithNoValueIsNotAnError) {
    // Pre-filled so the check proves that success with no value clears v rather than leaving it
    // unchanged.
    std::optional<Value> v = Value("stale");
    EXPECT_EQ(copyAttributeValue(UIElement::node(501, 1), "AXEmpty", v), Error::success);
    EXPECT_FALSE(v.has_value());
    // A default-constructed element is rejected with illegalArgument.
    EXPECT_EQ(copyAttributeValue(UIElement(), "AXRole", v), Error::illegalArgument);
}

TEST_F(AccessibilityTest, UntrustedProcessGetsApiDisabledFromEveryElementCall) {
    setProcessTrusted(false);
    const auto e = UIElement::node(501, 1);
    std::optional<Value> v = Value("stale");
    bool settable = true;
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(copyAttributeValue(UIElement::systemWide(), kAXFocusedUIElementAttribute, v), Error::apiDisabled);
    // Untrusted calls also reset their out-parameters: v is cleared, settable becomes false and
    // names is emptied.
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(setAttributeValue(e, kAXValueAttribute, Value("x")), Error::apiDisabled);
    EXPECT_EQ(isAttributeSettable(e, kAXValueAttribute, settable), Error::apiDisabled);
    EXPECT_FALSE(settable);
    EXPECT_EQ(copyParameterizedAttributeValue(e, kAXBoundsForRangeParameterizedAttribute, Value(TextRange(0, 0)), v),
              Error::apiDisabled);
    EXPECT_EQ(performAction(e, kAXPressAction), Error::apiDisabled);
    EXPECT_EQ(copyAttributeNames(e, names), Error::apiDisabled);
    EXPECT_TRUE(names.empty());

    // The check itself: a prompt is asked for only by an untrusted process that requests it.
    EXPECT_FALSE(isProcessTrustedWithOptions({.prompt = false}));
    EXPECT_EQ(trustPromptCount(), 0);
    // The prompt count rises only when the process is untrusted and asks for a prompt; once
    // trusted, asking again adds none.
    EXPECT_FALSE(isProcessTrustedWithOptions({.prompt = true}));
    EXPECT_EQ(trustPromptCount(), 1);
    setProcessTrusted(true);
    EXPECT_TRUE(isProcessTrustedWithOptions({.prompt = true}));
    EXPECT_EQ(trustPromptCount(), 1);
    EXPECT_EQ(copyAttributeValue(UIElement::systemWide(), kAXFocusedUIElementAttribute, v), Error::success);
}

TEST_F(AccessibilityTest, WithoutADesktopNothingHasTheFocus) {
    // With no backend, the system-wide element has no focus value, and an application element is
    // not a valid element at all.
    installBackend(nullptr);
    std::optional<Value> v;
    EXPECT_EQ(copyAttributeValue(UIElement::systemWide(), kAXFocusedUIElementAttribute, v), Error::noValue);
    EXPECT_EQ(copyAttributeValue(UIElement::application(501), kAXFocusedUIElementAttribute, v),
              Error::invalidUIElement);
}

// Records one observer callback so that the element, name and refcon can be checked afterwards.
struct Received {
    UIElement element;
    std::string name;
    void* refcon;
};

TEST_F(AccessibilityTest, ObserverDeliversOnTheMainLoopOnlyWhileItsSourceIsScheduled) {
    std::vector<Received> got;
    ObserverRef observer;
    ASSERT_EQ(observerCreate(
                  501, [&](Observer&, const UIElement& e, std::string_view n, void* r) { got.push_back({e, std::string(n), r}); },
                  observer),
              Error::success);
    int token = 0;
    ASSERT_EQ(observerAddNotification(observer, UIElement::application(501), kAXFocusedUIElementChangedNotification,
                                      &token),
              Error::success);
    // A second identical registration is refused instead of being added again.
    EXPECT_EQ(observerAddNotification(observer, UIElement::application(501), kAXFocusedUIElementChangedNotification,
                                      &token),
              Error::notificationAlreadyRegistered);

    // Not on a run loop yet: the notification is lost.
    postNotification(501, UIElement::node(501, 3), kAXFocusedUIElementChangedNotification);
    // Advancing by zero runs only the main-loop work already queued.
    env.advance(foundation::Duration::zero());
    EXPECT_TRUE(got.empty());

    // Scheduling the source in the default mode is what lets queued notifications reach the
    // callback.
    runLoopAddSource(observerGetRunLoopSource(observer), foundation::kDefaultMode);
    // A registration on the application element receives its elements' notifications.
    postNotification(501, UIElement::node(501, 3), kAXFocusedUIElementChangedNotification);
    // Of the three posts, only the first matches both the registered name and the process.
    postNotification(501, UIElement::node(501, 3), kAXValueChangedNotification);  // not registered
    postNotification(502, UIElement::node(502, 3), kAXFocusedUIElementChangedNotification);  // another process
    EXPECT_TRUE(got.empty());  // delivered by the main loop, not by the poster
    env.advance(foundation::Duration::zero());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].element, UIElement::node(501, 3));
    EXPECT_EQ(got[0].name, "AXFocusedUIElementChanged");
    // The refcon passed at registration comes back unchanged in the callback.
    EXPECT_EQ(got[0].refcon, &token);

    // Removed: nothing more arrives, also for a post made just before the removal.
    postNotification(501, UIElement::node(501, 3), kAXFocusedUIElementChangedNotification);
    EXPECT_EQ(observerRemoveNotification(observer, UIElement::application(501), kAXFocusedUIElementChangedNotification),
              Error::success);
    EXPECT_EQ(observerRemoveNotification(observer, UIElement::application(501), kAXFocusedUIElementChangedNotification),
              Error::notificationNotRegistered);
    env.advance(foundation::Duration::zero());
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(AccessibilityTest, ObserverSourceInTheDefaultModeWaitsDuringAModalRun) {
    int calls = 0;
    ObserverRef observer;
    ASSERT_EQ(observerCreate(501, [&](Observer&, const UIElement&, std::string_view, void*) { ++calls; }, observer),
              Error::success);
    ASSERT_EQ(observerAddNotification(observer, UIElement::node(501, 4), kAXValueChangedNotification, nullptr),
              Error::success);
    runLoopAddSource(observer->runLoopSource(), foundation::kDefaultMode);
    bool done = false;
    // Ends the modal run after 0.1 s.
    env.loop().asyncAfter(foundation::seconds(0.1), [&] { done = true; });
    // Queued before the modal run, so the notification is pending while the modal run is active.
    env.loop().async([&] { postNotification(501, UIElement::node(501, 4), kAXValueChangedNotification); });
    env.loop().async([&] {
        // The modal run serves only the modal-panel mode, so the default-mode source stays queued
        // until it returns.
        env.loop().runModal(foundation::RunLoopMode::ModalPanel, [&] { return done; });
        EXPECT_EQ(calls, 0);  // the modal run does not serve the default mode
    });
    env.advance(foundation::seconds(0.2));
    // After the modal run ends, the normal loop delivers the waiting notification exactly once.
    EXPECT_EQ(calls, 1);
}

TEST_F(AccessibilityTest, ObserverCreationAndRegistrationFailuresCarryTheDesktopsCode) {
    ObserverRef observer;
    auto cb = [](Observer&, const UIElement&, std::string_view, void*) {};
    EXPECT_EQ(observerCreate(666, cb, observer), Error::cannotComplete);
    // A failed creation leaves the reference null and passes on the desktop's own code.
    EXPECT_EQ(observer, nullptr);
    // Process 0 is rejected as an illegal argument.
    EXPECT_EQ(observerCreate(0, cb, observer), Error::illegalArgument);
    ASSERT_EQ(observerCreate(501, cb, observer), Error::success);
    fake->addResult = Error::notificationUnsupported;
    EXPECT_EQ(observerAddNotification(observer, UIElement::application(501), kAXValueChangedNotification, nullptr),
              Error::notificationUnsupported);
    // A registration on another process's element is rejected with illegalArgument, whatever the
    // desktop would answer.
    EXPECT_EQ(observerAddNotification(observer, UIElement::application(502), kAXValueChangedNotification, nullptr),
              Error::illegalArgument);  // an element of another process
    setProcessTrusted(false);
    fake->addResult = Error::success;
    // Even though the fake would now succeed, the untrusted process gets apiDisabled.
    EXPECT_EQ(observerAddNotification(observer, UIElement::application(501), kAXValueChangedNotification, nullptr),
              Error::apiDisabled);
}

}  // namespace
}  // namespace quor::platform::ax
