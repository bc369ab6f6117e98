/*
 * Holds the user's values and a registration domain as JSON objects behind one mutex. load reads
 * the file once, at construction or reset, and uses decode to turn tagged JSON back into binary
 * data and wrapped dictionaries; it moves an unreadable file aside. Every change goes through set
 * or removeObjectForKey, which update values_ and call save to write encode's tagged form of the
 * whole user domain. Readers look a key up with find, user values before registered ones, and
 * convert the result with the Foundation-style helpers. find, load and save expect their caller to
 * hold the lock.
 */
#include "platform/foundation/user_defaults.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "platform/foundation/crypto.hpp"
#include "platform/foundation/file_replace.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/text.hpp"

namespace quor::platform::foundation {

using nlohmann::json;

namespace {

// ---- Reading values the way Foundation converts them ----

bool isCSpace(char c) {
    // These are the six characters isspace accepts in the C locale, tested directly so the process
    // locale plays no part.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, an optional sign and decimal digits; anything after is
// ignored, and a value out of range is clamped.
std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The largest magnitude the sign allows: 2^63 for a negative number, whose negation is
    // INT64_MIN, and 2^63 - 1 otherwise.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Clamps before overflowing: once magnitude * 10 + digit would pass limit, magnitude
        // sticks at limit, so "99999999999999999999" gives INT64_MAX. For "-9223372036854775808"
        // the last step is 922337203685477580 * 10 + 8, exactly 2^63, which is allowed.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) {
        return static_cast<std::int64_t>(magnitude);
    }
    // 2^63 cannot be negated as an int64, so that case returns INT64_MIN directly. No digits leave
    // magnitude at 0, so "x" or "-" give 0.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

double leadingDouble(const std::string& text) {
    // The locale is made once and reused; strtod_l with the C locale reads "." as the decimal
    // point whatever locale the process has set. No end pointer is asked for, so trailing text is
    // ignored, and text with no number gives 0.0.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(text.c_str(), nullptr, cLocale);
}

std::int64_t truncated(double value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    // Converting a NaN or an out-of-range double to an integer is undefined, so those cases are
    // settled before the cast. NaN gives 0, 2^63 and above (infinity too) give INT64_MAX, and
    // anything below -2^63 gives INT64_MIN; -2^63 itself passes through.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= twoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -twoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // The cast truncates toward zero: 3.7 gives 3 and -3.7 gives -3.
    return static_cast<std::int64_t>(value);
}

std::int64_t integerValue(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        // An unsigned value above INT64_MAX is clamped rather than wrapped to a negative number.
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    case json::value_t::number_float:
        return truncated(value.get<double>());
    case json::value_t::string:
        // Strings read their leading integer only, so "3.7" gives 3 and "42abc" gives 42.
        return leadingInteger(value.get_ref<const std::string&>());
    default:
        // Null, arrays, objects and binary data give 0.
        return 0;
    }
}

bool boolValue(const json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // Doubles are tested before other numbers because integerValue would truncate 0.5 to 0 and
    // give false. Here any non-zero double, 0.5 included, is true.
    if (value.is_number_float()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_number()) {
        return integerValue(value) != 0;
    }
    if (value.is_string()) {
        const auto& word = value.get_ref<const std::string&>();
        if (text::equalsIgnoringASCIICase(word, "yes") || text::equalsIgnoringASCIICase(word, "true")) {
            return true;
        }
        if (text::equalsIgnoringASCIICase(word, "no") || text::equalsIgnoringASCIICase(word, "false")) {
            return false;
        }
        // Any other string falls back to its leading integer: "2" is true, while "0.5" and "maybe"
        // are false.
        return leadingInteger(word) != 0;
    }
    return false;
}

double doubleValue(const json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        // Integer kinds convert to double here, so an integer above 2^53 may lose its low digits.
        return value.get<double>();
    }
    if (value.is_string()) {
        // Strings go through leadingDouble, so "2.5kg" gives 2.5.
        return leadingDouble(value.get_ref<const std::string&>());
    }
    return 0.0;
}

std::optional<std::string> stringValue(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::boolean:
        return value.get<bool>() ? "1" : "0";
    case json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        // NSNumber writes a double as printf's "%0.16g".
        char buffer[32];
        // Writes at most sixteen significant digits in general form, with trailing zeros dropped:
        // 2.5 gives "2.5", 0.1 gives "0.1" and 1e20 gives "1e+20". The longest such text fits the
        // 32-byte buffer.
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value.get<double>(), std::chars_format::general, 16);
        return std::string(buffer, result.ptr);
    }
    default:
        // Arrays, objects, null and data have no string form.
        return std::nullopt;
    }
}

// ---- The file form: JSON, with data and look-alike dictionaries tagged ----
//
// Data is written as {"$data": "<base64>"}. A dictionary whose one key is a
// tag is wrapped as {"$dict": {...}} so that it is read back as a dictionary.

constexpr const char* dataTag = "$data";
constexpr const char* dictionaryTag = "$dict";

// Walks the value depth first. Binary data becomes {"$data": base64}. Any object whose encoded
// form has a tag as its only key is wrapped, so a user dictionary {"$data": "x"} becomes {"$dict":
// {"$data": "x"}} and decode cannot mistake it for data. Other values are returned unchanged.
json encode(const json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        return json::object(
            {{dataTag, base64Encoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))}});
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) {
            out.push_back(encode(element));
        }
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, element] : value.items()) {
            out[key] = encode(element);
        }
        // The test runs on the members after they are encoded, so look-alikes nested at any depth
        // are wrapped at their own level.
        if (out.size() == 1 && (out.contains(dataTag) || out.contains(dictionaryTag))) {
            return json::object({{dictionaryTag, std::move(out)}});
        }
        return out;
    }
    return value;
}

// Declared ahead because decode and decodeMembers call each other.
json decode(const json& value);

// Decodes each member without checking the object itself for tags. This lets a "$dict" wrapper
// give back its contents as a plain dictionary even when they look like a tag.
json decodeMembers(const json& object) {
    json out = json::object();
    for (const auto& [key, element] : object.items()) {
        out[key] = decode(element);
    }
    return out;
}

json decode(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) {
            out.push_back(decode(element));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    // Only single-key objects can be tags; an object with "$data" beside other keys is an ordinary
    // dictionary.
    if (value.size() == 1) {
        if (auto it = value.find(dataTag); it != value.end()) {
            if (!it->is_string()) {
                // These throws end up in load's catch of std::exception, whose message is reported
                // as the problem with the file.
                throw std::runtime_error("a data value is not a string");
            }
            const auto bytes = base64Decoded(it->get_ref<const std::string&>());
            if (!bytes) {
                throw std::runtime_error("a data value is not base64");
            }
            // Rebuilt as JSON binary, the form that dataForKey and encode test for with is_binary.
            return json::binary(json::binary_t::container_type(bytes->begin(), bytes->end()));
        }
        if (auto it = value.find(dictionaryTag); it != value.end()) {
            if (!it->is_object()) {
                throw std::runtime_error("a wrapped dictionary is not an object");
            }
            // For example, {"$dict": {"$data": "x"}} decodes to {"$data": "x"}, the dictionary
            // encode was given.
            return decodeMembers(*it);
        }
    }
    return decodeMembers(value);
}

// "<file>.corrupt", or the first of "<file>.corrupt-2", "-3", ... not taken.
std::filesystem::path freeAsideName(const std::filesystem::path& file) {
    const std::string first = file.string() + ".corrupt";
    std::filesystem::path aside = first;
    std::error_code error;
    // An error from exists counts as "not taken" and ends the search. With "f.corrupt" and
    // "f.corrupt-2" present, the result is "f.corrupt-3".
    for (int n = 2; std::filesystem::exists(aside, error); ++n) {
        aside = first + "-" + std::to_string(n);
    }
    return aside;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Built on the first call, with thread-safe initialisation guaranteed by the language, using
    // standardFile() as it is at that moment.
    static UserDefaults instance(standardFile());
    return instance;
}

std::filesystem::path UserDefaults::standardFile() {
    return preferencesFolder() / "com.quor.app.json";
}

void UserDefaults::resetStandardForTesting() {
    UserDefaults& defaults = standard();
    std::lock_guard lock(defaults.mutex_);
    // Looked up again so that a changed home folder takes effect; load runs under the lock held
    // here and replaces values_.
    defaults.file_ = standardFile();
    defaults.registered_ = json::object();
    defaults.load();
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // No lock is needed, because no other thread can reach the object while it is being built.
    load();
}

void UserDefaults::registerDefaults(const json& defaults) {
    // Checked before locking, so nothing is registered when the argument is not an object.
    if (!defaults.is_object()) {
        throw std::invalid_argument("registerDefaults needs a dictionary");
    }
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults.items()) {
        // Registered values live in memory only; save writes values_ alone.
        registered_[key] = value;
    }
}

// The caller must hold the lock. The returned pointer points into values_ or registered_ and stays
// valid only while the lock is held and neither is changed, so each caller copies or converts the
// value before returning.
const json* UserDefaults::find(const std::string& key) const {
    if (auto it = values_.find(key); it != values_.end()) {
        return &*it;
    }
    if (auto it = registered_.find(key); it != registered_.end()) {
        return &*it;
    }
    return nullptr;
}

std::optional<json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const json* value = find(key)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    // Numbers and booleans are turned into text by stringValue; arrays, objects and data give
    // none.
    return value ? stringValue(*value) : std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    // An absent key reads as false here, and as 0 and 0.0 in the other getters, the same as a
    // stored false or zero.
    return value && boolValue(*value);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    return value ? integerValue(*value) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    return value ? doubleValue(*value) : 0.0;
}

std::optional<UserDefaults::Data> UserDefaults::dataForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    // Only stored data counts; a string is not converted to bytes.
    if (value && value->is_binary()) {
        return Data(value->get_binary().begin(), value->get_binary().end());
    }
    return std::nullopt;
}

std::optional<json> UserDefaults::arrayForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    if (value && value->is_array()) {
        return *value;
    }
    return std::nullopt;
}

std::optional<json> UserDefaults::dictionaryForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const json* value = find(key);
    if (value && value->is_object()) {
        return *value;
    }
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, json value) {
    // Handled before taking the lock because removeObjectForKey locks mutex_ itself, and one
    // thread cannot lock a std::mutex twice.
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    // The whole user domain is written on every set, even when the value did not change.
    save();
}

void UserDefaults::setBool(const std::string& key, bool value) {
    set(key, json(value));
}

void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
    set(key, json(value));
}

void UserDefaults::setDouble(const std::string& key, double value) {
    set(key, json(value));
}

void UserDefaults::setString(const std::string& key, std::string value) {
    set(key, json(std::move(value)));
}

// Stored as JSON binary, which save writes as a "$data" tag.
void UserDefaults::setData(const std::string& key, Data value) {
    set(key, json::binary(std::move(value)));
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    // The file is written only when a user value was actually removed; a key that is only
    // registered stays as it is.
    if (values_.erase(key) > 0) {
        save();
    }
}

json UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    // Merges top-level keys only: a user dictionary replaces a registered dictionary under the
    // same key whole, with no merging of their members.
    json merged = registered_;
    for (const auto& [key, value] : values_.items()) {
        merged[key] = value;
    }
    return merged;
}

// Called with the lock held (or from the constructor).
void UserDefaults::load() {
    // Cleared first, so every failure below leaves the instance with no user values.
    values_ = json::object();
    std::error_code error;
    // A missing file is the normal first run and is not reported; an error from exists is treated
    // the same way.
    if (!std::filesystem::exists(file_, error)) {
        return;
    }
    std::string problem;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        problem = "cannot be opened";
    } else {
        try {
            // A read error (a folder in the file's place) throws here.
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const json parsed = parseOutsideJson(text);
            // A top-level array or scalar is refused. decode may still throw on a bad tag, and
            // values_ then stays empty.
            if (parsed.is_object()) {
                values_ = decode(parsed);
                return;
            }
            problem = "does not hold a dictionary";
        } catch (const std::ios_base::failure&) {
            problem = "cannot be read";
        } catch (const json::parse_error&) {
            problem = "is not valid JSON";
        } catch (const JsonTooDeepError&) {
            problem = "is nested too deep";
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    // Keep the user's file for inspection instead of writing over it later,
    // and beside any kept before: that one may be the file with the values.
    const std::filesystem::path aside = freeAsideName(file_);
    // Even a file that parses but holds no dictionary is moved aside, so the next save writes a
    // fresh file in its place.
    std::filesystem::rename(file_, aside, error);
    if (error) {
        std::fprintf(stderr, "UserDefaults: %s %s; could not move it aside (%s); starting with no values\n",
                     file_.c_str(), problem.c_str(), error.message().c_str());
    } else {
        std::fprintf(stderr, "UserDefaults: %s %s; moved it to %s; starting with no values\n", file_.c_str(),
                     problem.c_str(), aside.c_str());
    }
}

// Called with the lock held. The file is always either the old or the new
// version, on disk as well.
void UserDefaults::save() const {
    // Indented by two spaces, with non-ASCII written as it is. Invalid UTF-8 in strings is
    // replaced with U+FFFD rather than making dump throw, and a trailing newline ends the file.
    const std::string text = encode(values_).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::error_code error;
    // An error making the folder is ignored here and surfaces when replaceFileContents fails.
    std::filesystem::create_directories(file_.parent_path(), error);
    error = replaceFileContents(file_, text);
    if (error) {
        // A failed write is only reported; the change stays in memory, and the next successful
        // save writes it.
        std::fprintf(stderr, "UserDefaults: cannot write %s: %s\n", file_.c_str(), error.message().c_str());
    }
}

}  // namespace quor::platform::foundation
