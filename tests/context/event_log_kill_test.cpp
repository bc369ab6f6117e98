// A process killed while it writes the event log loses nothing it was told
// was stored (rows, revert marks, batches of sent messages), stores a batch
// whole or not at all, and leaves a file that opens cleanly. The writer is
// this test program itself, started again with a filter that runs only the
// writer below. (In a normal run the writer is skipped: it runs only there.)

#include "event_log_fixture.hpp"

#include "platform/foundation/process_info.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quor::context::testing {
namespace {

// The writer's home folder; the writer runs only when it is set.
constexpr const char* kWriterHomeVariable = "QUOR_EVENTLOG_WRITER_HOME";
// Rows the writer inserts at most, should nobody stop it.
constexpr int kWriterRowLimit = 200'000;
// Every how many rows the writer marks one reverted, and stores a batch of sent messages.
constexpr int kRevertEvery = 3;
constexpr int kBatchEvery = 5;
// Messages in each batch, enough that a kill often falls inside one.
constexpr int kBatchSize = 20;

// Stores rows, revert marks and batches until killed, printing each one
// ("row ID", "revert ID", "batch RECIPIENT") only once the store has it, and
// "storing RECIPIENT" as a batch starts.
TEST(EventLogWriter, InsertsUntilKilled) {
    const char* home = std::getenv(kWriterHomeVariable);
    if (!home) GTEST_SKIP() << "runs only as the writer of EventLogKillTest";
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home);
    auto& store = EventLogStore::shared();
    RewriteEvent event;
    event.inputText = std::string(180, 'w');
    event.accepted = true;
    event.sourceApp = "Mail";
    // Each writer's recipients are its own, so no batch of a later round is a duplicate.
    const std::string recipientPrefix = "writer-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < kWriterRowLimit; ++i) {
        event.timestamp = fnd::now();
        const auto id = store.insertRewriteEvent(event);
        if (!id) return;
        std::printf("row %lld\n", static_cast<long long>(*id));
        std::fflush(stdout);
        if (i % kRevertEvery == 0) {
            store.markRewriteReverted(*id);
            store.drain();
            std::printf("revert %lld\n", static_cast<long long>(*id));
            std::fflush(stdout);
        }
        if (i % kBatchEvery == 0) {
            const std::string recipient = recipientPrefix + std::to_string(i);
            std::vector<std::string> texts;
            for (int t = 0; t < kBatchSize; ++t) texts.push_back("message " + std::to_string(t) + " to " + recipient);
            // Not an acknowledgement: lets a round kill the writer inside a batch.
            std::printf("storing %s\n", recipient.c_str());
            std::fflush(stdout);
            const auto stored = store.insertHarvestedTurns(recipient, "Ann", "mail", "com.apple.mail", texts, fnd::now());
            if (stored.insertedSent != kBatchSize) return;
            std::printf("batch %s\n", recipient.c_str());
            std::fflush(stdout);
        }
    }
}

// What a writer said it stored, by kind ("row", "revert", "batch").
using Acknowledged = std::map<std::string, std::set<std::string>>;

class EventLogKillTest : public EventLogTest {
protected:
    // Starts the writer, reads its acknowledgements until `killAfter` of them
    // came (and then, `inABatch`, until a batch starts), kills it and returns
    // every acknowledgement it printed.
    Acknowledged runWriterAndKill(int killAfter, bool inABatch) {
        int out[2];
        if (::pipe(out) != 0) ADD_FAILURE() << "pipe";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv(kWriterHomeVariable, env.home().c_str(), 1);
            const char* argv[] = {"/proc/self/exe", "--gtest_filter=EventLogWriter.InsertsUntilKilled", nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        Acknowledged printed;
        int count = 0;
        FILE* in = ::fdopen(out[0], "r");
        char line[256];
        bool killed = false;
        while (std::fgets(line, sizeof line, in)) {
            const std::string text(line);
            const auto space = text.find(' ');
            if (space == std::string::npos || text.back() != '\n') continue;
            const std::string kind = text.substr(0, space);
            const bool batchStarts = kind == "storing";
            if (!batchStarts && kind != "row" && kind != "revert" && kind != "batch") continue;  // gtest's own lines
            if (!batchStarts) printed[kind].insert(text.substr(space + 1, text.size() - space - 2));
            if (!batchStarts) ++count;
            if (!killed && count >= killAfter && inABatch && batchStarts) {
                // Killed once the batch shows from outside: right after its
                // commit when it is stored as one, in its middle when not.
                const std::string recipient = text.substr(space + 1, text.size() - space - 2);
                while (scalar("SELECT COUNT(*) FROM sent_turns WHERE recipient = '" + recipient + "';") == "0" &&
                       writerRuns(pid)) {
                }
            }
            if (!killed && count >= killAfter && (!inABatch || batchStarts)) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        std::fclose(in);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(killed) << "the writer ended before it was killed";
        EXPECT_TRUE(WIFSIGNALED(status));
        return printed;
    }
    // Whether the writer has not ended (it is not reaped here).
    static bool writerRuns(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    std::set<std::string> column(const std::string& sql) {
        std::set<std::string> values;
        for (const auto& row : rows(sql)) values.insert(row[0]);
        return values;
    }
};

TEST_F(EventLogKillTest, EverythingAcknowledgedSurvivesAKillAndTheFileReopensCleanly) {
    std::mt19937 random(1105);
    std::uniform_int_distribution<int> killPoint(1, 400);
    Acknowledged allPrinted;
    for (int round = 0; round < 4; ++round) {
        const int killAfter = killPoint(random);
        // Every other round is killed as a batch starts, the others anywhere.
        const bool inABatch = round % 2 == 1;
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " acknowledgements" +
                     (inABatch ? ", as a batch starts" : ""));
        for (auto& [kind, values] : runWriterAndKill(killAfter, inABatch)) allPrinted[kind].insert(values.begin(), values.end());

        const auto storedRows = column("SELECT id FROM rewrite_events;");
        for (const auto& id : allPrinted["row"]) EXPECT_TRUE(storedRows.contains(id)) << "row " << id << " was lost";
        const auto reverted = column("SELECT id FROM rewrite_events WHERE reverted_within_10s = 1;");
        for (const auto& id : allPrinted["revert"]) {
            EXPECT_TRUE(reverted.contains(id)) << "the revert mark of row " << id << " was lost";
        }
        const auto batches = column("SELECT recipient FROM sent_turns;");
        for (const auto& recipient : allPrinted["batch"]) {
            EXPECT_TRUE(batches.contains(recipient)) << "the batch to " << recipient << " was lost";
        }
        // Acknowledged or not, a batch is stored whole or not at all.
        for (const auto& row : rows("SELECT recipient, COUNT(*) FROM sent_turns GROUP BY recipient;")) {
            EXPECT_EQ(row[1], std::to_string(kBatchSize)) << "a part of the batch to " << row[0];
        }
        EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");

        EventLogStore::resetSharedForTesting();
        ASSERT_TRUE(EventLogStore::shared().isOpen());
        EXPECT_TRUE(storeLines().empty());
        EventLogStore::resetSharedForTesting();
    }
    // Every kind was written before some kill.
    for (const char* kind : {"row", "revert", "batch"}) EXPECT_FALSE(allPrinted[kind].empty()) << kind;
}

}  // namespace
}  // namespace quor::context::testing
