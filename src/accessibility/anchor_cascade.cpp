// The order in which the overlay anchor is looked for, from the most precise
// to the least: caret, field, compose-field scan, click origin, focused
// window, mouse pointer. Every step and the final choice are logged, so that
// a misplaced pill can be traced from the log alone.

#include "accessibility/accessibility_manager.hpp"

#include "core/logger.hpp"
#include "platform/events/events.hpp"

namespace quor::accessibility {
namespace ax = platform::ax;

namespace {

std::string formatAnchor(const AccessibilityManager::PillAnchor& a) {
    return a.isRect() ? formatRect(a.rect) : formatPoint(a.point);
}

}  // namespace

AccessibilityManager::PillAnchor AccessibilityManager::resolvePillAnchor(const std::optional<Point>& clickOrigin,
                                                                         std::int64_t typedCount) {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    const std::string bundle = front && front->bundleIdentifier() ? *front->bundleIdentifier() : "?";

    std::optional<ax::Value> focused;
    const auto err = ax::copyAttributeValue(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, focused);
    const auto element = focused ? focused->asElement() : std::nullopt;

    std::string status = "n/a";
    std::string branch;
    std::optional<PillAnchor> anchor;
    if (err != ax::Error::success || !element) {
        status = ensureAXEnabled(bundle);
        core::appLog("DEBUG", "anchor_resolve: step=focused app=" + bundle + " focused_status=" + axErrorName(err) +
                                 " reject_reason=no_focused_element");
    } else {
        core::appLog("DEBUG", "anchor_resolve: step=focused app=" + bundle + " focused_status=ok");
        if (const auto point = resolveCaretAnchor(*element, bundle)) {
            core::appLog("INFO", "anchor_resolve: decision=caret app=" + bundle + " point=" + formatPoint(*point));
            anchor = PillAnchor::caret(*point);
            branch = "caret";
        } else if (const auto rect = resolveFieldAnchor(*element, bundle)) {
            core::appLog("INFO", "anchor_resolve: decision=field app=" + bundle + " rect=" + formatRect(*rect));
            anchor = PillAnchor::fieldFrame(*rect);
            branch = "frame";
        }
    }
    if (!anchor) {
        if (auto scanned = scanForComposer(bundle)) {
            anchor = scanned->first;
            branch = scanned->second;
        } else {
            anchor = resolveFallbackAnchor(bundle, clickOrigin);
            branch = "existing";
        }
    }
    if (anchor->kind == PillAnchor::Kind::fieldFrame) anchor = estimateCaretX(typedCount, bundle, anchor->rect);
    core::appLog("INFO", "pill_place: app=" + bundle + " ax_enable=" + status + " branch=" + branch +
                            " final=" + formatAnchor(*anchor));
    return *anchor;
}

AccessibilityManager::PillAnchor AccessibilityManager::resolveFallbackAnchor(const std::string& bundle,
                                                                             const std::optional<Point>& clickOrigin) {
    if (clickOrigin) {
        core::appLog("INFO", "anchor_resolve: decision=click_origin app=" + bundle + " point=" + formatPoint(*clickOrigin));
        return PillAnchor::clickOrigin(*clickOrigin);
    }
    if (const auto rect = resolveWindowAnchor(bundle)) {
        core::appLog("INFO", "anchor_resolve: decision=window app=" + bundle + " rect=" + formatRect(*rect));
        return PillAnchor::windowRegion(*rect);
    }
    const Point mouse = platform::events::AppEvent::mouseLocation();
    core::appLog("INFO", "anchor_resolve: decision=mouse app=" + bundle + " point=" + formatPoint(mouse) +
                            " (AX cascade exhausted)");
    return PillAnchor::mouse(mouse);
}

}  // namespace quor::accessibility
