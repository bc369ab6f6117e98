#pragma once
// The accessibility bridge: the one object through which the program reads
// (and later writes) other applications' text fields. This header holds the
// attribute readers every component uses, the manager with its state, the
// overlay anchor and the geometry helpers.
//
// Accessibility calls never throw: a failure becomes none, false or an empty
// list, and the reason goes into a log line with axErrorName. Readers that
// hand a field's text to other components never read a password field.
//
// Everything here runs on the main thread.

#include "platform/ax/accessibility.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/display/screen.hpp"
#include "platform/workspace/workspace.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quor::accessibility {

using platform::ax::axErrorName;
using platform::ax::UIElement;
using platform::foundation::Point;
using platform::foundation::Rect;
using platform::workspace::RunningApplicationRef;
using ProcessID = platform::ax::ProcessID;

// ---- Attribute readers: one read each; every failure is "no value".

// A text value as it is (an empty text too); a number, Booleans included, in
// its string form ("42", "2.5", "1"/"0").
std::optional<std::string> axStringAttribute(const UIElement& element, std::string_view attribute);
// A text value only (an empty text too); a number is none.
std::optional<std::string> axTextAttribute(const UIElement& element, std::string_view attribute);
// An element value; none for any other kind.
std::optional<UIElement> axElementAttribute(const UIElement& element, std::string_view attribute);
// Only a real Boolean; a number 1 is none.
std::optional<bool> axBoolAttribute(const UIElement& element, std::string_view attribute);
// "AXChildren" as elements; empty on any failure.
std::vector<UIElement> axChildren(const UIElement& element);
// The subrole says password field.
bool isSecureTextField(const UIElement& element);
// A text area or field by role, else an element that says it is editable.
bool isTextInput(const UIElement& element);
// "AXSelectedTextRange" as a range of UTF-16 units; none for anything else.
std::optional<platform::ax::TextRange> axSelectedTextRange(const UIElement& element);
// "AXSelectedTextRange" holds a range (an empty one counts).
bool hasSelectedTextRange(const UIElement& element);

// ---- Geometry and its text forms.

// A coordinate or size for a log line: truncated toward zero and written in
// full, whatever its size; a value that is not finite reads "nan".
std::string wholeNumber(double value);
// "{x,y}".
std::string formatPoint(Point point);
// "{minX,minY,width×height}".
std::string formatRect(const Rect& rect);
// "ax{x=..,y=..,w=..,h=..}".
std::string axRectText(const Rect& rect);

// The screen accessibility coordinates hang from: the screen at the origin,
// else the first, else the main screen; none without screens.
const platform::display::Screen* primaryScreen();
// The first screen whose frame holds the rectangle's midpoint.
const platform::display::Screen* screenContaining(const Rect& rect);
// How the conversion's screen was found, for the log.
std::string screenLabel(const platform::display::Screen* screen);

// Plausibility of a rectangle in accessibility coordinates against the
// primary screen (a 4000×3000 stand-in without one). A rectangle holding a
// value that is not finite is never plausible.
bool isPlausibleCaretRect(const Rect& rect);
std::string caretRectRejectReason(const Rect& rect);
bool isPlausibleFrame(const Rect& rect);
std::string frameRejectReason(const Rect& rect);

// "AXPosition" and "AXSize" together; none when either cannot be read.
std::optional<Rect> axFrame(const UIElement& element);
// "AXBoundsForRange" of a range of UTF-16 units.
std::optional<Rect> boundsForRange(const UIElement& element, std::int64_t location, std::int64_t length);

// Accessibility coordinates to window-system coordinates (logs both steps).
Rect axRectToAppKit(const Rect& axRect);

// The part of a selection read: the text exactly as read, and the element it
// belongs to.
struct SelectedText {
    std::string text;
    UIElement element;
};

class AccessibilityManager final {
public:
    // Where an overlay goes, in window-system coordinates.
    struct PillAnchor {
        enum class Kind {
            caret,
            caretCentered,
            fieldFrame,
            fieldFrameInsideTop,
            clickOrigin,
            windowRegion,
            mouse,
            stashedReply,
        };
        Kind kind = Kind::mouse;
        Point point;  // the point cases
        Rect rect;    // the rectangle cases

        static PillAnchor caret(Point p) { return {Kind::caret, p, {}}; }
        static PillAnchor caretCentered(Point p) { return {Kind::caretCentered, p, {}}; }
        static PillAnchor fieldFrame(Rect r) { return {Kind::fieldFrame, {}, r}; }
        static PillAnchor fieldFrameInsideTop(Rect r) { return {Kind::fieldFrameInsideTop, {}, r}; }
        static PillAnchor clickOrigin(Point p) { return {Kind::clickOrigin, p, {}}; }
        static PillAnchor windowRegion(Rect r) { return {Kind::windowRegion, {}, r}; }
        static PillAnchor mouse(Point p) { return {Kind::mouse, p, {}}; }
        static PillAnchor stashedReply(Point p) { return {Kind::stashedReply, p, {}}; }

        bool isRect() const {
            return kind == Kind::fieldFrame || kind == Kind::fieldFrameInsideTop || kind == Kind::windowRegion;
        }
        // "caret{x,y}", "field{x,y,w×h}", ...
        std::string logDescription() const;
        friend bool operator==(const PillAnchor& a, const PillAnchor& b) {
            return a.kind == b.kind && (a.isRect() ? a.rect == b.rect : a.point == b.point);
        }
    };

    // The process-wide bridge, created on first use and never released.
    static AccessibilityManager& shared();
    // Forgets the process-wide bridge (its timers and observers stop), so the
    // next use starts from the first state (tests).
    static void resetSharedForTesting();

    // A bridge of its own (tests); it stops its timer and observer when it goes.
    AccessibilityManager();
    ~AccessibilityManager();
    AccessibilityManager(const AccessibilityManager&) = delete;
    AccessibilityManager& operator=(const AccessibilityManager&) = delete;

    // ---- Focused element and its value.
    // The system-wide focus, else the frontmost application's own focus.
    std::optional<UIElement> focusedElement() const;
    // The focused field's text (possibly empty); none for a password field.
    std::optional<std::string> focusedValue() const;
    // max(attempts, 1) whole lookups, sleeping delayMs before each but the first.
    std::optional<std::string> focusedValueRetrying(int attempts, int delayMs) const;

    // ---- Trust.
    // Calls the handler at once with the current state, then on each change
    // seen by a poll every `interval` seconds. A second start replaces the first.
    void startTrustMonitoring(std::function<void(bool)> handler, double interval);
    void stopTrustMonitoring();
    void pollAccessibilityTrust();

    // ---- Switching other applications' trees on.
    void startManualAccessibilityActivator();
    void stopManualAccessibilityActivator();
    void enableManualAccessibility(const RunningApplicationRef& app);
    // Status text for the anchor log: "n/a", "<bundle>:already", ":set",
    // ":failed:<error>", ":edge_wake_sent:<error>".
    std::string ensureAXEnabled(const std::string& bundle);
    static bool findWebArea(const UIElement& element, int depth, int& visited);
    static const std::set<std::string, std::less<>>& edgeShellBundles();

    // ---- Compose-field scan.
    std::optional<std::pair<PillAnchor, std::string>> scanForComposer(const std::string& bundle);
    std::optional<UIElement> walkForComposer(ProcessID pid, const std::string& bundle);
    static std::optional<UIElement> pickWindow(const UIElement& application);
    static std::string describeElement(const UIElement& element);
    bool hasFocusedTextInput();
    bool hasTextFieldAtAnchor(const std::optional<PillAnchor>& anchor, const std::optional<std::string>& bundle);

    // ---- Selection read. `completion` gets the selection, or none, on the
    // main thread: at once when the attribute answers, after the host's copy
    // (100 ms later) when the read goes through the pasteboard. The main
    // thread is free while the host copies.
    using SelectionCompletion = std::function<void(std::optional<SelectedText>)>;
    enum class AXSelectionOutcome { text, excluded, secureField, focusHidden, unreadable };
    static const std::set<std::string, std::less<>>& clipboardFastPathBundles();
    void readSelectedText(const RunningApplicationRef& target, SelectionCompletion completion);
    std::optional<bool> hasAXSelection() const;
    std::pair<AXSelectionOutcome, std::optional<SelectedText>> readAXSelectedText() const;
    void readSelection(const std::string& bundle, SelectionCompletion completion);

    // ---- Field reads for the ambient paths.
    std::optional<std::string> focusedNonEmptyValue() const;
    // The value and the UTF-16 units after the selection's end (-1: no range).
    std::optional<std::pair<std::string, std::int64_t>> focusedValueWithTrailingCount() const;
    std::optional<std::string> focusedTextBeforeCaret() const;
    static bool outlookAmbientEnabled();
    bool isVSCodeClaudeCodeInput();
    std::optional<std::string> readOutlookComposeBody();
    std::optional<UIElement> resolveOutlookComposeBody();
    std::optional<std::string> readFocusedValueAfter() const;
    static std::vector<std::string> domClassList(const UIElement& element, std::string_view attribute);

    // ---- Overlay anchor steps (each writes one line saying why).
    std::optional<Point> resolveCaretAnchor(const UIElement& element, const std::string& bundle);
    std::optional<Rect> resolveFieldAnchor(const UIElement& element, const std::string& bundle);
    static std::optional<Rect> findChildAnchor(const UIElement& element, double maxHeight);
    std::optional<Rect> resolveWindowAnchor(const std::string& bundle);
    PillAnchor estimateCaretX(std::int64_t count, const std::string& bundle, const Rect& fieldRect);
    void pillCaretProbe(double x, double y);

    // ---- The cascade: caret, field, scan, click origin, window, mouse.
    PillAnchor resolvePillAnchor(const std::optional<Point>& clickOrigin, std::int64_t typedCount);
    PillAnchor resolveFallbackAnchor(const std::string& bundle, const std::optional<Point>& clickOrigin);

    // ---- State, touched on the main thread only.
    platform::foundation::UnifiedLog log{"com.quor.app", "accessibility"};
    bool isPerformingAppleScriptPaste = false;
    std::shared_ptr<platform::foundation::Timer> pollTimer;
    bool lastKnownTrusted = false;
    std::function<void(bool)> trustChangeHandler;
    std::optional<platform::foundation::ObserverToken> manualAXActivationObserver;
    std::set<ProcessID> manualAXActivatedPIDs;
    std::set<std::string, std::less<>> axEnabledBundles;
    std::optional<UIElement> cachedOutlookComposeBody;
    struct ScanComposerCacheEntry {
        std::string bundle;
        ProcessID pid = 0;
        UIElement element;
    };
    std::optional<ScanComposerCacheEntry> scanComposerCache;

private:
    // Held weakly by the timer and the observer, so neither acts on a bridge
    // that has gone.
    std::shared_ptr<AccessibilityManager*> self_;
    platform::foundation::NotificationCenter* activationCenter_ = nullptr;
};

// The program's own bundle identifier (the main bundle's).
std::optional<std::string> ownBundleIdentifier();

}  // namespace quor::accessibility
