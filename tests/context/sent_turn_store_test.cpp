// The sent-message part of the event log on a real file: batches with
// duplicates, reading back newest first, the one-time backfill, and a commit
// that the disk refuses.

#include "event_log_fixture.hpp"

#include "context/event_timestamp.hpp"
#include "context/sent_turns_backfill.hpp"
#include "platform/foundation/crypto.hpp"

namespace quor::context::testing {
namespace {

class SentTurnStoreTest : public EventLogTest {
protected:
    static fnd::Date at(const char* iso) { return *eventTimestampFormatter().date(iso); }
    static std::vector<std::string> textsOf(const std::vector<SentTurn>& turns) {
        std::vector<std::string> texts;
        for (const auto& t : turns) texts.push_back(t.text);
        return texts;
    }
    // A rewrite row as the tone panel logs it, with a recipient.
    RewriteEvent rewriteFor(std::string input, std::optional<std::string> recipient, std::string app,
                            const char* when) {
        RewriteEvent e = rewrite(std::move(input));
        e.recipient = std::move(recipient);
        e.sourceApp = std::move(app);
        e.sourceAppBundleID = "bundle." + *e.sourceApp;
        e.timestamp = at(when);
        return e;
    }
};

TEST(TextHash, LetterCaseAndSurroundingSpaceShareOneHash) {
    EXPECT_EQ(textHash("Hello there"), fnd::sha256Hex("hello there"));
    EXPECT_EQ(textHash("  HELLO there\n"), textHash("hello there"));
    EXPECT_NE(textHash("hello  there"), textHash("hello there"));
    // No normalisation: a precomposed é and e + accent are two texts.
    EXPECT_NE(textHash("caf\u00e9"), textHash("cafe\u0301"));
    EXPECT_EQ(textHash("x").size(), 64u);
}

TEST_F(SentTurnStoreTest, ABatchStoresEachNewTextOnceAndCountsTheRest) {
    auto& store = EventLogStore::shared();
    const std::vector<std::string> batch{"Hello there!", "  hello THERE!  ", "   \n"};
    const fnd::Date seen = at("2026-05-28T10:00:00.250Z");
    EXPECT_EQ(store.insertHarvestedTurns("slack:Ann Lee", "Ann Lee", "slack", "com.tinyspeck.slackmacgap", batch, seen),
              (HarvestResult{1, 1}));
    EXPECT_EQ(store.insertHarvestedTurns("slack:Ann Lee", "Ann Lee", "slack", "com.tinyspeck.slackmacgap", batch, seen),
              (HarvestResult{0, 2}));
    // The same person on another channel is another recipient.
    EXPECT_EQ(store.insertHarvestedTurns("teams:Ann Lee", "Ann Lee", "teams", std::nullopt, batch, seen),
              (HarvestResult{1, 1}));

    EXPECT_EQ(rows("SELECT recipient, recipient_display, channel, app_bundle, text, source, observed_at "
                   "FROM sent_turns ORDER BY id;"),
              (std::vector<std::vector<std::string>>{
                  {"slack:Ann Lee", "Ann Lee", "slack", "com.tinyspeck.slackmacgap", "Hello there!", "ax_harvest",
                   "2026-05-28T10:00:00.250Z"},
                  {"teams:Ann Lee", "Ann Lee", "teams", "NULL", "Hello there!", "ax_harvest",
                   "2026-05-28T10:00:00.250Z"}}));
    EXPECT_EQ(store.recentSentTurns("slack:Ann Lee", "slack", 5),
              (std::vector<SentTurn>{{"Hello there!", seen, "ax_harvest"}}));
    EXPECT_TRUE(storeLines().empty());
}

TEST_F(SentTurnStoreTest, RecentTurnsAreNewestFirstByTheStoredText) {
    auto& store = EventLogStore::shared();
    store.insertHarvestedTurns("slack:Bo", "Bo", "slack", std::nullopt, {"one"}, at("2026-05-01T09:00:00.000Z"));
    store.insertHarvestedTurns("slack:Bo", "Bo", "slack", std::nullopt, {"three"}, at("2026-05-03T09:00:00.000Z"));
    store.insertHarvestedTurns("slack:Bo", "Bo", "slack", std::nullopt, {"two"}, at("2026-05-02T09:00:00.000Z"));
    {
        // Rows written by others: a backfilled one, one without fractions
        // (unreadable, so it reads as 1970), one without a source.
        auto db = inspect();
        ASSERT_EQ(db.exec("INSERT INTO sent_turns (recipient, recipient_display, channel, text, text_hash, source, "
                          "observed_at) VALUES "
                          "('slack:Bo', 'Bo', 'slack', 'backfilled', 'h1', 'backfill_input', "
                          "'2026-05-04T09:00:00.000Z'), "
                          "('slack:Bo', 'Bo', 'slack', 'no fractions', 'h2', 'ax_harvest', '2026-05-05T09:00:00Z');"),
                  SQLITE_OK);
    }
    EXPECT_EQ(textsOf(store.recentSentTurns("slack:Bo", "slack", 10)),
              (std::vector<std::string>{"no fractions", "backfilled", "three", "two", "one"}));
    EXPECT_EQ(textsOf(store.recentSentTurns("slack:Bo", "slack", 2, std::string(kSentTurnSourceHarvest))),
              (std::vector<std::string>{"no fractions", "three"}));
    EXPECT_TRUE(store.recentSentTurns("slack:Bo", "slack", 0).empty());
    EXPECT_TRUE(store.recentSentTurns("slack:Bo", "teams", 10).empty());
    EXPECT_TRUE(store.recentSentTurns("slack:bo", "slack", 10).empty());

    const auto turns = store.recentSentTurns("slack:Bo", "slack", 2);
    EXPECT_EQ(turns[0].observedAt, fnd::kReferenceDate1970);
    EXPECT_EQ(turns[1], (SentTurn{"backfilled", at("2026-05-04T09:00:00.000Z"), "backfill_input"}));
}

TEST_F(SentTurnStoreTest, TheBackfillSeedsPastInputsOnceAndNeverAgain) {
    auto& store = EventLogStore::shared();
    store.insertRewriteEvent(rewriteFor("Thanks, see you then", "Ann Lee", "WhatsApp", "2026-04-01T08:00:00.000Z"));
    store.insertRewriteEvent(rewriteFor("Thanks, see you then", "Ann Lee", "WhatsApp", "2026-04-02T08:00:00.000Z"));
    store.insertRewriteEvent(rewriteFor("  Sounds good ", "Ann Lee", "WhatsApp", "2026-04-03T08:00:00.000Z"));
    store.insertRewriteEvent(rewriteFor("From the app itself", "Slack", "Slack", "2026-04-04T08:00:00.000Z"));
    store.insertRewriteEvent(rewriteFor("No recipient", std::nullopt, "Notes", "2026-04-05T08:00:00.000Z"));
    store.insertRewriteEvent(rewriteFor("   ", "Ann Lee", "WhatsApp", "2026-04-06T08:00:00.000Z"));

    store.runSentTurnsBackfillOnce();
    store.drain();
    EXPECT_EQ(storeLines(), std::vector<std::string>{"EventLogStore: sent_turns backfill done \u2014 inserted=2 "
                                                     "skippedNormalize=1 skippedDuplicate=1"});
    EXPECT_TRUE(fnd::UserDefaults::standard().boolForKey(kSentTurnsBackfillDoneKey));
    EXPECT_EQ(rows("SELECT recipient, channel, app_bundle, text, source, observed_at FROM sent_turns ORDER BY id;"),
              (std::vector<std::vector<std::string>>{
                  {"whatsapp:Ann Lee", "whatsapp", "bundle.WhatsApp", "Thanks, see you then", "backfill_input",
                   "2026-04-01T08:00:00.000Z"},
                  {"whatsapp:Ann Lee", "whatsapp", "bundle.WhatsApp", "  Sounds good ", "backfill_input",
                   "2026-04-03T08:00:00.000Z"}}));

    // Later rewrites are never copied: the key is set.
    store.insertRewriteEvent(rewriteFor("Brand new", "Ann Lee", "WhatsApp", "2026-04-07T08:00:00.000Z"));
    store.runSentTurnsBackfillOnce();
    EventLogStore::resetSharedForTesting();
    EventLogStore::shared().runSentTurnsBackfillOnce();
    EventLogStore::shared().drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sent_turns;"), "2");
    EXPECT_EQ(storeLines().size(), 1u);
}

TEST_F(SentTurnStoreTest, ABackfillThatCannotPrepareLeavesTheKeyUnsetAndSaysWhy) {
    // A sent table of another shape, which the opening keeps as it is.
    std::filesystem::create_directories(dbPath().parent_path());
    ASSERT_EQ(inspect().exec("CREATE TABLE sent_turns (id INTEGER PRIMARY KEY, recipient TEXT, text TEXT);"),
              SQLITE_OK);
    auto& store = EventLogStore::shared();
    store.insertRewriteEvent(rewriteFor("Lunch at one?", "Ann Lee", "WhatsApp", "2026-04-01T08:00:00.000Z"));
    const auto before = storeLines().size();
    store.runSentTurnsBackfillOnce();
    store.drain();
    const auto lines = storeLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "EventLogStore: sent_turns backfill failed: "
                            "prepareFailed(\"table sent_turns has no column named recipient_display\")");
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey(kSentTurnsBackfillDoneKey).has_value());
}

TEST_F(SentTurnStoreTest, ACommitTheDiskRefusesStoresNothingAndLaterRowsStillCommit) {
    auto& store = EventLogStore::shared();
    ASSERT_TRUE(store.insertRewriteEvent(rewriteFor("Lunch at one?", "Ann Lee", "WhatsApp", "2026-04-01T08:00:00.000Z")));

    struct Case {
        const char* name;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"disk full", SQLITE_FULL, "database or disk is full"},
                          Case{"I/O error", SQLITE_IOERR_WRITE, "disk I/O error"}}) {
        SCOPED_TRACE(c.name);
        const auto before = storeLines().size();
        fnd::sqlite::failWritesForTesting(c.code);
        const auto result = store.insertHarvestedTurns("slack:Bo", "Bo", "slack", std::nullopt, {"a", "b"}, fnd::now());
        fnd::sqlite::clearWriteFaultForTesting();
        EXPECT_EQ(result, HarvestResult{});
        const auto lines = storeLines();
        ASSERT_GT(lines.size(), before);
        EXPECT_EQ(lines[before], std::string("EventLogStore: harvest commit (sent_turns) failed: ") + c.message);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sent_turns;"), "0");

        // The connection is out of the transaction: the next row is committed
        // and seen by another connection.
        const auto id = store.insertRewriteEvent(rewrite(std::string("after ") + c.name));
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(scalar("SELECT input_text FROM rewrite_events WHERE id = " + std::to_string(*id) + ";"),
                  std::string("after ") + c.name);
    }

    // A backfill whose commit fails leaves the key unset for the next launch.
    const auto before = storeLines().size();
    store.drain();
    fnd::sqlite::failWritesForTesting(SQLITE_FULL);
    store.runSentTurnsBackfillOnce();
    store.drain();
    fnd::sqlite::clearWriteFaultForTesting();
    const auto lines = storeLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "EventLogStore: sent_turns backfill failed: commitFailed(\"database or disk is full\")");
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey(kSentTurnsBackfillDoneKey).has_value());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sent_turns;"), "0");
    store.runSentTurnsBackfillOnce();
    store.drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sent_turns;"), "1");
}

}  // namespace
}  // namespace quor::context::testing
