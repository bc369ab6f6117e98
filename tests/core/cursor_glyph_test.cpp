/*
 * Checks that isCursorGlyphEnabled reads the glyph switch from the standard user defaults. It
 * stays false while the key is absent or written false, and turns true once the key is written
 * true. It also turns true when the key is removed and true is only registered as a default.
 */
#include "core/cursor_glyph.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

using platform::foundation::UserDefaults;

class CursorGlyphTest : public testing::QuorTest {};

TEST_F(CursorGlyphTest, BadgeSwitchIsOffUntilWrittenTrue) {
    EXPECT_FALSE(isCursorGlyphEnabled());
    UserDefaults::standard().setBool("com.quor.glyph.enabled", false);
    EXPECT_FALSE(isCursorGlyphEnabled());
    UserDefaults::standard().setBool("com.quor.glyph.enabled", true);
    EXPECT_TRUE(isCursorGlyphEnabled());
    // A registered default counts as written.
    UserDefaults::standard().removeObjectForKey("com.quor.glyph.enabled");
    UserDefaults::standard().registerDefaults({{"com.quor.glyph.enabled", true}});
    EXPECT_TRUE(isCursorGlyphEnabled());
}

}  // namespace
}  // namespace quor::core
