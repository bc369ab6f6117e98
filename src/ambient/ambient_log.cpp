#include "ambient/ambient_log.hpp"

#include "platform/foundation/text.hpp"

namespace quor::ambient {

std::string traceOf(const engines::AmbientTiming& timing) {
    namespace text = platform::foundation::text;
    return text::uppercased(text::prefix(timing.id, 8));
}

}  // namespace quor::ambient
