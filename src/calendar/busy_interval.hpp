#pragma once
// The record every calendar source produces: a span of time from `start` up
// to `end`. The same record carries busy time and the free gaps between it.
// A span is meaningful only when `end` is later than `start`.

#include "platform/foundation/date.hpp"

namespace quor::calendar {

struct BusyInterval {
    platform::foundation::Date start;
    platform::foundation::Date end;
    friend bool operator==(const BusyInterval&, const BusyInterval&) = default;
};

}  // namespace quor::calendar
