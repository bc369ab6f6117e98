/*
 * Drives windows, key focus, event routing, hit testing, tracking areas, the pointing-hand cursor
 * picture and drag sessions against the simulated workspace and event system. Tests bring another
 * application forward with frontOther and post synthetic key and mouse events through the session
 * tap. They then call env.advance before checking, which is when the posted events are delivered.
 * RecordingDelegate logs delegate callbacks in order, so tests compare the exact sequence. The
 * UiTest base resets workspace, event and interface state before and after each test.
 */
#include "platform/events/event.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/drag.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor::platform::ui {
namespace {

namespace ev = platform::events;
namespace ws = platform::workspace;
using foundation::seconds;

// A panel that may take the keyboard but refuses to become the main window, used by the
// non-activating panel tests.
class KeyPanel : public Panel {
public:
    using Panel::Panel;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
};

// Records a name for each delegate callback so tests can check the order. allowClose is what
// windowShouldClose returns, so a test can veto a close.
struct RecordingDelegate : WindowDelegate {
    std::vector<std::string> calls;
    bool allowClose = true;
    void windowDidBecomeKey(Window&) override { calls.push_back("becomeKey"); }
    void windowDidResignKey(Window&) override { calls.push_back("resignKey"); }
    bool windowShouldClose(Window&) override {
        calls.push_back("shouldClose");
        return allowClose;
    }
    void windowWillClose(Window&) override { calls.push_back("willClose"); }
};

class WindowTest : public UiTest {
protected:
    // Another application in front, as when the user works in a mail program.
    ws::RunningApplicationRef frontOther() {
        // Registers a regular application and makes it frontmost. Tests call this again later to
        // bring the other program back to the front.
        auto& w = ws::Workspace::shared();
        auto mail = w.addApplication({"com.example.mail", 4242, "Mail", {}, ws::ActivationPolicy::regular});
        w.setFrontmost(mail);
        return mail;
    }

    // Posts only a key-down event, with no key-up, carrying the given text. Tests advance the
    // environment afterwards so the event is delivered.
    static void postKey(std::uint16_t code, const std::u16string& text) {
        auto source = ev::eventSourceCreate(ev::EventSourceStateID::hidSystemState);
        auto down = ev::eventCreateKeyboardEvent(source, code, true);
        ev::eventKeyboardSetUnicodeString(down, text);
        ev::eventPost(ev::EventTapLocation::session, down);
    }
};

TEST_F(WindowTest, ANonActivatingPanelBecomesKeyWhileAnotherApplicationStaysFrontmost) {
    auto mail = frontOther();
    KeyPanel panel(Rect(500, 500, 360, 200), kWindowStyleNonactivatingPanel);
    auto delegate = std::make_shared<RecordingDelegate>();
    panel.delegate = delegate;
    // Becoming key must not activate the program here. The other application stays frontmost, and
    // the panel, which refuses main status, is key but not main.
    panel.makeKeyAndOrderFront();
    EXPECT_TRUE(panel.isKeyWindow());
    EXPECT_FALSE(panel.isMainWindow());
    EXPECT_EQ(ws::Workspace::shared().frontmostApplication(), mail);
    EXPECT_FALSE(Application::shared().isActive());
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"becomeKey"});

    // Keys reach the program's local monitor, and not the other application's global watchers.
    std::vector<std::string> local, global, desktop;
    auto localMonitor = ev::addLocalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::keyDown), [&](const ev::AppEvent& e) -> std::optional<ev::AppEvent> {
            local.push_back(e.characters());
            // Returning nullopt from a local monitor drops the event, so this Escape never reaches
            // the field. Returning e passes the event on unchanged.
            if (e.keyCode() == ev::keycode::escape) return std::nullopt;  // swallowed
            return e;
        });
    auto globalMonitor = ev::addGlobalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::keyDown), [&](const ev::AppEvent& e) { global.push_back(e.characters()); });
    // The desktop target receives events that none of the program's windows take, and here it
    // records their key codes.
    ev::setDesktopEventTarget([&](const ev::EventRef& e) { desktop.push_back(std::to_string(e->keyCode())); });
    auto field = TextField::textFieldWithString("");
    panel.contentView()->addSubview(field);
    // Keys are routed to the first responder, so the field must accept that role for the typed "a"
    // to land in it.
    ASSERT_TRUE(panel.makeFirstResponder(field.get()));
    postKey(ev::keycode::a, u"a");
    postKey(ev::keycode::escape, u"\x1b");
    env.advance(seconds(0.01));
    EXPECT_EQ(local, (std::vector<std::string>{"a", "\x1b"}));
    // While the panel is key, the keys belong to the program, so neither the global monitor nor
    // the desktop target sees them.
    EXPECT_TRUE(global.empty());
    EXPECT_TRUE(desktop.empty());
    EXPECT_EQ(field->stringValue(), "a");  // the swallowed Escape never reached the window

    // Once the panel resigns, keys go to the frontmost application again.
    panel.orderOut();
    EXPECT_FALSE(panel.isKeyWindow());
    postKey(ev::keycode::s, u"s");
    env.advance(seconds(0.01));
    // After orderOut, the key goes to the desktop, and the global monitor now sees it as well.
    EXPECT_EQ(global, std::vector<std::string>{"s"});
    EXPECT_EQ(desktop.size(), 1u);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"becomeKey", "resignKey"}));
    // The monitors are removed explicitly because their lambdas capture this test's locals by
    // reference.
    ev::removeMonitor(localMonitor);
    ev::removeMonitor(globalMonitor);
}

TEST_F(WindowTest, AFirstResponderThatLeavesTheWindowOrIsDestroyedGetsNoMoreKeys) {
    frontOther();
    KeyPanel panel(Rect(500, 500, 360, 200), kWindowStyleNonactivatingPanel);
    panel.makeKeyAndOrderFront();
    auto kept = TextField::textFieldWithString("");
    panel.contentView()->addSubview(kept);
    ASSERT_TRUE(panel.makeFirstResponder(kept.get()));
    // Detaching the first responder from the view tree clears it. The next key is then dropped
    // rather than typed into the detached field.
    kept->removeFromSuperview();
    EXPECT_EQ(panel.firstResponder(), nullptr);
    postKey(ev::keycode::a, u"a");
    env.advance(seconds(0.01));
    EXPECT_EQ(kept->stringValue(), "");

    {
        auto gone = TextField::textFieldWithString("");
        panel.contentView()->addSubview(gone);
        ASSERT_TRUE(panel.makeFirstResponder(gone.get()));
        gone->removeFromSuperview();
    }  // destroyed while it was the first responder
    // Destroying the field while it is first responder must also clear the window's reference. The
    // key posted afterwards would otherwise be sent to freed memory.
    EXPECT_EQ(panel.firstResponder(), nullptr);
    postKey(ev::keycode::s, u"s");
    env.advance(seconds(0.01));  // must not reach the destroyed field
}

TEST_F(WindowTest, KeyRulesFollowTheStyleAndActivateTheProgram) {
    frontOther();
    Window borderless(Rect(0, 0, 100, 100), kWindowStyleBorderless);
    borderless.makeKeyAndOrderFront();
    // A borderless window cannot become key, yet makeKeyAndOrderFront still orders it in as
    // visible.
    EXPECT_FALSE(borderless.isKeyWindow());
    EXPECT_TRUE(borderless.isVisible());

    Window titled(Rect(0, 0, 100, 100), kWindowStyleTitled | kWindowStyleClosable);
    titled.makeKeyAndOrderFront();
    EXPECT_TRUE(titled.isKeyWindow());
    EXPECT_TRUE(titled.isMainWindow());
    EXPECT_TRUE(Application::shared().isActive());  // an ordinary window brings the program forward
    EXPECT_EQ(Window::keyWindow(), &titled);

    // Another application coming to the front takes the keyboard from the program's windows.
    frontOther();
    // Even a zero advance processes the pending change of frontmost application. After it, the
    // window loses key status but stays on screen.
    env.advance(seconds(0));
    EXPECT_FALSE(titled.isKeyWindow());
    EXPECT_TRUE(titled.isVisible());
}

TEST_F(WindowTest, PanelsThatHideOnDeactivationLeaveWithTheProgram) {
    Panel hides(Rect(0, 0, 50, 50), kWindowStyleTitled);
    Panel stays(Rect(0, 0, 50, 50), kWindowStyleTitled);
    // Panels hide on deactivation unless this flag is cleared, as the other panel shows.
    stays.hidesOnDeactivate = false;
    hides.orderFront();
    stays.orderFront();
    Application::shared().activate();
    frontOther();
    env.advance(seconds(0));
    EXPECT_FALSE(hides.isVisible());
    EXPECT_TRUE(stays.isVisible());
}

TEST_F(WindowTest, ClosingAsksTheDelegate) {
    Window w(Rect(0, 0, 100, 100), kWindowStyleTitled | kWindowStyleClosable);
    auto d = std::make_shared<RecordingDelegate>();
    w.delegate = d;
    w.orderFront();
    d->allowClose = false;
    // With the delegate vetoing, performClose leaves the window visible and skips willClose, as
    // the recorded sequence below confirms.
    w.performClose();
    EXPECT_TRUE(w.isVisible());
    d->allowClose = true;
    w.performClose();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(d->calls, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));
}

TEST_F(WindowTest, LevelsOrderTheWindowList) {
    Window normal(Rect(0, 0, 10, 10), kWindowStyleBorderless);
    Window status(Rect(0, 0, 10, 10), kWindowStyleBorderless);
    status.level = kStatusWindowLevel;
    Window floating(Rect(0, 0, 10, 10), kWindowStyleBorderless);
    floating.level = kFloatingWindowLevel;
    status.orderFront();
    floating.orderFront();
    normal.orderFront();
    // The windows were ordered front as status, floating, normal, yet the list runs from the
    // highest level down, so level outranks the order of calls.
    EXPECT_EQ(Window::visibleWindows(), (std::vector<Window*>{&status, &floating, &normal}));
    floating.ignoresMouseEvents = true;
    status.ignoresMouseEvents = true;
    // Windows that ignore the mouse are skipped by hit testing, so the point falls to the normal
    // window beneath. Once that window is ordered out, nothing is left to take the point.
    EXPECT_EQ(Window::windowAtScreenPoint({5, 5}), &normal);
    normal.orderOut();
    EXPECT_EQ(Window::windowAtScreenPoint({5, 5}), nullptr);
}

TEST_F(WindowTest, TitledWindowsStayBelowTheMenuBarOthersGoWhereTheyAreSent) {
    Window titled(Rect(100, 100, 200, 100), kWindowStyleTitled);
    // A titled window's frame adds the title bar height to the requested content height, so the
    // content keeps its 100 points.
    EXPECT_EQ(titled.frame(), Rect(100, 100, 200, 100 + Window::kTitleBarHeight));
    titled.setFrame({100, 850, 200, 128}, true);
    // Moved near the top, the frame is clamped so its top edge sits at 875, giving y = 875 - 128 =
    // 747. The content view keeps a height of 100, which is the frame height minus the title bar.
    EXPECT_EQ(titled.frame(), Rect(100, 875 - 128, 200, 128));
    EXPECT_EQ(titled.contentView()->frame().size, (Size{200, 100}));

    Window borderless(Rect(0, 0, 14, 14), kWindowStyleBorderless);
    // A borderless window keeps exactly the frame it is sent, even this close to the top.
    borderless.setFrame({100, 890, 14, 14}, false);
    EXPECT_EQ(borderless.frame(), Rect(100, 890, 14, 14));

    struct Free : Window {
        using Window::Window;
        // Returning the frame unchanged from constrainFrameRect lets even a titled window sit
        // above the clamp, so setFrame relies on this hook for constraining.
        Rect constrainFrameRect(const Rect& f, const display::Screen*) const override { return f; }
    } free(Rect(0, 0, 10, 10), kWindowStyleTitled);
    free.setFrame({0, 895, 10, 38}, true);
    EXPECT_EQ(free.frame().origin.y, 895);
}

TEST_F(WindowTest, TrackingAreasReportHoverAndCursorRectsSetTheCursor) {
    struct HoverView : View {
        using View::View;
        std::vector<std::string> seen;
        void mouseEntered(const MouseEvent&) override { seen.push_back("entered"); }
        void mouseExited(const MouseEvent&) override { seen.push_back("exited"); }
        void updateTrackingAreas() override {
            // The loop walks a copy because removeTrackingArea changes the list being iterated.
            for (auto& a : std::vector(trackingAreas())) removeTrackingArea(a);
            auto area = std::make_shared<TrackingArea>();
            area->options = kTrackingMouseEnteredAndExited | kTrackingActiveAlways | kTrackingInVisibleRect;
            addTrackingArea(area);
        }
        void resetCursorRects() override { addCursorRect(bounds(), Cursor::pointingHand()); }
    };
    Window w(Rect(100, 100, 200, 100), kWindowStyleBorderless);
    auto row = std::make_shared<HoverView>(Rect(0, 50, 200, 40));
    w.contentView()->addSubview(row);
    w.orderFront();
    // Pointer positions are screen points. The window at (100, 100) puts the row, at content y 50
    // to 90, at screen y 150 to 190.
    Window::pointerMoved({150, 160});  // over the row
    Window::pointerMoved({160, 165});  // still over it
    // The cursor rect that resetCursorRects adds over the row switches the cursor to the pointing
    // hand.
    EXPECT_EQ(Cursor::current(), Cursor::pointingHand());
    Window::pointerMoved({150, 120});  // in the window, below the row
    Window::pointerMoved({150, 160});
    Window::pointerMoved({900, 900});  // off the window
    // The second move inside the row adds no event. The events therefore alternate: entering,
    // leaving downward, re-entering, and leaving the window.
    EXPECT_EQ(row->seen, (std::vector<std::string>{"entered", "exited", "entered", "exited"}));
}

// Read from the picture enlarged, as a user sees it in onboarding: one finger
// rises above the knuckles, at the edge of the fist, with the thumb on its side
// and all three folded fingers on the other. A finger raised from the middle of
// the fist reads as a rude gesture.
TEST_F(WindowTest, ThePointingHandRaisesTheFingerBesideTheThumb) {
    RenderOptions options;
    options.scale = 8;
    // Rendered at scale 8 so the column-by-column profile below has enough pixels to measure.
    const Bitmap hand = renderImage(*Cursor::pointingHand().image(), options);
    // How high the hand reaches in each pixel column, in pixels from the picture's bottom (0: not at all).
    std::vector<int> reach(static_cast<std::size_t>(hand.pixelWidth), 0);
    int lowest = hand.pixelHeight;
    for (int y = 0; y < hand.pixelHeight; ++y) {
        for (int x = 0; x < hand.pixelWidth; ++x) {
            // Pixels are stored row by row from the top. The top byte is read as alpha, and a
            // value of at least 0x80 counts as part of the hand.
            const bool opaque = (hand.pixels[static_cast<std::size_t>(y * hand.pixelWidth + x)] >> 24) >= 0x80;
            if (!opaque) continue;
            auto& top = reach[static_cast<std::size_t>(x)];
            // Reach counts from the bottom, so row y gives pixelHeight - y. For example, with a
            // height of 100, row 0 reaches 100.
            top = std::max(top, hand.pixelHeight - y);
            // lowest uses the same scale minus one, so an opaque pixel in the bottom row gives 0.
            lowest = std::min(lowest, hand.pixelHeight - y - 1);
        }
    }
    const int highest = *std::max_element(reach.begin(), reach.end());
    ASSERT_GT(highest, lowest);
    // Columns whose top is in the upper quarter of the hand are raised; down to
    // half its height, the knuckles of the folded fingers; below that, the thumb.
    const int raisedFrom = lowest + (highest - lowest) * 3 / 4;
    const int knucklesFrom = lowest + (highest - lowest) / 2;
    std::vector<int> raised, knuckles, opaque;
    for (int x = 0; x < hand.pixelWidth; ++x) {
        const int top = reach[static_cast<std::size_t>(x)];
        if (top == 0) continue;
        opaque.push_back(x);
        if (top > raisedFrom) raised.push_back(x);
        else if (top > knucklesFrom) knuckles.push_back(x);
    }
    ASSERT_FALSE(raised.empty());
    ASSERT_FALSE(knuckles.empty());
    const int fingerLeft = raised.front(), fingerRight = raised.back();
    // The raised columns must be contiguous. The count equals the span only when no gap splits
    // them into two separate fingers.
    EXPECT_EQ(fingerRight - fingerLeft + 1, static_cast<int>(raised.size())) << "one finger rises above the knuckles";

    // The knuckles must lie entirely on one side of the finger. Knuckles on both sides would mean
    // the finger rises from the middle of the fist.
    const bool foldedRight = knuckles.front() > fingerRight;
    const bool foldedLeft = knuckles.back() < fingerLeft;
    ASSERT_TRUE(foldedLeft || foldedRight) << "folded fingers on both sides of the raised one: knuckles from column "
                                           << knuckles.front() << " to " << knuckles.back() << ", the finger from "
                                           << fingerLeft << " to " << fingerRight;
    const int fistLeft = std::min(fingerLeft, knuckles.front());
    const int fistRight = std::max(fingerRight, knuckles.back());
    const double fingerMiddle = (fingerLeft + fingerRight + 1) / 2.0;
    // fingerMiddle is the centre of the finger's columns. fromEdge measures it from the fist's
    // outer edge on the side opposite the knuckles, and must be under a quarter of the fist's
    // width.
    const double fromEdge = foldedRight ? fingerMiddle - fistLeft : fistRight + 1 - fingerMiddle;
    EXPECT_LT(fromEdge, (fistRight + 1 - fistLeft) / 4.0) << "the finger stands at the fist's edge";
    // Opaque columns beyond the fist on the finger's side are taken to be the thumb.
    const bool thumbBesideFinger = foldedRight ? opaque.front() < fistLeft : opaque.back() > fistRight;
    EXPECT_TRUE(thumbBesideFinger) << "the thumb is on the finger's side of the fist";
}

TEST_F(WindowTest, ClicksFromTheDesktopReachTheViewUnderThePointer) {
    struct ClickView : View {
        using View::View;
        int downs = 0;
        void mouseDown(const MouseEvent&) override { ++downs; }
    };
    Window w(Rect(100, 100, 200, 100), kWindowStyleBorderless);
    auto target = std::make_shared<ClickView>(Rect(10, 10, 50, 50));
    w.contentView()->addSubview(target);
    w.orderFront();
    auto source = ev::eventSourceCreate(ev::EventSourceStateID::hidSystemState);
    // Event locations are in the top-left system: window point (20, 20) is screen (120, 120).
    const Point where = display::flipToAccessibility(Point{120, 120});
    // The click goes through the session tap like a hardware event and is hit-tested to the view
    // under the point.
    ev::eventPost(ev::EventTapLocation::session,
                  ev::eventCreateMouseEvent(source, ev::EventType::leftMouseDown, where, ev::MouseButton::left));
    env.advance(seconds(0.01));
    EXPECT_EQ(target->downs, 1);
}

TEST_F(WindowTest, ClicksFallThroughTheTransparentPartsOfAPanel) {
    struct Dot : View {
        using View::View;
        int downs = 0;
        // hitTest accepts only points within radius 7 of the local centre (7, 7), so the corners
        // of the 14-point square fall through.
        View* hitTest(Point p) override {
            const Point local{p.x - frame().minX(), p.y - frame().minY()};
            const double dx = local.x - 7, dy = local.y - 7;
            return dx * dx + dy * dy <= 49 ? this : nullptr;
        }
        void mouseDown(const MouseEvent&) override { ++downs; }
    };
    Panel badge(Rect(300, 300, 14, 14), kWindowStyleNonactivatingPanel);
    badge.isOpaque = false;
    badge.backgroundColor = Color::clear();
    auto dot = std::make_shared<Dot>(Rect(0, 0, 14, 14));
    badge.setContentView(dot);
    badge.orderFront();
    EXPECT_EQ(Window::windowTakingClickAt({307, 307}), &badge);
    // At (300.5, 300.5), the local point is 6.5 from the centre on each axis. The squared distance
    // is 84.5, above 49, so no window takes the click.
    EXPECT_EQ(Window::windowTakingClickAt({300.5, 300.5}), nullptr);  // the corner, outside the circle

    std::vector<std::string> desktop;
    ev::setDesktopEventTarget([&](const ev::EventRef& e) { desktop.push_back(e->description()); });
    auto source = ev::eventSourceCreate(ev::EventSourceStateID::hidSystemState);
    for (Point p : {Point{307, 307}, Point{300.5, 300.5}}) {
        ev::eventPost(ev::EventTapLocation::session,
                      ev::eventCreateMouseEvent(source, ev::EventType::leftMouseDown, display::flipToAccessibility(p),
                                                ev::MouseButton::left));
    }
    env.advance(seconds(0.01));
    EXPECT_EQ(dot->downs, 1);
    // The click outside the circle falls through to the desktop target, so exactly one of the two
    // posted clicks reaches it.
    EXPECT_EQ(desktop.size(), 1u);
    EXPECT_FALSE(badge.isKeyWindow());  // a click never makes it key
}

TEST_F(WindowTest, ADragSessionEndsWhenTheDesktopDrops) {
    View source(Rect(0, 0, 10, 10));
    std::vector<DragOperation> ended;
    // The completion handler records every call to it. The checks below expect exactly one, even
    // though end is called twice.
    auto session = DraggingSession::begin(source, {{"public.file-url", "file:///Applications/Quor.app/", nullptr, {}}},
                                          [&](Point, DragOperation op) { ended.push_back(op); });
    EXPECT_EQ(DraggingSession::current(), session);
    EXPECT_EQ(session->items().front().value, "file:///Applications/Quor.app/");
    session->moveTo({300, 400});
    session->end({300, 400}, DragOperation::Copy);
    session->end({300, 400}, DragOperation::Copy);  // once only
    EXPECT_EQ(ended, std::vector<DragOperation>{DragOperation::Copy});
    // Ending the session also clears the current one.
    EXPECT_EQ(DraggingSession::current(), nullptr);
}

}  // namespace
}  // namespace quor::platform::ui
