/*
 * Builds ModelDownloadError values through one factory per kind and renders each kind either as a
 * short message for the user or as a longer debug description. Each factory stores only the fields
 * its kind uses, with expected_ also holding the model key or the load reason, and calls
 * describe() after filling them. userMessage and description switch on the same kinds and return a
 * fixed text for a value outside them.
 */
#include "engines/model_download_error.hpp"

#include "platform/foundation/json_text.hpp"
#include "platform/foundation/number_format.hpp"

namespace quor::engines {

namespace fnd = platform::foundation;

namespace {

// Divides by 2^30, so "GB" here means GiB with one decimal: 5368709120 bytes give "5.0GB".
std::string gigabytes(std::int64_t bytes) {
    return fnd::text::formatC("%.1fGB", static_cast<double>(bytes) / 1073741824.0);
}

}  // namespace

ModelDownloadError ModelDownloadError::insufficientDiskSpace(std::int64_t needed, std::int64_t available) {
    ModelDownloadError error(Kind::insufficientDiskSpace);
    error.needed_ = needed;
    error.available_ = available;
    error.describe();
    return error;
}

ModelDownloadError ModelDownloadError::network(fnd::URLError urlError) {
    ModelDownloadError error(Kind::network);
    error.urlError_ = std::move(urlError);
    error.describe();
    return error;
}

ModelDownloadError ModelDownloadError::checksumMismatch(std::string expected, std::string actual) {
    ModelDownloadError error(Kind::checksumMismatch);
    error.expected_ = std::move(expected);
    error.actual_ = std::move(actual);
    error.describe();
    return error;
}

ModelDownloadError ModelDownloadError::unknownModelKey(std::string key) {
    ModelDownloadError error(Kind::unknownModelKey);
    // unknownModelKey and engineLoadFailed reuse expected_ for their single text, which
    // description() prints in quotes.
    error.expected_ = std::move(key);
    error.describe();
    return error;
}

ModelDownloadError ModelDownloadError::engineLoadFailed(std::string reason) {
    ModelDownloadError error(Kind::engineLoadFailed);
    error.expected_ = std::move(reason);
    error.describe();
    return error;
}

ModelDownloadError ModelDownloadError::malformedCatalog() {
    ModelDownloadError error(Kind::malformedCatalog);
    error.describe();
    return error;
}

std::string ModelDownloadError::userMessage() const {
    switch (kind_) {
        case Kind::insufficientDiskSpace:
            // For example, needed 5368709120 and available 2147483648 give "not enough disk space
            // (need 5.0GB, 2.0GB free)".
            return "not enough disk space (need " + gigabytes(needed_) + ", " + gigabytes(available_) + " free)";
        case Kind::network: return "download interrupted (check your connection)";
        case Kind::checksumMismatch: return "the download was corrupted";
        case Kind::unknownModelKey: return "model configuration error";
        case Kind::engineLoadFailed: return "couldn't start the model";
        case Kind::malformedCatalog: return "model configuration unavailable";
    }
    // Reached only for a kind value outside the listed cases.
    return "model configuration error";
}

std::string ModelDownloadError::description() const {
    switch (kind_) {
        case Kind::insufficientDiskSpace:
            return "insufficientDiskSpace(needed: " + std::to_string(needed_) +
                   ", available: " + std::to_string(available_) + ")";
        case Kind::network: {
            std::string text = "network(URLError(code: ";
            // Without a stored URL error the text is "network(URLError(code: ))"; userInfo is
            // added as JSON only when it has entries.
            if (urlError_) {
                text += std::to_string(urlError_->codeNumber());
                if (!urlError_->userInfo().empty()) {
                    text += ", userInfo: " + platform::foundation::jsonText(urlError_->userInfo());
                }
            }
            return text + "))";
        }
        case Kind::checksumMismatch:
            return "checksumMismatch(expected: \"" + expected_ + "\", actual: \"" + actual_ + "\")";
        case Kind::unknownModelKey: return "unknownModelKey(\"" + expected_ + "\")";
        case Kind::engineLoadFailed: return "engineLoadFailed(\"" + expected_ + "\")";
        case Kind::malformedCatalog: return "malformedCatalog";
    }
    return "unknown";
}

}  // namespace quor::engines
