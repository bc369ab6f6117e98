// The usage and streak cards over an events.db written through the event
// log store: the figures' texts, the locale's grouping, the flame dots, an
// unreadable database, and nothing read while signed out.

#include "settings_fixture.hpp"

#include "account/glass_controls.hpp"
#include "account/settings_palette.hpp"
#include "account/usage_cards.hpp"
#include "engines/model_path.hpp"

#include <fstream>

namespace quor::account::testing {
namespace {

class UsageCardsTest : public SettingsTest {
protected:
    // An accepted rewrite `daysAgo` days before now, changing the length by `delta` characters.
    static void logRewrite(int daysAgo, int delta = 10, const std::string& bundle = "com.apple.mail") {
        // Each call writes one accepted professional rewrite straight into the shared event log
        // store, so the cards read it as they would any logged rewrite.
        context::RewriteEvent event;
        // Whole 24-hour steps back from now: a `daysAgo` of 0 is this moment and 2 is 48 hours
        // earlier, which need not be two calendar days before midnight on a day when the clocks
        // changed.
        event.timestamp = fnd::now() - std::chrono::hours(24 * daysAgo);
        event.inputText = "a text to rewrite";
        // The input is 17 characters, so a `delta` of 100 stores an output length of 117 and -34
        // stores 83.
        event.outputLen = static_cast<int>(event.inputText.size()) + delta;
        event.chosenTone = engines::ToneChoice::professional;
        event.accepted = true;
        event.sourceAppBundleID = bundle;
        // An ASSERT in this helper returns only from the helper; the failure is recorded and the
        // calling test goes on.
        ASSERT_TRUE(context::EventLogStore::shared().insertRewriteEvent(event));
    }
    // The statistics reads waiting to run ("settings.stats ×2" when there are two).
    static std::vector<std::string> pendingStatsReads() {
        std::vector<std::string> out;
        for (const auto& label : fnd::BackgroundWork::shared().pendingLabels()) {
            // `rfind(label, 0) == 0` is a prefix test, so a counted label such as "settings.stats
            // ×2" is collected as well as the bare one.
            if (label.rfind(kStatsReadWorkLabel, 0) == 0) out.push_back(label);
        }
        return out;
    }
    std::vector<ui::Color> dotColors() {
        std::vector<ui::Color> out;
        for (const auto& dot : content().flameRow().arrangedSubviews()) {
            // Every dot is checked for the flame-dot size while its colour is collected.
            EXPECT_EQ(dot->fittingSize(), (ui::Size{kFlameDotWidth, kFlameDotHeight}));
            out.push_back(*dot->layer().backgroundColor);
        }
        return out;
    }
};

TEST(FormatTimeSaved, WholeUnitsWithoutEmptyMinutes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"}, {45, "45s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {7200, "2h"},
        {7260, "2h 1m"},
    };
    // Under a minute only seconds show; from a minute up the seconds are dropped, so 3659 is "1h"
    // and 3660 is "1h 1m", and a zero minute part is left off ("2h", not "2h 0m").
    for (const auto& [s, text] : cases) EXPECT_EQ(formatTimeSaved(s), text) << s;
}

TEST(StreakTexts, DaysAndTheSingularDay) {
    // The title always uses the hyphenated "1-day" form; only the longest-streak text switches
    // between "day" and "days".
    EXPECT_EQ(streakTitleText(0), "0-day streak");
    EXPECT_EQ(streakTitleText(1), "1-day streak");
    EXPECT_EQ(longestStreakText(1), "Longest: 1 day");
    EXPECT_EQ(longestStreakText(0), "Longest: 0 days");
    EXPECT_EQ(longestStreakText(12), "Longest: 12 days");
}

TEST_F(UsageCardsTest, TheFiguresComeFromTheEventLog) {
    signIn();
    // Today, yesterday and the day before, each growing the text by 100, plus a second app's
    // rewrite today that shrinks it by 34: four rewrites, two apps, a 3-day streak, and 334
    // characters, which is 3 × 100 + 34.
    for (int day : {0, 1, 2}) logRewrite(day, 100);
    logRewrite(0, -34, "com.tinyspeck.slackmacgap");
    paused = true;
    open();
    EXPECT_EQ(content().heroNumber().stringValue(), "4");
    EXPECT_EQ(content().appsValue().stringValue(), "2");
    EXPECT_EQ(content().charsValue().stringValue(), "334");
    EXPECT_EQ(content().timeValue().stringValue(), "24s");
    EXPECT_EQ(content().lifetimeValue().stringValue(), "4");
    EXPECT_EQ(content().streakTitle().stringValue(), "3-day streak");
    EXPECT_EQ(content().streakSub().stringValue(), "Longest: 3 days");
    const ui::Color orange = colorFromHex("FF6B35", 1), yellow = colorFromHex("FFD23F", 1);
    // One dot per streak day: orange for the earlier days, yellow for the last.
    EXPECT_EQ(dotColors(), (std::vector<ui::Color>{orange, orange, yellow}));
    content().showPage(true);
    picture("settings-signed-in-streak-paused");
}

TEST_F(UsageCardsTest, TheFlameRowShowsAtMostAWeek) {
    signIn();
    open();
    const ui::Color orange = colorFromHex("FF6B35", 1), yellow = colorFromHex("FFD23F", 1);
    struct Case {
        long long streak;
        std::vector<ui::Color> colors;
    };
    const Case cases[] = {
        {0, {}},
        {1, {yellow}},
        {3, {orange, orange, yellow}},
        {12, {orange, orange, orange, orange, orange, orange, yellow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.streak);
        // The row is driven directly from a streak count, with no figures read.
        content().updateFlameRow(c.streak);
        // At most seven dots show: 12 gives six orange dots and a yellow one, and 0 gives an empty
        // row.
        EXPECT_EQ(dotColors(), c.colors);
        for (const auto& dot : content().flameRow().arrangedSubviews()) {
            // Each dot's shadow takes the dot's own colour.
            EXPECT_EQ(dot->layer().shadowColor, *dot->layer().backgroundColor);
            EXPECT_FLOAT_EQ(static_cast<float>(dot->layer().shadowOpacity), 0.55f);
            EXPECT_EQ(dot->layer().cornerRadius, 3.5);
        }
    }
}

TEST_F(UsageCardsTest, LargeFiguresFollowTheLocaleWhileAppsStayPlainDigits) {
    signIn();
    // One rewrite that grows the text by 1234567 sets the characters figure, and 1233 rewrites
    // with no change, each in its own bundle, bring the app count to 1234 (Mail plus 1233).
    logRewrite(0, 1234567);
    for (int i = 1; i < 1234; ++i) logRewrite(0, 0, "com.example.app" + std::to_string(i));
    open();
    struct Case {
        const char* locale;
        const char* chars;
    };
    for (const Case c : {Case{"en_US", "1,234,567"}, Case{"de_DE", "1.234.567"}}) {
        SCOPED_TRACE(c.locale);
        // The shared formatter is rebuilt for the locale; refreshStats then reads again, and
        // settle waits for that read to land.
        fnd::DecimalFormatter::resetSharedForTesting(c.locale);
        content().refreshStats();
        settle();
        EXPECT_EQ(content().charsValue().stringValue(), c.chars);
        // The apps figure shows "1234" with no grouping separator in either locale.
        EXPECT_EQ(content().appsValue().stringValue(), "1234");
    }
}

TEST_F(UsageCardsTest, AnUnreadableDatabaseShowsZeros) {
    signIn();
    const auto db = engines::applicationSupportFolder() / "events.db";
    std::filesystem::create_directories(db.parent_path());
    // Plain text at the events.db path gives the store a file it cannot read as a database.
    std::ofstream(db) << "this is not a database";
    open();
    EXPECT_EQ(content().heroNumber().stringValue(), "0");
    EXPECT_EQ(content().timeValue().stringValue(), "0s");
    EXPECT_EQ(content().streakTitle().stringValue(), "0-day streak");
    EXPECT_EQ(content().streakSub().stringValue(), "Longest: 0 days");
    // With nothing readable every figure falls back to zero and the flame row stays empty.
    EXPECT_TRUE(content().flameRow().arrangedSubviews().empty());
}

// The read runs off the main thread: the panel opens before the figures are
// read, and until they arrive the cards show dashes, never the figures of the
// last opening, which no longer hold.
TEST_F(UsageCardsTest, TheFiguresArriveAfterTheOpeningAndNothingStaleShowsMeanwhile) {
    signIn();
    logRewrite(0);
    open();
    // This first reading is what a stale value would look like on the next opening.
    ASSERT_EQ(content().heroNumber().stringValue(), "1");
    close();
    // A second rewrite a day earlier, so a fresh read gives 2 rewrites and a 2-day streak.
    logRewrite(1);

    auto& work = fnd::BackgroundWork::shared();
    // Work posted back to the main thread is held, so the read's result cannot reach the cards
    // before the pending state is checked.
    work.setHoldsMainThreadWork(true);
    panel->toggle();
    env.advance(seconds(0.3));
    // Exactly one read is queued for the opening, so its label carries no count.
    EXPECT_EQ(pendingStatsReads(), std::vector<std::string>{kStatsReadWorkLabel});
    for (ui::TextField* figure : {&content().heroNumber(), &content().appsValue(), &content().charsValue(),
                                  &content().timeValue(), &content().lifetimeValue(), &content().streakTitle(),
                                  &content().streakSub()}) {
        // Every figure shows the pending text rather than the "1" of the last opening.
        EXPECT_EQ(figure->stringValue(), kPendingFigureText);
    }
    EXPECT_TRUE(content().flameRow().arrangedSubviews().empty());
    picture("settings-main-figures-pending");

    // settle lets the read run; only releasing the held main-thread work lets its result reach the
    // cards.
    settle();
    work.setHoldsMainThreadWork(false);
    EXPECT_EQ(content().heroNumber().stringValue(), "2");
    EXPECT_EQ(content().lifetimeValue().stringValue(), "2");
    EXPECT_EQ(content().streakTitle().stringValue(), "2-day streak");
    EXPECT_EQ(content().flameRow().arrangedSubviews().size(), 2u);
}

// A model that finished while the panel was closed rebuilds the page at the
// opening; the figures are still read once.
TEST_F(UsageCardsTest, AnOpeningAfterTheModelChangedReadsTheFiguresOnce) {
    signIn();
    logRewrite(0);
    // A model still verifying at the first opening builds the page with the setup card.
    model = ModelState::verifying(testModelSpec());
    open();
    ASSERT_TRUE(content().builtWithSetupCard());
    close();
    // The model finishes while the panel is closed, so the next opening has to rebuild the page
    // without the setup card.
    model = ModelState::alreadyDownloaded(testModelSpec());

    auto& work = fnd::BackgroundWork::shared();
    work.setHoldsMainThreadWork(true);
    panel->toggle();
    env.advance(seconds(0.3));
    EXPECT_FALSE(content().builtWithSetupCard());
    // The rebuild and the opening together still queue a single read.
    EXPECT_EQ(pendingStatsReads(), std::vector<std::string>{kStatsReadWorkLabel});
    settle();
    work.setHoldsMainThreadWork(false);
    EXPECT_EQ(content().heroNumber().stringValue(), "1");
}

TEST_F(UsageCardsTest, SignedOutTheLabelsKeepTheirLastValues) {
    signIn();
    logRewrite(0);
    open();
    ASSERT_EQ(content().heroNumber().stringValue(), "1");
    close();
    signOutLocally();
    // This rewrite is logged while signed out, so the log now holds two rewrites while the label
    // still shows one.
    logRewrite(0);
    open();
    // A refresh while signed out reads nothing, so the label keeps "1".
    content().refreshStats();
    EXPECT_EQ(content().heroNumber().stringValue(), "1");
    EXPECT_FALSE(shows("1"));  // and the signed-out page has no cards
}

// In Havana the clocks went from 00:00 to 01:00 on 10 March 2024: that day
// still counts, so three days in a row make a three-day streak.
TEST_F(UsageCardsTest, ADayWhoseMidnightWasSkippedKeepsTheStreak) {
    fnd::ScopedTimeZone havana("America/Havana");
    // The clock is set to 15:00 on 11 March in this zone, so the three rewrites fall on 11, 10 and
    // 9 March; the 10th is the day that began at 01:00.
    env.clock().setWallTime(fnd::calendar::date(2024, 3, 11, 15)->time_since_epoch());
    signIn();
    // logRewrite steps back in 24-hour blocks, and across the skipped hour these blocks still land
    // on three separate calendar days.
    for (int day : {0, 1, 2}) logRewrite(day);
    open();
    content().showPage(true);
    EXPECT_EQ(content().streakTitle().stringValue(), "3-day streak");
    EXPECT_EQ(content().streakSub().stringValue(), "Longest: 3 days");
    picture("settings-streak-across-a-skipped-midnight");
}

}  // namespace
}  // namespace quor::account::testing
