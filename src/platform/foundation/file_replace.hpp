#pragma once
// A whole file read at once, and replaced so that a crash, a power cut or a full disk leaves
// it either as it was or with all of the new text, never with part of it:
// the text goes to a new file beside it, readable by its owner only, is
// synced to disk, and only then renamed over the old one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quor::platform::foundation {

// The whole of `file`, byte for byte; none when it cannot be opened.
std::optional<std::string> readFileContents(const std::filesystem::path& file);

// Writes `text` as the whole of `file` (its folder must exist). Returns the
// error of the step that failed, or none; on failure `file` is as it was and
// no new file is left behind.
std::error_code replaceFileContents(const std::filesystem::path& file, std::string_view text);

}  // namespace quor::platform::foundation
