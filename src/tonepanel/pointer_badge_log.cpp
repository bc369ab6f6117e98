#include "tonepanel/pointer_badge_log.hpp"

#include "platform/foundation/date.hpp"
#include "platform/foundation/folders.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>

namespace quor::tonepanel {
namespace fnd = platform::foundation;
namespace {

constexpr const char* kQueueLabel = "com.quor.cursorglyph.glyphlog";

// What the log keeps for the life of the process. The queue is the last
// member, so it is destroyed first and writes what is queued while the rest
// is still alive.
struct GlyphLogState {
    std::once_flag locationOnce;
    std::filesystem::path file;
    std::filesystem::path rotated;
    // Used only on the caller's (main) thread.
    fnd::DateFormatter lineTime{"yyyy-MM-dd HH:mm:ss.SSS"};
    fnd::SerialQueue queue{kQueueLabel};
};

std::mutex gStateMutex;
std::unique_ptr<GlyphLogState> gState;

GlyphLogState& state() {
    std::lock_guard lock(gStateMutex);
    if (!gState) {
        // The time zone is the one current when the log starts.
        tzset();
        gState = std::make_unique<GlyphLogState>();
    }
    return *gState;
}

const std::filesystem::path& fileOf(GlyphLogState& s) {
    std::call_once(s.locationOnce, [&s] {
        const auto folder = fnd::libraryFolder() / "Logs" / "Quor";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        s.file = folder / "glyph.log";
        s.rotated = folder / "glyph.log.old";
        if (!std::filesystem::exists(s.file, ec)) std::ofstream(s.file, std::ios::app);
    });
    return s.file;
}

// Runs on the queue: rotate when the file has grown past the limit, then
// append the line. A file that is gone stays gone (it is opened, not created).
void writeLine(GlyphLogState& s, const std::string& line) {
    const auto& file = fileOf(s);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kGlyphLogRotationBytes) {
        std::filesystem::remove(s.rotated, ec);
        std::filesystem::rename(file, s.rotated, ec);
        std::ofstream(file, std::ios::app);
    }
    std::FILE* out = std::fopen(file.c_str(), "r+");
    if (!out) return;
    std::fseek(out, 0, SEEK_END);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

std::string linePrefix(GlyphLogState& s) { return "[" + s.lineTime.string(fnd::now()) + "] "; }

}  // namespace

void glyphLogEvent(const std::string& name, const GlyphLogFields& fields) {
    auto& s = state();
    std::string line = linePrefix(s);
    line.append("event=").append(name);
    for (const auto& [key, value] : fields) line.append(" ").append(key).append("=").append(value);
    line.append("\n");
    appendGlyphLogLine(std::move(line));
}

void glyphLogNote(const std::string& label, const std::string& role, bool showing, const std::string& note) {
    auto& s = state();
    std::string line = linePrefix(s);
    line.append("bundle=").append(label).append(" role=").append(role);
    line.append(" showing=").append(showing ? "true" : "false").append(" note=\"").append(note).append("\"\n");
    appendGlyphLogLine(std::move(line));
}

void appendGlyphLogLine(std::string line) {
    auto& s = state();
    s.queue.async([&s, line = std::move(line)] { writeLine(s, line); });
}

const std::filesystem::path& glyphLogURL() { return fileOf(state()); }

fnd::SerialQueue& glyphLogQueue() { return state().queue; }

void resetGlyphLogForTesting() {
    std::unique_ptr<GlyphLogState> old;
    {
        std::lock_guard lock(gStateMutex);
        old = std::move(gState);
    }
    if (old) old->queue.drain();
}

}  // namespace quor::tonepanel
