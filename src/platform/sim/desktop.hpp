#pragma once
// The simulated desktop: applications with windows and accessibility trees,
// the frontmost application and the keyboard focus, text fields that answer
// keys and accessibility writes as real ones do, per-application quirks, and
// the trust switch. It answers the accessibility calls (as an ax::Backend),
// receives the input events that reach other applications, and keeps the
// workspace's list of running applications in step.
//
// Its applications are other processes: their reactions to keys and
// accessibility writes happen at once, or, with a quirk's delay, as the
// desktop's own work on the main loop's external side.

#include "platform/ax/accessibility.hpp"
#include "platform/events/event.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/sim/element.hpp"
#include "platform/workspace/workspace.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::sim {

using foundation::Duration;

// Behaviours of real applications that the program's write paths work around.
struct Quirks {
    bool ignoresAXTextWrites = false;        // AXValue and AXSelectedText writes answer success and
                                             // change nothing
    bool ignoresAXRangeWrites = false;       // AXSelectedTextRange writes answer success and change nothing
    Duration axWriteDelay{0};                // writes answer success and apply this much later
    bool axWriteReportsFailure = false;      // writes apply but answer cannotComplete
    bool noSelectedRange = false;            // AXSelectedTextRange (and bounds) unsupported
    bool ignoresCommandC = false;            // Command-C leaves the pasteboard alone
    bool copyAddsTrailingNewline = false;    // a copy ends in a line feed the field does not hold
    bool treeNeedsManualAccessibility = false;  // no tree until AXManualAccessibility or
                                                // AXEnhancedUserInterface is set true
    bool treeNeedsEnhancedUserInterface = false;  // no tree until AXEnhancedUserInterface is set true
    Duration pasteDelay{0};                  // Command-V applies this much later
    bool refusesManualAccessibility = false; // setting either application attribute fails
};

class Application : public std::enable_shared_from_this<Application> {
public:
    const workspace::RunningApplicationRef& running() const { return running_; }
    ProcessID pid() const { return running_->processIdentifier(); }
    std::string bundleLabel() const { return running_->bundleIdentifier().value_or("?"); }
    ax::UIElement handle() const { return ax::UIElement::application(pid()); }

    Quirks quirks;
    // Observers for this process are refused with this code (none: allowed);
    // adding a notification likewise.
    std::optional<ax::Error> observerCreateError;
    std::optional<ax::Error> observerAddError;

    // A window with a title and a frame (accessibility coordinates).
    ElementRef addWindow(const std::string& title, const Rect& frame);
    const std::vector<ElementRef>& windows() const { return windows_; }
    ElementRef focusedElement() const { return focused_.lock(); }
    bool treeVisible() const;

    // Application-level attributes (AXManualAccessibility, AXEnhancedUserInterface, ...).
    void setAttribute(std::string attribute, std::optional<ax::Value> value) {
        attributes_[std::move(attribute)] = std::move(value);
    }
    void injectError(std::string attribute, ax::Error e) { errors_[std::move(attribute)] = e; }
    void clearError(const std::string& attribute) { errors_.erase(attribute); }

private:
    friend class Desktop;
    workspace::RunningApplicationRef running_;
    std::vector<ElementRef> windows_;
    std::weak_ptr<Element> focused_;
    std::map<std::string, std::optional<ax::Value>, std::less<>> attributes_;
    std::map<std::string, ax::Error, std::less<>> errors_;
};
using ApplicationRef = std::shared_ptr<Application>;

class Desktop final : public ax::Backend, public std::enable_shared_from_this<Desktop> {
public:
    // A fresh desktop, installed: it answers the accessibility calls and
    // receives input events; the workspace runs only the program itself, the
    // pasteboard is empty, the process is trusted and the pointer is at the origin.
    static std::shared_ptr<Desktop> install();
    // The installed desktop, if any.
    static std::shared_ptr<Desktop> current();

    ApplicationRef addApplication(workspace::RunningApplication::Info info, Quirks quirks = {});
    void removeApplication(const ApplicationRef& app);
    ApplicationRef application(ProcessID pid) const;
    ApplicationRef applicationWithBundleIdentifier(const std::string& bundleIdentifier) const;
    std::vector<ApplicationRef> applications() const;
    ApplicationRef frontmost() const;

    // A user's switch to the application (it comes to the front).
    void activate(const ApplicationRef& app);
    // Gives the keyboard focus inside its application (and the window it is in).
    void focus(const ElementRef& element);
    // The focused element of the frontmost application, if any.
    ElementRef focusedElement() const;
    ElementRef element(const ax::UIElement& handle) const;
    // The applications' windows, front to back (the window list's desktop part).
    std::vector<events::WindowInfo> windowList() const;

    // For this long after a switch of the frontmost application, the
    // system-wide focus cannot be read (cannotComplete).
    void setFocusSwitchBlackout(Duration d);
    void setTrusted(bool trusted);
    // Reads of this attribute of the system-wide element fail with the code.
    void injectSystemWideError(std::string attribute, ax::Error error);
    void clearSystemWideError(const std::string& attribute);

    // ---- The user at the keyboard and the mouse (events posted at the HID level).
    // Types one character as a key-down and key-up pair (US key code when it has one).
    void typeCharacter(const std::string& character, events::EventFlags extraFlags = 0);
    void pressKey(std::uint16_t keyCode, events::EventFlags flags = 0, std::u16string unicode = u"");
    void pressModifier(std::uint16_t keyCode, bool down, events::EventFlags flagsAfter);
    void click(Point globalDisplayLocation, events::MouseButton button = events::MouseButton::left);
    void moveMouse(Point globalDisplayLocation);

    // ---- ax::Backend
    ax::Error copyAttributeValue(const ax::UIElement& element, std::string_view attribute,
                                 std::optional<ax::Value>& value) override;
    ax::Error copyAttributeNames(const ax::UIElement& element, std::vector<std::string>& names) override;
    ax::Error setAttributeValue(const ax::UIElement& element, std::string_view attribute,
                                const ax::Value& value) override;
    ax::Error isAttributeSettable(const ax::UIElement& element, std::string_view attribute,
                                  bool& settable) override;
    ax::Error copyParameterizedAttributeValue(const ax::UIElement& element, std::string_view attribute,
                                              const ax::Value& parameter, std::optional<ax::Value>& value) override;
    ax::Error performAction(const ax::UIElement& element, std::string_view action) override;
    ax::Error canCreateObserver(ProcessID pid) override;
    ax::Error canAddNotification(ProcessID pid, const ax::UIElement& element,
                                 std::string_view notification) override;

    // Receives an event that reached the other applications.
    void handleEvent(const events::EventRef& event);

    // ---- The read log: the plain attribute reads (copyAttributeValue) made
    // since the last mark, in order, so that a test can show what a branch read.
    struct AttributeRead {
        ax::UIElement element;
        std::string attribute;
        friend bool operator==(const AttributeRead&, const AttributeRead&) = default;
    };
    // Starts the log afresh; nothing is recorded before the first mark.
    void markReads();
    std::vector<AttributeRead> readsSinceMark() const;

private:
    Desktop() = default;
    void frontmostChanged(const workspace::RunningApplicationRef& previous,
                          const workspace::RunningApplicationRef& current);
    void registerTree(const ElementRef& root) const;
    ax::Error readSystemWide(std::string_view attribute, std::optional<ax::Value>& value);
    ax::Error readApplication(const ApplicationRef& app, std::string_view attribute,
                              std::optional<ax::Value>& value);
    ax::Error readNode(const ElementRef& e, std::string_view attribute, std::optional<ax::Value>& value);
    // What every attribute call on an element checks first: an injected error,
    // then an application whose tree can be seen (left in `app`).
    ax::Error reachNode(const ElementRef& e, std::string_view attribute, ApplicationRef& app) const;
    ax::Error writeText(const ElementRef& e, std::string_view attribute, const ax::Value& value);
    void applyTextWrite(const ElementRef& e, std::string attribute, ax::Value value);
    void keyDown(const ElementRef& e, const events::Event& event);
    void copySelection(const ElementRef& e, bool cut);
    void paste(const ElementRef& e);
    void notifyValueChanged(const ElementRef& e);
    void notifySelectionChanged(const ElementRef& e);
    // The frontmost application first, then the others in the order they were added.
    std::vector<ApplicationRef> stackingOrder() const;
    ApplicationRef applicationAt(Point p, ElementRef* window) const;
    ApplicationRef resolveApp(const ax::UIElement& handle, ax::Error& error) const;

    mutable std::recursive_mutex mutex_;
    std::vector<ApplicationRef> apps_;
    // An index of the elements by id, rebuilt when a lookup misses.
    mutable std::map<std::uint64_t, std::weak_ptr<Element>> registry_;
    std::map<std::string, ax::Error, std::less<>> systemWideErrors_;
    Duration blackout_{0};
    Duration lastSwitchAt_{-1};
    bool recordingReads_ = false;
    std::vector<AttributeRead> reads_;
    friend class Application;
};

}  // namespace quor::platform::sim
