// A process killed while it writes the event log loses no committed row and
// leaves a file that opens cleanly. The writer is this test program itself,
// started again with a filter that runs only the writer below.

#include "event_log_fixture.hpp"

#include "platform/foundation/process_info.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

namespace quor::context::testing {
namespace {

// The writer's home folder; the writer runs only when it is set.
constexpr const char* kWriterHomeVariable = "QUOR_EVENTLOG_WRITER_HOME";
// Rows the writer inserts at most, should nobody stop it.
constexpr int kWriterRowLimit = 200'000;

// Inserts rows until killed, printing each id the store returned.
TEST(EventLogWriter, InsertsUntilKilled) {
    const char* home = std::getenv(kWriterHomeVariable);
    if (!home) GTEST_SKIP() << "runs only as the writer of EventLogKillTest";
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home);
    auto& store = EventLogStore::shared();
    RewriteEvent event;
    event.inputText = std::string(180, 'w');
    event.accepted = true;
    event.sourceApp = "Mail";
    for (int i = 0; i < kWriterRowLimit; ++i) {
        event.timestamp = fnd::now();
        const auto id = store.insertRewriteEvent(event);
        if (!id) return;
        std::printf("%lld\n", static_cast<long long>(*id));
        std::fflush(stdout);
    }
}

class EventLogKillTest : public EventLogTest {
protected:
    // Starts the writer, reads ids until `killAfter` of them came, kills it
    // and returns every id it printed.
    std::set<long long> runWriterAndKill(int killAfter) {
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
        std::set<long long> printed;
        FILE* in = ::fdopen(out[0], "r");
        char line[256];
        bool killed = false;
        while (std::fgets(line, sizeof line, in)) {
            char* end = nullptr;
            const long long id = std::strtoll(line, &end, 10);
            if (end == line || *end != '\n') continue;  // gtest's own lines
            printed.insert(id);
            if (!killed && static_cast<int>(printed.size()) >= killAfter) {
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
};

TEST_F(EventLogKillTest, EveryReturnedRowSurvivesAKillAndTheFileReopensCleanly) {
    std::mt19937 random(1105);
    std::uniform_int_distribution<int> killPoint(1, 400);
    std::set<long long> allPrinted;
    for (int round = 0; round < 4; ++round) {
        const int killAfter = killPoint(random);
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " rows");
        const auto printed = runWriterAndKill(killAfter);
        allPrinted.insert(printed.begin(), printed.end());

        std::set<long long> stored;
        for (const auto& row : rows("SELECT id FROM rewrite_events;")) stored.insert(std::stoll(row[0]));
        for (long long id : allPrinted) EXPECT_TRUE(stored.contains(id)) << "row " << id << " was lost";
        EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");

        EventLogStore::resetSharedForTesting();
        ASSERT_TRUE(EventLogStore::shared().isOpen());
        EXPECT_TRUE(storeLines().empty());
        EventLogStore::resetSharedForTesting();
    }
}

}  // namespace
}  // namespace quor::context::testing
