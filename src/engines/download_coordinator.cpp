/*
 * Turns one URLSession download task into one continuation call. download() stores the
 * continuation and starts the task. The delegate callbacks then report progress, and either move
 * the finished file to the staging path or record a bad HTTP status. didCompleteWithError()
 * decides the outcome from the state they left under mutex_. hashFileSHA256 verifies a staged file
 * separately.
 */
#include "engines/download_coordinator.hpp"

#include "platform/foundation/crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace quor::engines {

namespace fnd = platform::foundation;

DownloadCoordinator::DownloadCoordinator(std::filesystem::path stagingURL) : stagingURL_(std::move(stagingURL)) {}

std::optional<fnd::Bytes> DownloadCoordinator::producedResumeData() const {
    std::lock_guard lock(mutex_);
    return producedResumeData_;
}

void DownloadCoordinator::download(fnd::URLSession& session, const std::string& url,
                                   const std::optional<fnd::Bytes>& resumeData, Continuation continuation) {
    {
        // Stored before the task exists, so no delegate call can miss it.
        std::lock_guard lock(mutex_);
        continuation_ = std::move(continuation);
    }
    auto task = resumeData ? session.downloadTaskWithResumeData(*resumeData) : session.downloadTask(url);
    task->resume();
}

void DownloadCoordinator::didWriteData(fnd::URLSessionDownloadTask&, std::int64_t, std::int64_t totalBytesWritten,
                                       std::int64_t totalBytesExpectedToWrite) {
    // A total below 1, such as an unknown size, gives no progress.
    if (totalBytesExpectedToWrite < 1) return;
    const double fraction = static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
    // The percent is truncated, so 1023 of 1024 bytes gives 99 and only a full transfer reaches
    // 100. A repeat of the last percent returns early.
    const int percent = static_cast<int>(fraction * 100);
    std::function<void(double)> report;
    {
        std::lock_guard lock(mutex_);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        // The handler is copied under the lock and called outside it.
        report = onProgress;
    }
    if (report) report(fraction);
}

void DownloadCoordinator::didFinishDownloadingTo(fnd::URLSessionDownloadTask& task,
                                                 const std::filesystem::path& location) {
    // A status outside 200–299 is only recorded here. The temporary file is left unmoved, and the
    // error is reported when the task completes.
    if (auto response = task.response(); response && (response->statusCode < 200 || response->statusCode > 299)) {
        std::lock_guard lock(mutex_);
        httpError_ = response->statusCode;
        return;
    }
    try {
        if (std::filesystem::exists(stagingURL_)) std::filesystem::remove(stagingURL_);
        std::error_code renamed;
        std::filesystem::rename(location, stagingURL_, renamed);
        // rename cannot cross volumes, so only that error falls back to a copy; any other rename
        // error is thrown to the catch below.
        if (renamed == std::errc::cross_device_link) {
            // Another volume: copy, then let the temporary file go.
            std::filesystem::copy_file(location, stagingURL_, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(location);
        } else if (renamed) {
            throw std::filesystem::filesystem_error("cannot move the download into place", location, stagingURL_,
                                                    renamed);
        }
        std::lock_guard lock(mutex_);
        movedURL_ = stagingURL_;
    } catch (...) {
        // The continuation runs here with the error. The later didCompleteWithError finds it
        // already taken, so it still runs only once.
        resumeContinuation(std::nullopt, std::current_exception());
    }
}

void DownloadCoordinator::didCompleteWithError(fnd::URLSessionDownloadTask&, const std::optional<fnd::URLError>& error) {
    std::optional<int> httpError;
    std::optional<std::filesystem::path> moved;
    {
        std::lock_guard lock(mutex_);
        // Resume data is kept only from a transport error, for a later download() to pass back.
        if (error) producedResumeData_ = error->resumeData();
        httpError = httpError_;
        moved = movedURL_;
    }
    // Precedence: a transport error first, then the HTTP status, then a file that never reached
    // staging, and otherwise success with the staged path.
    if (error) {
        resumeContinuation(std::nullopt, std::make_exception_ptr(*error));
    } else if (httpError) {
        resumeContinuation(std::nullopt,
                           std::make_exception_ptr(ModelDownloadError::network(fnd::URLError(
                               fnd::URLErrorCode::badServerResponse, {}, {{"statusCode", *httpError}}))));
    } else if (!moved) {
        resumeContinuation(std::nullopt,
                           std::make_exception_ptr(ModelDownloadError::network(fnd::URLError(fnd::URLErrorCode::unknown))));
    } else {
        resumeContinuation(moved, nullptr);
    }
}

void DownloadCoordinator::resumeContinuation(std::optional<std::filesystem::path> staged, std::exception_ptr error) {
    Continuation continuation;
    {
        std::lock_guard lock(mutex_);
        // Moving the continuation out and clearing it under the lock turns every later call into a
        // no-op. Calling it outside the lock lets it call producedResumeData() without
        // deadlocking.
        continuation = std::move(continuation_);
        continuation_ = nullptr;
    }
    if (continuation) continuation(std::move(staged), std::move(error));
}

std::string hashFileSHA256(const std::filesystem::path& file) {
    fnd::Sha256 hash;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    std::vector<char> block(1 << 20);
    std::size_t blocks = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int code = errno;
            ::close(fd);
            throw std::system_error(code, std::generic_category(), "cannot read " + file.string());
        }
        if (got == 0) break;
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        // The thread yields every 16 blocks (16 MiB), so hashing a multi-GiB file does not hold a
        // core for the whole run.
        if (++blocks % 16 == 0) std::this_thread::yield();
    }
    std::string digest = hash.finalHex();
    ::close(fd);
    return digest;
}

}  // namespace quor::engines
