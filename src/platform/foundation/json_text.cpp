#include "platform/foundation/json_text.hpp"

namespace quor::platform::foundation {
namespace {

// No indentation: one line of JSON.
constexpr int kCompact = -1;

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

}  // namespace quor::platform::foundation
