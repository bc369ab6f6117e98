#pragma once
// The transfer and verification primitives of the model download: one
// download task turned into one result (the staged file, or an error with any
// resume data), progress at most once per whole percent, the HTTP status
// check; and a streaming SHA-256 of a file of several GiB.

#include "engines/model_download_error.hpp"
#include "platform/foundation/http_client.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quor::engines {

// The delegate of one download task. The session calls it on the task's
// transfer thread, one call at a time.
class DownloadCoordinator final : public platform::foundation::URLSessionDownloadDelegate {
public:
    // Called with the staged file, or with the error that ended the task
    // (a ModelDownloadError for an HTTP status outside 2xx or a missing file,
    // the platform's URLError otherwise, a filesystem error of the staging
    // move). Exactly once, on the transfer thread.
    using Continuation = std::function<void(std::optional<std::filesystem::path> staged, std::exception_ptr error)>;

    explicit DownloadCoordinator(std::filesystem::path stagingURL);

    // The fraction written so far (0 to 1), at most once per whole percent.
    std::function<void(double fraction)> onProgress;

    const std::filesystem::path& stagingURL() const { return stagingURL_; }
    // The resume data that came with the error that ended the task.
    std::optional<platform::foundation::Bytes> producedResumeData() const;

    // Starts the task (from the resume data when given, else a plain GET of
    // the address) with `session`, whose delegate this coordinator must be.
    void download(platform::foundation::URLSession& session, const std::string& url,
                  const std::optional<platform::foundation::Bytes>& resumeData, Continuation continuation);

    void didWriteData(platform::foundation::URLSessionDownloadTask& task, std::int64_t bytesWritten,
                      std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    void didFinishDownloadingTo(platform::foundation::URLSessionDownloadTask& task,
                                const std::filesystem::path& location) override;
    void didCompleteWithError(platform::foundation::URLSessionDownloadTask& task,
                              const std::optional<platform::foundation::URLError>& error) override;

private:
    void resumeContinuation(std::optional<std::filesystem::path> staged, std::exception_ptr error);

    mutable std::mutex mutex_;
    std::optional<platform::foundation::Bytes> producedResumeData_;
    const std::filesystem::path stagingURL_;
    Continuation continuation_;
    std::optional<std::filesystem::path> movedURL_;
    std::optional<int> httpError_;
    int lastPercent_ = -1;
};

// The SHA-256 of the file as 64 lowercase hexadecimal digits, read in blocks
// of 1 MiB. Blocks the calling thread (never the main thread); throws
// std::system_error when the file cannot be opened or read.
std::string hashFileSHA256(const std::filesystem::path& file);

}  // namespace quor::engines
