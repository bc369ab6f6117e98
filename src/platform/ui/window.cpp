/*
 * Keeps every window of the process in one front-to-back registry, plus process-wide key and main
 * slots. Construction appends a window at the back, and destruction removes it and empties any
 * slot it held. Frame changes pass through constrainFrameRect, resize the content view, then tell
 * the delegate, and alpha and frame animations run on the alpha_ layer. Mouse presses are
 * remembered so that ups and drags reach the pressed view, and hover is worked out by diffing
 * tracking areas between calls. Static helpers find the window under a screen point and spread
 * pointer motion and deactivation across the list.
 */
#include "platform/ui/window.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/desktop_link.hpp"

#include <algorithm>
#include <any>
#include <atomic>

namespace quor::platform::ui {
namespace {

// The layer key of a window's frame animation (the animator's and an animated setFrame share it).
constexpr const char* kAnimatorFrameKey = "frame";

// Every window, front to back; the order of visible windows is by level, then recency.
// Never destroyed: a window that a process-wide object keeps (the menu bar's
// status items) is destroyed while the program exits, after any registry an
// exit handler would have destroyed, and still unregisters from this one.
std::vector<Window*>& registry() {
    static auto* windows = new std::vector<Window*>();
    return *windows;
}
Window*& keyWindowSlot() {
    static Window* w = nullptr;
    return w;
}
Window*& mainWindowSlot() {
    static Window* w = nullptr;
    return w;
}

// Counts on from 1 for the life of the process; never reset, so a number never comes back.
std::uint64_t nextWindowNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The window travels as a Window* inside std::any, so an observer must any_cast to Window* to get
// it back.
void post(const char* name, Window* w) {
    foundation::NotificationCenter::defaultCenter().post({name, std::any(w), {}});
}

}  // namespace

// A titled window's frame grows from the content rect by the title bar, so 400x300 content gives a
// 400x328 frame. Registration appends, so a new window sits behind every other until orderFront
// moves it.
Window::Window(Rect contentRect, unsigned styleMask)
    : windowNumber_(nextWindowNumber()), styleMask_(styleMask), alpha_(Layer::make()) {
    frame_ = frameRectForContentRect(contentRect);
    alpha_->frame = frame_;
    setContentView(std::make_shared<View>(Rect(0, 0, contentRect.width(), contentRect.height())));
    registry().push_back(this);
}

// Empties the key and main slots directly, so no resign hook, delegate call or notification runs
// for a window being destroyed.
Window::~Window() {
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    if (keyWindowSlot() == this) keyWindowSlot() = nullptr;
    if (mainWindowSlot() == this) mainWindowSlot() = nullptr;
    if (contentView_) contentView_->setWindowForTree(nullptr);
}

// Being a panel keeps it from becoming main, and hidesOnDeactivate lets applicationDidResignActive
// order it out.
Panel::Panel(Rect contentRect, unsigned styleMask) : Window(contentRect, styleMask) {
    setIsPanel(true);
    hidesOnDeactivate = true;
}

// ---- Frame

Rect Window::contentRectForFrameRect(const Rect& f) const {
    // Only the height loses the title bar and the origin stays, so the strip lies at the maxY end:
    // a titled 400x328 frame gives 400x300 content. The max holds a frame shorter than the bar at
    // zero height.
    if ((styleMask_ & kWindowStyleTitled) && !(styleMask_ & kWindowStyleFullSizeContentView)) {
        return {f.minX(), f.minY(), f.width(), std::max(0.0, f.height() - kTitleBarHeight)};
    }
    return f;
}

Rect Window::frameRectForContentRect(const Rect& c) const {
    if ((styleMask_ & kWindowStyleTitled) && !(styleMask_ & kWindowStyleFullSizeContentView)) {
        return {c.minX(), c.minY(), c.width(), c.height() + kTitleBarHeight};
    }
    return c;
}

Rect Window::constrainFrameRect(const Rect& f, const display::Screen* s) const {
    // Only moves a window down, and only when its top passes the visible frame's top; the size is
    // kept. With a top of 875, a frame at y 700 with height 328 reaches 1028, so y becomes 547.
    if (!(styleMask_ & kWindowStyleTitled) || !s) return f;
    Rect out = f;
    const double top = s->visibleFrame.maxY();
    if (out.maxY() > top) out.origin.y = top - out.height();
    return out;
}

const display::Screen* Window::screen() const {
    // Picks the screen with the largest overlap area; a tie keeps the earlier screen, and zero
    // overlap everywhere leaves null.
    const display::Screen* best = nullptr;
    double area = 0;
    for (const auto& s : display::Screen::screens()) {
        const Rect i = s.frame.intersection(frame_);
        if (i.width() * i.height() > area) area = i.width() * i.height(), best = &s;
    }
    return best;
}

Rect Window::frame() const {
    // Needs both the saved frame and a running animation under the shared key. An animated
    // setFrame clears the saved frame, so it reports its target at once.
    if (frameBeforeAnimation_ && alpha_->animationForKey(kAnimatorFrameKey)) return *frameBeforeAnimation_;
    return frame_;
}

void Window::setFrame(const Rect& requested, bool display, bool animate) {
    (void)display;
    // A direct set ends what frame() reports for an earlier animator animation.
    frameBeforeAnimation_.reset();
    // Constrains against the screen the window is on before the move, falling back to the main
    // screen when it is off every screen.
    const display::Screen* s = screen();
    const Rect f = constrainFrameRect(requested, s ? s : &display::Screen::main());
    // The animation starts from what the viewer sees, so an animation in flight continues without
    // a jump.
    const Rect before = presentedFrame();
    // Compared with the old frame before it is overwritten; these flags decide the content resize
    // and the delegate calls.
    const bool moved = f.origin != frame_.origin, resized = f.size != frame_.size;
    if (animate) {
        const double d = animationResizeTime(f);
        Animation a = Animation::basic("frame", before, f, d);
        a.timingFunction = TimingFunction::easeInEaseOut();
        alpha_->addAnimation(a, kAnimatorFrameKey);
    }
    frame_ = f;
    alpha_->frame = f;
    if (contentView_ && resized) {
        const Rect c = contentRectForFrameRect(f);
        contentView_->setFrame({0, 0, c.width(), c.height()});
    }
    // The delegate hears of the change only after frame_ and the layer hold it, the move before
    // the resize.
    auto d = delegate.lock();
    if (d && moved) d->windowDidMove(*this);
    if (d && resized) d->windowDidResize(*this);
}

void Window::setFrameOrigin(Point origin) { setFrame({origin, frame_.size}, true); }

// Keeps the content's top edge fixed and grows or shrinks downwards. Content with maxY 800 and a
// new height of 200 gets minY 600, and the frame adds the title bar back.
void Window::setContentSize(Size size) {
    const Rect c = contentRectForFrameRect(frame_);
    const Rect f = frameRectForContentRect({c.minX(), c.maxY() - size.height, size.width, size.height});
    setFrame(f, true);
}

void Window::center() {
    const display::Screen* s = screen();
    const Rect v = (s ? s : &display::Screen::main())->visibleFrame;
    // Centred across, and vertically two thirds of the free space go below the window. A visible
    // frame at y 0 with height 900 and a 300-high window give y 400, leaving 200 above.
    setFrameOrigin({v.midX() - frame_.width() / 2, v.minY() + (v.height() - frame_.height()) * 2 / 3});
}

double Window::presentedAlpha() const { return alpha_->presentation()->opacity; }
Rect Window::presentedFrame() const { return alpha_->presentation()->frame; }

// With a positive context duration, fades from the presented alpha to the target and reports the
// duration to the context. The model alpha is set at once either way, so alphaValue() reads the
// target immediately.
void WindowAnimator::setAlphaValue(double a) {
    auto& ctx = AnimationContext::current();
    if (ctx.duration > 0) {
        Animation anim = Animation::basic("opacity", window_.presentedAlpha(), a, ctx.duration);
        anim.timingFunction = ctx.timingFunction;
        window_.alpha_->addAnimation(anim, "alphaValue");
        AnimationContext::noteAnimation(ctx.duration);
    }
    window_.setAlphaValue(a);
}

void WindowAnimator::setFrame(const Rect& f, bool display) {
    auto& ctx = AnimationContext::current();
    const Rect before = window_.presentedFrame();
    // Sets the frame unanimated first, so the constraint, the content resize and the delegate
    // calls happen now. The animation then ends at the constrained frame_, not at the requested
    // frame.
    window_.setFrame(f, display, false);
    if (ctx.duration > 0) {
        Animation anim = Animation::basic("frame", before, window_.frame_, ctx.duration);
        anim.timingFunction = ctx.timingFunction;
        window_.alpha_->addAnimation(anim, kAnimatorFrameKey);
        // Saved only after window_.setFrame, which clears this field; saved earlier, it would be
        // lost.
        window_.frameBeforeAnimation_ = before;
        AnimationContext::noteAnimation(ctx.duration);
    }
}

// ---- Content

void Window::setContentView(const std::shared_ptr<View>& view) {
    // The old tree is detached before the swap, and a null view leaves the window without content.
    if (contentView_) contentView_->setWindowForTree(nullptr);
    contentView_ = view;
    if (!view) return;
    // The view is taken out of any superview, then sized to the content rect. The window is set on
    // the tree before viewDidMoveToWindow, so the callback can see it.
    view->removeFromSuperview();
    const Rect c = contentRectForFrameRect(frame_);
    view->setFrame({0, 0, c.width(), c.height()});
    view->setWindowForTree(this);
    view->viewDidMoveToWindow();
}

void Window::layoutIfNeeded() {
    if (!contentView_) return;
    // Layout runs before the layer sync, so the layers take the new frames.
    contentView_->layoutSubtreeIfNeeded();
    contentView_->syncLayerTree();
}

// ---- Ordering

void Window::bringToFront() {
    auto& r = registry();
    // Removing first keeps the window listed once. With levels 25, 3, 0 in the list, a level-3
    // window goes in at index 1, ahead of the other level-3 window and behind the level-25 one.
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    // In front of every window of its level or lower.
    auto it = std::find_if(r.begin(), r.end(), [&](Window* w) { return w->level <= level; });
    r.insert(it, this);
}

void Window::orderFront() {
    // Raises even an already visible window. Only a change from hidden to visible lays out and
    // then refreshes the tracking areas of the whole tree, depth first, so they match the new
    // layout.
    connectToDesktop();
    const bool wasVisible = visible_;
    visible_ = true;
    bringToFront();
    if (!wasVisible && contentView_) {
        std::function<void(View&)> update = [&](View& v) {
            v.updateTrackingAreas();
            for (auto& s : v.subviews()) update(*s);
        };
        layoutIfNeeded();
        update(*contentView_);
    }
}

void Window::orderFrontRegardless() { orderFront(); }

void Window::orderOut() {
    if (!visible_) return;
    visible_ = false;
    // The hover is cleared with visible_ already false, so every hovered area that asked for exits
    // gets one. The main slot is emptied without a notification, and the registry position is
    // kept.
    updateHover(std::nullopt);
    if (isKeyWindow()) resignKeyWindow();
    if (mainWindowSlot() == this) mainWindowSlot() = nullptr;
}

void Window::makeKeyAndOrderFront() {
    // The window is shown even when it cannot become key, since makeKeyWindow then returns early.
    orderFront();
    makeKeyWindow();
}

void Window::performClose() {
    // Without a delegate the window closes; only a delegate returning false stops it.
    if (auto d = delegate.lock(); d && !d->windowShouldClose(*this)) return;
    close();
}

void Window::close() {
    // The delegate hears windowWillClose even for a window that is already hidden; the window is
    // only ordered out, not destroyed.
    if (auto d = delegate.lock()) d->windowWillClose(*this);
    orderOut();
}

// ---- Key and main

bool Window::canBecomeKeyWindow() const {
    // A borderless window that is not resizable never becomes key, so clicking it leaves key
    // status where it was.
    return (styleMask_ & kWindowStyleTitled) || (styleMask_ & kWindowStyleResizable);
}

bool Window::canBecomeMainWindow() const { return !isPanel_ && (styleMask_ & kWindowStyleTitled); }

bool Window::isKeyWindow() const { return keyWindowSlot() == this; }
bool Window::isMainWindow() const { return mainWindowSlot() == this; }

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow() || isKeyWindow()) return;
    connectToDesktop();
    // Everything but a non-activating panel brings the program to the front.
    if (!isNonactivatingPanel()) {
        auto& app = Application::shared();
        if (!app.isActive()) app.activate();
    }
    // The old key window resigns first, so its resign hook, delegate call and notification come
    // before this window's.
    if (Window* old = keyWindowSlot()) old->resignKeyWindow();
    keyWindowSlot() = this;
    noteWindowBecameKey();
    // A window that cannot be main takes key but leaves the previous main window in its slot.
    if (canBecomeMainWindow()) mainWindowSlot() = this;
    becomeKey();
    if (auto d = delegate.lock()) d->windowDidBecomeKey(*this);
    post("windowDidBecomeKey", this);
}

void Window::resignKeyWindow() {
    if (!isKeyWindow()) return;
    // The slot is emptied before the hooks run, so isKeyWindow() is already false inside them; the
    // main slot is kept.
    keyWindowSlot() = nullptr;
    resignKey();
    if (auto d = delegate.lock()) d->windowDidResignKey(*this);
    post("windowDidResignKey", this);
}

// ---- Keys

bool Window::makeFirstResponder(View* view) {
    // A view of another window, or of no window, is refused, and null clears the first responder.
    // weak_from_this gives an empty pointer for a view not owned by a shared_ptr, and that view
    // then reads back as none.
    if (view && view->window() != this) return false;
    firstResponder_ = view ? view->weak_from_this() : std::weak_ptr<View>();
    return true;
}

View* Window::firstResponder() const {
    auto view = firstResponder_.lock();
    // Checked again on every read, since the view may have moved to another window after it was
    // made first responder.
    return view && view->window() == this ? view.get() : nullptr;
}

void Window::keyDown(const KeyEvent& e) {
    auto* field = dynamic_cast<TextField*>(firstResponder());
    // Only an editable text field takes typing; any other first responder drops the key.
    if (!field || !field->isEditable) return;
    constexpr std::uint64_t kCommand = 0x100000;
    // Two key codes submit and one deletes backwards. Other keys insert their characters unless
    // the Command bit is set or they carry no characters.
    if (e.keyCode == 36 || e.keyCode == 76) field->submit();
    else if (e.keyCode == 51) field->deleteBackward();
    else if (!(e.modifierFlags & kCommand) && !e.characters.empty()) field->insertText(e.characters);
}

// ---- Mouse

View* Window::viewAtPoint(Point p) const {
    if (!contentView_) return nullptr;
    return contentView_->hitTest(p);
}

void Window::sendMouseEvent(const MouseEvent& e) {
    switch (e.type) {
        case MouseEvent::Type::Down:
        case MouseEvent::Type::RightDown: {
            View* v = viewAtPoint(e.locationInWindow);
            // The pressed view is recorded before the window takes key, or cleared when nothing is
            // hit. Ups and drags then go to this view even after the pointer leaves it.
            mouseDownView_ = v ? v->weak_from_this() : std::weak_ptr<View>();
            // A click makes the window key unless becomesKeyOnlyIfNeeded is set, even where no
            // view is hit.
            if (canBecomeKeyWindow() && !isKeyWindow() && !becomesKeyOnlyIfNeeded) makeKeyWindow();
            if (!v) return;
            if (e.type == MouseEvent::Type::Down) v->mouseDown(e);
            else v->rightMouseDown(e);
            return;
        }
        case MouseEvent::Type::Up:
            if (auto view = mouseDownView_.lock()) view->mouseUp(e);
            mouseDownView_.reset();
            return;
        case MouseEvent::Type::Dragged:
            if (auto view = mouseDownView_.lock()) view->mouseDragged(e);
            return;
        default: updateHover(e.locationInWindow); return;
    }
}

void Window::updateHover(std::optional<Point> p) {
    std::vector<std::shared_ptr<TrackingArea>> inside;
    std::optional<Cursor> cursor;
    // A hidden window or a pointer that has left collects nothing, so every hovered area is
    // exited.
    if (p && contentView_ && visible_) {
        std::function<void(View&)> visit = [&](View& v) {
            // A hidden view skips its whole subtree.
            if (v.isHidden()) return;
            const Point local = v.convertPointFromView(*p, nullptr);
            for (const auto& a : v.trackingAreas()) {
                // An area that follows the visible rect uses the view's current bounds, so it
                // tracks resizes.
                const Rect r = (a->options & kTrackingInVisibleRect) ? v.bounds() : a->rect;
                if (r.contains(local)) inside.push_back(a);
            }
            // Cursor rects are rebuilt on each call. A later matching rect in the depth-first walk
            // overrides an earlier one, so a subview's cursor beats its parent's.
            v.discardCursorRects();
            v.resetCursorRects();
            for (const auto& [r, c] : v.cursorRects()) {
                if (r.contains(local)) cursor = c;
            }
            for (auto& s : v.subviews()) visit(*s);
        };
        visit(*contentView_);
    }
    MouseEvent e;
    e.locationInWindow = p.value_or(Point{-1, -1});
    // Exited calls all go out before any entered call, and only to areas that asked for both.
    for (const auto& a : hovered_) {
        if (std::find(inside.begin(), inside.end(), a) == inside.end() && a->owner &&
            (a->options & kTrackingMouseEnteredAndExited)) {
            e.type = MouseEvent::Type::Exited;
            a->owner->mouseExited(e);
        }
    }
    for (const auto& a : inside) {
        if (!a->owner) continue;
        if (std::find(hovered_.begin(), hovered_.end(), a) == hovered_.end()) {
            if (a->options & kTrackingMouseEnteredAndExited) {
                e.type = MouseEvent::Type::Entered;
                a->owner->mouseEntered(e);
            }
        } else if (a->options & kTrackingMouseMoved) {
            e.type = MouseEvent::Type::Moved;
            a->owner->mouseMoved(e);
        }
    }
    hovered_ = std::move(inside);
    // With no matching cursor rect, the cursor is left as it was.
    if (cursor) cursor->set();
}

// ---- The window list

std::vector<Window*> Window::allWindows() { return registry(); }

std::vector<Window*> Window::visibleWindows() {
    std::vector<Window*> out;
    for (Window* w : registry()) {
        if (w->visible_) out.push_back(w);
    }
    return out;
}

Window* Window::keyWindow() { return keyWindowSlot(); }
Window* Window::mainWindow() { return mainWindowSlot(); }

Window* Window::windowAtScreenPoint(Point p) {
    for (Window* w : visibleWindows()) {
        // Tests the model frame_, not the presented one, so a window that is animating is found
        // where it is going.
        if (!w->ignoresMouseEvents && w->frame_.contains(p)) return w;
    }
    return nullptr;
}

Window* Window::windowTakingClickAt(Point p) {
    for (Window* w : visibleWindows()) {
        if (w->ignoresMouseEvents || !w->frame_.contains(p)) continue;
        // An opaque window takes any click inside its frame, title bar included.
        if (w->isOpaque) return w;
        const Rect c = w->contentRectForFrameRect(w->frame_);
        // Converts to content coordinates by subtracting the content origin. A titled frame at
        // (100,100) puts a click at screen point (150,200) at (50,100).
        if (w->viewAtPoint({p.x - c.minX(), p.y - c.minY()})) return w;
    }
    return nullptr;
}

void Window::pointerMoved(Point p) {
    // The hover goes to the top window from windowAtScreenPoint, so a window that lets clicks
    // through still takes the hover.
    Window* top = windowAtScreenPoint(p);
    for (Window* w : visibleWindows()) {
        if (w == top) {
            const Rect c = w->contentRectForFrameRect(w->frame_);
            w->updateHover(Point{p.x - c.minX(), p.y - c.minY()});
        } else {
            // Every other visible window is told the pointer left, which exits the areas that lie
            // under a covering window.
            w->updateHover(std::nullopt);
        }
    }
}

void Window::applicationDidResignActive() {
    // Key status goes first and the main slot stays. visibleWindows returns a copy, so ordering
    // windows out inside the loop does not change the list being walked.
    if (Window* k = keyWindowSlot()) k->resignKeyWindow();
    for (Window* w : visibleWindows()) {
        if (w->hidesOnDeactivate) w->orderOut();
    }
}

// Hides every window by flag alone: no exited, resign, delegate or notification call runs, and the
// windows stay registered in their order.
void Window::closeAllForTesting() {
    for (Window* w : registry()) {
        w->visible_ = false;
        w->hovered_.clear();
    }
    keyWindowSlot() = nullptr;
    mainWindowSlot() = nullptr;
}

}  // namespace quor::platform::ui
