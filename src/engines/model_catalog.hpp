#pragma once
// The catalogue of on-device model files (one GGUF file per entry) and the
// memory tiers that pick one entry for this machine, read once per process
// from the resource file models.json, with a built-in catalogue as fallback.
// Also the program's folder under Application Support and the models folder
// inside it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quor::engines {

struct ModelCatalog {
    // One downloadable model file. Field names follow the keys of models.json.
    struct ModelSpec {
        std::string filename;   // name of the file inside modelsFolder()
        std::string url;        // download address; "about:blank" or "" = none
        std::string sha256;     // expected lowercase hex digest; "" never matches
        std::int64_t size_bytes = 0;  // expected size; 0 or less = not given
        std::string family;     // "qwen3", "gemma2", "gemma3n", ...
        std::string ram_tier;   // descriptive label, read by no rule

        friend bool operator==(const ModelSpec&, const ModelSpec&) = default;
    };

    struct Selection {
        struct Tier {
            std::int64_t min_ram_gb = 0;  // least memory in whole GiB, inclusive
            std::string model;            // a key of `models`

            friend bool operator==(const Tier&, const Tier&) = default;
        };
        std::vector<Tier> tiers;  // in file order

        friend bool operator==(const Selection&, const Selection&) = default;
    };

    std::int64_t version = 0;  // carried, not interpreted
    std::map<std::string, ModelSpec> models;
    Selection selection;

    friend bool operator==(const ModelCatalog&, const ModelCatalog&) = default;

    // The catalogue of the process: loadModelCatalog() run once on first use.
    static const ModelCatalog& shared();
};

// The catalogue compiled into the program (version 0, three entries, every
// address "about:blank", so it never leads to a download).
const ModelCatalog& builtInModelCatalog();

// Decodes the text of a models.json file. Every listed key is required and
// must have its JSON type; extra keys are ignored. On failure returns none and
// puts a description of the fault into *error.
std::optional<ModelCatalog> decodeModelCatalog(const std::string& json, std::string* error = nullptr);

// Where the program's resources lie: $QUOR_RESOURCES_DIR when set, else the
// folder "resources" next to the running executable.
std::filesystem::path resourcesFolder();

// Reads resourcesFolder()/models.json; falls back to the built-in catalogue
// (with one console line) when the file is missing or cannot be decoded.
ModelCatalog loadModelCatalog();
// The same with an explicit resource file (none = not in the bundle).
ModelCatalog loadModelCatalog(const std::optional<std::filesystem::path>& resource);

// The entry of the highest memory tier this machine reaches (falling back to
// lower tiers whose key is missing, then to any entry). None only when the
// catalogue has no entries at all; callers treat that as a missing model.
std::optional<ModelCatalog::ModelSpec> selectModelForThisMac(const ModelCatalog& catalog);
// The same for a given amount of memory in whole GiB.
std::optional<ModelCatalog::ModelSpec> selectModelForMemory(const ModelCatalog& catalog, std::uint64_t memoryGiB);

// The machine's physical memory in whole GiB, rounded down.
std::uint64_t physicalMemoryGiB();

// ~/Library/Application Support/Quor, created (with its parents) on every
// call when missing; a creation failure is ignored.
std::filesystem::path applicationSupportFolder();
// applicationSupportFolder()/models, created the same way.
std::filesystem::path modelsFolder();

}  // namespace quor::engines
