#pragma once
// HTTP on libcurl, shaped like the URL-loading system of the desktop the
// program was designed for: a session with its time-outs, data requests, a
// request whose response body is read as a byte stream, and download tasks to
// a temporary file with progress, resume data and a delegate.
//
// Every transfer runs on a thread of its own, never on the main thread. The
// network runs on real time: the time-outs count real seconds, whatever clock
// the program reads.
//
// Resume data is our own format (JSON): the address, the partial file, the
// validator (ETag or Last-Modified) and the offset. A task made from it asks
// for the rest with Range and If-Range; a server that answers 206 continues
// the partial file, one that answers 200 starts it afresh.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quor::platform::foundation {

using Bytes = std::vector<std::uint8_t>;

// The URL error codes the program tells apart, with the desktop's numbers.
enum class URLErrorCode : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    badServerResponse = -1011,
    cannotDecodeRawData = -1015,  // resume data that cannot be used
    secureConnectionFailed = -1200,
    cannotCreateFile = -3000,
    cannotOpenFile = -3001,
    cannotWriteToFile = -3003,
    cannotMoveFile = -3005,
};

// The standard description of a code ("The request timed out.").
std::string_view urlErrorDescription(URLErrorCode code);

class URLError : public std::exception {
public:
    explicit URLError(URLErrorCode code, std::string description = {},
                      nlohmann::json userInfo = nlohmann::json::object());

    URLErrorCode code() const { return code_; }
    long codeNumber() const { return static_cast<long>(code_); }
    const std::string& localizedDescription() const { return description_; }
    // Extra facts ({"statusCode": 404}); an object, possibly empty.
    const nlohmann::json& userInfo() const { return userInfo_; }
    // What a download task that failed part-way offers for a later resume.
    const std::optional<Bytes>& resumeData() const { return resumeData_; }
    void setResumeData(std::optional<Bytes> data) { resumeData_ = std::move(data); }

    const char* what() const noexcept override { return description_.c_str(); }

private:
    URLErrorCode code_;
    std::string description_;
    nlohmann::json userInfo_;
    std::optional<Bytes> resumeData_;
};

// An absolute URL, checked by libcurl's parser.
class URL {
public:
    // None when the text is not an absolute URL with a scheme.
    static std::optional<URL> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lowercase
    const std::string& host() const { return host_; }      // without brackets
    // 127.0.0.0/8, ::1 and "localhost".
    bool isLoopback() const;
    // The path with one more component ("…/v1" + "rewrite" → "…/v1/rewrite").
    URL appendingPathComponent(std::string_view component) const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
};

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;  // in the order set
    std::string httpBody;
    double timeoutInterval = 60;  // seconds without data before the request times out

    // Sets a header field, replacing one of the same name (any letter case).
    void setValue(std::string value, std::string field);
    std::optional<std::string> value(std::string_view field) const;
};

struct HTTPURLResponse {
    std::string url;
    int statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::int64_t expectedContentLength = -1;  // -1 when the server did not say

    std::optional<std::string> value(std::string_view field) const;  // any letter case
};

struct URLSessionConfiguration {
    double timeoutIntervalForRequest = 60;       // longest wait for more data
    double timeoutIntervalForResource = 604800;  // longest time for a whole exchange
    // Requests whose address begins with a first entry ("https://oauth2.googleapis.com")
    // go to the second instead ("http://127.0.0.1:PORT"), the rest of the
    // address kept: how tests let a loopback server play a fixed service
    // host. Empty in the program.
    std::vector<std::pair<std::string, std::string>> originRedirects;
    static URLSessionConfiguration defaultConfiguration() { return {}; }
    // No cookies, cache or credentials are ever stored by this client, so an
    // ephemeral configuration differs only in name.
    static URLSessionConfiguration ephemeral() { return {}; }
};

class URLSession;
class URLSessionDownloadTask;

// Told about a download task, one call at a time per session, on the task's
// transfer thread.
class URLSessionDownloadDelegate {
public:
    virtual ~URLSessionDownloadDelegate() = default;
    virtual void didWriteData(URLSessionDownloadTask& task, std::int64_t bytesWritten,
                              std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) = 0;
    // The body (of any status) lies at `location`; a file still there when
    // this returns is deleted.
    virtual void didFinishDownloadingTo(URLSessionDownloadTask& task, const std::filesystem::path& location) = 0;
    // The last call for a task. A failed transfer that can be resumed carries
    // resume data in the error.
    virtual void didCompleteWithError(URLSessionDownloadTask& task, const std::optional<URLError>& error) = 0;
};

class URLSessionDownloadTask : public std::enable_shared_from_this<URLSessionDownloadTask> {
public:
    ~URLSessionDownloadTask();
    URLSessionDownloadTask(const URLSessionDownloadTask&) = delete;
    URLSessionDownloadTask& operator=(const URLSessionDownloadTask&) = delete;

    // Starts the transfer on its own thread; later calls do nothing.
    void resume();
    // Ends the transfer with `cancelled` (no resume data).
    void cancel();
    // The final response head, once it has arrived.
    std::optional<HTTPURLResponse> response() const;
    // The address asked for (from the resume data for a resumed task).
    const std::string& url() const { return url_; }

    struct State;

private:
    friend class URLSession;
    URLSessionDownloadTask() = default;
    std::string url_;
    std::shared_ptr<State> state_;
};

// The outcome of a data task: a transport failure, or the answer's status
// (0 when the answer carries no HTTP status) and its whole body.
struct DataTaskResult {
    std::optional<URLError> error;
    int statusCode = 0;
    std::string body;
};

// The response of a request whose body is read as it arrives.
class URLSessionByteStream {
public:
    ~URLSessionByteStream();  // cancels a transfer still running
    URLSessionByteStream(const URLSessionByteStream&) = delete;
    URLSessionByteStream& operator=(const URLSessionByteStream&) = delete;

    // Waits for the response head; throws the URLError of a transfer that
    // failed before it.
    const HTTPURLResponse& response();
    // The next byte of the body, none at its end; throws the URLError of a
    // failed or cancelled transfer.
    std::optional<std::uint8_t> next();
    // Ends the transfer; a waiting or later read throws `cancelled`. Any thread.
    void cancel();

    struct State;

private:
    friend class URLSession;
    URLSessionByteStream() = default;
    std::shared_ptr<State> state_;
};

class URLSession {
public:
    // The delegate serves the session's download tasks; it is released when
    // the session is invalidated and its tasks have ended.
    explicit URLSession(URLSessionConfiguration configuration,
                        std::shared_ptr<URLSessionDownloadDelegate> delegate = nullptr);
    virtual ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // A plain GET of the address into a temporary file.
    std::shared_ptr<URLSessionDownloadTask> downloadTask(const std::string& url);
    // Continues an interrupted download; unusable data fails the task with
    // `cannotDecodeRawData` when it is resumed.
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes& resumeData);

    // Sends the request on a thread of its own and returns at once; the
    // stream's response() waits for the head.
    std::shared_ptr<URLSessionByteStream> bytes(const URLRequest& request);
    // Sends the request and reads the whole body. Blocks: off the main thread.
    std::pair<HTTPURLResponse, std::string> data(const URLRequest& request);
    // Sends the request and reads the whole body off the main thread; returns
    // at once and hands the outcome to `completion` on the main loop. The
    // session may go away before the answer arrives. Virtual so that a test
    // can play an answer no HTTP server gives (one without a status).
    virtual void dataTask(const URLRequest& request, std::function<void(DataTaskResult)> completion);

    // Lets running tasks finish, accepts no new ones, then lets the delegate go.
    void finishTasksAndInvalidate();
    // Cancels running tasks, accepts no new ones.
    void invalidateAndCancel();

    struct Core;

private:
    URLSessionConfiguration configuration_;
    std::shared_ptr<Core> core_;
};

// The folder of temporary download files and partial files kept for resuming.
std::filesystem::path downloadsTemporaryFolder();

}  // namespace quor::platform::foundation
