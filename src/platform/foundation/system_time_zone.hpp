#pragma once
// The system's time-zone rules (the TZif files of tzdata under
// /usr/share/zoneinfo, or $TZDIR) as ICU time zones, so that ICU's calendars
// and formatters compute with the same, usually fresher, rules as the C
// library instead of the data built into ICU. Only the date kit uses it.

#include <unicode/timezone.h>

#include <memory>
#include <string_view>

namespace quor::platform::foundation {

// The zone with this identifier built from the system's file; none when
// the system has no such file or it cannot be read. Built once per
// identifier; each call returns a copy of its own.
std::unique_ptr<icu::TimeZone> systemTimeZone(std::string_view identifier);

}  // namespace quor::platform::foundation
