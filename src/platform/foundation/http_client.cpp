/*
 * Carries out HTTP requests through libcurl for two kinds of work: download tasks, which write a
 * response body to a temporary file and report it to a session delegate, and byte streams, which
 * hand the body to a reader as it arrives. Both go through performTransfer, which runs one libcurl
 * transfer on the calling thread and routes its header, body and progress callbacks into a
 * TransferContext that builds the final response head and applies the idle timeout. A shared
 * TransferControl flag lets a task, a stream or the session cancel a transfer from another thread.
 * The session's Core counts running transfers, so that after invalidation the delegate is released
 * once the last one ends.
 */
#include "platform/foundation/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "platform/foundation/background_work.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

namespace quor::platform::foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's global setup has to run once before the first handle or URL parse, so every entry
// point calls this first.
void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names are compared without regard to ASCII case, and the first match wins when a field is
// repeated.
std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& fields,
                                       std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (text::equalsIgnoringASCIICase(key, name)) return value;
    }
    return std::nullopt;
}

// Header lines arrive from libcurl with their CR LF ending, and names and values may be padded, so
// spaces, tabs, CR and LF are stripped from both ends.
std::string trimmedASCII(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r' || text[begin] == '\n'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Non-positive and NaN seconds become 1 ms, and values too large for long are capped.
// Sub-millisecond values are rounded up: 2.5 s gives 2500 ms, while 0.0004 s gives 0.4 ms, which
// is cut to 0 and then raised to 1.
long millisecondsFor(double seconds) {
    if (!(seconds > 0)) return 1;
    const double ms = seconds * 1000.0;
    if (ms >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
    return std::max(1L, static_cast<long>(ms));
}

// ---------------------------------------------------------------------------
// One libcurl transfer, shared by every kind of task.

struct TransferControl {
    // Set from any thread; the libcurl callbacks check it so the transfer stops at its next
    // callback.
    std::atomic<bool> cancelled{false};
};

struct TransferCallbacks {
    // The final response head, once, before any body byte.
    std::function<void(const HTTPURLResponse&)> onResponse;
    // Body bytes; a URLError stops the transfer with that error.
    std::function<std::optional<URLError>(const char*, std::size_t)> onData;
};

// Per-transfer state passed as user data to all three libcurl callbacks. It lives on
// performTransfer's stack for the whole of the perform call.
struct TransferContext {
    const TransferControl* control = nullptr;
    TransferCallbacks* callbacks = nullptr;
    CURL* handle = nullptr;
    // The head of the response currently being received. It is reset at each status line, so after
    // redirects and interim responses only the final one remains.
    HTTPURLResponse pending;
    // True between a status line and the blank line that ends that head.
    bool inHead = false;
    bool headDelivered = false;
    double idleSeconds = 60;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t lastCount = 0;
    bool idleExpired = false;
    std::optional<URLError> dataError;

    // Idempotent: it is called from the blank line ending a head, from the first body byte and
    // after a transfer with no body, and only the first of these reports the head.
    void deliverHead() {
        if (headDelivered) return;
        headDelivered = true;
        char* effective = nullptr;
        // After redirects the effective URL is the one that answered, not the one that was asked
        // for.
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            pending.url = effective;
        }
        pending.expectedContentLength = -1;
        if (auto length = pending.value("Content-Length")) {
            try {
                std::size_t used = 0;
                const long long parsed = std::stoll(*length, &used);
                // Only a field that is wholly digits and not negative counts. "12abc" parses 2 of
                // its 5 characters and leaves the length at -1, meaning unknown.
                if (used == length->size() && parsed >= 0) pending.expectedContentLength = parsed;
            } catch (const std::exception&) {
            }
        }
        if (callbacks->onResponse) callbacks->onResponse(pending);
    }
};

// libcurl calls this once per header line for every response it receives, including interim and
// redirect responses. Returning anything other than the line's length would abort the transfer.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& context = *static_cast<TransferContext*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        context.pending.headerFields.clear();
        context.pending.statusCode = 0;
        context.inHead = true;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            try {
                // The three characters after the first space are taken as the code: "HTTP/1.1 404
                // Not Found" and "HTTP/2 404" both give 404. Anything unparsable leaves 0.
                context.pending.statusCode = std::stoi(std::string(line.substr(space + 1, 3)));
            } catch (const std::exception&) {
                context.pending.statusCode = 0;
            }
        }
        return line.size();
    }
    const std::string trimmed = trimmedASCII(line);
    // A blank line ends a head. A blank line outside a head is ignored, so a stray one cannot
    // report a head twice.
    if (trimmed.empty()) {
        if (!context.inHead) return line.size();
        context.inHead = false;
        const int status = context.pending.statusCode;
        if (status >= 100 && status < 200) return line.size();  // interim response
        // FOLLOWLOCATION is on, so a 3xx carrying Location is followed and its head is never
        // reported. A 3xx without Location is final and is reported.
        if (status >= 300 && status < 400 && context.pending.value("Location")) return line.size();  // followed
        context.deliverHead();
        return line.size();
    }
    const auto colon = trimmed.find(':');
    // Lines without a colon, such as folded continuations, are dropped.
    if (colon != std::string::npos) {
        context.pending.headerFields.emplace_back(trimmedASCII(std::string_view(trimmed).substr(0, colon)),
                                                  trimmedASCII(std::string_view(trimmed).substr(colon + 1)));
    }
    return line.size();
}

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& context = *static_cast<TransferContext*>(user);
    const std::size_t total = size * count;
    // Returning a count other than the number of bytes given makes libcurl fail with
    // CURLE_WRITE_ERROR; errorForCurl then tells cancellation, a callback's own error and a write
    // failure apart.
    if (context.control->cancelled.load()) return 0;
    context.deliverHead();
    if (context.callbacks->onData) {
        if (auto error = context.callbacks->onData(data, total)) {
            context.dataError = std::move(error);
            return 0;
        }
    }
    return total;
}

// libcurl's progress callback, which is called regularly even while no bytes move. A nonzero
// return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
int onTransferInfo(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& context = *static_cast<TransferContext*>(user);
    if (context.control->cancelled.load()) return 1;
    const curl_off_t count = downloaded + uploaded;
    const auto now = SteadyClock::now();
    // Any change in the combined upload and download count restarts the idle clock. If the count
    // stays at 4096 bytes for more than idleSeconds, say 61 s against 60, the transfer is aborted
    // and reported as timed out.
    if (count != context.lastCount) {
        context.lastCount = count;
        context.lastActivity = now;
        return 0;
    }
    if (std::chrono::duration<double>(now - context.lastActivity).count() > context.idleSeconds) {
        context.idleExpired = true;
        return 1;
    }
    return 0;
}

URLError errorForCurl(CURLcode code, const TransferContext& context) {
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            // The progress callback aborts for two reasons, and idleExpired is what tells an idle
            // timeout apart from cancellation.
            if (context.idleExpired) return URLError(URLErrorCode::timedOut);
            return URLError(URLErrorCode::cancelled);
        case CURLE_WRITE_ERROR:
            if (context.dataError) return *context.dataError;
            if (context.control->cancelled.load()) return URLError(URLErrorCode::cancelled);
            return URLError(URLErrorCode::cannotWriteToFile);
        case CURLE_OPERATION_TIMEDOUT:
            return URLError(URLErrorCode::timedOut);
        case CURLE_COULDNT_RESOLVE_HOST:
            return URLError(URLErrorCode::cannotFindHost);
        case CURLE_COULDNT_CONNECT:
            return URLError(URLErrorCode::cannotConnectToHost);
        case CURLE_URL_MALFORMAT:
            return URLError(URLErrorCode::badURL);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return URLError(URLErrorCode::unsupportedURL);
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return URLError(URLErrorCode::networkConnectionLost);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return URLError(URLErrorCode::secureConnectionFailed);
        default:
            // Codes with no mapping keep libcurl's own message as the description.
            return URLError(URLErrorCode::unknown, curl_easy_strerror(code));
    }
}

struct Timeouts {
    double idle = 60;
    double resource = 604800;
};

// The idle limit is the configuration's request timeout, narrowed by the request's own when that
// is positive: 60 and 10 give 10, and 60 and 0 give 60. The overall limit comes from the
// configuration alone.
Timeouts timeoutsFor(const URLSessionConfiguration& configuration, const URLRequest* request) {
    Timeouts timeouts;
    timeouts.idle = configuration.timeoutIntervalForRequest;
    if (request && request->timeoutInterval > 0) timeouts.idle = std::min(timeouts.idle, request->timeoutInterval);
    timeouts.resource = configuration.timeoutIntervalForResource;
    return timeouts;
}

// Runs the request to its end on the calling thread; none on success.
std::optional<URLError> performTransfer(const URLRequest& request, const Timeouts& timeouts,
                                        const TransferControl& control, TransferCallbacks& callbacks) {
    ensureCurl();
    // A transfer cancelled before it starts never creates a handle.
    if (control.cancelled.load()) return URLError(URLErrorCode::cancelled);
    CURL* handle = curl_easy_init();
    if (!handle) return URLError(URLErrorCode::unknown, "The transfer could not be set up.");

    TransferContext context;
    context.control = &control;
    context.callbacks = &callbacks;
    context.handle = handle;
    context.idleSeconds = timeouts.idle;

    curl_slist* headers = nullptr;
    for (const auto& [field, value] : request.headerFields) {
        headers = curl_slist_append(headers, (field + ": " + value).c_str());
    }
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue and waiting for
    // the interim answer before sending a body.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // No signals are used for timeouts, because transfers run on worker threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    // Only http and https are allowed, for the first request and for every redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // The connection phase uses the idle limit, and the whole transfer is capped by the resource
    // limit. Stalls after connecting are caught by onTransferInfo instead.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millisecondsFor(timeouts.idle));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millisecondsFor(timeouts.resource));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBodyData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    // Progress reporting has to be switched on, or onTransferInfo, and with it cancellation and
    // the idle timeout, would never run.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    if (request.httpMethod == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // The body is sent from the request's own buffer, which stays alive for the whole perform
        // call because the request is held by reference until this function returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.httpBody.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody.size()));
    } else if (request.httpMethod != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        if (!request.httpBody.empty()) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.httpBody.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody.size()));
        }
    }

    const CURLcode code = curl_easy_perform(handle);
    std::optional<URLError> error;
    if (code == CURLE_OK) {
        // A response without a body never reaches onBodyData, so its head is reported here.
        // deliverHead ignores this call when the head was already reported.
        context.deliverHead();  // a response without a body
    } else {
        error = errorForCurl(code, context);
    }
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    return error;
}

// mkstemps keeps the 4-character ".tmp" suffix and fills in the XXXXXX part. The descriptor is
// closed at once and the empty file is left for the download to open by name. An empty path means
// it could not be created.
std::filesystem::path makeTemporaryFile(const std::filesystem::path& folder) {
    std::string pattern = (folder / "download-XXXXXX.tmp").string();
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

// Our own resume data: where the partial file is and how to ask for the rest.
struct ResumeInfo {
    std::string url;
    std::filesystem::path partialFile;
    std::int64_t offset = 0;
    std::string etag;
    std::string lastModified;

    // The ETag is preferred over Last-Modified. Either one serves as the If-Range value when
    // resuming.
    std::string validator() const { return !etag.empty() ? etag : lastModified; }

    Bytes encode() const {
        const nlohmann::json json = {{"kind", "quor.download-resume"}, {"version", 1},
                                     {"url", url},  {"partialFile", partialFile.string()},
                                     {"offset", offset}, {"etag", etag},
                                     {"lastModified", lastModified}};
        // The validator comes from the server's headers.
        const std::string text = jsonText(json);
        return Bytes(text.begin(), text.end());
    }

    // Missing fields or wrong types throw and come back as none, as does data of another kind. An
    // empty URL or file, a negative offset, or no validator at all also make the data unusable.
    // The version field is not checked.
    static std::optional<ResumeInfo> decode(const Bytes& data) {
        try {
            const auto json = parseOutsideJson(std::string(data.begin(), data.end()));
            if (json.at("kind").get<std::string>() != "quor.download-resume") return std::nullopt;
            ResumeInfo info;
            info.url = json.at("url").get<std::string>();
            info.partialFile = json.at("partialFile").get<std::string>();
            info.offset = json.at("offset").get<std::int64_t>();
            info.etag = json.at("etag").get<std::string>();
            info.lastModified = json.at("lastModified").get<std::string>();
            if (info.url.empty() || info.partialFile.empty() || info.offset < 0) return std::nullopt;
            if (info.validator().empty()) return std::nullopt;
            return info;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------

std::string_view urlErrorDescription(URLErrorCode code) {
    switch (code) {
        case URLErrorCode::cancelled: return "cancelled";
        case URLErrorCode::badURL: return "unsupported URL";
        case URLErrorCode::timedOut: return "The request timed out.";
        case URLErrorCode::unsupportedURL: return "unsupported URL";
        case URLErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
        case URLErrorCode::cannotConnectToHost: return "Could not connect to the server.";
        case URLErrorCode::networkConnectionLost: return "The network connection was lost.";
        case URLErrorCode::badServerResponse: return "The server returned a bad response.";
        case URLErrorCode::cannotDecodeRawData: return "The download cannot be resumed.";
        case URLErrorCode::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case URLErrorCode::cannotCreateFile: return "The file could not be created.";
        case URLErrorCode::cannotOpenFile: return "The file could not be opened.";
        case URLErrorCode::cannotWriteToFile: return "The file could not be written.";
        case URLErrorCode::cannotMoveFile: return "The file could not be moved.";
        case URLErrorCode::unknown: break;
    }
    return "An unknown error occurred.";
}

// An empty description falls back to the code's standard text, and userInfo is always an object,
// even when given something else.
URLError::URLError(URLErrorCode code, std::string description, nlohmann::json userInfo)
    : code_(code), description_(std::move(description)), userInfo_(std::move(userInfo)) {
    if (description_.empty()) description_ = std::string(urlErrorDescription(code));
    if (!userInfo_.is_object()) userInfo_ = nlohmann::json::object();
}

// ---------------------------------------------------------------------------
// URL

std::optional<URL> URL::parse(std::string_view text) {
    ensureCurl();
    if (text.empty()) return std::nullopt;
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    const std::string input(text);
    std::optional<URL> result;
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch still parse. Text that fails
    // to parse, or has no scheme, gives none.
    if (curl_url_set(parsed, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
            URL url;
            url.text_ = input;
            url.scheme_ = scheme;
            for (char& c : url.scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
                url.host_ = host;
                // Brackets around an IPv6 literal are removed and the host is lowercased, so
                // "[::1]" becomes "::1" and isLoopback can match it.
                if (url.host_.size() >= 2 && url.host_.front() == '[' && url.host_.back() == ']') {
                    url.host_ = url.host_.substr(1, url.host_.size() - 2);
                }
                for (char& c : url.host_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            result = std::move(url);
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return result;
}

bool URL::isLoopback() const {
    if (host_ == "localhost" || host_ == "::1") return true;
    // 127.0.0.0/8 in dotted form.
    if (host_.rfind("127.", 0) != 0) return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host_.size()) {
        const auto dot = host_.find('.', start);
        const std::string part = host_.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (part.empty() || part.size() > 3 || !digits) return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

URL URL::appendingPathComponent(std::string_view component) const {
    // The path ends where the query or the fragment begins.
    const auto schemeEnd = text_.find("://");
    const std::size_t pathSearch = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::size_t tail = text_.find_first_of("?#", pathSearch);
    if (tail == std::string::npos) tail = text_.size();
    std::string head = text_.substr(0, tail);
    const std::string rest = text_.substr(tail);
    const auto firstSlash = head.find('/', pathSearch);
    if (firstSlash == std::string::npos) {
        head += '/';
    } else if (head.back() != '/') {
        head += '/';
    }
    head.append(component);
    URL url = *this;
    url.text_ = head + rest;
    return url;
}

// ---------------------------------------------------------------------------
// Requests and responses

void URLRequest::setValue(std::string value, std::string field) {
    // The first field that matches without regard to case gets the new value and keeps its own
    // spelling. Without a match, a new field is appended.
    for (auto& [key, existing] : headerFields) {
        if (text::equalsIgnoringASCIICase(key, field)) {
            existing = std::move(value);
            return;
        }
    }
    headerFields.emplace_back(std::move(field), std::move(value));
}

std::optional<std::string> URLRequest::value(std::string_view field) const {
    return headerValue(headerFields, field);
}

std::optional<std::string> HTTPURLResponse::value(std::string_view field) const {
    return headerValue(headerFields, field);
}

// The downloads folder sits under the user's caches folder. runDownload creates it and restricts
// it to its owner before use.
std::filesystem::path downloadsTemporaryFolder() {
    return cachesFolder() / "com.quor.app" / "Downloads";
}

// ---------------------------------------------------------------------------
// The session

struct URLSession::Core {
    URLSessionConfiguration configuration;
    // Held around every delegate call, so calls from different tasks of one session never overlap.
    std::mutex delegateMutex;  // one delegate call at a time
    // Guards everything else in Core. It is never held while the delegate is called.
    std::mutex mutex;
    std::shared_ptr<URLSessionDownloadDelegate> delegate;
    bool invalidated = false;
    bool releaseDelegateWhenIdle = false;
    int running = 0;
    // Weak handles to the running transfers' cancel flags, so invalidateAndCancel can reach them.
    // Expired handles are pruned each time a task starts.
    std::vector<std::weak_ptr<TransferControl>> controls;

    std::shared_ptr<URLSessionDownloadDelegate> currentDelegate() {
        std::lock_guard lock(mutex);
        return delegate;
    }
    void taskStarted(const std::shared_ptr<TransferControl>& control) {
        std::lock_guard lock(mutex);
        ++running;
        std::erase_if(controls, [](const auto& weak) { return weak.expired(); });
        controls.push_back(control);
    }
    void taskEnded() {
        std::shared_ptr<URLSessionDownloadDelegate> released;
        {
            std::lock_guard lock(mutex);
            --running;
            // The delegate is moved out under the lock, but it is released when `released` goes
            // out of scope after the lock is let go. That way its destructor never runs with the
            // mutex held.
            if (running == 0 && releaseDelegateWhenIdle) released = std::move(delegate);
        }
        // `released` lets the delegate go outside the lock.
    }
};

struct URLSessionDownloadTask::State {
    std::shared_ptr<URLSession::Core> core;
    std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
    mutable std::mutex mutex;
    std::optional<HTTPURLResponse> response;
    bool started = false;
    std::optional<ResumeInfo> resume;
    bool resumeRejected = false;
    // Recorded when the task starts, from the session's invalidated flag at that moment.
    bool refused = false;  // resumed after its session was invalidated
};

struct URLSessionByteStream::State {
    std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
    std::mutex mutex;
    std::condition_variable changed;
    bool headArrived = false;
    HTTPURLResponse response;
    std::string buffer;
    // Bytes before this position were already handed to the reader. next() discards them from time
    // to time.
    std::size_t readPosition = 0;
    bool finished = false;
    std::optional<URLError> error;
};

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDownloadDelegate> delegate)
    : configuration_(configuration), core_(std::make_shared<Core>()) {
    core_->configuration = configuration;
    core_->delegate = std::move(delegate);
}

URLSession::~URLSession() = default;

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(const std::string& url) {
    auto task = std::shared_ptr<URLSessionDownloadTask>(new URLSessionDownloadTask());
    task->url_ = url;
    task->state_ = std::make_shared<URLSessionDownloadTask::State>();
    task->state_->core = core_;
    return task;
}

// Resume data that cannot be used still yields a task, possibly with an empty URL. It is marked
// rejected and, once resumed, completes with cannotDecodeRawData. A partial file smaller than the
// recorded offset also rejects it.
std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const Bytes& resumeData) {
    auto info = ResumeInfo::decode(resumeData);
    auto task = downloadTask(info ? info->url : std::string());
    if (info) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(info->partialFile, ec);
        if (ec || static_cast<std::int64_t>(size) < info->offset) info.reset();
    }
    task->state_->resume = info;
    task->state_->resumeRejected = !info.has_value();
    return task;
}

// Running tasks carry on. The delegate is dropped now only if nothing is running; otherwise
// taskEnded drops it when the last task finishes. `released` is declared before the lock, so it is
// destroyed after the lock is released.
void URLSession::finishTasksAndInvalidate() {
    std::shared_ptr<URLSessionDownloadDelegate> released;
    std::lock_guard lock(core_->mutex);
    core_->invalidated = true;
    core_->releaseDelegateWhenIdle = true;
    if (core_->running == 0) released = std::move(core_->delegate);
}

// The live cancel flags are collected under the lock and set after it, so the mutex is not held
// while the flags are set. Byte streams register their flags too, so they are cancelled as well.
void URLSession::invalidateAndCancel() {
    std::vector<std::shared_ptr<TransferControl>> running;
    {
        std::lock_guard lock(core_->mutex);
        core_->invalidated = true;
        core_->releaseDelegateWhenIdle = true;
        for (const auto& weak : core_->controls) {
            if (auto control = weak.lock()) running.push_back(control);
        }
    }
    for (const auto& control : running) control->cancelled.store(true);
}

URLSessionDownloadTask::~URLSessionDownloadTask() = default;

std::optional<HTTPURLResponse> URLSessionDownloadTask::response() const {
    std::lock_guard lock(state_->mutex);
    return state_->response;
}

void URLSessionDownloadTask::cancel() {
    state_->control->cancelled.store(true);
}

namespace {

void runDownload(const std::shared_ptr<URLSessionDownloadTask>& task,
                 const std::shared_ptr<URLSessionDownloadTask::State>& state) {
    auto core = state->core;
    // The delegate is taken once, at the start, so a session invalidated mid-download cannot drop
    // it while this task still reports to it.
    auto delegate = core->currentDelegate();
    auto complete = [&](const std::optional<URLError>& error) {
        if (delegate) {
            std::lock_guard lock(core->delegateMutex);
            delegate->didCompleteWithError(*task, error);
        }
    };

    if (state->refused) {
        complete(URLError(URLErrorCode::cancelled));
        return;
    }
    if (state->resumeRejected) {
        complete(URLError(URLErrorCode::cannotDecodeRawData));
        return;
    }

    const auto folder = downloadsTemporaryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);

    URLRequest request;
    request.url = task->url();
    std::filesystem::path file;
    std::int64_t resumeOffset = 0;
    if (state->resume) {
        file = state->resume->partialFile;
        resumeOffset = state->resume->offset;
        // The partial file is cut back to the recorded offset in case it grew after the resume
        // data was made. The If-Range validator makes the server send either the rest as a 206 or,
        // if the resource changed, the whole body as a 200.
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(resumeOffset), ec);
        request.setValue("bytes=" + std::to_string(resumeOffset) + "-", "Range");
        request.setValue(state->resume->validator(), "If-Range");
    } else {
        file = makeTemporaryFile(folder);
        if (file.empty()) {
            complete(URLError(URLErrorCode::cannotCreateFile));
            return;
        }
    }

    std::FILE* out = nullptr;
    std::int64_t base = 0;
    std::int64_t written = 0;
    std::int64_t expected = -1;
    bool fileTouched = false;
    HTTPURLResponse head;

    TransferCallbacks callbacks;
    callbacks.onResponse = [&](const HTTPURLResponse& response) {
        head = response;
        {
            std::lock_guard lock(state->mutex);
            state->response = response;
        }
        // Only a 206 answering a resume continues the file. Any other answer, including a 200 to a
        // resume, rewrites it from byte 0 with "wb".
        const bool continues = state->resume && response.statusCode == 206;
        base = continues ? resumeOffset : 0;
        out = std::fopen(file.c_str(), continues ? "ab" : "wb");
        fileTouched = true;
        // Totals count the bytes already on disk. Resuming at 1000 with a 206 of Content-Length
        // 500 gives base 1000 and an expected total of 1500.
        expected = response.expectedContentLength >= 0 ? base + response.expectedContentLength : -1;
    };
    callbacks.onData = [&](const char* data, std::size_t size) -> std::optional<URLError> {
        // Returning an error makes onBodyData refuse the bytes, which stops the transfer with that
        // error.
        if (!out || std::fwrite(data, 1, size, out) != size) return URLError(URLErrorCode::cannotWriteToFile);
        written += static_cast<std::int64_t>(size);
        if (delegate) {
            std::lock_guard lock(core->delegateMutex);
            delegate->didWriteData(*task, static_cast<std::int64_t>(size), base + written, expected);
        }
        return std::nullopt;
    };

    // Downloads take their limits from the configuration only, since there is no caller request to
    // narrow them.
    const Timeouts timeouts = timeoutsFor(core->configuration, nullptr);
    auto error = performTransfer(request, timeouts, *state->control, callbacks);
    if (out && std::fclose(out) != 0 && !error) error = URLError(URLErrorCode::cannotWriteToFile);
    out = nullptr;

    if (!error) {
        // The file is recreated empty if it no longer exists, so the delegate always receives a
        // path that exists.
        if (!std::filesystem::exists(file)) {
            if (std::FILE* empty = std::fopen(file.c_str(), "wb")) std::fclose(empty);
        }
        if (delegate) {
            std::lock_guard lock(core->delegateMutex);
            // The file is removed right after this call, so the delegate has to move or copy it
            // during the call.
            delegate->didFinishDownloadingTo(*task, file);
        }
        std::filesystem::remove(file, ec);
        complete(std::nullopt);
        return;
    }

    // A transfer cut off part-way can continue later when the server named a
    // strong validator and did not refuse ranges.
    const bool resumable = error->code() != URLErrorCode::cancelled &&
                           (head.statusCode == 200 || head.statusCode == 206) && base + written > 0;
    std::optional<ResumeInfo> info;
    if (resumable) {
        ResumeInfo candidate;
        candidate.url = task->url();
        candidate.partialFile = file;
        candidate.offset = base + written;
        candidate.etag = head.value("ETag").value_or("");
        // A weak ETag ("W/" prefix) is dropped, because If-Range needs a strong validator.
        // Last-Modified can still serve.
        if (candidate.etag.rfind("W/", 0) == 0) candidate.etag.clear();
        candidate.lastModified = head.value("Last-Modified").value_or("");
        // A 206 that repeats no validator keeps the one from the resume data it continued.
        if (head.statusCode == 206 && state->resume && candidate.validator().empty()) {
            candidate.etag = state->resume->etag;
            candidate.lastModified = state->resume->lastModified;
        }
        const auto ranges = head.value("Accept-Ranges");
        // "Accept-Ranges: none" means the server refuses ranges, so no resume data is made.
        const bool refused = ranges && text::equalsIgnoringASCIICase(*ranges, "none");
        if (!candidate.validator().empty() && !refused) info = candidate;
    }
    if (!info && state->resume && !fileTouched && error->code() != URLErrorCode::cancelled) {
        // Failed before the server answered: the partial file is as it was,
        // so the same resume data still holds.
        info = state->resume;
    }
    if (info) {
        error->setResumeData(info->encode());
    } else {
        // Without resume data, nothing will come back for the partial file, so it is deleted.
        std::filesystem::remove(file, ec);
    }
    complete(error);
}

}  // namespace

// Only the first call starts the download; later calls do nothing.
void URLSessionDownloadTask::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) return;
        state_->started = true;
    }
    // Capturing the task and its state keeps both alive until the background work ends, even if
    // the caller drops the task.
    auto self = shared_from_this();
    auto state = state_;
    {
        std::lock_guard lock(state->core->mutex);
        state->refused = state->core->invalidated;
    }
    // The task is counted as running before the work is queued, so finishTasksAndInvalidate keeps
    // the delegate until this task's taskEnded call.
    state->core->taskStarted(state->control);
    BackgroundWork::shared().async("url-session.download", [self, state] {
        runDownload(self, state);
        state->core->taskEnded();
    });
}

// ---------------------------------------------------------------------------
// Byte streams

std::shared_ptr<URLSessionByteStream> URLSession::bytes(const URLRequest& original) {
    URLRequest request = original;
    for (const auto& [from, to] : configuration_.originRedirects) {
        if (!from.empty() && request.url.rfind(from, 0) == 0) {
            request.url = to + request.url.substr(from.size());
            break;
        }
    }
    auto stream = std::shared_ptr<URLSessionByteStream>(new URLSessionByteStream());
    auto state = std::make_shared<URLSessionByteStream::State>();
    stream->state_ = state;
    const Timeouts timeouts = timeoutsFor(configuration_, &request);
    auto core = core_;
    core->taskStarted(state->control);
    // The transfer runs on its own detached thread. It shares the state only through the shared
    // pointer, so it keeps running after the stream is destroyed until the cancel flag stops it.
    std::thread([state, request, timeouts, core] {
        TransferCallbacks callbacks;
        callbacks.onResponse = [&](const HTTPURLResponse& response) {
            std::lock_guard lock(state->mutex);
            state->response = response;
            state->headArrived = true;
            state->changed.notify_all();
        };
        callbacks.onData = [&](const char* data, std::size_t size) -> std::optional<URLError> {
            std::lock_guard lock(state->mutex);
            state->buffer.append(data, size);
            state->changed.notify_all();
            return std::nullopt;
        };
        auto error = performTransfer(request, timeouts, *state->control, callbacks);
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->error = std::move(error);
            state->changed.notify_all();
        }
        core->taskEnded();
    }).detach();
    return stream;
}

std::pair<HTTPURLResponse, std::string> URLSession::data(const URLRequest& request) {
    auto stream = bytes(request);
    // Blocks until the head arrives, and throws a URLError when no head comes.
    HTTPURLResponse response = stream->response();
    std::string body;
    while (auto byte = stream->next()) body.push_back(static_cast<char>(*byte));
    return {std::move(response), std::move(body)};
}

void URLSession::dataTask(const URLRequest& request, std::function<void(DataTaskResult)> completion) {
    // The stream owns its transfer, so the session itself is not needed any more.
    auto stream = bytes(request);
    // Any URLError becomes a result with status code 0 and an empty body. The completion always
    // runs on the main loop.
    BackgroundWork::shared().async("url-session.data", [stream, completion = std::move(completion)] {
        DataTaskResult result;
        try {
            result.statusCode = stream->response().statusCode;
            while (auto byte = stream->next()) result.body.push_back(static_cast<char>(*byte));
        } catch (const URLError& error) {
            result = DataTaskResult{error, 0, {}};
        }
        mainLoop().async([completion, result = std::move(result)] { completion(result); });
    });
}

URLSessionByteStream::~URLSessionByteStream() {
    // Dropping the stream cancels its transfer, so the detached thread stops at its next callback.
    if (state_) state_->control->cancelled.store(true);
}

const HTTPURLResponse& URLSessionByteStream::response() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->headArrived || state_->finished || state_->control->cancelled.load();
    });
    // A head that arrived is returned even after cancellation. When the transfer ended without a
    // head and without an error, the response is reported as bad.
    if (state_->headArrived) return state_->response;
    if (state_->control->cancelled.load()) throw URLError(URLErrorCode::cancelled);
    if (state_->error) throw *state_->error;
    throw URLError(URLErrorCode::badServerResponse);
}

std::optional<std::uint8_t> URLSessionByteStream::next() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->readPosition < state_->buffer.size() || state_->finished ||
               state_->control->cancelled.load();
    });
    // Cancellation is checked before the buffer, so bytes already received are not returned once
    // the stream is cancelled.
    if (state_->control->cancelled.load()) throw URLError(URLErrorCode::cancelled);
    if (state_->readPosition < state_->buffer.size()) {
        const auto byte = static_cast<std::uint8_t>(state_->buffer[state_->readPosition++]);
        // The read prefix is dropped once at least 65536 bytes have been read and they make up at
        // least half the buffer. With a buffer of 100000 and a read position of 65536, twice 65536
        // is 131072, which is at least 100000, so 34464 bytes remain and the position goes back to
        // 0.
        if (state_->readPosition >= 65536 && state_->readPosition * 2 >= state_->buffer.size()) {
            state_->buffer.erase(0, state_->readPosition);
            state_->readPosition = 0;
        }
        return byte;
    }
    // A failed transfer's error is thrown only after every buffered byte has been read. A clean
    // end gives none.
    if (state_->error) throw *state_->error;
    return std::nullopt;
}

void URLSessionByteStream::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->control->cancelled.store(true);
    // Waking every waiter makes blocked response() and next() calls return or throw at once
    // instead of waiting for the transfer to end.
    state_->changed.notify_all();
}

}  // namespace quor::platform::foundation
