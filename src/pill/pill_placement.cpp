// Where the stack pill's panel goes: the anchor the bridge resolved and the
// pill's measured size become a panel frame inside the visible part of the
// screen, placed again whenever the pill's content changes size.

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "core/stall_stage.hpp"
#include "pill/pill_metrics.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/ui/animation.hpp"

#include <algorithm>

namespace quor::pill {
namespace fnd = platform::foundation;
namespace ui = platform::ui;
using accessibility::wholeNumber;
using core::appLog;
using core::boolWord;
using platform::foundation::Rect;
using Kind = PillAnchor::Kind;

namespace {

// Space kept between the pill and the visible frame's edges.
constexpr double kScreenMargin = 4;
// The pill starts this far right of a caret, click or field edge,
constexpr double kCaretOffsetX = 8;
// and hangs this far below a caret or click point.
constexpr double kCaretGapBelow = 4;
// A centred caret's point lies this far below the pill's vertical centre.
constexpr double kCenteredCaretLift = 10;
// Beside the mouse pointer: this far right (or left) of it, and this far below.
constexpr double kMouseOffsetX = 18;
constexpr double kMouseGapBelow = 12;
// Over a window: this far above its bottom edge.
constexpr double kWindowRegionLift = 80;
// A field frame's pill sits this far above the field's top edge when it fits.
constexpr double kAboveFieldGap = 4;

// "{a,b}", built in place: GCC 12 at -O3 warns (-Wrestrict) on a literal added in front of a temporary.
std::string pairText(double a, double b) {
    std::string text = "{";
    text += wholeNumber(a);
    text += ',';
    text += wholeNumber(b);
    text += '}';
    return text;
}
std::string pointText(double x, double y) { return pairText(x, y); }
std::string sizeText(double w, double h) { return pairText(w, h); }

// The screen clamp: x first, then y, each with its upper bound last, so the
// upper bound wins when the visible frame is smaller than the pill.
double clampX(double x, const Rect& visible, double width) {
    return std::min(std::max(x, visible.minX() + kScreenMargin), visible.maxX() - width - kScreenMargin);
}
double clampY(double y, const Rect& visible, double height) {
    return std::min(std::max(y, visible.minY() + kScreenMargin), visible.maxY() - height - kScreenMargin);
}

Point centre(const Rect& r) { return {r.midX(), r.midY()}; }

}  // namespace

Rect StackPillController::visibleFrameForPoint(Point point) {
    for (const auto& screen : platform::display::Screen::screens()) {
        if (screen.frame.contains(point)) return screen.visibleFrame;
    }
    if (const auto* main = platform::display::Screen::mainScreen()) return main->visibleFrame;
    return kNoScreenVisibleFrame;
}

std::pair<Point, std::string> StackPillController::resolvePillOrigin(const PillAnchor& anchor, double width,
                                                                    double height) const {
    const Point p = anchor.point;
    const Rect& f = anchor.rect;
    auto clamped = [&](double x, double y, Point lookup) {
        const Rect visible = visibleFrameForPoint(lookup);
        return Point{clampX(x, visible, width), clampY(y, visible, height)};
    };
    switch (anchor.kind) {
        case Kind::caret: return {clamped(p.x + kCaretOffsetX, p.y - height - kCaretGapBelow, p), "ax_caret"};
        case Kind::caretCentered:
            return {clamped(p.x + kCaretOffsetX, p.y + kCenteredCaretLift - height / 2, p), "ax_caret_centered"};
        case Kind::clickOrigin:
            return {clamped(p.x + kCaretOffsetX, p.y - height - kCaretGapBelow, p), "click_origin"};
        case Kind::stashedReply: return {{p.x, p.y - height}, "stashed_reply"};
        case Kind::mouse: {
            const Rect visible = visibleFrameForPoint(p);
            double x = p.x + kMouseOffsetX;
            if (x + width > visible.maxX() - kScreenMargin) x = p.x - width - kMouseOffsetX;
            return {{clampX(x, visible, width), clampY(p.y - height - kMouseGapBelow, visible, height)}, "mouse"};
        }
        case Kind::fieldFrame: {
            const Rect visible = visibleFrameForPoint(centre(f));
            const bool aboveFits = f.maxY() + kAboveFieldGap + height + kScreenMargin <= visible.maxY();
            const double preferredY = aboveFits ? f.maxY() + kAboveFieldGap : f.maxY() - height;
            const double rawX = f.minX() + kCaretOffsetX;
            const double x = clampX(rawX, visible, width);
            const double clampedY = clampY(preferredY, visible, height);
            // The pill never sits lower than against the field's top edge, even off the visible frame.
            const double floorY = f.maxY() - height;
            const double finalY = std::max(clampedY, floorY);
            appLog("INFO", "field_geom: field_appkit=" + wholeNumber(f.minX()) + "," + wholeNumber(f.minY()) + "," +
                               wholeNumber(f.width()) + "×" + wholeNumber(f.height()) +
                               " visual_top_y=" + wholeNumber(f.maxY()) + " visual_bottom_y=" + wholeNumber(f.minY()) +
                               " above_fits=" + boolWord(aboveFits) + " preferred_y=" + wholeNumber(preferredY) +
                               " raw_point=" + pointText(rawX, preferredY) + " screen_clamped=" + pointText(x, clampedY) +
                               " floor_lifted=" + boolWord(clampedY < floorY) + " floor_y=" + wholeNumber(floorY) +
                               " final_point=" + pointText(x, finalY) + " visible_maxY=" + wholeNumber(visible.maxY()) +
                               " anchor_edge=visual_top");
            return {{x, finalY}, "ax_field_frame"};
        }
        case Kind::fieldFrameInsideTop: {
            const Rect visible = visibleFrameForPoint(centre(f));
            const double rawX = f.minX() + kCaretOffsetX;
            const double insideTopY = f.maxY() - height;
            const double x = clampX(rawX, visible, width);
            const double clampedY = clampY(insideTopY, visible, height);
            appLog("INFO", "field_geom: field_appkit=" + wholeNumber(f.minX()) + "," + wholeNumber(f.minY()) + "," +
                               wholeNumber(f.width()) + "×" + wholeNumber(f.height()) +
                               " visual_top_y=" + wholeNumber(f.maxY()) + " visual_bottom_y=" + wholeNumber(f.minY()) +
                               " inside_top_y=" + wholeNumber(insideTopY) + " raw_point=" + pointText(rawX, insideTopY) +
                               " screen_clamped=" + pointText(x, clampedY) + " final_point=" + pointText(x, insideTopY) +
                               " anchor_edge=inside_top mode=field_inside_top");
            return {{x, insideTopY}, "ax_field_inside_top"};
        }
        case Kind::windowRegion: {
            // The lower centre of the window's left two-thirds.
            const double twoThirds = f.width() * 2 / 3;
            double x = f.minX() + twoThirds / 2 - width / 2;
            if (f.minX() + twoThirds < x + width) x = std::max(f.minX() + kCaretOffsetX, f.minX() + twoThirds - width);
            if (x < f.minX() + kCaretOffsetX) x = f.minX() + kCaretOffsetX;
            const double rawY = f.minY() + kWindowRegionLift;
            const Point final = clamped(x, rawY, centre(f));
            appLog("DEBUG", "window_geom: window_appkit={" + wholeNumber(f.minX()) + "," + wholeNumber(f.minY()) + "," +
                                wholeNumber(f.width()) + "×" + wholeNumber(f.height()) +
                                "} intended=lower-center-of-left-2/3,Y=minY+80 raw_point=" + pointText(x, rawY) +
                                " clamped_point=" + pointText(final.x, final.y) + " window_minY=" +
                                wholeNumber(f.minY()) + " window_maxY=" + wholeNumber(f.maxY()) +
                                " window_height=" + wholeNumber(f.height()));
            return {final, "window_region"};
        }
    }
    return {p, "mouse"};
}

void StackPillController::positionPill() {
    const double start = fnd::systemUptime();
    const bool onMain = fnd::mainLoop().isMainThread();
    if (!window || !pillView) {
        core::logStallStage("reposition_for_size", onMain, "", start);
        return;
    }
    const double margin = metrics::kOuterMargin;
    const double outerWidth = pillView->cachedPillWidth() + 2 * margin;
    const double outerHeight = pillView->cachedPillHeight() + 2 * margin;
    pillView->setFrameSize({outerWidth, outerHeight});
    pillView->layoutSubtreeIfNeeded();

    const double resolveStart = fnd::systemUptime();
    const auto [origin, source] = resolvePillOrigin(pillAnchor, outerWidth - 2 * margin, outerHeight - 2 * margin);
    core::logStallStage("resolve_origin", fnd::mainLoop().isMainThread(),
                        "source=" + source + " is_reply=" + boolWord(isReplySession), resolveStart);
    const Rect panelFrame{origin.x - margin, origin.y - margin, outerWidth, outerHeight};

    const auto newMode = pillView->currentLayoutMode();
    const auto previousMode = std::exchange(lastLayoutMode, newMode);
    if (!previousMode || *previousMode == newMode) {
        window->setFrame(panelFrame, true, false);
    } else {
        ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& context) {
            context.duration = kLayoutChangeAnimationSeconds;
            context.timingFunction = ui::TimingFunction::easeInEaseOut();
            window->animator().setFrame(panelFrame, true);
        });
    }
    pillView->setFrame({0, 0, outerWidth, outerHeight});

    const Rect actual = window->frame();
    const Point mouse = platform::events::AppEvent::mouseLocation();
    appLog("INFO", "StackPill: position source=" + source + " pill=" + pointText(origin.x, origin.y) +
                       " win=" + pointText(panelFrame.minX(), panelFrame.minY()) + " actual_win={" +
                       wholeNumber(actual.minX()) + "," + wholeNumber(actual.minY()) + "," +
                       wholeNumber(actual.width()) + "×" + wholeNumber(actual.height()) +
                       "} anchor=" + pillAnchor.logDescription() + " mouse_now=" + pointText(mouse.x, mouse.y) +
                       " pill_size=" + sizeText(outerWidth - 2 * margin, outerHeight - 2 * margin) +
                       " outer_size=" + sizeText(outerWidth, outerHeight) +
                       " app=" + core::orQuestion(platform::workspace::bundleIdentifierOf(sourceApp)));

    if (ambientCaretProbePending && !isReplySession) {
        ambientCaretProbePending = false;
        AccessibilityManager::shared().pillCaretProbe(origin.x, origin.y);
    }
    core::logStallStage("reposition_for_size", onMain, "", start);
}

}  // namespace quor::pill
