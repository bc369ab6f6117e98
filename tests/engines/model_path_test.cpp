// Model path resolution: the environment, the family override, the
// catalogue's choice with its fallbacks, the developer folder and the error.

#include "engines/model_path.hpp"

#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;

// Fixture for model path resolution. SetUp pins physical memory to 16 GiB (16ull << 30 bytes), so
// the catalogue's RAM-based choice and the "physical_memory_gb=16" log field are the same on every
// machine.
class ModelPath : public quor::testing::QuorTest {
protected:
    void SetUp() override { fnd::ProcessInfo::shared().setPhysicalMemoryOverride(16ull << 30); }
    // Writes a small file with the given name into modelsFolder() and returns its full path for
    // comparing against resolved paths; only the file's existence matters to resolution.
    std::string place(const std::string& name) {
        const auto path = modelsFolder() / name;
        std::ofstream(path) << "gguf";
        return path.string();
    }
    // All unified log messages so far, in order; tests read .back() for the line the latest
    // resolution wrote.
    std::vector<std::string> lines() { return env.logs().unifiedMessages(); }
    // Runs resolveModelPath expecting a LocalRewriteError and returns it; if resolution succeeds,
    // a non-fatal failure is recorded and modelNotReady is returned so the caller's own checks
    // still run.
    LocalRewriteError failure() {
        try {
            resolveModelPath();
        } catch (const LocalRewriteError& e) {
            return e;
        }
        ADD_FAILURE() << "resolved";
        return LocalRewriteError::modelNotReady();
    }
};

// The QUOR_LLAMA_MODEL variable wins over a catalogue file already placed in modelsFolder, and its
// log line carries source=env without the memory field.
TEST_F(ModelPath, EnvironmentNamesTheFile) {
    place("Qwen3-1.7B-Q4_K_M.gguf");
    // The file sits outside modelsFolder, so only the environment variable can lead resolution to
    // it.
    const auto dir = env.home() / "owens-models";
    std::filesystem::create_directories(dir);
    const auto file = dir / "plain.gguf";
    std::ofstream(file) << "gguf";
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", file.string());
    // The family comes from the file's own name; "plain.gguf" resolves as gemma3n.
    const auto r = resolveModelPath();
    EXPECT_EQ(r.path, file.string());
    EXPECT_EQ(r.family, ModelFamily::gemma3n);  // the folder's "wen" does not count
    EXPECT_EQ(lines(), std::vector<std::string>{"model_load family=gemma3n source=env path=" + file.string()});

    // A missing file fails at once, even with catalogue files present.
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", "/nowhere/model.gguf");
    // A variable naming a missing file throws modelMissing at once instead of falling through to
    // the Qwen file placed earlier.
    const auto e = failure();
    EXPECT_EQ(e.kind(), LocalRewriteError::Kind::modelMissing);
    EXPECT_EQ(e.errorDescription(), "GGUF not found at /nowhere/model.gguf");

    // Empty counts as unset.
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", "");
    // With the variable empty, resolution falls through to the catalogue, which at 16 GiB picks
    // the Qwen file placed at the start.
    EXPECT_EQ(resolveModelPath().path, (modelsFolder() / "Qwen3-1.7B-Q4_K_M.gguf").string());
}

// At 16 GiB the catalogue picks qwen3; with only the gemma3n file present it falls back and logs
// catalog_ram_auto_fallback, and once the Qwen file exists the next call picks it with source
// catalog_ram_auto.
TEST_F(ModelPath, CatalogueChoiceAndFallbacks) {
    const auto gemma3n = place("gemma-3n-E2B-it-Q4_K_M.gguf");
    // 16 GiB: the catalogue chooses qwen3, whose file is missing.
    auto r = resolveModelPath();
    EXPECT_EQ(r.path, gemma3n);
    EXPECT_EQ(r.family, ModelFamily::gemma3n);
    EXPECT_EQ(lines().back(), "model_load family=gemma3n source=catalog_ram_auto_fallback physical_memory_gb=16 path=" +
                                  gemma3n);
    // Placing the chosen file afterwards changes the next result, so each call checks the disk
    // again rather than reusing an earlier answer.
    const auto qwen = place("Qwen3-1.7B-Q4_K_M.gguf");
    r = resolveModelPath();
    EXPECT_EQ(r.path, qwen);
    EXPECT_EQ(lines().back(), "model_load family=qwen3 source=catalog_ram_auto physical_memory_gb=16 path=" + qwen);
}

// A recognised forceModelFamily default beats the catalogue even though the catalogue's Qwen file
// is present, and logs source=force_default.
TEST_F(ModelPath, FamilyOverride) {
    place("Qwen3-1.7B-Q4_K_M.gguf");
    const auto gemma2 = place("gemma-2-2b-it-Q4_K_M.gguf");
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setString("forceModelFamily", "gemma2");
    auto r = resolveModelPath();
    EXPECT_EQ(r.family, ModelFamily::gemma2);
    EXPECT_EQ(lines().back(), "model_load family=gemma2 source=force_default physical_memory_gb=16 path=" + gemma2);

    // "gemma" means gemma3n, whose file is missing: the next family in case order.
    defaults.setString("forceModelFamily", "gemma");
    // The fallback keeps the forced path's source with a "_fallback" suffix; the trailing space in
    // the search keeps plain force_default from matching.
    r = resolveModelPath();
    EXPECT_EQ(r.family, ModelFamily::gemma2);
    EXPECT_NE(lines().back().find("source=force_default_fallback "), std::string::npos);

    // "gemma3n" is not an accepted word.
    defaults.setString("forceModelFamily", "gemma3n");
    // An unrecognised word writes a warning line and then the catalogue's normal line, so the
    // warning is second to last.
    r = resolveModelPath();
    EXPECT_EQ(r.family, ModelFamily::qwen3);
    const auto all = lines();
    EXPECT_EQ(all[all.size() - 2],
              "model_load forceModelFamily=gemma3n unrecognized \u2014 ignoring, using catalog RAM auto");
    EXPECT_NE(all.back().find("source=catalog_ram_auto "), std::string::npos);
}

// With nothing anywhere, the error lists every place checked in order: the variable, the models
// folder with the three built-in names (qwen3, gemma3n, gemma2), then a developer path under home;
// creating that file then resolves it as gemma3n with source spike_legacy.
TEST_F(ModelPath, DeveloperFolderAndNothingAnywhere) {
    const std::string folder = modelsFolder().string();
    // Built from env.home(), so the developer folder is looked for inside the test's own home
    // directory.
    const std::string dev = env.home().string() + "/Documents/quor/spike/llamacpp-e2b/models/gemma-3n-E2B-it-Q4_K_M.gguf";
    const auto e = failure();
    EXPECT_EQ(e.errorDescription(), "GGUF not found at checked: $QUOR_LLAMA_MODEL, " + folder +
                                        "/{Qwen3-1.7B-Q4_K_M.gguf, gemma-3n-E2B-it-Q4_K_M.gguf, "
                                        "gemma-2-2b-it-Q4_K_M.gguf}, " + dev);

    // std::ofstream does not create directories, so the parent chain is made first.
    std::filesystem::create_directories(std::filesystem::path(dev).parent_path());
    std::ofstream(dev) << "gguf";
    const auto r = resolveModelPath();
    EXPECT_EQ(r.path, dev);
    EXPECT_EQ(r.family, ModelFamily::gemma3n);
    EXPECT_EQ(lines().back(), "model_load family=gemma3n source=spike_legacy physical_memory_gb=16 path=" + dev);
}

// An empty catalogue gives the built-in file name; a spec whose family field is "qwen3" replaces
// the name for qwen3 only, and the map key "x" plays no part in the match.
TEST(ModelFileName, CatalogueEntryElseBuiltInName) {
    std::map<std::string, ModelCatalog::ModelSpec> models;
    EXPECT_EQ(modelFileNameForFamily(ModelFamily::qwen3, models), "Qwen3-1.7B-Q4_K_M.gguf");
    models["x"] = {"my-qwen.gguf", "about:blank", "", 0, "qwen3", "low"};
    EXPECT_EQ(modelFileNameForFamily(ModelFamily::qwen3, models), "my-qwen.gguf");
    EXPECT_EQ(modelFileNameForFamily(ModelFamily::gemma2, models), "gemma-2-2b-it-Q4_K_M.gguf");
}

}  // namespace
}  // namespace quor::engines
