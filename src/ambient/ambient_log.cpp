/*
 * Builds a request's trace by taking core's trace word of the timing's id and upper-casing it.
 */
#include "ambient/ambient_log.hpp"

#include "core/log_fields.hpp"
#include "platform/foundation/text.hpp"

namespace quor::ambient {

std::string traceOf(const engines::AmbientTiming& timing) {
    namespace text = platform::foundation::text;
    return text::uppercased(core::traceOfID(timing.id));
}

}  // namespace quor::ambient
