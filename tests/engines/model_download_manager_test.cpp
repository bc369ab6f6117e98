/*
 * Drives ModelDownloadManager against a local HTTP server through its main cases: a file already
 * present, a full download, a resume after a cut, refused or unusable resume data, a digest
 * mismatch, the disk-space check, the catalogue fallback, engine reload outcomes and the ready
 * notice, plus the status and remaining-time texts. The fixture replaces reloadModel with a
 * recorder that answers with engineReady, and it observes state-change notifications to record
 * each kind and progress value in order. Each test installs a catalogue with useCatalog, serves a
 * body, then calls runToEnd, which starts a run and pumps the main loop until the completion
 * fires. Resume data stays in UserDefaults under "modelDownloadResumeData_" plus the file name
 * between runs of one test.
 */
#include "engines/model_download_manager.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/foundation/crypto.hpp"
#include "platform/foundation/disk_capacity.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/foundation/user_notifications.hpp"
#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;
using quor::testing::LocalHttpServer;
using quor::testing::waitUntil;
using Kind = ModelDownloadManager::State::Kind;

// Reads the whole file in binary so byte-for-byte comparison with the served body works.
std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, since the models folder may not exist yet.
void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// For i below 509, letters alternate 'A' (0×13 mod 26) and 'N' (13); the i/509 term shifts the
// pair every 509 bytes, so content varies with position and the digest reflects where bytes land.
std::string patternBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('A' + (i * 13 + i / 509) % 26);
    return body;
}

// A catalogue of one downloadable entry, "m", chosen whatever the memory.
ModelCatalog catalogFor(const std::string& url, const std::string& body, const std::string& filename = "model.gguf") {
    ModelCatalog catalog;
    catalog.version = 1;
    // Digest and size are taken from the body, so an intact transfer verifies.
    catalog.models["m"] = {filename, url, fnd::sha256Hex(body), static_cast<std::int64_t>(body.size()), "qwen3", "low"};
    // One tier at threshold 0, so "m" is chosen for any memory.
    catalog.selection.tiers = {{0, "m"}};
    return catalog;
}

class ModelDownloadManagerTest : public quor::testing::QuorTest {
protected:
    void SetUp() override {
        fnd::UserNotificationCenter::current().resetForTesting();
        fnd::setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>(std::int64_t{1} << 40));
        manager = ModelDownloadManager::make();
        manager->reloadModel = [this](const std::string& path, std::function<void(bool)> completion) {
            reloads.push_back(path);
            completion(engineReady);
        };
        // Records kind and progress at every state-change notification; tests check this sequence.
        fnd::NotificationCenter::defaultCenter().addObserver(quorModelDownloadStateChanged, [this](const fnd::Notification&) {
            states.push_back(manager->state().kind());
            progress.push_back(manager->state().progress());
        });
    }
    void TearDown() override {
        fnd::setAvailableCapacityOverrideForTesting(std::nullopt);
        server.stop();
    }

    // Serves `body` at /model.gguf with an ETag and ranges; the first full
    // request stops after `cutAt` bytes when it is set.
    void serveModel(const std::string& body, std::optional<std::size_t> cutAt = std::nullopt,
                    std::function<void()> beforeServing = {}) {
        // The ETag lets a resumed request send If-Range. The /missing.gguf route always answers
        // 404.
        server.serveFile("/model.gguf", body, "\"model-v1\"", cutAt, std::move(beforeServing));
        server.server().Get("/missing.gguf", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server.start();
    }

    void useCatalog(ModelCatalog catalog) {
        manager->catalog = [catalog] { return catalog; };
    }

    // Starts a run and serves the main loop until it has ended.
    void runToEnd() {
        // The completion flag is set inside start's callback, and the loop is pumped until it
        // flips; afterwards no run may remain in flight.
        bool finished = false;
        manager->start([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }, [&] { env.loop().runUntilIdle(); }));
        EXPECT_FALSE(manager->inFlight());
    }

    // Entries logged under the ModelDownload category; logged() needs an exact whole-line match.
    std::vector<std::string> downloadLog() { return env.logs().unifiedMessages("ModelDownload"); }
    bool logged(const std::string& message) {
        for (const auto& line : downloadLog()) {
            if (line == message) return true;
        }
        return false;
    }
    std::filesystem::path destination(const std::string& filename = "model.gguf") { return modelsFolder() / filename; }

    LocalHttpServer server;
    std::shared_ptr<ModelDownloadManager> manager;
    std::vector<std::string> reloads;
    bool engineReady = true;
    std::vector<Kind> states;
    std::vector<double> progress;
};

TEST_F(ModelDownloadManagerTest, APresentFileOfTheRightSizeNeedsNoNetworkAndNoReload) {
    const std::string body = patternBody(4096);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // 4096 bytes of 'x' match the catalogued size but not the digest, and are still accepted.
    writeFile(destination(), std::string(4096, 'x'));  // size is all that is checked

    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(manager->statusText(), "Quor is active");
    EXPECT_TRUE(modelReadyFlag().get());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(reloads.empty());
    EXPECT_TRUE(fnd::UserNotificationCenter::current().addedRequests().empty());
    EXPECT_TRUE(logged("model present + size ok at " + destination().string()));
    // A present file gives a single state change, with no request, reload or notice.
    EXPECT_EQ(states, std::vector<Kind>{Kind::alreadyDownloaded});
}

TEST_F(ModelDownloadManagerTest, AWrongSizedFileIsReplacedByAVerifiedDownload) {
    const std::string body = patternBody(300'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // "stale" is 5 bytes, not 300000, so the file is deleted and fetched again.
    writeFile(destination(), "stale");

    runToEnd();
    EXPECT_TRUE(logged("model present but size mismatch — deleting and re-fetching"));
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(fileContents(destination()), body);
    // The .partial file is gone once the download has been moved into place.
    EXPECT_FALSE(std::filesystem::exists(destination().string() + ".partial"));
    EXPECT_TRUE(logged("model downloaded + verified at " + destination().string()));
    EXPECT_EQ(reloads, std::vector<std::string>{destination().string()});
    EXPECT_TRUE(modelReadyFlag().get());

    // downloading (0, then once per whole percent, rising), verifying, done.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), Kind::downloading);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(states[states.size() - 2], Kind::verifying);
    EXPECT_EQ(states.back(), Kind::alreadyDownloaded);
    std::vector<int> percents;
    // Entries between the first and the last two are downloading updates. Converted to whole
    // percents they must strictly rise, so at most one update per percent, and at most 101 of them
    // (0 through 100).
    for (std::size_t i = 1; i + 2 < states.size(); ++i) {
        EXPECT_EQ(states[i], Kind::downloading);
        percents.push_back(static_cast<int>(progress[i] * 100));
    }
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
    EXPECT_LE(percents.size(), 101u);

    const auto notices = fnd::UserNotificationCenter::current().addedRequests();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].identifier, "quor.model.ready");
    EXPECT_EQ(notices[0].title, "Quor is ready");
    EXPECT_EQ(notices[0].body, "Type in any app and pause — Quor will suggest improvements.");
    EXPECT_FALSE(notices[0].hasSound);
    // Alert and sound authorization is asked for together, once.
    EXPECT_EQ(fnd::UserNotificationCenter::current().authorizationRequests(),
              std::vector<std::uint32_t>{fnd::authorizationAlert | fnd::authorizationSound});
}

// A 404 maps to a network error with badServerResponse (-1011) and the status code in userInfo;
// nothing is saved for a resume, and no file is left.
TEST_F(ModelDownloadManagerTest, A404IsANetworkErrorAndKeepsNoResumeData) {
    const std::string body = patternBody(1000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/missing.gguf"), body));

    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    ASSERT_TRUE(manager->state().error().has_value());
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::network);
    EXPECT_EQ(manager->state().error()->urlError()->code(), fnd::URLErrorCode::badServerResponse);
    EXPECT_EQ(manager->state().error()->urlError()->userInfo(), (nlohmann::json{{"statusCode", 404}}));
    EXPECT_EQ(manager->statusText(), "Setup failed — download interrupted (check your connection)");
    EXPECT_TRUE(logged(R"(download failed: network(URLError(code: -1011, userInfo: {"statusCode":404})))"));
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey("modelDownloadResumeData_model.gguf").has_value());
    EXPECT_FALSE(std::filesystem::exists(destination()));
    EXPECT_FALSE(std::filesystem::exists(destination().string() + ".partial"));
    EXPECT_FALSE(modelReadyFlag().get());
}

// The first run stops at 150000 of 400000 bytes with error -1005 and saves resume data. The second
// sends Range bytes=150000- with the ETag in If-Range, completes with the right digest and clears
// the resume data.
TEST_F(ModelDownloadManagerTest, ACutTransferResumesFromItsOffsetAndFinishesWithTheRightDigest) {
    const std::string body = patternBody(400'000);
    serveModel(body, 150'000);
    useCatalog(catalogFor(server.url("/model.gguf"), body));

    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::network);
    EXPECT_TRUE(logged("download network error: -1005"));
    EXPECT_TRUE(fnd::UserDefaults::standard().dataForKey("modelDownloadResumeData_model.gguf").has_value());
    EXPECT_FALSE(std::filesystem::exists(destination()));

    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(fnd::sha256HexOfFile(destination()), fnd::sha256Hex(body));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=150000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"model-v1\"");
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey("modelDownloadResumeData_model.gguf").has_value());
    EXPECT_EQ(fnd::UserNotificationCenter::current().addedRequests().size(), 1u);
}

TEST_F(ModelDownloadManagerTest, ARefusedResumeDropsItsResumeDataSoTheNextRunSucceeds) {
    const std::string body = patternBody(400'000);
    // The first full request is cut off; every range request is answered
    // 416, as when the file on the server has changed.
    auto cut = std::make_shared<std::optional<std::size_t>>(150'000);
    // Any request with a range gets 416. Only the first full request is cut, because std::exchange
    // clears the shared limit for later calls.
    server.server().Get("/model.gguf", [body, cut](const httplib::Request& request, httplib::Response& response) {
        if (!request.ranges.empty()) {
            response.status = 416;
            return;
        }
        response.set_header("ETag", "\"model-v1\"");
        response.set_header("Accept-Ranges", "bytes");
        const auto limit = std::exchange(*cut, std::nullopt);
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // Clips each chunk at the limit and returns false once a
                                          // chunk reaches past it, which ends the transfer. For a
                                          // limit of 150000, a chunk at 140000 of length 20000
                                          // writes 10000 bytes and then stops.
                                          std::size_t end = offset + length;
                                          if (limit && end > *limit) end = *limit;
                                          if (offset < end) sink.write(body.data() + offset, end - offset);
                                          return !(limit && offset + length > *limit);
                                      });
    });
    server.start();
    useCatalog(catalogFor(server.url("/model.gguf"), body));

    // Run one is cut and saves resume data. Run two is refused with 416, fails, and drops that
    // data. Run three sends no Range and succeeds.
    runToEnd();
    EXPECT_TRUE(fnd::UserDefaults::standard().dataForKey("modelDownloadResumeData_model.gguf").has_value());
    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->urlError()->userInfo(), (nlohmann::json{{"statusCode", 416}}));
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey("modelDownloadResumeData_model.gguf").has_value());

    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(fnd::sha256HexOfFile(destination()), fnd::sha256Hex(body));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=150000-");
    // An absent header reads as the empty string, so the third request had no Range.
    EXPECT_EQ(requests[2].header("Range"), "");
}

TEST_F(ModelDownloadManagerTest, AWriteThatFailsOnAFullDiskSaysSo) {
    const std::string body = patternBody(400'000);
    // The disk fills up while the rest of the file is on its way.
    serveModel(body, 150'000, [this] {
        // On the second request the reported free space drops to 4096 bytes.
        if (server.requests().size() == 2) fnd::setAvailableCapacityOverrideForTesting(std::int64_t{4096});
    });
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    runToEnd();
    ASSERT_TRUE(fnd::UserDefaults::standard().dataForKey("modelDownloadResumeData_model.gguf").has_value());
    // The resumed transfer appends to the partial file. A file-size limit at
    // its present end makes the kernel refuse that write, as a full volume
    // does; the session reports both as a failed write.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit capped = before;
    capped.rlim_cur = 150'000;
    // SIGXFSZ is ignored so that exceeding the size limit makes the write return an error instead
    // of killing the test process. Both the limit and the handler are restored after the run.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    runToEnd();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::insufficientDiskSpace);
    // A failed write (-3003) is reported as insufficient disk space. The need is 400000 +
    // 524288000 = 524688000 bytes, shown as 0.5GB, against 4096 free, shown as 0.0GB.
    EXPECT_EQ(manager->statusText(), "Setup failed — not enough disk space (need 0.5GB, 0.0GB free)");
    EXPECT_TRUE(logged("download network error: -3003"));
    EXPECT_TRUE(logged("insufficient disk: need 524688000 have 4096"));
}

TEST_F(ModelDownloadManagerTest, UnusableResumeDataIsDroppedSoTheNextRunStartsAfresh) {
    const std::string body = patternBody(20'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // Four bytes that are not valid resume data.
    fnd::UserDefaults::standard().setData("modelDownloadResumeData_model.gguf", {'n', 'o', 'p', 'e'});

    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    // Undecodable resume data fails the run with cannotDecodeRawData and is removed, so the next
    // run downloads from the start.
    EXPECT_EQ(manager->state().error()->urlError()->code(), fnd::URLErrorCode::cannotDecodeRawData);
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey("modelDownloadResumeData_model.gguf").has_value());

    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
}

TEST_F(ModelDownloadManagerTest, AWrongDigestFailsVerificationAndLeavesNoFile) {
    const std::string body = patternBody(50'000);
    serveModel(body);
    ModelCatalog catalog = catalogFor(server.url("/model.gguf"), body);
    const std::string upper = fnd::text::uppercased(catalog.models["m"].sha256);
    // Verification compares the exact string, so the same digest in capitals fails.
    catalog.models["m"].sha256 = upper;  // only lowercase digests match
    useCatalog(catalog);

    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::checksumMismatch);
    EXPECT_EQ(manager->state().error()->expected(), upper);
    EXPECT_EQ(manager->state().error()->actual(), fnd::sha256Hex(body));
    EXPECT_EQ(manager->statusText(), "Setup failed — the download was corrupted");
    EXPECT_TRUE(logged("checksum mismatch expected=" + upper + " actual=" + fnd::sha256Hex(body)));
    EXPECT_FALSE(std::filesystem::exists(destination()));
    EXPECT_FALSE(std::filesystem::exists(destination().string() + ".partial"));
    // A mismatch deletes both the partial file and the destination, and never calls reload.
    EXPECT_TRUE(reloads.empty());
}

TEST_F(ModelDownloadManagerTest, DiskSpaceIsCheckedBeforeAnyTransfer) {
    const std::string body = patternBody(10'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // The body size plus a 524288000-byte margin.
    const std::int64_t need = 10'000 + 524'288'000;

    // One byte short fails before any request is sent. Exactly the need passes, so the check is
    // "available is at least needed". Both figures show as 0.5GB, since 524297999 / 2^30 ≈ 0.49.
    fnd::setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>(need - 1));
    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::insufficientDiskSpace);
    EXPECT_EQ(manager->state().error()->needed(), need);
    EXPECT_EQ(manager->state().error()->available(), need - 1);
    EXPECT_TRUE(logged("insufficient disk: need " + std::to_string(need) + " have " + std::to_string(need - 1)));
    EXPECT_EQ(manager->statusText(), "Setup failed — not enough disk space (need 0.5GB, 0.5GB free)");
    EXPECT_TRUE(server.requests().empty());

    fnd::setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>(need));
    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelDownloadManagerTest, ACatalogueWithoutUsableAddressesFallsBackToAnyPresentFile) {
    // The built-in catalogue: every address is about:blank.
    useCatalog(builtInModelCatalog());
    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::malformedCatalog);
    EXPECT_EQ(manager->statusText(), "Setup failed — model configuration unavailable");
    EXPECT_TRUE(logged("catalog unusable for download and no model on disk"));

    // A file of an entry that memory never selects still counts, whatever its size.
    writeFile(destination("gemma-2-2b-it-Q4_K_M.gguf"), "tiny");
    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(manager->state().entry()->filename, "gemma-2-2b-it-Q4_K_M.gguf");
    EXPECT_TRUE(logged("catalog unusable for download; using manually-present model gemma-2-2b-it-Q4_K_M.gguf"));

    // One blank address spoils an otherwise downloadable catalogue.
    std::filesystem::remove(destination("gemma-2-2b-it-Q4_K_M.gguf"));
    const std::string body = patternBody(100);
    serveModel(body);
    ModelCatalog mixed = catalogFor(server.url("/model.gguf"), body);
    // A single about:blank entry makes the catalogue unusable, so no request is made although "m"
    // could be fetched.
    mixed.models["other"] = {"other.gguf", "about:blank", "", 0, "gemma2", "mid"};
    useCatalog(mixed);
    runToEnd();
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::malformedCatalog);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloadManagerTest, ASecondStartWhileARunIsActiveStartsNothing) {
    const std::string body = patternBody(10'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    bool first = false;
    bool second = false;
    // The first run is still in flight when the second start is called.
    manager->start([&] { first = true; });
    EXPECT_TRUE(manager->inFlight());
    manager->start([&] { second = true; });
    // The second start calls its completion at once and starts no transfer, so only one request
    // reaches the server.
    EXPECT_TRUE(second);  // returned at once
    ASSERT_TRUE(waitUntil([&] { return first; }, [&] { env.loop().runUntilIdle(); }));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelDownloadManagerTest, AnEngineThatDoesNotStartFailsTheRunWithoutANotice) {
    const std::string body = patternBody(10'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // The recorder reports the engine as not ready after reload.
    engineReady = false;

    runToEnd();
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_EQ(manager->state().error()->kind(), ModelDownloadError::Kind::engineLoadFailed);
    EXPECT_EQ(manager->state().error()->detail(), "engine load returned not-ready");
    EXPECT_EQ(manager->statusText(), "Setup failed — couldn't start the model");
    EXPECT_TRUE(logged("model verified but engine load failed"));
    // The engine failure keeps the verified file, so a later run can find it present.
    EXPECT_TRUE(std::filesystem::exists(destination()));  // the verified file stays
    EXPECT_TRUE(fnd::UserNotificationCenter::current().addedRequests().empty());
}

TEST_F(ModelDownloadManagerTest, TheReadyNoticeIsRequestedOncePerProcess) {
    const std::string body = patternBody(10'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    // Authorization is denied on the first run, so no notice is added.
    fnd::UserNotificationCenter::current().setAuthorizationOutcomeForTesting(false);

    runToEnd();
    EXPECT_EQ(fnd::UserNotificationCenter::current().authorizationRequests().size(), 1u);
    EXPECT_TRUE(fnd::UserNotificationCenter::current().addedRequests().empty());

    fnd::UserNotificationCenter::current().setAuthorizationOutcomeForTesting(true);
    std::filesystem::remove(destination());
    // The file is removed so the second run downloads again, now with authorization granted. It
    // does not ask again and still adds no notice, because the notice is requested once per
    // process.
    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(fnd::UserNotificationCenter::current().authorizationRequests().size(), 1u);
    EXPECT_TRUE(fnd::UserNotificationCenter::current().addedRequests().empty());
}

TEST_F(ModelDownloadManagerTest, AFileThatAppearsDuringTheDownloadIsReplacedInOneStep) {
    const std::string body = patternBody(30'000);
    // Before serving, a different file is written at the destination; the finished download must
    // replace it whole.
    serveModel(body, std::nullopt, [this] { writeFile(destination(), "older model"); });
    useCatalog(catalogFor(server.url("/model.gguf"), body));

    runToEnd();
    EXPECT_EQ(manager->state().kind(), Kind::alreadyDownloaded);
    EXPECT_EQ(fileContents(destination()), body);
}

TEST_F(ModelDownloadManagerTest, ProgressAnchorsTheRemainingTime) {
    const std::string body = patternBody(200'000);
    serveModel(body);
    useCatalog(catalogFor(server.url("/model.gguf"), body));
    std::optional<ModelDownloadManager::EtaAnchor> anchorSeen;
    std::optional<double> wallAtAnchor;
    // Captures the first ETA anchor together with the wall clock at that same state change; the
    // anchor's date must equal it.
    manager->onStateWillChange = [&] {
        if (!anchorSeen && manager->etaAnchor()) {
            anchorSeen = manager->etaAnchor();
            wallAtAnchor = fnd::wallSeconds();
        }
    };
    runToEnd();
    ASSERT_TRUE(anchorSeen.has_value());
    EXPECT_GT(anchorSeen->progress, 0.0);
    EXPECT_EQ(anchorSeen->date, *wallAtAnchor);
    // Once downloading ends, etaText gives nothing, although an anchor was set.
    EXPECT_EQ(manager->etaText(), std::nullopt);  // not downloading any more
}

TEST(ModelDownloadTextsTest, StatusLinesAndRemainingTimeAtTheirBoundaries) {
    using State = ModelDownloadManager::State;
    const ModelCatalog::ModelSpec entry{"f.gguf", "http://127.0.0.1/f", "", 0, "qwen3", "low"};
    const ModelDownloadManager::EtaAnchor anchor{1000.0, 0.10};
    const ModelDownloadManager::EtaAnchor half{1000.0, 0.50};
    struct Case {
        State state;
        std::optional<ModelDownloadManager::EtaAnchor> anchor;
        double now;
        std::optional<std::string> text;
    };
    // Remaining time is elapsed × (1 − progress) / (progress gained since the anchor). Under 60 s
    // it reads "Less than a minute". Otherwise the minutes are rounded, and 1089 s after the half
    // anchor gives 89 s, shown as 1 minute. No text when the gain is below 0.01, under 3 s have
    // passed, there is no anchor, or the state is not downloading.
    const std::vector<Case> cases = {
        {State::downloading(entry, 0.20), anchor, 1060, "~8 minutes remaining"},       // 0.8 × 60 / 0.1 = 480 s
        // From half to three quarters the remaining time equals the elapsed time.
        {State::downloading(entry, 0.75), half, 1090, "~2 minutes remaining"},  // 1.5 minutes round up
        {State::downloading(entry, 0.75), half, 1089, "~1 minute remaining"},
        {State::downloading(entry, 0.75), half, 1060, "~1 minute remaining"},
        {State::downloading(entry, 0.75), half, 1059, "Less than a minute remaining"},
        {State::downloading(entry, 0.75), half, 1180, "~3 minutes remaining"},
        {State::downloading(entry, 0.105), anchor, 1100, std::nullopt},  // gained below 0.01
        {State::downloading(entry, 0.50), anchor, 1002.9, std::nullopt},  // under 3 s
        {State::downloading(entry, 0.50), std::nullopt, 1100, std::nullopt},
        {State::verifying(entry), anchor, 1100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelDownloadManager::etaText(c.state, c.anchor, c.now), c.text) << c.now;
    }
    auto status = [](const State& state) {
        return ModelDownloadManager::statusTextFor(state);
    };
    // Percent is truncated: 0.425 shows as 42%.
    EXPECT_EQ(status(State::downloading(entry, 0.425)), "Setting up Quor… 42%");
    EXPECT_EQ(status(State::downloading(entry, 0)), "Setting up Quor… 0%");
    EXPECT_EQ(status(State::verifying(entry)), "Verifying download…");
    EXPECT_EQ(status(State::unknown()), "Starting up…");
    EXPECT_EQ(status(State::cancelled()), "Setup paused");
}

TEST(ModelDownloadTextsTest, ErrorTextsAndTheirLogDescriptions) {
    // GB figures are bytes divided by 2^30 with one decimal: 2624588800 gives 2.4 and 1610612736
    // gives 1.5.
    EXPECT_EQ(ModelDownloadError::insufficientDiskSpace(2'624'588'800, 1'610'612'736).userMessage(),
              "not enough disk space (need 2.4GB, 1.5GB free)");
    EXPECT_EQ(ModelDownloadError::network(fnd::URLError(fnd::URLErrorCode::timedOut)).userMessage(),
              "download interrupted (check your connection)");
    EXPECT_EQ(ModelDownloadError::unknownModelKey("k").userMessage(), "model configuration error");
    // description gives the log form of the error, not the user-facing message.
    EXPECT_EQ(ModelDownloadError::network(fnd::URLError(fnd::URLErrorCode::unknown)).description(),
              "network(URLError(code: -1))");
}

}  // namespace
}  // namespace quor::engines
