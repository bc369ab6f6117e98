#pragma once
// Reading the optional fields of a calendar service's event JSON: a field of
// the wrong type throws `BadFieldType`, which the decoders turn into their
// `EventsDecodingError`. Shared by the Google and Outlook decoders.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quor::calendar {

struct BadFieldType {
    std::string field;
};

// A field's string value; absent for a missing key or JSON null.
inline std::optional<std::string> optionalStringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadFieldType{key};
    return it->get<std::string>();
}

}  // namespace quor::calendar
