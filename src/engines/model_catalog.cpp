/*
 * Decodes models.json into a ModelCatalog with strict per-key checks, falls back to a catalogue
 * built into the program, and picks one model entry by the machine's memory. Decoding throws a
 * DecodeFault from small member readers that each check presence and JSON type and carry a dotted
 * path for the message. decodeModelCatalog is the only place that turns that throw into an empty
 * result plus text. loadModelCatalog reads the resource file, shared() keeps one result per
 * process, and selectModelForMemory works on any catalogue it is given. The folder helpers create
 * their folders on each call and ignore failures.
 */
#include "engines/model_catalog.hpp"

#include "platform/foundation/folders.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/process_info.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace quor::engines {

namespace fnd = platform::foundation;
using nlohmann::json;

namespace {

// A decoding fault, described as "<kind> at <path>: <detail>".
struct DecodeFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Never returns; an empty path is shown as <root>, so a missing top-level key reads: keyNotFound
// at <root>: no value for key "version".
[[noreturn]] void fault(const std::string& kind, const std::string& path, const std::string& detail) {
    throw DecodeFault(kind + " at " + (path.empty() ? std::string("<root>") : path) + ": " + detail);
}

// Builds the dotted path for fault messages, e.g. joinPath("models.qwen3", "url") gives
// "models.qwen3.url"; an empty path yields the key alone.
std::string joinPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// The fault names the path of the containing object rather than the key's, since the key is quoted
// in the detail.
const json& member(const json& object, const std::string& key, const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end()) fault("keyNotFound", path, "no value for key \"" + key + "\"");
    return *it;
}

const json& objectMember(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    if (!value.is_object()) fault("typeMismatch", joinPath(path, key), "expected an object");
    return value;
}

std::string stringMember(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    if (!value.is_string()) fault("typeMismatch", joinPath(path, key), "expected a string");
    return value.get<std::string>();
}

// A JSON number that is a whole 64-bit value; booleans and strings are not numbers.
std::int64_t integerMember(const json& object, const std::string& key, const std::string& path) {
    // Values that are not numbers fail as a type mismatch; numbers that wholeInt64 rejects fail as
    // corrupted data, with the detail chosen by whether the JSON number is a float such as 1.5 or
    // an integer outside the 64-bit range.
    const json& value = member(object, key, path);
    if (!value.is_number()) fault("typeMismatch", joinPath(path, key), "expected an integer");
    if (const auto whole = platform::foundation::wholeInt64(value)) return *whole;
    fault("dataCorrupted", joinPath(path, key),
          value.is_number_float() ? "number is not a whole 64-bit integer" : "number does not fit a 64-bit integer");
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a string can be read as a URL: no white space or control
// characters, and every percent sign starts an escape of two hex digits. The
// empty string passes; it stands for an entry without a download address.
bool formsURL(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return false;
        if (c == '%') {
            // A percent sign needs two more characters after it: in "a%2" the sign sits at index
            // 1, and 1 + 2 is not below the size 3, so the string fails.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
        }
    }
    return true;
}

// Whether a catalogue's file name names a file right inside the models
// folder. The name comes from outside and the download manager deletes the
// file it names when its size is wrong: an absolute path, a separator or a
// parent reference could point anywhere.
bool isPlainFileName(const std::string& name) {
    // The ".." test rejects any name with two dots in a row, such as "a..b.gguf", not only the
    // parent reference; only the forward slash counts as a separator.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.find("..") == std::string::npos;
}

ModelCatalog decodeOrThrow(const std::string& text) {
    json root;
    try {
        // Every parser exception becomes a dataCorrupted fault at the root, so callers of
        // decodeOrThrow see only DecodeFault.
        root = fnd::parseOutsideJson(text);
    } catch (const std::exception& e) {  // not JSON, or nested too deep
        fault("dataCorrupted", "", std::string("the data is not valid JSON (") + e.what() + ")");
    }
    if (!root.is_object()) fault("typeMismatch", "", "expected an object");

    ModelCatalog catalog;
    // Keys are read in a fixed order, so the first missing or mistyped key in this order is the
    // one reported.
    catalog.version = integerMember(root, "version", "");
    const json& models = objectMember(root, "models", "");
    // Each member of "models" becomes one entry under its own key; its fields are checked one by
    // one, and the first bad one aborts the whole decode.
    for (const auto& [key, entry] : models.items()) {
        const std::string path = joinPath("models", key);
        if (!entry.is_object()) fault("typeMismatch", path, "expected an object");
        ModelCatalog::ModelSpec spec;
        spec.filename = stringMember(entry, "filename", path);
        if (!isPlainFileName(spec.filename)) {
            fault("dataCorrupted", joinPath(path, "filename"), "not a file name inside the models folder");
        }
        spec.url = stringMember(entry, "url", path);
        if (!formsURL(spec.url)) fault("dataCorrupted", joinPath(path, "url"), "invalid URL string");
        spec.sha256 = stringMember(entry, "sha256", path);
        spec.size_bytes = integerMember(entry, "size_bytes", path);
        spec.family = stringMember(entry, "family", path);
        spec.ram_tier = stringMember(entry, "ram_tier", path);
        catalog.models.emplace(key, std::move(spec));
    }
    const json& selection = objectMember(root, "selection", "");
    const json& tiers = member(selection, "tiers", "selection");
    if (!tiers.is_array()) fault("typeMismatch", "selection.tiers", "expected an array");
    // Tiers keep their file order, and a tier's model key is not checked against the models here;
    // selectModelForMemory skips keys it cannot find.
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        const std::string path = "selection.tiers[" + std::to_string(i) + "]";
        const json& tier = tiers[i];
        if (!tier.is_object()) fault("typeMismatch", path, "expected an object");
        ModelCatalog::Selection::Tier t;
        t.min_ram_gb = integerMember(tier, "min_ram_gb", path);
        t.model = stringMember(tier, "model", path);
        catalog.selection.tiers.push_back(std::move(t));
    }
    return catalog;
}

// Errors go to a discarded code, so callers get the path back even when the folder could not be
// created.
void createFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

// Reads the executable's path through the Linux /proc link; when that fails, the working folder is
// used instead, or an empty path when that also fails.
std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace

const ModelCatalog& builtInModelCatalog() {
    // Built once, on the first call; the 0 and 12 GiB tiers both name the Qwen entry, so only 20
    // GiB or more selects the Gemma 3n entry.
    static const ModelCatalog catalog = [] {
        ModelCatalog c;
        c.version = 0;
        c.models["qwen3-1.7b-q4"] = {"Qwen3-1.7B-Q4_K_M.gguf", "about:blank", "", 0, "qwen3", "low"};
        c.models["gemma-2-2b-q4"] = {"gemma-2-2b-it-Q4_K_M.gguf", "about:blank", "", 0, "gemma2", "mid"};
        c.models["gemma-3n-e2b-q4"] = {"gemma-3n-E2B-it-Q4_K_M.gguf", "about:blank", "", 0, "gemma3n", "high"};
        c.selection.tiers = {{0, "qwen3-1.7b-q4"}, {12, "qwen3-1.7b-q4"}, {20, "gemma-3n-e2b-q4"}};
        return c;
    }();
    return catalog;
}

// Only DecodeFault is caught; error may be null when the caller does not want the text.
std::optional<ModelCatalog> decodeModelCatalog(const std::string& json, std::string* error) {
    try {
        return decodeOrThrow(json);
    } catch (const DecodeFault& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::filesystem::path resourcesFolder() {
    // An empty QUOR_RESOURCES_DIR counts as unset.
    if (auto dir = fnd::ProcessInfo::shared().environment("QUOR_RESOURCES_DIR"); dir && !dir->empty()) {
        return *dir;
    }
    return executableFolder() / "resources";
}

ModelCatalog loadModelCatalog() {
    const auto file = resourcesFolder() / "models.json";
    std::error_code ec;
    // An error while checking the file counts the same as a missing file and leads to the
    // fallback.
    if (!std::filesystem::is_regular_file(file, ec)) return loadModelCatalog(std::nullopt);
    return loadModelCatalog(file);
}

ModelCatalog loadModelCatalog(const std::optional<std::filesystem::path>& resource) {
    if (!resource) {
        fnd::consoleLine("[ModelCatalog] models.json not in bundle; using hardcoded fallback");
        return builtInModelCatalog();
    }
    std::string description;
    std::ifstream in(*resource, std::ios::binary);
    // Open failures, read failures and decode failures all end in the same console line and the
    // built-in catalogue; only the description differs.
    if (!in) {
        description = "the file \"" + resource->filename().string() + "\" couldn't be opened";
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            description = "the file \"" + resource->filename().string() + "\" couldn't be read";
        } else if (auto catalog = decodeModelCatalog(text.str(), &description)) {
            return *std::move(catalog);
        }
    }
    fnd::consoleLine("[ModelCatalog] failed to parse models.json: " + description + "; using hardcoded fallback");
    return builtInModelCatalog();
}

const ModelCatalog& ModelCatalog::shared() {
    // Loaded once, so later changes to models.json are not seen within the same process.
    static const ModelCatalog catalog = loadModelCatalog();
    return catalog;
}

std::uint64_t physicalMemoryGiB() {
    // Shifting by 30 rounds down: 17179869184 bytes give 16, and any part of a GiB beyond that is
    // dropped.
    return fnd::ProcessInfo::shared().physicalMemory() >> 30;
}

std::optional<ModelCatalog::ModelSpec> selectModelForMemory(const ModelCatalog& catalog, std::uint64_t memoryGiB) {
    // Works on a copy; the stable sort keeps file order among tiers with equal minimums, so the
    // reverse scan tries the later file entry first.
    auto tiers = catalog.selection.tiers;
    std::stable_sort(tiers.begin(), tiers.end(),
                     [](const auto& a, const auto& b) { return a.min_ram_gb < b.min_ram_gb; });
    if (!tiers.empty()) {
        // The ceiling: the last tier the memory reaches, else the lowest tier.
        const auto reaches = [memoryGiB](const ModelCatalog::Selection::Tier& t) {
            // A minimum of zero or less always reaches, and the cast runs only for positive
            // minimums.
            return t.min_ram_gb <= 0 || static_cast<std::uint64_t>(t.min_ram_gb) <= memoryGiB;
        };
        // Starting from the lowest minimum gives a machine below every tier the lowest tier. With
        // the built-in tiers 0, 12 and 20, 16 GiB reaches 0 and 12, so the ceiling is 12 and the
        // scan skips 20 and returns the Qwen entry; 32 GiB gives ceiling 20 and the Gemma 3n
        // entry.
        std::int64_t ceiling = tiers.front().min_ram_gb;
        for (const auto& tier : tiers) {
            if (reaches(tier)) ceiling = tier.min_ram_gb;
        }
        // Walks down from the ceiling, skipping tiers whose key is not among the models.
        for (auto it = tiers.rbegin(); it != tiers.rend(); ++it) {
            if (it->min_ram_gb > ceiling) continue;
            if (auto found = catalog.models.find(it->model); found != catalog.models.end()) return found->second;
        }
    }
    // Last resort: the entry whose key sorts first in the map.
    if (catalog.models.empty()) return std::nullopt;
    return catalog.models.begin()->second;
}

std::optional<ModelCatalog::ModelSpec> selectModelForThisMac(const ModelCatalog& catalog) {
    return selectModelForMemory(catalog, physicalMemoryGiB());
}

std::filesystem::path applicationSupportFolder() {
    // The folder is created on every call, so a folder deleted while the program runs comes back
    // on the next call.
    auto folder = fnd::applicationSupportDirectory() / "Quor";
    createFolder(folder);
    return folder;
}

std::filesystem::path modelsFolder() {
    auto folder = applicationSupportFolder() / "models";
    createFolder(folder);
    return folder;
}

}  // namespace quor::engines
