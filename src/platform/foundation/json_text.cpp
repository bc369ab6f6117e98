#include "platform/foundation/json_text.hpp"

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

}  // namespace quor::platform::foundation
