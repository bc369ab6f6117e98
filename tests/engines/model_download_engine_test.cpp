// The whole road of a model file: served from 127.0.0.1, cut off half-way,
// resumed, verified, moved into place and loaded by the on-device engine on
// the real llama.cpp path.

#include "engines/local_rewrite_engine.hpp"
#include "engines/model_download_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/crypto.hpp"
#include "platform/foundation/disk_capacity.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/foundation/user_notifications.hpp"
#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"
#include "test_model.hpp"

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;
using quor::testing::LocalHttpServer;
using quor::testing::waitUntil;
using Kind = ModelDownloadManager::State::Kind;

// Builds a tiny reply model with the qwen2 vocabulary, or reuses it through ensureTestModel, in
// test-models beside the test binary (found through /proc/self/exe), and returns its raw bytes for
// the server to send.
std::string readModelBytes() {
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "test-models";
    tools::TestModelOptions options;
    options.kind = tools::TestModelOptions::Kind::reply;
    options.reply = "Downloaded and ready.";
    options.vocabFile = std::string(QUOR_LLAMA_VOCAB_DIR) + "/ggml-vocab-qwen2.gguf";
    const auto file = tools::ensureTestModel(folder / "Qwen3-tiny-download.gguf", options);
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ModelDownloadIntoTheEngine : public quor::testing::QuorTest {
protected:
    void SetUp() override {
        fnd::UserNotificationCenter::current().resetForTesting();
        // 1 TiB of free space, so the pre-download disk check never fails here.
        fnd::setAvailableCapacityOverrideForTesting(std::optional<std::int64_t>(std::int64_t{1} << 40));
        // The built-in catalogue picks the qwen3 entry for 16 GiB; the engine
        // looks for that entry's file in the models folder.
        fnd::ProcessInfo::shared().setPhysicalMemoryOverride(std::uint64_t{16} << 30);
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", std::nullopt);
    }
    void TearDown() override {
        fnd::setAvailableCapacityOverrideForTesting(std::nullopt);
        server.stop();
    }

    // Same as the manager tests' runner, but it allows 180 s, since this run also loads the model
    // through llama.cpp.
    void runToEnd(ModelDownloadManager& manager) {
        bool finished = false;
        manager.start([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }, [&] { env.loop().runUntilIdle(); }, std::chrono::seconds(180)));
    }

    LocalHttpServer server;
};

TEST_F(ModelDownloadIntoTheEngine, DownloadedInterruptedResumedVerifiedAndLoaded) {
    const std::string model = readModelBytes();
    const std::size_t cut = model.size() / 2;
    // Only the Qwen3 path is served, and the first full response stops at half the file.
    server.serveFile("/Qwen3-1.7B-Q4_K_M.gguf", model, "\"tiny-1\"", cut);
    server.start();

    ModelCatalog catalog = builtInModelCatalog();
    // Every entry is given a served address, the test model's digest and its size, because a
    // single about:blank address makes the whole catalogue unusable for download.
    for (auto& [key, entry] : catalog.models) {
        entry.url = server.url("/" + entry.filename);
        entry.sha256 = fnd::sha256Hex(model);
        entry.size_bytes = static_cast<std::int64_t>(model.size());
    }
    auto engine = LocalRewriteEngine::create(std::make_shared<LlamaBackend>(1));
    auto manager = ModelDownloadManager::make();
    manager->catalog = [catalog] { return catalog; };
    // Forwards the manager's reload to the engine, so a verified file reaches the real load path.
    manager->reloadModel = [engine](const std::string& path, std::function<void(bool)> completion) {
        engine->reloadIfLoadedModelDiffers(path, std::move(completion));
    };

    runToEnd(*manager);
    // The first run ends at the cut, leaving resume data keyed by the file name and the engine
    // still not ready.
    ASSERT_EQ(manager->state().kind(), Kind::failed);
    EXPECT_TRUE(fnd::UserDefaults::standard().dataForKey("modelDownloadResumeData_Qwen3-1.7B-Q4_K_M.gguf").has_value());
    EXPECT_FALSE(engine->isReady());

    // The second run resumes, checks the digest against the model bytes, moves the file into the
    // models folder and loads it.
    runToEnd(*manager);
    ASSERT_EQ(manager->state().kind(), Kind::alreadyDownloaded) << manager->statusText();
    const auto destination = modelsFolder() / "Qwen3-1.7B-Q4_K_M.gguf";
    EXPECT_EQ(fnd::sha256HexOfFile(destination), fnd::sha256Hex(model));
    const auto requests = server.requests();
    // Exactly two requests: the cut full one and a Range request starting at the cut offset.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");

    EXPECT_TRUE(engine->isReady());
    EXPECT_EQ(engine->stateSnapshot().modelPath, destination.string());
    // A successful load posts exactly one ready notice.
    EXPECT_EQ(fnd::UserNotificationCenter::current().addedRequests().size(), 1u);
    EXPECT_EQ(manager->statusText(), "Quor is active");
}

}  // namespace
}  // namespace quor::engines
