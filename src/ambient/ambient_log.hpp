#pragma once
// The small pieces every ambient log line is written with: an application's
// bundle identifier ("?" when there is none), a request's trace, and the
// whole milliseconds of a time difference; a Boolean is core's `boolWord`.
// Written once here so each line reads the same.

#include "core/log_fields.hpp"
#include "engines/latency_trace.hpp"
#include "platform/foundation/clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::ambient {

using core::boolWord;

// The bundle identifier, or "?" when there is none.
inline std::string bundleWord(const std::optional<std::string>& bundleID) { return bundleID.value_or("?"); }

// The trace of a request: the first 8 characters of its timing's id, upper case.
std::string traceOf(const engines::AmbientTiming& timing);

// Whole milliseconds of a duration, truncated toward zero.
inline std::int64_t wholeMilliseconds(platform::foundation::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace quor::ambient
