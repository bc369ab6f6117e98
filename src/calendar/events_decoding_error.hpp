#pragma once
// The failure of reading a calendar service's events body: not JSON, or a
// field of the wrong type. No partial list is ever returned with it.

#include <string>

namespace quor::calendar {

struct EventsDecodingError {
    std::string reason;
};

}  // namespace quor::calendar
