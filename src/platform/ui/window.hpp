#pragma once
// Windows and panels: style, level, transparency, shadow, collection
// behaviour, mouse and deactivation behaviour, the key and main rules, the
// window list in front-to-back order, and frames with and without animation.
//
// Key rule: a window becomes key only when it can (`canBecomeKeyWindow`, by
// default a titled or resizable window). A window that is not a non-activating
// panel activates the program when it becomes key; a non-activating panel
// becomes key while another application stays frontmost.

#include "platform/ui/animation.hpp"
#include "platform/ui/graphics.hpp"
#include "platform/ui/layer.hpp"
#include "platform/display/screen.hpp"
#include "platform/ui/view.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

enum WindowStyleMask : unsigned {
    kWindowStyleBorderless = 0,
    kWindowStyleTitled = 1u << 0,
    kWindowStyleClosable = 1u << 1,
    kWindowStyleMiniaturizable = 1u << 2,
    kWindowStyleResizable = 1u << 3,
    kWindowStyleUtilityWindow = 1u << 4,
    kWindowStyleNonactivatingPanel = 1u << 7,
    kWindowStyleHUDWindow = 1u << 13,
    kWindowStyleFullSizeContentView = 1u << 15,
};

// Window levels, lowest to highest.
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kModalPanelWindowLevel = 8;
inline constexpr int kStatusWindowLevel = 25;
inline constexpr int kPopUpMenuWindowLevel = 101;
inline constexpr int kScreenSaverWindowLevel = 1000;
inline constexpr int kShieldingWindowLevel = 2147483628;

enum WindowCollectionBehavior : unsigned {
    kCollectionCanJoinAllSpaces = 1u << 0,
    kCollectionMoveToActiveSpace = 1u << 1,
    kCollectionManaged = 1u << 2,
    kCollectionTransient = 1u << 3,
    kCollectionStationary = 1u << 4,
    kCollectionParticipatesInCycle = 1u << 5,
    kCollectionIgnoresCycle = 1u << 6,
    kCollectionFullScreenPrimary = 1u << 7,
    kCollectionFullScreenAuxiliary = 1u << 8,
};

class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidResize(Window&) {}
};

class WindowAnimator {
public:
    explicit WindowAnimator(Window& w) : window_(w) {}
    void setAlphaValue(double alpha);
    void setFrame(const Rect& frame, bool display = true);

private:
    Window& window_;
};

class Window {
public:
    // The height of a titled window's title bar.
    static constexpr double kTitleBarHeight = 28;

    Window(Rect contentRect, unsigned styleMask);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Tells this window apart from every other window of the process, for its
    // whole life: no later window gets its number, though a later window may
    // well be given its memory (and so its address).
    std::uint64_t windowNumber() const { return windowNumber_; }

    // ---- Appearance and behaviour
    unsigned styleMask() const { return styleMask_; }
    void setStyleMask(unsigned mask) { styleMask_ = mask; }
    bool isPanel() const { return isPanel_; }
    bool isNonactivatingPanel() const { return isPanel_ && (styleMask_ & kWindowStyleNonactivatingPanel); }
    int level = kNormalWindowLevel;
    double alphaValue() const { return alpha_->opacity; }
    void setAlphaValue(double a) { alpha_->opacity = a; }
    bool isOpaque = true;
    Color backgroundColor = Color::rgb255(236, 236, 236);
    bool hasShadow = true;
    unsigned collectionBehavior = 0;
    bool ignoresMouseEvents = false;
    bool hidesOnDeactivate = false;
    bool isReleasedWhenClosed = true;
    bool isMovableByWindowBackground = false;
    bool isFloatingPanel = false;      // panels: floats above normal windows
    bool becomesKeyOnlyIfNeeded = false;
    std::string appearance;            // "darkAqua", "aqua" or empty
    std::string title;
    std::string identifier;  // names the window in pictures and timelines
    bool titleHidden = false;                // the title bar shows no title
    bool titlebarAppearsTransparent = false;  // the content shows through the title bar
    bool miniaturizeButtonHidden = false;
    bool zoomButtonHidden = false;
    bool closeButtonHidden = false;
    std::weak_ptr<WindowDelegate> delegate;

    // ---- Frame (window-system coordinates)
    // The frame set last; while a frame set through the animator inside an
    // animation group still animates, the frame it started from.
    Rect frame() const;
    // Sets the frame through `constrainFrameRect` when the window is titled;
    // with `animate` the window moves there over `animationResizeTime`.
    void setFrame(const Rect& frame, bool display, bool animate = false);
    void setFrameOrigin(Point origin);
    void setContentSize(Size size);
    Rect contentRectForFrameRect(const Rect& frame) const;
    Rect frameRectForContentRect(const Rect& content) const;
    // Keeps a titled window's title bar below the menu bar of `screen`; other windows are left as they are.
    virtual Rect constrainFrameRect(const Rect& frame, const display::Screen* screen) const;
    virtual double animationResizeTime(const Rect&) const { return 0.2; }
    // The screen that holds most of the window, or none when it is off every screen.
    const display::Screen* screen() const;
    void center();

    // What a viewer sees now: alpha and frame with their animations applied.
    double presentedAlpha() const;
    Rect presentedFrame() const;
    WindowAnimator animator() { return WindowAnimator(*this); }

    // ---- Content
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    void setContentView(const std::shared_ptr<View>& view);
    // Lays out the content and brings the layers in step (before drawing or measuring).
    void layoutIfNeeded();

    // ---- Ordering
    bool isVisible() const { return visible_; }
    void orderFront();
    void orderFrontRegardless();
    void orderOut();
    void makeKeyAndOrderFront();
    // Closes when the delegate agrees (a close button's path).
    void performClose();
    void close();

    // ---- Key and main
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    bool isKeyWindow() const;
    bool isMainWindow() const;
    void makeKeyWindow();
    void resignKeyWindow();
    virtual void becomeKey() {}
    virtual void resignKey() {}

    // ---- Keys: the key window gets the keys that the program's local monitors let through.
    // None once the view has left this window or no longer exists.
    View* firstResponder() const;
    bool makeFirstResponder(View* view);
    // By default typing goes to a first-responder text field: Return submits,
    // Delete deletes backwards, other keys without Command insert their text.
    virtual void keyDown(const KeyEvent& event);
    virtual void keyUp(const KeyEvent&) {}

    // ---- Mouse (the desktop's event delivery calls these with window coordinates)
    void sendMouseEvent(const MouseEvent& event);
    View* viewAtPoint(Point pointInWindow) const;
    // Tracking areas and cursor rectangles for a pointer at `pointInWindow` (none: the pointer left).
    void updateHover(std::optional<Point> pointInWindow);

    // The program's windows, front to back (visible or not: `visibleWindows`).
    static std::vector<Window*> allWindows();
    static std::vector<Window*> visibleWindows();
    static Window* keyWindow();
    static Window* mainWindow();
    // The frontmost visible window under a screen point that takes mouse events.
    static Window* windowAtScreenPoint(Point p);
    // The window a click at a screen point goes to: as above, except that a
    // click falls through a window that is not opaque where none of its views
    // takes it (the transparent parts of a panel).
    static Window* windowTakingClickAt(Point p);
    // Where the pointer is: sends entered and exited to the tracking areas of every window.
    static void pointerMoved(Point screenPoint);
    // The program was deactivated: key status goes, windows that hide on deactivation are ordered out.
    static void applicationDidResignActive();
    static void closeAllForTesting();

protected:
    void setIsPanel(bool p) { isPanel_ = p; }

private:
    friend class WindowAnimator;
    void bringToFront();
    const std::uint64_t windowNumber_;
    unsigned styleMask_;
    bool isPanel_ = false;
    Rect frame_;
    // What `frame` reads while the animator's frame animation runs.
    std::optional<Rect> frameBeforeAnimation_;
    std::shared_ptr<Layer> alpha_;  // carries the window's alpha and frame animations
    std::shared_ptr<View> contentView_;
    bool visible_ = false;
    // Held weakly: a view removed or destroyed meanwhile must not be reached.
    std::weak_ptr<View> mouseDownView_;
    std::weak_ptr<View> firstResponder_;
    std::vector<std::shared_ptr<TrackingArea>> hovered_;
};

// A panel: a window that floats when asked, and that may be non-activating.
class Panel : public Window {
public:
    Panel(Rect contentRect, unsigned styleMask);
};

}  // namespace quor::platform::ui
