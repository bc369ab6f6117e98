#pragma once
// The system's time-zone rules (the TZif files of tzdata under
// /usr/share/zoneinfo, or $TZDIR) as ICU time zones, so that ICU's calendars
// and formatters compute with the same, usually fresher, rules as the C
// library instead of the data built into ICU. Only the date kit uses it.

#include <unicode/timezone.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quor::platform::foundation {

// A zone file larger than this is refused unread. The largest file tzdata
// ships is under 4 KB. ICU's completion of a zone's rules takes time that
// grows with the square of its transitions, under the zone lock: a file of
// 1 MB (some 116,000 transitions) held it for over ten seconds, one of this
// size (some 7,000) holds it for less than a tenth of one.
inline constexpr std::size_t kMaxZoneFileBytes = 64 * 1024;

// Why the system's rules for an identifier are not used.
enum class ZoneRefusal {
    notAnIdentifier,   // not a relative path of letters, digits and "_-+"
    noFile,            // no readable file of that name in the zone folder
    fileTooLarge,      // over kMaxZoneFileBytes
    notAZoneFile,      // not TZif of version 2 or later, or counting leap seconds
    unreadableRule,    // the recurring rule at the file's end cannot be read
    rulesRefused,      // ICU refused the rules built from the file
};
// The refusal in plain words, for the log ("its file is larger than ...").
std::string refusalReason(ZoneRefusal refusal);

// The system's rules for one identifier, or why there are none.
struct SystemZone {
    std::unique_ptr<icu::TimeZone> zone;
    ZoneRefusal refusal = ZoneRefusal::noFile;  // meaningful only without a zone
};

// The zone with this identifier built from the system's file, each call a
// copy of its own. A file is built once and kept while it loads; a refused
// identifier is not kept (so made-up names cost no memory) and is looked up
// again at the next call, which the size limit keeps quick.
SystemZone systemTimeZone(std::string_view identifier);

// How many built zones are kept.
std::size_t keptSystemZoneCountForTesting();

}  // namespace quor::platform::foundation
