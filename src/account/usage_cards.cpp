/*
 * Formats the usage figures and builds the settings view's usage cards: a hero card with the
 * month's rewrite count, a two-by-two grid of stat cells, and a streak card with a row of flame
 * dots. The make methods arrange labels the controller already holds, so showStats can later
 * rewrite those same labels in place. refreshStats reads the figures on a background queue and
 * shows pending text meanwhile. It passes the result to showStats on the main loop only if no
 * newer read has started. The formatting functions are pure and can be checked alone.
 */
#include "account/usage_cards.hpp"

#include "account/glass_controls.hpp"
#include "account/settings_pages.hpp"
#include "context/stats_repository.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/decimal_format.hpp"
#include "platform/foundation/main_loop.hpp"

#include <algorithm>

namespace quor::account {

namespace fnd = platform::foundation;

namespace {

// A flexible spacer: gives way before anything else in its stack.
std::shared_ptr<ui::View> flexibleSpacer() {
    auto spacer = std::make_shared<ui::View>();
    // Priority 1 on both axes lets the spacer stretch before any other view in its stack.
    spacer->setContentHuggingPriority(1, true);
    spacer->setContentHuggingPriority(1, false);
    return spacer;
}

std::shared_ptr<ui::TextField> plainLabel(const std::string& text, double size, ui::FontWeight weight,
                                          const ui::Color& color) {
    // A single-line label in the system font at the given size and weight.
    auto label = ui::TextField::labelWithString(text);
    label->setFont(ui::Font::systemFont(size, weight));
    label->setTextColor(color);
    return label;
}

// Pins `content` inside `card` with the given leading and trailing insets, centred vertically.
void centreInCard(ui::View& card, const std::shared_ptr<ui::View>& content, double leading, double trailing) {
    content->translatesAutoresizingMaskIntoConstraints = false;
    card.addSubview(content);
    // Only the leading edge is fixed: the trailing edge is an upper bound, so narrow content sits
    // at the leading side.
    ui::LayoutConstraint::activate({
        content->leadingAnchor().constraintEqualTo(card.leadingAnchor(), leading),
        content->trailingAnchor().constraintLessThanOrEqualTo(card.trailingAnchor(), -trailing),
        content->centerYAnchor().constraintEqualTo(card.centerYAnchor()),
    });
}

std::shared_ptr<ui::View> statCell(const std::shared_ptr<ui::TextField>& value, const std::string& caption) {
    // Each stat cell is 56 pt tall; its value and caption are stacked and inset 14 pt from the
    // leading edge and at least 12 pt from the trailing edge.
    auto card = GlowCard::make(colorFromHex("FFFFFF", 0.04), colorFromHex("FFFFFF", 0.07), std::nullopt, {0, 0}, 13);
    card->heightAnchor().constraintEqualToConstant(56)->setActive(true);
    auto captionLabel = plainLabel(caption, 11, ui::FontWeight::Regular, SettingsPalette::textTertiary());
    // Truncating the caption's tail keeps a long caption from widening its cell.
    captionLabel->lineBreakMode = ui::LineBreakMode::TruncatingTail;
    auto stack = ui::StackView::withViews({value, captionLabel}, ui::StackView::Orientation::Vertical);
    stack->alignment = ui::StackView::Alignment::Leading;
    stack->spacing = 4;
    centreInCard(*card, stack, 14, 12);
    return card;
}

std::shared_ptr<ui::StackView> equalRow(const std::vector<std::shared_ptr<ui::View>>& cells) {
    auto row = ui::StackView::withViews(cells, ui::StackView::Orientation::Horizontal);
    // FillEqually gives each cell the same width: in a 500 pt row, two cells get (500 − 10) / 2 =
    // 245 pt each.
    row->distribution = ui::StackView::Distribution::FillEqually;
    row->spacing = 10;
    return row;
}

}  // namespace

// Whole units only, with truncating division. 45 gives "45s", 125 gives "2m", and 3600 gives "1h".
// For 3720, hours = 1 and minutes = 62; since 62 ≠ 60 the result is "1h 2m". For 7259, minutes =
// 120 = 2 × 60, so it gives "2h" and drops the leftover seconds.
std::string formatTimeSaved(std::int64_t s) {
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m";
    const std::int64_t hours = s / 3600, minutes = s / 60;
    if (minutes == hours * 60) return std::to_string(hours) + "h";
    return std::to_string(hours) + "h " + std::to_string(minutes % 60) + "m";
}

// The number is not pluralised: 1 gives "1-day streak", 5 gives "5-day streak".
std::string streakTitleText(std::int64_t currentDays) { return std::to_string(currentDays) + "-day streak"; }

std::string longestStreakText(std::int64_t longestDays) {
    // Pluralised everywhere but 1: "Longest: 1 day", "Longest: 0 days".
    return "Longest: " + std::to_string(longestDays) + " day" + (longestDays == 1 ? "" : "s");
}

std::vector<ui::Color> flameDotColors(std::int64_t streakDays) {
    // The streak is clamped to 0 through kMaxFlameDots, giving one colour per dot. A streak of 3
    // gives two kFlameDotHex dots followed by one kNewestFlameDotHex dot; zero or a negative
    // streak gives no dots.
    const auto n = static_cast<int>(std::clamp<std::int64_t>(streakDays, 0, kMaxFlameDots));
    std::vector<ui::Color> colors(static_cast<std::size_t>(n), colorFromHex(kFlameDotHex, 1));
    if (n > 0) colors.back() = colorFromHex(kNewestFlameDotHex, 1);
    return colors;
}

// ---- The cards.

std::shared_ptr<ui::View> SettingsViewController::makeHeroCard() {
    auto card = GlowCard::make(colorFromHex("FFFFFF", 0.045), colorFromHex("FFFFFF", 0.08),
                               colorFromHex("FF6B35", 0.16), {1, 1}, 16);
    auto caption = plainLabel("rewrites this month", 13, ui::FontWeight::Regular, SettingsPalette::textSecondary());
    auto row = ui::StackView::withViews({heroNumber_, caption, flexibleSpacer()}, ui::StackView::Orientation::Horizontal);
    // Last-baseline alignment sets the caption on the big number's baseline, and the trailing
    // spacer keeps both at the leading side.
    row->alignment = ui::StackView::Alignment::LastBaseline;
    row->spacing = 9;
    auto inner = std::make_shared<ui::StackView>();
    inner->orientation = ui::StackView::Orientation::Vertical;
    inner->alignment = ui::StackView::Alignment::Leading;
    addArrangedFullWidth(row, *inner);
    inner->translatesAutoresizingMaskIntoConstraints = false;
    card->addSubview(inner);
    ui::LayoutConstraint::activate({
        inner->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 16),
        inner->trailingAnchor().constraintEqualTo(card->trailingAnchor(), -16),
        inner->topAnchor().constraintEqualTo(card->topAnchor(), 16),
        inner->bottomAnchor().constraintEqualTo(card->bottomAnchor(), -16),
    });
    return card;
}

std::shared_ptr<ui::View> SettingsViewController::makeStatsGrid() {
    auto grid = std::make_shared<ui::StackView>();
    grid->orientation = ui::StackView::Orientation::Vertical;
    grid->alignment = ui::StackView::Alignment::Leading;
    grid->spacing = 10;
    // Two equal rows, each spanning the grid: apps and characters above, time saved and lifetime
    // rewrites below.
    addArrangedFullWidth(equalRow({statCell(appsValue_, "Apps improved"), statCell(charsValue_, "Characters Quor fixed")}),
                         *grid);
    addArrangedFullWidth(
        equalRow({statCell(timeValue_, "Time saved this month"), statCell(lifetimeValue_, "Lifetime rewrites")}),
        *grid);
    return grid;
}

std::shared_ptr<ui::View> SettingsViewController::makeStreakCard() {
    auto card = GlowCard::make(colorFromHex("FF6B35", 0.05), colorFromHex("FF6B35", 0.22),
                               colorFromHex("FF6B35", 0.18), {0, 0.5}, 14);
    // Fixed at 62 pt, with its content centred vertically and inset 14 pt on both sides.
    card->heightAnchor().constraintEqualToConstant(62)->setActive(true);

    auto badge = std::make_shared<ui::View>();
    badge->setWantsLayer(true);
    badge->layer().cornerRadius = 10;
    badge->layer().backgroundColor = colorFromHex("FF8C3F", 0.18);
    badge->layer().borderWidth = 1;
    badge->layer().borderColor = colorFromHex("FF6B35", 0.3);
    badge->translatesAutoresizingMaskIntoConstraints = false;
    auto flame = ui::ImageView::withImage(ui::Image::systemSymbol("flame.fill", "streak"));
    flame->contentTintColor = colorFromHex("FF6B35", 1);
    flame->symbolConfiguration = ui::SymbolConfiguration{16, ui::FontWeight::Semibold, {}};
    flame->translatesAutoresizingMaskIntoConstraints = false;
    badge->addSubview(flame);
    // A 34 pt square rounded badge with the flame symbol centred in it.
    ui::LayoutConstraint::activate({
        badge->widthAnchor().constraintEqualToConstant(34),
        badge->heightAnchor().constraintEqualToConstant(34),
        flame->centerXAnchor().constraintEqualTo(badge->centerXAnchor()),
        flame->centerYAnchor().constraintEqualTo(badge->centerYAnchor()),
    });

    auto texts = ui::StackView::withViews({streakTitle_, streakSub_}, ui::StackView::Orientation::Vertical);
    texts->alignment = ui::StackView::Alignment::Leading;
    texts->spacing = 2;
    // flameRow_ is a member, so updateFlameRow can replace its dots long after this card is built.
    flameRow_->orientation = ui::StackView::Orientation::Horizontal;
    flameRow_->spacing = kFlameDotSpacing;

    // The spacer between the texts and the dots pushes the flame row to the trailing edge.
    auto content = ui::StackView::withViews({badge, texts, flexibleSpacer(), flameRow_},
                                            ui::StackView::Orientation::Horizontal);
    content->alignment = ui::StackView::Alignment::CenterY;
    content->spacing = 11;
    content->translatesAutoresizingMaskIntoConstraints = false;
    card->addSubview(content);
    ui::LayoutConstraint::activate({
        content->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 14),
        content->trailingAnchor().constraintEqualTo(card->trailingAnchor(), -14),
        content->centerYAnchor().constraintEqualTo(card->centerYAnchor()),
    });
    return card;
}

// ---- The figures.

void SettingsViewController::refreshStats() {
    // Signed out, nothing is read and the current figures, pending or not, stay as they are; the
    // pause pill below is not synced either.
    if (!isSignedIn()) return;
    // The read scans every accepted rewrite of events.db, which takes longer
    // than a frame for a heavy user: it runs off the main thread, and until
    // its figures arrive the cards show a dash rather than the last figures,
    // which may no longer hold. Only the newest read's figures are shown.
    const std::uint64_t request = ++statsRequest_;
    showStats(std::nullopt);
    std::weak_ptr<SettingsViewController> weak = weak_from_this();
    fnd::BackgroundWork::shared().async(kStatsReadWorkLabel, [weak, request] {
        context::QuorStats stats = context::StatsRepository::shared().loadStats();
        // The stats move into the main-loop block. If the controller is gone by then, the weak
        // pointer fails and the figures are dropped.
        fnd::mainLoop().async([weak, request, stats = std::move(stats)] {
            const auto self = weak.lock();
            if (self && self->statsRequest_ == request) self->showStats(stats);
        });
    });
    // The pause pill is synced at once and does not wait for the background read.
    if (pausePill_ && hooks_.isPauseActive) pausePill_->setPaused(hooks_.isPauseActive(), false);
}

void SettingsViewController::showStats(const std::optional<context::QuorStats>& stats) {
    const auto& grouped = fnd::DecimalFormatter::shared();
    // figure calls its lambda only when stats is present, so the dereferences of stats inside the
    // lambdas never run on an empty optional.
    const auto figure = [&](const auto& text) { return stats ? text() : std::string(kPendingFigureText); };
    heroNumber_->setStringValue(figure([&] { return grouped.string(stats->rewritesThisMonth); }));
    appsValue_->setStringValue(figure([&] { return std::to_string(stats->appsImproved); }));
    charsValue_->setStringValue(figure([&] { return grouped.string(stats->charactersFixed); }));
    timeValue_->setStringValue(figure([&] { return formatTimeSaved(stats->timeSavedSeconds); }));
    lifetimeValue_->setStringValue(figure([&] { return grouped.string(stats->lifetimeRewrites); }));
    streakTitle_->setStringValue(figure([&] { return streakTitleText(stats->currentStreakDays); }));
    streakSub_->setStringValue(figure([&] { return longestStreakText(stats->longestStreakDays); }));
    // While figures are pending the flame row is emptied, as for a zero-day streak.
    updateFlameRow(stats ? stats->currentStreakDays : 0);
}

void SettingsViewController::updateFlameRow(long long streakDays) {
    // Each old dot leaves both the arrangement and the view tree; the loop runs over a copy
    // because removal changes the arranged list.
    for (const auto& dot : std::vector(flameRow_->arrangedSubviews())) {
        flameRow_->removeArrangedSubview(dot.get());
        dot->removeFromSuperview();
    }
    for (const ui::Color& color : flameDotColors(streakDays)) {
        auto dot = std::make_shared<ui::View>();
        dot->setWantsLayer(true);
        dot->translatesAutoresizingMaskIntoConstraints = false;
        auto& layer = dot->layer();
        // A radius of half the width rounds the dot's ends, and a same-colour shadow with zero
        // offset draws a glow around it.
        layer.cornerRadius = kFlameDotWidth / 2;
        layer.backgroundColor = color;
        layer.shadowColor = color;
        layer.shadowOpacity = 0.55f;
        layer.shadowRadius = 4;
        layer.shadowOffset = {0, 0};
        ui::LayoutConstraint::activate({dot->widthAnchor().constraintEqualToConstant(kFlameDotWidth),
                                        dot->heightAnchor().constraintEqualToConstant(kFlameDotHeight)});
        flameRow_->addArrangedSubview(dot);
    }
}

}  // namespace quor::account
