#include "platform/foundation/json_text.hpp"

#include <cmath>
#include <limits>

namespace quor::platform::foundation {
namespace {

// No indentation: one line of JSON.
constexpr int kCompact = -1;

// Whether the text opens more than `limit` arrays and objects at once. A
// linear scan: brackets inside strings do not count. Text that is not JSON
// may be counted wrongly, but the parse refuses it all the same.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // an escaped quote does not end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string jsonText(const nlohmann::json& value) {
    return value.dump(kCompact, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(kCompact, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> exactJsonText(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

JsonTooDeepError::JsonTooDeepError()
    : std::runtime_error("the JSON nests deeper than " + std::to_string(kOutsideJsonDepthLimit) + " levels") {}

nlohmann::json parseOutsideJson(std::string_view text, bool allowExceptions) {
    if (nestsDeeperThan(text, kOutsideJsonDepthLimit)) {
        if (allowExceptions) throw JsonTooDeepError();
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(text, nullptr, allowExceptions);
}

std::optional<std::int64_t> wholeInt64(const nlohmann::json& value) {
    // Just inside the 64-bit range, where a double still tells whole numbers apart.
    constexpr double kWholeLimit = 9.2e18;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kWholeLimit) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace quor::platform::foundation
