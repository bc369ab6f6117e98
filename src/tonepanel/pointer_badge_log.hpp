#pragma once
// The pointer badge's own trace, glyph.log beside the program's main log:
// every trigger, focus evaluation, decision and show or hide of the badge
// becomes one flat, time-stamped line. Lines are formed on the caller's
// thread (the main thread), so their times follow the calls; the file work
// (rotation, open, append, close) runs on the log's own serial queue, one
// line at a time in call order. Nothing here ever fails visibly: a missing
// folder, a full disk or a failed rotation only loses lines.

#include "platform/foundation/serial_queue.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quor::tonepanel {

// One key and value of an event line, written as they are (no quoting added).
using GlyphLogField = std::pair<std::string, std::string>;
using GlyphLogFields = std::vector<GlyphLogField>;

// glyph.log grows to this size and no further: a larger file is moved to
// glyph.log.old before the next line is written.
inline constexpr std::uintmax_t kGlyphLogRotationBytes = 10'485'760;

// "[time] event=<name>" and then " key=value" for each field in order.
void glyphLogEvent(const std::string& name, const GlyphLogFields& fields = {});
// "[time] bundle=<label> role=<role> showing=<true|false> note="<note>"".
void glyphLogNote(const std::string& label, const std::string& role, bool showing, const std::string& note);
// Writes one complete line (ending in a line feed) on the log's queue.
void appendGlyphLogLine(std::string line);

// ~/Library/Logs/Quor/glyph.log; the folder and an empty file are made the
// first time it is asked for, and never again while the program runs.
const std::filesystem::path& glyphLogURL();
// The serial queue "com.quor.cursorglyph.glyphlog" that owns the file.
platform::foundation::SerialQueue& glyphLogQueue();

// Writes every queued line and forgets the worked-out location and the time
// formatter, so the next line looks at the home folder and time zone again (tests).
void resetGlyphLogForTesting();

}  // namespace quor::tonepanel
