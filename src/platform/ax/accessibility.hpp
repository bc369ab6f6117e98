#pragma once
// The accessibility interface: reading and writing other applications' user
// interface elements, observing their notifications, and the process's trust.
//
// The calls follow the operating system's, in C++ spelling, and return its
// exact error codes. Which desktop answers them is a `Backend`; the simulated
// desktop (platform/sim) installs one. Without an installed backend the
// desktop is empty: the system-wide element has no focus and every process
// is unknown.
//
// While the process is not trusted, every element call fails with
// `Error::apiDisabled`, as it does on the desktop the program was made for.
// Calls are safe from any thread; observer callbacks run on the main thread.

#include "platform/ax/ax_error.hpp"
#include "platform/ax/run_loop_source.hpp"
#include "platform/ax/value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::ax {

// ---- Attribute, notification and action names the program uses.
inline constexpr std::string_view kAXFocusedUIElementAttribute = "AXFocusedUIElement";
inline constexpr std::string_view kAXFocusedApplicationAttribute = "AXFocusedApplication";
inline constexpr std::string_view kAXFocusedWindowAttribute = "AXFocusedWindow";
inline constexpr std::string_view kAXMainWindowAttribute = "AXMainWindow";
inline constexpr std::string_view kAXWindowsAttribute = "AXWindows";
inline constexpr std::string_view kAXRoleAttribute = "AXRole";
inline constexpr std::string_view kAXSubroleAttribute = "AXSubrole";
inline constexpr std::string_view kAXRoleDescriptionAttribute = "AXRoleDescription";
inline constexpr std::string_view kAXTitleAttribute = "AXTitle";
inline constexpr std::string_view kAXDescriptionAttribute = "AXDescription";
inline constexpr std::string_view kAXIdentifierAttribute = "AXIdentifier";
inline constexpr std::string_view kAXDOMIdentifierAttribute = "AXDOMIdentifier";
inline constexpr std::string_view kAXDOMClassListAttribute = "AXDOMClassList";
inline constexpr std::string_view kAXValueAttribute = "AXValue";
inline constexpr std::string_view kAXSelectedTextAttribute = "AXSelectedText";
inline constexpr std::string_view kAXSelectedTextRangeAttribute = "AXSelectedTextRange";
inline constexpr std::string_view kAXNumberOfCharactersAttribute = "AXNumberOfCharacters";
inline constexpr std::string_view kAXInsertionPointLineNumberAttribute = "AXInsertionPointLineNumber";
inline constexpr std::string_view kAXChildrenAttribute = "AXChildren";
inline constexpr std::string_view kAXParentAttribute = "AXParent";
inline constexpr std::string_view kAXEditableAttribute = "AXEditable";
inline constexpr std::string_view kAXPositionAttribute = "AXPosition";
inline constexpr std::string_view kAXSizeAttribute = "AXSize";
inline constexpr std::string_view kAXFrameAttribute = "AXFrame";
inline constexpr std::string_view kAXURLAttribute = "AXURL";
inline constexpr std::string_view kAXDocumentAttribute = "AXDocument";
inline constexpr std::string_view kAXManualAccessibilityAttribute = "AXManualAccessibility";
inline constexpr std::string_view kAXEnhancedUserInterfaceAttribute = "AXEnhancedUserInterface";

inline constexpr std::string_view kAXBoundsForRangeParameterizedAttribute = "AXBoundsForRange";
inline constexpr std::string_view kAXRangeForLineParameterizedAttribute = "AXRangeForLine";

inline constexpr std::string_view kAXFocusedUIElementChangedNotification = "AXFocusedUIElementChanged";
inline constexpr std::string_view kAXValueChangedNotification = "AXValueChanged";
inline constexpr std::string_view kAXSelectedTextChangedNotification = "AXSelectedTextChanged";

inline constexpr std::string_view kAXPressAction = "AXPress";
inline constexpr std::string_view kAXRaiseAction = "AXRaise";

inline constexpr std::string_view kAXSecureTextFieldSubrole = "AXSecureTextField";

// ---- The desktop that answers the calls.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Error copyAttributeValue(const UIElement& element, std::string_view attribute,
                                     std::optional<Value>& value) = 0;
    virtual Error copyAttributeNames(const UIElement& element, std::vector<std::string>& names) = 0;
    virtual Error setAttributeValue(const UIElement& element, std::string_view attribute, const Value& value) = 0;
    virtual Error isAttributeSettable(const UIElement& element, std::string_view attribute, bool& settable) = 0;
    virtual Error copyParameterizedAttributeValue(const UIElement& element, std::string_view attribute,
                                                  const Value& parameter, std::optional<Value>& value) = 0;
    virtual Error performAction(const UIElement& element, std::string_view action) = 0;
    // Whether an observer may be created for the process, and a notification
    // added for the element; `Error::success` to allow.
    virtual Error canCreateObserver(ProcessID pid) = 0;
    virtual Error canAddNotification(ProcessID pid, const UIElement& element, std::string_view notification) = 0;
};

// Installs the desktop (nullptr: the empty desktop). Tests and the simulated
// desktop call it; the backend lives until replaced.
void installBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> installedBackend();

// ---- Trust (AXIsProcessTrustedWithOptions).
struct TrustedCheckOptions {
    bool prompt = false;  // kAXTrustedCheckOptionPrompt
};
bool isProcessTrustedWithOptions(const TrustedCheckOptions& options = {});
bool isProcessTrusted();
// The desktop's switch (a test or a scenario grants or revokes access).
void setProcessTrusted(bool trusted);
// How many checks asked for the system prompt (tests).
int trustPromptCount();
void resetTrustForTesting();  // trusted, no prompts counted

// ---- Elements.
inline UIElement createSystemWide() { return UIElement::systemWide(); }
inline UIElement createApplication(ProcessID pid) { return UIElement::application(pid); }

// A successful read may carry no value ("success with no value").
Error copyAttributeValue(const UIElement& element, std::string_view attribute, std::optional<Value>& value);
Error copyAttributeNames(const UIElement& element, std::vector<std::string>& names);
Error setAttributeValue(const UIElement& element, std::string_view attribute, const Value& value);
Error isAttributeSettable(const UIElement& element, std::string_view attribute, bool& settable);
Error copyParameterizedAttributeValue(const UIElement& element, std::string_view attribute, const Value& parameter,
                                      std::optional<Value>& value);
Error performAction(const UIElement& element, std::string_view action);
Error getPid(const UIElement& element, ProcessID& pid);

// ---- Observers (AXObserver).
class Observer;
using ObserverRef = std::shared_ptr<Observer>;
using ObserverCallback =
    std::function<void(Observer& observer, const UIElement& element, std::string_view notification, void* refcon)>;

class Observer : public std::enable_shared_from_this<Observer> {
public:
    ProcessID pid() const { return pid_; }
    // AXObserverGetRunLoopSource: notifications reach the callback only while
    // this source is on the main run loop.
    const std::shared_ptr<RunLoopSource>& runLoopSource() const { return source_; }
    ~Observer();

private:
    friend Error observerCreate(ProcessID, ObserverCallback, ObserverRef&);
    friend Error observerAddNotification(const ObserverRef&, const UIElement&, std::string_view, void*);
    friend Error observerRemoveNotification(const ObserverRef&, const UIElement&, std::string_view);
    friend void postNotification(ProcessID, const UIElement&, std::string_view);
    struct Registration {
        UIElement element;
        std::string notification;
        void* refcon;
    };
    Observer(ProcessID pid, ObserverCallback cb) : pid_(pid), callback_(std::move(cb)), source_(RunLoopSource::make()) {}
    ProcessID pid_;
    ObserverCallback callback_;
    std::shared_ptr<RunLoopSource> source_;
    std::vector<Registration> registrations_;  // guarded by the registry's mutex
};

Error observerCreate(ProcessID pid, ObserverCallback callback, ObserverRef& observer);
Error observerAddNotification(const ObserverRef& observer, const UIElement& element, std::string_view notification,
                              void* refcon);
Error observerRemoveNotification(const ObserverRef& observer, const UIElement& element,
                                 std::string_view notification);
inline const std::shared_ptr<RunLoopSource>& observerGetRunLoopSource(const ObserverRef& observer) {
    return observer->runLoopSource();
}

// The desktop side: an application posts a notification about one of its
// elements. It reaches every observer of that process registered for the
// name on that element or on the application element.
void postNotification(ProcessID pid, const UIElement& element, std::string_view notification);

// Forgets every observer registration and installs the empty desktop (tests).
void resetForTesting();

}  // namespace quor::platform::ax
