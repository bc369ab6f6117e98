/*
 * Tests the download coordinator in three ways. Direct calls check how it turns written byte
 * counts into progress reports. Real transfers from a local HTTP server check that it stages a
 * finished file or turns an error status into a network error. A separate suite checks
 * `hashFileSHA256` against an in-memory digest. The `download` helper wires a session to the
 * coordinator as its delegate, starts one download and blocks until the completion handler has
 * stored an `Outcome`. Each test builds its own coordinator over the same staging path in the test
 * home folder.
 */
#include "engines/download_coordinator.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/crypto.hpp"
#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;
using quor::testing::LocalHttpServer;
using quor::testing::waitUntil;

class DownloadCoordinatorTest : public quor::testing::QuorTest {
protected:
    // What the completion handler delivered. A default `Outcome` has no staged path and a null
    // error, which is also what `download` returns when the wait times out.
    struct Outcome {
        std::optional<std::filesystem::path> staged;
        std::exception_ptr error;
    };

    // Runs one download through a coordinator and waits for its result.
    Outcome download(const std::shared_ptr<DownloadCoordinator>& coordinator, const std::string& url) {
        // The coordinator is passed as the session's delegate so that the transfer's events reach
        // it.
        fnd::URLSession session(fnd::URLSessionConfiguration::defaultConfiguration(), coordinator);
        std::mutex mutex;
        std::optional<Outcome> outcome;
        // The handler writes the result under the same mutex that the polling below takes, since
        // the two can run on different threads.
        coordinator->download(session, url, std::nullopt, [&](auto staged, auto error) {
            std::lock_guard lock(mutex);
            outcome = Outcome{staged, error};
        });
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return outcome.has_value();
        }));
        // Ends the session before `mutex` and `outcome` go out of scope, because the handler
        // captures both by reference.
        session.finishTasksAndInvalidate();
        std::lock_guard lock(mutex);
        // After a timeout this returns an empty `Outcome`, so the caller's assertions fail instead
        // of reading an unset optional.
        return outcome.value_or(Outcome{});
    }

    std::filesystem::path staging() { return env.home() / "model.gguf.partial"; }
    LocalHttpServer server;
};

// Traced through the writes below, 0/1000 gives the first report, 0.0. Next, 102 reaches 10% and
// reports 0.102, 109 is still 10% and is skipped, and 110 reaches 11% and reports 0.11. An
// expected size of -1 (unknown) gives no report, 999 gives 99%, and 1000 gives 100%.
TEST_F(DownloadCoordinatorTest, ProgressIsReportedOncePerWholePercentWithTheFirstFraction) {
    auto coordinator = std::make_shared<DownloadCoordinator>(staging());
    std::vector<double> reports;
    coordinator->onProgress = [&](double fraction) { reports.push_back(fraction); };
    fnd::URLSession session(fnd::URLSessionConfiguration::defaultConfiguration());
    // The task is not resumed here; it only serves as the task argument to `didWriteData`.
    auto task = session.downloadTask("http://127.0.0.1:9/never-started");

    const std::vector<std::pair<std::int64_t, std::int64_t>> writes = {
        {0, 1000}, {102, 1000}, {109, 1000}, {110, 1000}, {500, -1}, {999, 1000}, {1000, 1000}};
    for (const auto& [written, expected] : writes) coordinator->didWriteData(*task, 1, written, expected);
    EXPECT_EQ(reports, (std::vector<double>{0.0, 0.102, 0.11, 0.999, 1.0}));
}

TEST_F(DownloadCoordinatorTest, AFinishedTransferReplacesAnOldStagingFile) {
    // A stale file at the staging path, which the finished transfer must overwrite.
    std::ofstream(staging()) << "left over from an earlier run";
    server.server().Get("/model", [](const httplib::Request&, httplib::Response& response) {
        // Chunked: the server names no length, so there is no progress.
        response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // The provider writes the 11-byte body only on its first call and then ends the
            // stream.
            if (offset == 0) sink.write("fresh model", 11);
            sink.done();
            return true;
        });
    });
    server.start();
    auto coordinator = std::make_shared<DownloadCoordinator>(staging());
    int reports = 0;
    coordinator->onProgress = [&](double) { ++reports; };

    const auto outcome = download(coordinator, server.url("/model"));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.staged, staging());
    std::ifstream in(staging());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "fresh model");
    // With no content length there is no expected size, so no progress fraction is reported.
    EXPECT_EQ(reports, 0);
}

TEST_F(DownloadCoordinatorTest, AnErrorStatusBecomesANetworkErrorWithTheStatusAndNoStagingFile) {
    // Each status gets its own server, built and started inside the loop.
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        LocalHttpServer failing;
        failing.server().Get("/model", [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content("error page", "text/html");
        });
        failing.start();
        auto coordinator = std::make_shared<DownloadCoordinator>(staging());
        const auto outcome = download(coordinator, failing.url("/model"));
        ASSERT_TRUE(outcome.error);
        // Only `ModelDownloadError` is caught; any other exception type leaves the `try` and gtest
        // reports it as a failure.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ModelDownloadError& error) {
            EXPECT_EQ(error.kind(), ModelDownloadError::Kind::network);
            EXPECT_EQ(error.urlError()->code(), fnd::URLErrorCode::badServerResponse);
            EXPECT_EQ(error.urlError()->userInfo().at("statusCode"), status);
        }
        // An error status must leave neither a staging file nor resume data behind.
        EXPECT_FALSE(std::filesystem::exists(staging()));
        EXPECT_FALSE(coordinator->producedResumeData().has_value());
    }
}

TEST(HashFileTest, DigestsFilesOfAnySizeAndReportsUnreadableOnes) {
    // The process id keeps the folder apart from folders of other test runs at the same time.
    const auto folder = std::filesystem::temp_directory_path() / ("quor-hash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Empty and one-byte files, sizes just at and just over one mebibyte, and a large
    // multi-mebibyte file.
    const std::vector<std::size_t> sizes = {0, 1, (1u << 20), (1u << 20) + 1, 16u << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string contents(size, '\0');
        // `i / 4099` adds one every 4099 bytes, so the byte pattern does not repeat in short
        // cycles.
        for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 31 + i / 4099);
        const auto file = folder / "f.bin";
        std::ofstream(file, std::ios::binary) << contents;
        EXPECT_EQ(hashFileSHA256(file), fnd::sha256Hex(contents));
    }
    // The last file written is the large one; a SHA-256 digest in hex is 64 characters whatever
    // the file size.
    EXPECT_EQ(hashFileSHA256(folder / "f.bin").size(), 64u);
    EXPECT_THROW(hashFileSHA256(folder / "missing.bin"), std::system_error);
    EXPECT_THROW(hashFileSHA256(folder), std::system_error);  // a folder cannot be read as a file
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quor::engines
