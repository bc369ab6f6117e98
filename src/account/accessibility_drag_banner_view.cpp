/*
 * A banner view made of a dark card, pinned to the bottom, and an animated hand above it. Dragging
 * from the card offers the program's bundle folder as a file URL, to be dropped into a list. build
 * creates the subviews once. layout derives the hand's start point and travel from the current
 * size. A main-loop timer, started when the view enters a window and stopped when it leaves,
 * advances phase_, and applyPhase turns phase_ into the hand's position and opacity. isDragging_
 * is set on mouse-down, cleared by the drag session's completion and read when cursor rectangles
 * are rebuilt.
 */
#include "account/accessibility_drag_banner_view.hpp"

#include "account/settings_palette.hpp"

#include "platform/ui/application.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/bundle_locations.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quor::account {

namespace fnd = platform::foundation;

namespace {

constexpr double kCardCornerRadius = 14;
// The system's HUD window material.
constexpr int kHUDWindowMaterial = 13;
constexpr double kArrowFontSize = 17;
constexpr double kMessageFontSize = 13;
constexpr double kChipTitleFontSize = 13;
constexpr double kChipIconSize = 30;
constexpr double kChipCornerRadius = 10;
constexpr double kColumnInset = 18;
// The dark HUD material's label colours: primary and secondary text on it.
constexpr ui::Color kOnHUDLabel = ui::Color::white(0.88);
constexpr ui::Color kOnHUDSecondaryLabel = ui::Color::white(0.55);

// The file URL of a bundle folder, with the bytes a URL path cannot hold escaped.
std::string fileURLForDirectory(const std::filesystem::path& path) {
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char escaped[4];
            // Four bytes hold '%', two hex digits and the terminating NUL.
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    if (url.back() != '/') url += '/';
    return url;
}

std::shared_ptr<ui::TextField> label(const std::string& text, const ui::Font& font, const ui::Color& color) {
    auto field = ui::TextField::labelWithString(text);
    field->setFont(font);
    field->setTextColor(color);
    return field;
}

}  // namespace

AccessibilityDragBannerView::AccessibilityDragBannerView(ui::Rect frame)
    : View(frame), appIcon_(ui::Image::applicationIcon()) {
    setWantsLayer(true);
    build();
}

// Stops the timer. Its closure only holds a weak reference in any case.
AccessibilityDragBannerView::~AccessibilityDragBannerView() { stopHandAnimation(); }

void AccessibilityDragBannerView::build() {
    // The card spans the full width at the bottom, kCardHeight tall. A flexible top margin keeps
    // it at the bottom when the banner grows.
    card_ = std::make_shared<ui::View>(ui::Rect(0, 0, bounds().width(), kCardHeight));
    card_->autoresizingMask = ui::kViewWidthSizable | ui::kViewMaxYMargin;
    card_->setWantsLayer(true);
    auto material = std::make_shared<ui::VisualEffectView>(card_->bounds());
    material->material = kHUDWindowMaterial;
    material->blendingMode = ui::VisualEffectView::BlendingMode::BehindWindow;
    material->state = ui::VisualEffectView::State::Active;
    material->appearance = "darkAqua";
    material->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    material->setWantsLayer(true);
    // Rounding is applied to the material's layer, and masksToBounds clips the blur to the rounded
    // shape.
    material->layer().cornerRadius = kCardCornerRadius;
    material->layer().masksToBounds = true;
    card_->addSubview(material);

    auto arrow = label("↑", ui::Font::boldSystemFont(kArrowFontSize), kOnHUDSecondaryLabel);
    auto message = label(kDragBannerMessage, ui::Font::systemFont(kMessageFontSize, ui::FontWeight::Medium),
                         kOnHUDLabel);
    auto messageRow = ui::StackView::withViews({arrow, message});
    messageRow->spacing = 8;
    messageRow->alignment = ui::StackView::Alignment::CenterY;

    auto icon = ui::ImageView::withImage(appIcon_);
    icon->imageScaling = ui::ImageScaling::ProportionallyUpOrDown;
    icon->translatesAutoresizingMaskIntoConstraints = false;
    auto name = label("Quor", ui::Font::systemFont(kChipTitleFontSize, ui::FontWeight::Semibold), kOnHUDLabel);
    // A filler with a low hugging priority (250) absorbs any extra width, so the icon and name
    // stay at the chip's leading edge.
    auto filler = std::make_shared<ui::View>();
    filler->setContentHuggingPriority(250, true);
    auto chip = ui::StackView::withViews({icon, name, filler});
    chip->spacing = 10;
    chip->alignment = ui::StackView::Alignment::CenterY;
    chip->edgeInsets = ui::EdgeInsets{9, 12, 9, 16};
    chip->setWantsLayer(true);
    chip->layer().backgroundColor = ui::Color::white(0.08);
    chip->layer().cornerRadius = kChipCornerRadius;

    auto column = std::make_shared<ui::StackView>();
    column->orientation = ui::StackView::Orientation::Vertical;
    column->alignment = ui::StackView::Alignment::Leading;
    column->spacing = 10;
    column->translatesAutoresizingMaskIntoConstraints = false;
    column->addArrangedSubview(messageRow);
    addArrangedFullWidth(chip, *column);
    card_->addSubview(column);
    // The icon is fixed at 30×30. The column is inset 18 on each side and centred vertically in
    // the card.
    ui::LayoutConstraint::activate({
        icon->widthAnchor().constraintEqualToConstant(kChipIconSize),
        icon->heightAnchor().constraintEqualToConstant(kChipIconSize),
        column->leadingAnchor().constraintEqualTo(card_->leadingAnchor(), kColumnInset),
        column->trailingAnchor().constraintEqualTo(card_->trailingAnchor(), -kColumnInset),
        column->centerYAnchor().constraintEqualTo(card_->centerYAnchor()),
    });
    addSubview(card_);

    auto handImage = ui::Cursor::pointingHand().image();
    hand_ = ui::ImageView::withImage(handImage);
    hand_->imageScaling = ui::ImageScaling::ProportionallyUpOrDown;
    // If the cursor has no image, a 16×16 size is assumed. The hand is scaled by kHandScale, so
    // 16×16 becomes 25.6×25.6.
    const ui::Size imageSize = handImage ? handImage->size() : ui::Size{16, 16};
    hand_->setFrame(ui::Rect(0, 0, imageSize.width * kHandScale, imageSize.height * kHandScale));
    hand_->setWantsLayer(true);
    hand_->layer().shadowColor = ui::Color::black();
    hand_->layer().shadowOpacity = 0.6;
    hand_->layer().shadowRadius = 3;
    hand_->layer().shadowOffset = {0, 0};
    addSubview(hand_);
}

void AccessibilityDragBannerView::layout() {
    View::layout();
    // The grab point is recomputed on every layout, so a resize moves the hand's path. For
    // example, a width of 500 gives x = 130.
    handGrab_ = {kHandGrabXShare * bounds().width(), kHandGrabY};
    // The travel is what remains above the grab point, below the top gap, once the hand's own
    // height is taken away. It is never less than 0. For example, a height of 300 with a 25.6-high
    // hand gives 300 − 10 − 25.6 − 47.2 = 217.2.
    handTravel_ = std::max(0.0, bounds().height() - kHandTopGap - hand_->frame().height() - kHandGrabY);
    applyPhase();
}

void AccessibilityDragBannerView::viewDidMoveToWindow() {
    // Entering a window restarts the cycle at phase 0. Leaving one stops the timer.
    if (window()) startHandAnimation();
    else stopHandAnimation();
}

void AccessibilityDragBannerView::startHandAnimation() {
    // Stopping first means a second start never leaves two timers ticking.
    stopHandAnimation();
    phase_ = 0;
    std::weak_ptr<View> weak = weak_from_this();
    animTimer_ = fnd::mainLoop().scheduleTimer(
        fnd::seconds(kTickSeconds), true,
        [weak](fnd::Timer&) {
            // The timer holds the view weakly, so it never keeps the view alive. The cast is
            // needed because weak_from_this is typed as View.
            if (auto self = weak.lock()) static_cast<AccessibilityDragBannerView&>(*self).tick();
        },
        fnd::kCommonModes);
}

void AccessibilityDragBannerView::stopHandAnimation() {
    if (animTimer_) animTimer_->invalidate();
    animTimer_.reset();
}

void AccessibilityDragBannerView::tick() {
    // Each tick adds (1/60)/1.6 ≈ 0.0104, so one cycle takes about 96 ticks. Subtracting 1 keeps
    // the phase in [0, 1).
    phase_ += kTickSeconds / kHandCycle;
    if (phase_ >= 1) phase_ -= 1;
    applyPhase();
}

void AccessibilityDragBannerView::setPhase(double phase) {
    phase_ = phase;
    applyPhase();
}

void AccessibilityDragBannerView::applyPhase() {
    const bool rising = phase_ <= kRiseShare;
    // Once the rise is over, t stays at 1, so the hand holds at the top while it fades.
    const double t = rising ? phase_ / kRiseShare : 1;
    // Smoothstep, 3t² − 2t³: slow at both ends. For example, phase 0.39 gives t = 0.5, eased 0.5,
    // so the hand is halfway up.
    const double eased = t * t * (3 - 2 * t);
    hand_->setFrameOrigin({handGrab_.x, handGrab_.y + eased * handTravel_});
    const double alpha =
        rising ? std::min(t / kFadeInShare, 1.0) : std::max(0.0, 1 - (phase_ - kRiseShare) / (1 - kRiseShare));
    hand_->setAlphaValue(alpha);
}

ui::View* AccessibilityDragBannerView::hitTest(ui::Point pointInSuperview) {
    if (isHidden()) return nullptr;
    // Without a superview, subtracting the frame's origin gives the same conversion into the
    // view's own coordinates.
    const ui::Point p = superview() ? convertPointFromView(pointInSuperview, superview())
                                    : ui::Point{pointInSuperview.x - frame().minX(), pointInSuperview.y - frame().minY()};
    // The card occupies y from 0 to kCardHeight. Any point above it returns null, so the click
    // goes to whatever lies beneath.
    if (!bounds().contains(p) || p.y > kCardHeight) return nullptr;
    return this;
}

void AccessibilityDragBannerView::updateTrackingAreas() {
    // The areas are copied before the loop, because removing an area changes the list being
    // iterated.
    for (const auto& a : std::vector(trackingAreas())) removeTrackingArea(a);
    auto area = std::make_shared<ui::TrackingArea>();
    // Enter and exit events arrive even while the application is inactive, so the hand cursor
    // shows before any click.
    area->options = ui::kTrackingMouseEnteredAndExited | ui::kTrackingCursorUpdate | ui::kTrackingActiveAlways |
                    ui::kTrackingInVisibleRect;
    area->owner = this;
    addTrackingArea(area);
}

void AccessibilityDragBannerView::resetCursorRects() {
    // The cursor rectangle follows isDragging_: a closed hand during a drag, an open hand
    // otherwise.
    addCursorRect(bounds(), isDragging_ ? ui::Cursor::closedHand() : ui::Cursor::openHand());
}

void AccessibilityDragBannerView::mouseEntered(const ui::MouseEvent&) { ui::Cursor::openHand().set(); }

void AccessibilityDragBannerView::mouseExited(const ui::MouseEvent&) { ui::Cursor::arrow().set(); }

void AccessibilityDragBannerView::mouseDown(const ui::MouseEvent& e) {
    ui::Cursor::closedHand().set();
    isDragging_ = true;
    // The application and window come to the front before the drag starts.
    ui::Application::shared().activate();
    if (ui::Window* w = window()) w->makeKeyAndOrderFront();
    // A null view converts from window coordinates into this view's coordinates.
    const ui::Point p = convertPointFromView(e.locationInWindow, nullptr);
    ui::DraggingItem item;
    item.type = "public.file-url";
    item.value = fileURLForDirectory(platform::workspace::mainBundlePath());
    item.image = appIcon_;
    // A 64×64 frame centred on the pointer: a press at (100, 40) gives the origin (68, 8).
    item.draggingFrame = ui::Rect(p.x - kDragImageSize / 2, p.y - kDragImageSize / 2, kDragImageSize, kDragImageSize);
    std::weak_ptr<View> weak = weak_from_this();
    // The completion clears the dragging flag and restores the arrow cursor. It holds the view
    // weakly, so a view closed mid-drag is not kept alive.
    ui::DraggingSession::begin(*this, {item}, [weak](ui::Point, ui::DragOperation) {
        auto self = weak.lock();
        if (!self) return;
        static_cast<AccessibilityDragBannerView&>(*self).isDragging_ = false;
        ui::Cursor::arrow().set();
    });
}

}  // namespace quor::account
