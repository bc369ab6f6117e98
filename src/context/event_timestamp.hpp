#pragma once
// The one formatter of every date the event log stores as text: ISO 8601 in
// UTC with milliseconds ("2026-05-28T09:46:40.123Z"). Text of this form sorts
// chronologically and SQLite's date functions read it. Parsing is strict: a
// text without the three fractional digits is not a date.

#include "platform/foundation/date.hpp"

namespace quor::context {

// Created once on first use; safe to share between threads.
const platform::foundation::DateFormatter& eventTimestampFormatter();

}  // namespace quor::context
