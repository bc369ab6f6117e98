/*
 * Reads the badge switch from the standard user defaults on every call, with no caching.
 */
#include "core/cursor_glyph.hpp"

#include "platform/foundation/user_defaults.hpp"

namespace quor::core {

namespace {
constexpr const char* kCursorGlyphEnabledKey = "com.quor.glyph.enabled";
}  // namespace

bool isCursorGlyphEnabled() {
    return platform::foundation::UserDefaults::standard().boolForKey(kCursorGlyphEnabledKey);
}

}  // namespace quor::core
