/*
 * Builds the event log's UTC timestamp formatter once, in a function-local static that C++
 * initialises exactly once, even when first calls run concurrently.
 */
#include "context/event_timestamp.hpp"

namespace quor::context {

const platform::foundation::DateFormatter& eventTimestampFormatter() {
    static const platform::foundation::DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'",
                                                                  platform::foundation::TimeZone::utc());
    return formatter;
}

}  // namespace quor::context
