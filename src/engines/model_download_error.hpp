#pragma once
// Why a model download run stopped, with the text the setup screens show.

#include "platform/foundation/http_client.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quor::engines {

class ModelDownloadError : public std::exception {
public:
    enum class Kind { insufficientDiskSpace, network, checksumMismatch, unknownModelKey, engineLoadFailed, malformedCatalog };

    static ModelDownloadError insufficientDiskSpace(std::int64_t needed, std::int64_t available);
    static ModelDownloadError network(platform::foundation::URLError error);
    static ModelDownloadError checksumMismatch(std::string expected, std::string actual);
    static ModelDownloadError unknownModelKey(std::string key);
    static ModelDownloadError engineLoadFailed(std::string reason);
    static ModelDownloadError malformedCatalog();

    Kind kind() const { return kind_; }
    // Payloads: byte counts of insufficientDiskSpace, the URL error of
    // network, the digests of checksumMismatch, the text of unknownModelKey
    // and engineLoadFailed.
    std::int64_t needed() const { return needed_; }
    std::int64_t available() const { return available_; }
    const std::optional<platform::foundation::URLError>& urlError() const { return urlError_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    const std::string& detail() const { return expected_; }

    // The user text ("the download was corrupted", ...).
    std::string userMessage() const;
    // The case name with its payload, for log lines.
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit ModelDownloadError(Kind kind) : kind_(kind) {}
    void describe() { description_ = description(); }

    Kind kind_;
    std::int64_t needed_ = 0;
    std::int64_t available_ = 0;
    std::optional<platform::foundation::URLError> urlError_;
    std::string expected_;
    std::string actual_;
    std::string description_;
};

}  // namespace quor::engines
