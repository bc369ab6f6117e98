#pragma once
// The switch of the pointer-side badge, read by every subsystem that shows or
// hides it. Safe to call from any thread: it reads user defaults only.

namespace quor::core {

// `com.quor.glyph.enabled`; false while it was never written.
bool isCursorGlyphEnabled();

}  // namespace quor::core
