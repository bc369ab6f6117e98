#pragma once
// The accessibility interface's result codes and the names the program writes
// into its log lines. Defined once here; every component includes this file.

#include <cstdint>
#include <string>

namespace quor::platform::ax {

enum class Error : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

constexpr std::int32_t code(Error e) { return static_cast<std::int32_t>(e); }

// "ok", "failure", ..., "notEnoughPrecision"; any other code "unknown(<code>)".
std::string axErrorName(std::int32_t code);
inline std::string axErrorName(Error e) { return axErrorName(code(e)); }

}  // namespace quor::platform::ax
