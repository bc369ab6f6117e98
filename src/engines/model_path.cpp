/*
 * Finds the model file and its family in a fixed order: the QUOR_LLAMA_MODEL environment variable,
 * then the forced or catalogue-chosen family in the models folder, then the other families there,
 * then the gemma3n file in the developer folder. Each hit logs the family and a source word; when
 * nothing exists it throws modelMissing listing every place tried.
 */
#include "engines/model_path.hpp"

#include "core/logger.hpp"
#include "engines/rewrite_types.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace quor::engines {

namespace fnd = platform::foundation;

namespace {

// Names used when the catalogue has no entry of the family; the last return covers a value outside
// the listed cases.
const char* builtInFileName(ModelFamily family) {
    switch (family) {
    case ModelFamily::gemma3n: return "gemma-3n-E2B-it-Q4_K_M.gguf";
    case ModelFamily::gemma2: return "gemma-2-2b-it-Q4_K_M.gguf";
    case ModelFamily::qwen3: return "Qwen3-1.7B-Q4_K_M.gguf";
    }
    return "gemma-3n-E2B-it-Q4_K_M.gguf";
}

// Any error while checking, such as a denied permission, counts as absent.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The family the catalogue picks for this machine; none when it has no entry.
std::optional<ModelFamily> catalogFamily() {
    const auto spec = selectModelForThisMac(ModelCatalog::shared());
    if (!spec) return std::nullopt;
    if (spec->family == "qwen3") return ModelFamily::qwen3;
    if (spec->family == "gemma2") return ModelFamily::gemma2;
    // Any family string other than "qwen3" or "gemma2" maps to gemma3n.
    return ModelFamily::gemma3n;
}

}  // namespace

std::string modelFileNameForFamily(ModelFamily family, const std::map<std::string, ModelCatalog::ModelSpec>& models) {
    const std::string name = familyName(family);
    // Map order is by key, so the first matching key wins when several entries share a family.
    for (const auto& [key, spec] : models) {
        if (spec.family == name) return spec.filename;
    }
    return builtInFileName(family);
}

ResolvedModel resolveModelPath() {
    // 1. The environment names the file; nothing else is tried.
    if (auto env = fnd::ProcessInfo::shared().environment("QUOR_LLAMA_MODEL"); env && !env->empty()) {
        if (!fileExists(*env)) throw LocalRewriteError::modelMissing(*env);
        const ModelFamily family = familyFromFileName(*env);
        core::appLog("INFO", std::string("model_load family=") + familyName(family) + " source=env path=" + *env);
        return {*env, family};
    }

    // 2. The chosen family and the word that names where it came from.
    const std::string force = fnd::UserDefaults::standard().stringForKey("forceModelFamily").value_or("");
    std::optional<ModelFamily> chosen;
    std::string source;
    // "gemma" selects gemma3n; an unrecognized value is logged and the catalogue's choice is used.
    if (force == "gemma") {
        chosen = ModelFamily::gemma3n;
    } else if (force == "gemma2") {
        chosen = ModelFamily::gemma2;
    } else if (force == "qwen3") {
        chosen = ModelFamily::qwen3;
    }
    if (chosen) {
        source = "force_default";
    } else {
        if (!force.empty()) {
            core::appLog("ERROR", "model_load forceModelFamily=" + force +
                                     " unrecognized \u2014 ignoring, using catalog RAM auto");
        }
        source = "catalog_ram_auto";
        chosen = catalogFamily();
        // A catalogue without entries offers no model at all.
        if (!chosen) throw LocalRewriteError::modelMissing("checked: $QUOR_LLAMA_MODEL, model catalog (no entries)");
    }

    // 3-4. The chosen family first, then the others in case order.
    std::vector<ModelFamily> candidates{*chosen};
    // Example: a chosen qwen3 gives the order qwen3, gemma3n, gemma2.
    for (ModelFamily f : {ModelFamily::gemma3n, ModelFamily::gemma2, ModelFamily::qwen3}) {
        if (f != *chosen) candidates.push_back(f);
    }
    const auto& models = ModelCatalog::shared().models;
    const std::string folder = modelsFolder().string();
    const std::string gib = std::to_string(physicalMemoryGiB());
    std::string names;
    for (ModelFamily f : candidates) {
        const std::string name = modelFileNameForFamily(f, models);
        const std::string path = (std::filesystem::path(folder) / name).string();
        if (fileExists(path)) {
            // A file of another family logs the source with "_fallback", e.g.
            // "catalog_ram_auto_fallback".
            const std::string word = f == *chosen ? source : source + "_fallback";
            core::appLog("INFO", std::string("model_load family=") + familyName(f) + " source=" + word +
                                    " physical_memory_gb=" + gib + " path=" + path);
            return {path, f};
        }
        // Collects every tried name for the error message, comma-separated.
        names += (names.empty() ? "" : ", ") + name;
    }

    // 5. The developer folder.
    const std::string devPath = fnd::homeFolder().string() + "/Documents/quor/spike/llamacpp-e2b/models/" +
                                modelFileNameForFamily(ModelFamily::gemma3n, models);
    // The developer folder is tried only for the gemma3n file name, whatever family was chosen.
    if (fileExists(devPath)) {
        core::appLog("INFO", "model_load family=gemma3n source=spike_legacy physical_memory_gb=" + gib + " path=" + devPath);
        return {devPath, ModelFamily::gemma3n};
    }

    // 6. Nothing anywhere.
    throw LocalRewriteError::modelMissing("checked: $QUOR_LLAMA_MODEL, " + folder + "/{" + names + "}, " + devPath);
}

}  // namespace quor::engines
