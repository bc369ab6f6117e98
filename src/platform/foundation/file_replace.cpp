#include "platform/foundation/file_replace.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quor::platform::foundation {

std::optional<std::string> readFileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Writes all of the text, through interruptions and short writes.
std::error_code writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace

std::error_code replaceFileContents(const std::filesystem::path& file, std::string_view text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // owner-only, 0600
    if (fd < 0) return lastError();
    std::error_code error = writeAll(fd, text);
    // Without the sync, the rename may reach the disk before the text does,
    // and a crash then leaves an empty or partial file in the old one's place.
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && std::rename(temporary.c_str(), file.c_str()) != 0) error = lastError();
    if (error) ::unlink(temporary.c_str());
    return error;
}

}  // namespace quor::platform::foundation
