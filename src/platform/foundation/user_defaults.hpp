#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quor::platform::foundation {

// The user's settings, with Foundation's rules. Values are property-list
// values: booleans, integers, doubles, strings, arrays, dictionaries (JSON
// objects) and data (JSON binary). A key is looked up in the user's values
// first and then in the registration domain, which lives in memory only.
//
// The user's values are kept in a JSON file, rewritten atomically after every
// change and read when the instance is created. A file that cannot be read is
// reported on standard error and moved aside to "<file>.corrupt", so the next
// change cannot overwrite it. Every member is safe to call from any thread.
class UserDefaults {
public:
    using Data = std::vector<std::uint8_t>;

    // The program's defaults, kept in standardFile().
    static UserDefaults& standard();
    // ~/Library/Preferences/com.quor.app.json under the current home folder.
    static std::filesystem::path standardFile();
    // Makes the standard instance start afresh: an empty registration domain
    // and the user's values read again from standardFile(), which follows the
    // home folder in force now. Tests call it after pointing HOME at a
    // temporary folder. References to the standard instance stay valid.
    static void resetStandardForTesting();

    // Defaults kept in the given file; it need not exist yet.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Adds the object's entries to the registration domain, replacing
    // registered values of the same keys. Throws std::invalid_argument when
    // the argument is not an object.
    void registerDefaults(const nlohmann::json& defaults);

    // The stored value with its type, or none when neither domain has the key.
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    // A string, or a number in NSNumber's string form ("3", "2.5"; a boolean
    // gives "1" or "0"); none for anything else.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers: non-zero. Strings: "YES"/"true" and "NO"/"false" in any case,
    // else the leading integer non-zero. Anything else, or absent: false.
    bool boolForKey(const std::string& key) const;
    // Numbers truncated toward zero (and clamped), booleans 0 or 1, strings
    // their leading integer ("42abc" is 42, "3.7" is 3, "x" is 0).
    std::int64_t integerForKey(const std::string& key) const;
    // Numbers, booleans 0 or 1, strings their leading floating-point number in
    // the C locale.
    double doubleForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;
    // The value when it is an array (or, for dictionaryForKey, an object).
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;

    // Stores a user value; a null value removes the key, as setting nil does.
    void set(const std::string& key, nlohmann::json value);
    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, std::string value);
    void setData(const std::string& key, Data value);
    // Removes the user's value; a registered value shows through again.
    void removeObjectForKey(const std::string& key);

    // Both domains merged, the user's values winning.
    nlohmann::json dictionaryRepresentation() const;

private:
    void load();
    void save() const;
    const nlohmann::json* find(const std::string& key) const;

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    nlohmann::json registered_ = nlohmann::json::object();
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace quor::platform::foundation
