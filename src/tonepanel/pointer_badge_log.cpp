#include "tonepanel/pointer_badge_log.hpp"

#include "core/logger.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/folders.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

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
    // The time up to the second, formatted once per second: the caller pays
    // for the formatter only when the second changes.
    std::mutex timeMutex;
    fnd::DateFormatter secondTime{"yyyy-MM-dd HH:mm:ss", fnd::TimeZone::process()};
    std::optional<std::chrono::seconds> cachedSecond;
    std::string cachedSecondText;
    fnd::SerialQueue queue{kQueueLabel};
};

std::mutex gStateMutex;
std::unique_ptr<GlyphLogState> gStateOwner;
std::atomic<GlyphLogState*> gState{nullptr};

GlyphLogState& state() {
    if (auto* s = gState.load(std::memory_order_acquire)) return *s;
    std::lock_guard lock(gStateMutex);
    if (!gStateOwner) {
        // The time zone is the one current when the log starts.
        tzset();
        gStateOwner = std::make_unique<GlyphLogState>();
        gState.store(gStateOwner.get(), std::memory_order_release);
    }
    return *gStateOwner;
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

// "[yyyy-MM-dd HH:mm:ss.SSS] " in local time.
std::string linePrefix(GlyphLogState& s) {
    const auto since = fnd::now().time_since_epoch();
    const auto second = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - second).count();
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d] ", static_cast<int>(millis));
    std::lock_guard lock(s.timeMutex);
    if (s.cachedSecond != second) {
        s.cachedSecond = second;
        s.cachedSecondText = s.secondTime.string(fnd::Date(second));
    }
    std::string prefix;
    prefix.reserve(32);
    prefix.append("[").append(s.cachedSecondText).append(fraction);
    return prefix;
}

}  // namespace

void glyphLogEvent(const std::string& name, const GlyphLogFields& fields) {
    std::string body = "event=" + name;
    for (const auto& [key, value] : fields) body.append(" ").append(key).append("=").append(value);
    appendGlyphLogLine(linePrefix(state()) + core::oneLogLine(body) + "\n");
}

void glyphLogNote(const std::string& label, const std::string& role, bool showing, const std::string& note) {
    std::string body = "bundle=" + label;
    body.append(" role=").append(role);
    body.append(" showing=").append(showing ? "true" : "false").append(" note=\"").append(note).append("\"");
    // The label, role and note come from other applications.
    appendGlyphLogLine(linePrefix(state()) + core::oneLogLine(body) + "\n");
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
        gState.store(nullptr, std::memory_order_release);
        old = std::move(gStateOwner);
    }
    if (old) old->queue.drain();
}

}  // namespace quor::tonepanel
