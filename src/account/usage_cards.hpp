#pragma once
// How much the user has written with Quor, as the settings panel shows it:
// the hero card (this month's rewrites), the two-by-two grid of figures, and
// the streak card with its row of flame dots. The builders and the refresh
// are members of SettingsViewController (usage_cards.cpp); the pure parts
// live here.

#include "platform/ui/graphics.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quor::account {

// The flame row never shows more than a week.
inline constexpr int kMaxFlameDots = 7;
inline constexpr double kFlameDotWidth = 7;
inline constexpr double kFlameDotHeight = 18;
inline constexpr double kFlameDotSpacing = 5;
// Every dot is the accent orange but the newest day's, which is yellow.
inline constexpr const char* kFlameDotHex = "FF6B35";
inline constexpr const char* kNewestFlameDotHex = "FFD23F";

// What a figure shows while the statistics are being read.
inline constexpr const char* kPendingFigureText = "\u2013";
// The background work that reads them.
inline constexpr const char* kStatsReadWorkLabel = "settings.stats";

// "45s", "1m", "59m", "1h", "1h 1m", "2h" (whole seconds, integer division).
std::string formatTimeSaved(std::int64_t seconds);
// "3-day streak" (also "0-day" and "1-day").
std::string streakTitleText(std::int64_t currentDays);
// "Longest: 1 day", "Longest: 0 days".
std::string longestStreakText(std::int64_t longestDays);
// The dots' colours, left to right, for a streak of this many days.
std::vector<platform::ui::Color> flameDotColors(std::int64_t streakDays);

}  // namespace quor::account
