// The model catalogue: decoding models.json, the fallback to the built-in
// catalogue, the choice by memory, and the program's folders.

#include "engines/model_catalog.hpp"

#include "platform/foundation/process_info.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quor::engines {
namespace {

using Tier = ModelCatalog::Selection::Tier;

// Only the filename and family vary. The digest is empty and the size is zero, because the
// selection tests look at nothing else.
ModelCatalog::ModelSpec spec(const std::string& filename, const std::string& family = "qwen3") {
    return {filename, "about:blank", "", 0, family, "low"};
}

// Each key k gets an entry whose filename is k + ".gguf", so the chosen file names its key. Tiers
// are stored in the given order, not sorted, so the tests can check that file order does not
// change the choice.
ModelCatalog catalogWith(std::vector<std::string> keys, std::vector<Tier> tiers) {
    ModelCatalog c;
    for (const auto& key : keys) c.models[key] = spec(key + ".gguf");
    c.selection.tiers = std::move(tiers);
    return c;
}

std::string chosen(const ModelCatalog& c, std::uint64_t gib) {
    auto s = selectModelForMemory(c, gib);
    return s ? s->filename : "<none>";
}

// The built-in catalogue switches at 20 GiB: 0 through 19 give the Qwen3 file, and 20 and 24 give
// the gemma file. Even 0 GiB still yields a model.
TEST(ModelSelection, BuiltInCatalogueByMemory) {
    const auto& c = builtInModelCatalog();
    struct Case { std::uint64_t gib; const char* file; };
    for (const Case& k : {Case{16, "Qwen3-1.7B-Q4_K_M.gguf"}, Case{8, "Qwen3-1.7B-Q4_K_M.gguf"},
                          Case{0, "Qwen3-1.7B-Q4_K_M.gguf"}, Case{19, "Qwen3-1.7B-Q4_K_M.gguf"},
                          Case{20, "gemma-3n-E2B-it-Q4_K_M.gguf"}, Case{24, "gemma-3n-E2B-it-Q4_K_M.gguf"}}) {
        // Streaming the GiB value names the failing case.
        EXPECT_EQ(chosen(c, k.gib), k.file) << k.gib << " GiB";
    }
}

TEST(ModelSelection, TierRules) {
    // Lowest threshold above the memory: the lowest tier (or its equal-threshold peer).
    EXPECT_EQ(chosen(catalogWith({"a", "b"}, {{32, "b"}, {16, "a"}}), 8), "a.gguf");
    // Both tiers at 16 tie for lowest; "missing" names no entry, so its peer "c" is used rather
    // than the 32-GiB "a".
    EXPECT_EQ(chosen(catalogWith({"a", "c"}, {{16, "missing"}, {16, "c"}, {32, "a"}}), 8), "c.gguf");
    // Out of file order gives the same choice as sorted.
    EXPECT_EQ(chosen(catalogWith({"a", "b", "c"}, {{20, "c"}, {0, "a"}, {12, "b"}}), 16), "b.gguf");
    // At 16 GiB the ceiling is the highest threshold not above the memory, 12, so "b" wins; 20 is
    // above and is skipped.
    EXPECT_EQ(chosen(catalogWith({"a", "b", "c"}, {{0, "a"}, {12, "b"}, {20, "c"}}), 16), "b.gguf");
    // A ceiling tier whose key is missing falls back to the next lower one.
    EXPECT_EQ(chosen(catalogWith({"a", "c"}, {{0, "a"}, {12, "missing"}, {20, "c"}}), 16), "a.gguf");
    // Equal thresholds: the later one in the file is tried first.
    EXPECT_EQ(chosen(catalogWith({"a", "b"}, {{8, "a"}, {8, "b"}}), 16), "b.gguf");
    // A tier above the ceiling is never tried, even when it is the only one that exists;
    // then any entry comes back.
    const auto above = catalogWith({"high"}, {{0, "missing"}, {64, "high"}});
    // Tier 0 names no entry and tier 64 is above 16 GiB, so no tier gives a model; the last step
    // then returns the catalogue's only entry.
    EXPECT_EQ(chosen(above, 16), "high.gguf");  // the only entry, by the last step
    const auto two = catalogWith({"high", "other"}, {{0, "missing"}, {64, "high"}});
    // With two entries, which one the last step returns is not pinned down, only that some entry
    // comes back.
    EXPECT_NE(chosen(two, 16), "<none>");
    // No tiers at all: any entry.
    EXPECT_EQ(chosen(catalogWith({"only"}, {}), 16), "only.gguf");
}

// With no model entries there is nothing to return, even though tiers exist; a default-constructed
// catalogue gives no model either.
TEST(ModelSelection, EmptyModelMapGivesNoModel) {
    EXPECT_FALSE(selectModelForMemory(catalogWith({}, {{0, "a"}, {12, "b"}}), 16).has_value());
    EXPECT_FALSE(selectModelForMemory(ModelCatalog{}, 16).has_value());
}

class ModelCatalogFiles : public testing::QuorTest {
protected:
    // Always writes to the same models.json under the test home, overwriting it, so one test can
    // try many texts in turn.
    std::filesystem::path write(const std::string& text) {
        const auto file = env.home() / "models.json";
        // The temporary stream is flushed and closed at the end of the statement, before the
        // caller reads the file.
        std::ofstream(file) << text;
        return file;
    }
};

// Has unknown keys at the top level ("extra"), in an entry ("note") and in a tier ("x"), and a
// size_bytes above 2^32 (1234567890123). The test shows unknown keys are ignored and the size
// survives as a 64-bit value.
constexpr const char* kValid = R"({
  "version": 7, "extra": [1, 2],
  "models": {
    "small": {"filename": "s.gguf", "url": "https://example.com/s.gguf", "sha256": "ab",
              "size_bytes": 1234567890123, "family": "qwen3", "ram_tier": "low", "note": "x"},
    "big": {"filename": "b.gguf", "url": "about:blank", "sha256": "", "size_bytes": 0,
            "family": "gemma3n", "ram_tier": "high"}
  },
  "selection": {"tiers": [{"min_ram_gb": 24, "model": "big"}, {"min_ram_gb": 0, "model": "small", "x": 1}]}
})";

TEST_F(ModelCatalogFiles, DecodesAValidFileWithExtraKeys) {
    const auto c = loadModelCatalog(write(kValid));
    EXPECT_EQ(c.version, 7);
    ASSERT_EQ(c.models.size(), 2u);
    EXPECT_EQ(c.models.at("small"),
              (ModelCatalog::ModelSpec{"s.gguf", "https://example.com/s.gguf", "ab", 1234567890123, "qwen3", "low"}));
    ASSERT_EQ(c.selection.tiers.size(), 2u);
    // The 24-GiB tier stays first, as written, although a sorted list would put 0 first.
    EXPECT_EQ(c.selection.tiers[0], (Tier{24, "big"}));  // file order is kept
    // A good file logs nothing to the console.
    EXPECT_TRUE(env.logs().consoleLines().empty());
}

// Each text breaks one rule: no ram_tier, size_bytes as a string, a space in the URL, no
// selection, a boolean version, a fractional min_ram_gb, or broken JSON. Each one yields the whole
// built-in catalogue and exactly one console line.
TEST_F(ModelCatalogFiles, AnyFaultRejectsTheWholeFile) {
    const std::string missingTier = R"({"version": 1, "models": {"a": {"filename": "a", "url": "about:blank",
        "sha256": "", "size_bytes": 0, "family": "qwen3"}}, "selection": {"tiers": []}})";
    const std::string sizeAsString = R"({"version": 1, "models": {"a": {"filename": "a", "url": "about:blank",
        "sha256": "", "size_bytes": "12", "family": "qwen3", "ram_tier": "low"}}, "selection": {"tiers": []}})";
    const std::string badUrl = R"({"version": 1, "models": {"a": {"filename": "a", "url": "http://x/a b",
        "sha256": "", "size_bytes": 0, "family": "qwen3", "ram_tier": "low"}}, "selection": {"tiers": []}})";
    // A file name that could point outside the models folder.
    std::vector<std::string> badNames;
    // Absolute paths, parent steps, subfolders, the dot entries and the empty name are all
    // refused; "a..gguf" is refused too, although it has no slash.
    for (const char* name : {"/etc/passwd", "../victim.gguf", "sub/model.gguf", "..", ".", "", "a..gguf"}) {
        badNames.push_back(R"({"version": 1, "models": {"a": {"filename": ")" + std::string(name) +
                           R"(", "url": "about:blank", "sha256": "", "size_bytes": 0, "family": "qwen3",
                           "ram_tier": "low"}}, "selection": {"tiers": [{"min_ram_gb": 0, "model": "a"}]}})");
    }
    const std::string noSelection = R"({"version": 1, "models": {}})";
    const std::string boolVersion = R"({"version": true, "models": {}, "selection": {"tiers": []}})";
    const std::string fractionalTier = R"({"version": 1, "models": {}, "selection": {"tiers": [{"min_ram_gb": 1.5, "model": "a"}]}})";
    std::vector<std::string> texts = {missingTier, sizeAsString, badUrl,        noSelection,
                                      boolVersion, fractionalTier, "{not json"};
    texts.insert(texts.end(), badNames.begin(), badNames.end());
    for (const auto& text : texts) {
        // A fresh capture per text, so the one-line count applies to that text alone.
        platform::foundation::LogCapture capture;
        EXPECT_EQ(loadModelCatalog(write(text)), builtInModelCatalog()) << text;
        const auto lines = capture.consoleLines();
        ASSERT_EQ(lines.size(), 1u) << text;
        // rfind at position 0 returning 0 is a prefix test.
        EXPECT_EQ(lines[0].rfind("[ModelCatalog] failed to parse models.json: ", 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; using hardcoded fallback")) << lines[0];
    }
}

TEST_F(ModelCatalogFiles, MissingResourceUsesTheBuiltInCatalogue) {
    // nullopt means no resource path, so the loader falls back without reading any file.
    EXPECT_EQ(loadModelCatalog(std::nullopt), builtInModelCatalog());
    platform::foundation::ProcessInfo::shared().setEnvironmentOverride("QUOR_RESOURCES_DIR", env.home().string());
    // The resources directory is pointed at the test home, where this test wrote no models.json.
    // That also falls back and logs the same line, hence two identical lines in the expectation.
    EXPECT_EQ(loadModelCatalog(), builtInModelCatalog());
    EXPECT_EQ(env.logs().consoleLines(),
              std::vector<std::string>(2, "[ModelCatalog] models.json not in bundle; using hardcoded fallback"));
}

// Keeps the shipped resources/models.json and the built-in catalogue equal in their models; tiers
// are not compared. On failure, error holds the decoder's message for the ASSERT output.
TEST_F(ModelCatalogFiles, ShippedResourceDecodes) {
    const auto file = std::filesystem::path(QUOR_SOURCE_DIR) / "resources" / "models.json";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const auto c = decodeModelCatalog(text, &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->models, builtInModelCatalog().models);
}

// applicationSupportFolder recreates its folder after the folder is removed, and modelsFolder
// lives inside it under the test home.
TEST_F(ModelCatalogFiles, FoldersAreCreatedOnEveryCall) {
    const auto support = applicationSupportFolder();
    EXPECT_EQ(support, env.home() / "Library" / "Application Support" / "Quor");
    EXPECT_TRUE(std::filesystem::is_directory(support));
    std::filesystem::remove_all(support);
    EXPECT_EQ(applicationSupportFolder(), support);
    EXPECT_TRUE(std::filesystem::is_directory(support));
    EXPECT_EQ(modelsFolder(), support / "models");
    EXPECT_TRUE(std::filesystem::is_directory(support / "models"));
}

// Memory is floored to whole GiB: 16 GiB plus half a GiB gives 16. One byte under 20 GiB counts as
// 19 and picks qwen3; exactly 20 GiB picks gemma3n.
TEST_F(ModelCatalogFiles, MemoryIsWholeGiBRoundedDown) {
    auto& info = platform::foundation::ProcessInfo::shared();
    info.setPhysicalMemoryOverride((16ull << 30) + (1ull << 29));
    EXPECT_EQ(physicalMemoryGiB(), 16u);
    info.setPhysicalMemoryOverride((20ull << 30) - 1);
    EXPECT_EQ(selectModelForThisMac(builtInModelCatalog())->family, "qwen3");
    info.setPhysicalMemoryOverride(20ull << 30);
    EXPECT_EQ(selectModelForThisMac(builtInModelCatalog())->family, "gemma3n");
}

}  // namespace
}  // namespace quor::engines
