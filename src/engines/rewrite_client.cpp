/*
 * Client for the remote rewrite worker. At construction it reads the worker URL from user defaults
 * and the secret from the keychain. Each request POSTs the scope as JSON to the worker's rewrite
 * path and turns the server-sent event reply into StreamEvents on an EventStream.
 * makeRewriteStream returns the stream at once and runs the request as background work. A
 * RequestTask, shared by the stream's termination handler and that work, lets a cancelled stream
 * set a flag and cancel the byte stream. Failures are logged with the phase they reached and
 * mapped to RewriteError kinds before the stream finishes. A shared instance is built on first
 * use, and prewarm sends a one-word rewrite and drains it.
 */
#include "engines/rewrite_client.hpp"

#include "platform/foundation/json_text.hpp"
#include "platform/foundation/shared_instance.hpp"

#include "core/keychain_setting.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/event_stream_reader.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace quor::engines {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;

namespace {

// The URL comes from this user-defaults key and the secret from this keychain-setting key.
constexpr const char* kWorkerURLKey = "WorkerURL";
constexpr const char* kWorkerSecretKey = "WorkerSecret";

// Converts uptime seconds to whole milliseconds, truncated: from 1.0 to 1.0123 gives 12.
long elapsedMillis(double from, double to) {
    return static_cast<long>((to - from) * 1000.0);
}

// Thrown inside a request whose task was cancelled; never logged.
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "task cancelled"; }
};

// Used only in failure logs. JSON library exceptions are reported as EncodingError, and anything
// unmatched as Error.
std::string errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RewriteClientTypes::RewriteError&) {
        return "RewriteClient.RewriteError";
    } catch (const fnd::URLError&) {
        return "URLError";
    } catch (const nlohmann::json::exception&) {
        return "EncodingError";
    } catch (...) {
    }
    return "Error";
}

// The std::exception branch covers TaskCancelled and JSON errors through what(); a thrown value
// that is not an exception gives "unknown error".
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RewriteClientTypes::RewriteError& e) {
        return e.errorDescription();
    } catch (const fnd::URLError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

const char* wireString(RewriteMode mode) {
    switch (mode) {
        case RewriteMode::hotkey: return "hotkey";
        case RewriteMode::ambient: return "ambient";
        case RewriteMode::reply: return "reply";
    }
    // Reached only for a value outside the enumerators; it falls back to the hotkey word.
    return "hotkey";
}

std::optional<std::string> readWorkerSecret() {
    return core::readKeychainSetting(
        {kWorkerSecretKey, RewriteClient::kKeychainService, RewriteClient::kSecretAccount, "RewriteClient: worker_secret"});
}

// ---------------------------------------------------------------------------

struct RewriteClient::RequestTask {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::shared_ptr<fnd::URLSessionByteStream> stream;

    // The flag is set before the lock, and the worker re-checks it under the same lock before it
    // opens and stores the stream. Either the worker sees the flag and never opens, or the stream
    // is already stored when cancel looks for it.
    void cancel() {
        cancelled.store(true);
        std::lock_guard lock(mutex);
        if (stream) stream->cancel();
    }
    void checkCancelled() const {
        if (cancelled.load()) throw TaskCancelled();
    }
};

fnd::URLSessionConfiguration RewriteClient::sessionConfiguration() {
    // An ephemeral configuration with timeouts of 8 and 20 seconds; each request also sets its own
    // 60-second interval.
    auto configuration = fnd::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 8;
    configuration.timeoutIntervalForResource = 20;
    return configuration;
}

namespace {
fnd::SharedInstance<RewriteClient>& sharedClient() {
    // The slot is allocated and never deleted, so it has no destructor to run during static
    // teardown.
    static auto* slot = new fnd::SharedInstance<RewriteClient>([] { return RewriteClient::make(); });
    return *slot;
}
}  // namespace

RewriteClient& RewriteClient::shared() { return sharedClient().get(); }

void RewriteClient::resetSharedForTesting() { sharedClient().reset(); }

std::shared_ptr<RewriteClient> RewriteClient::make(fnd::URLSessionConfiguration configuration) {
    // Clients must be owned by a shared_ptr, because makeRewriteStream and startPrewarmTask rely
    // on weak_from_this.
    return std::shared_ptr<RewriteClient>(new RewriteClient(configuration));
}

RewriteClient::RewriteClient(fnd::URLSessionConfiguration configuration) : session_(configuration) {
    auto& defaults = fnd::UserDefaults::standard();
    // A missing, blank or whitespace-only URL leaves workerURL_ empty, so every request fails with
    // missingConfiguration.
    if (auto raw = defaults.stringForKey(kWorkerURLKey)) {
        const std::string trimmed = text::trimming(*raw, text::CharacterSet::whitespaces());
        if (!trimmed.empty()) workerURL_ = fnd::URL::parse(trimmed);
    }
    workerSecret_ = readWorkerSecret();
    // Plain http is accepted only for a loopback host. A remote http URL is dropped, so the secret
    // is never sent to it.
    if (workerURL_ && workerURL_->scheme() == "http" && !workerURL_->isLoopback()) {
        appLog("ERROR", "RewriteClient: worker_not_configured reason=plain_http_to_remote_host host=" +
                            workerURL_->host() + " (the secret is only sent over https or to this machine)");
        workerURL_.reset();
    }
}

std::string RewriteClient::requestBody(const RewriteScope& scope, RewriteMode mode,
                                       const std::vector<VoiceExample>& voiceExamples) {
    // Ordered JSON keeps insertion order: context_prefix and active_segment, or text, then mode,
    // then voice_examples.
    nlohmann::ordered_json body;
    if (scope.kind() == RewriteScope::Kind::clause) {
        body["context_prefix"] = scope.prefix();
        body["active_segment"] = scope.active();
    } else {
        body["text"] = scope.text();
    }
    body["mode"] = wireString(mode);
    // Voice examples are sent only in ambient mode, and an empty list is left out.
    if (mode == RewriteMode::ambient && !voiceExamples.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& example : voiceExamples) {
            list.push_back({{"input", example.input}, {"output", example.output}});
        }
        body["voice_examples"] = std::move(list);
    }
    // The texts come from other applications' fields.
    return platform::foundation::jsonText(body);
}

std::exception_ptr RewriteClient::mapRewriteError(std::exception_ptr error, bool taskCancelled) {
    // The cancellation flag overrides the thrown error. For example, a network error caused by
    // cancelling the stream becomes cancelled.
    if (taskCancelled) return std::make_exception_ptr(RewriteError::cancelled());
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return std::make_exception_ptr(RewriteError::cancelled());
    } catch (const fnd::URLError& e) {
        if (e.code() == fnd::URLErrorCode::timedOut) return std::make_exception_ptr(RewriteError::timedOut());
        if (e.code() == fnd::URLErrorCode::cancelled) return std::make_exception_ptr(RewriteError::cancelled());
        return std::make_exception_ptr(RewriteError::network(e));
    } catch (const RewriteError& e) {
        // A copy of its own for the reader on another thread: the thrown
        // object is released here, at the end of the worker's handler.
        return std::make_exception_ptr(e);
    } catch (...) {
    }
    // Errors of any other type pass through unchanged.
    return error;
}

std::string RewriteClient::plainDescription(const RewriteError& error) {
    switch (error.kind()) {
        case RewriteError::Kind::network: {
            // With a URL error the text reads network(URLError(code: N, "description")); without
            // one it reads network(URLError).
            std::string payload = "URLError";
            if (error.urlError()) {
                payload = "URLError(code: " + std::to_string(error.urlError()->codeNumber()) + ", \"" +
                          error.urlError()->localizedDescription() + "\")";
            }
            return "network(" + payload + ")";
        }
        case RewriteError::Kind::http: return "http(" + std::to_string(error.statusCode()) + ")";
        case RewriteError::Kind::missingConfiguration: return "missingConfiguration";
        case RewriteError::Kind::timedOut: return "timedOut";
        case RewriteError::Kind::decoding: return "decoding";
        case RewriteError::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

std::shared_ptr<RewriteClient::EventStream> RewriteClient::makeRewriteStream(
    RewriteScope scope, RewriteMode mode, std::shared_ptr<AmbientTiming> timing, bool countsAsLastRequest,
    std::vector<VoiceExample> voiceExamples) {
    auto stream = std::make_shared<EventStream>();
    auto task = std::make_shared<RequestTask>();
    // Only a cancelled termination cancels the task; a normal finish leaves it alone.
    stream->setOnTermination([task](bool cancelled) {
        if (cancelled) task->cancel();
    });
    // The background work holds only a weak reference, so a queued request does not keep the
    // client alive; if the client is gone, the stream finishes as cancelled.
    std::weak_ptr<RewriteClient> weakSelf = weak_from_this();
    fnd::BackgroundWork::shared().async("quor.rewrite-client.stream", [weakSelf, stream, task, scope = std::move(scope),
                                                                      mode, timing = std::move(timing),
                                                                      countsAsLastRequest,
                                                                      voiceExamples = std::move(voiceExamples)] {
        auto self = weakSelf.lock();
        if (!self) {
            stream->finish(std::make_exception_ptr(RewriteError::cancelled()));
            return;
        }
        try {
            self->runRewriteStream(scope, mode, timing, countsAsLastRequest, voiceExamples, *stream, *task);
            // Every path through this block finishes the stream, with no error or with a mapped
            // one, so a reader always sees the end.
            stream->finish();
        } catch (...) {
            stream->finish(mapRewriteError(std::current_exception(), task->cancelled.load()));
        }
    });
    return stream;
}

void RewriteClient::runRewriteStream(const RewriteScope& scope, RewriteMode mode,
                                     const std::shared_ptr<AmbientTiming>& timing, bool countsAsLastRequest,
                                     const std::vector<VoiceExample>& voiceExamples, EventStream& sink,
                                     RequestTask& task) {
    // The log shows no-trace without timing, while the request header then carries a fresh UUID.
    const std::string shortTrace = timing ? core::traceOfID(timing->id) : std::string("no-trace");
    int status = 0;
    std::size_t bytesReceived = 0;
    // phase records how far the request got: connect until the status is accepted, first_byte
    // while waiting for the body, and sse after the first byte.
    std::string phase = "connect";
    auto logFailure = [&](const std::exception_ptr& error) {
        appLog("ERROR", std::string("stream_error: scope=") + scope.logWord() + " trace=" + shortTrace +
                            " phase=" + phase + " error_type=" + errorTypeName(error) + " error=" + errorText(error) +
                            " http_status=" + std::to_string(status) +
                            " bytes_received=" + std::to_string(bytesReceived));
    };

    std::size_t inputLength = 0;
    double start = 0;
    std::shared_ptr<fnd::URLSessionByteStream> body;
    try {
        task.checkCancelled();
        // A missing URL or secret fails before any request is built and is logged at the connect
        // phase.
        if (!workerURL_ || !workerSecret_) throw RewriteError::missingConfiguration();
        fnd::URLRequest request;
        request.url = workerURL_->appendingPathComponent("rewrite").absoluteString();
        request.httpMethod = "POST";
        request.timeoutInterval = 60;
        request.setValue("application/json", "Content-Type");
        request.setValue("text/event-stream", "Accept");
        request.setValue("Bearer " + *workerSecret_, "Authorization");
        request.setValue(timing ? timing->id : fnd::newUUIDString(), "X-Quor-Trace-Id");
        request.httpBody = requestBody(scope, mode, voiceExamples);

        // Counts the active segment for clause scopes and the full text otherwise; the count is
        // used only in logs.
        inputLength = text::characterCount(scope.kind() == RewriteScope::Kind::clause ? scope.active() : scope.text());
        start = fnd::systemUptime();
        if (timing) timing->requestSentAt = start;
        if (countsAsLastRequest) markLastRequestNow();

        {
            std::lock_guard lock(task.mutex);
            // Checked again under the lock so that cancel either stops the request here or finds
            // the stream already stored.
            task.checkCancelled();
            body = session_.bytes(request);
            task.stream = body;
        }
        const auto& response = body->response();
        status = response.statusCode;
        if (!acceptsStatus(status)) {
            appLog("ERROR", "Rewrite HTTP " + std::to_string(status) + " chars=" + std::to_string(inputLength));
            throw RewriteError::http(status);
        }
    } catch (...) {
        // A failure after cancellation is not logged. It becomes TaskCancelled, which maps to
        // cancelled.
        if (task.cancelled.load()) throw TaskCancelled();
        logFailure(std::current_exception());
        // The original exception is rethrown so that mapRewriteError sees its type.
        throw;
    }

    phase = "first_byte";
    std::optional<std::string> pendingEvent;
    std::string pendingData;
    std::string line;
    const StreamEventSink emit = [&sink](StreamEvent event) { sink.yield(std::move(event)); };
    auto handLine = [&](std::string bytes) {
        // A line that is not valid UTF-8 is handed on as an empty line.
        if (!text::isValidUTF8(bytes)) bytes.clear();
        // Removing a trailing carriage return makes CRLF lines look like LF lines.
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        handleSSELine(bytes, pendingEvent, pendingData, emit);
    };
    try {
        // The body is read one byte at a time and split into lines at each LF.
        while (auto byte = body->next()) {
            ++bytesReceived;
            if (bytesReceived == 1) {
                const double now = fnd::systemUptime();
                if (timing) timing->firstByteAt = now;
                appLog("INFO", "Rewrite ttfb_ms=" + std::to_string(elapsedMillis(start, now)) +
                                   " chars=" + std::to_string(inputLength));
                phase = "sse";
            }
            if (*byte == '\n') {
                handLine(std::move(line));
                line.clear();
            } else {
                line.push_back(static_cast<char>(*byte));
            }
        }
    } catch (...) {
        if (task.cancelled.load()) throw TaskCancelled();
        logFailure(std::current_exception());
        throw;
    }
    // A last line with no newline is still handled, and a pending event is decoded even if the
    // stream ends without a blank line.
    if (!line.empty()) handLine(std::move(line));
    if (pendingEvent) decodeSSEEvent(*pendingEvent, pendingData, emit);
    appLog("INFO", "Rewrite ok chars=" + std::to_string(inputLength) +
                       " latency_ms=" + std::to_string(elapsedMillis(start, fnd::systemUptime())));
}

void RewriteClient::prewarm() {
    const double start = fnd::systemUptime();
    // Runs with no timing and counts as the last request. It drains the stream, discards every
    // event and blocks the calling thread until the stream ends.
    auto stream = makeRewriteStream(RewriteScope::full("hi"), RewriteMode::hotkey, nullptr, true, {});
    try {
        while (stream->next()) {
        }
        appLog("INFO", "RewriteClient: prewarm complete latency_ms=" +
                           std::to_string(elapsedMillis(start, fnd::systemUptime())));
    } catch (const RewriteError& error) {
        // Failures are logged at INFO only and are never passed to the caller.
        appLog("INFO", "RewriteClient: prewarm failed: " + plainDescription(error));
    } catch (const std::exception& error) {
        appLog("INFO", std::string("RewriteClient: prewarm failed: ") + error.what());
    }
}

void RewriteClient::startPrewarmTask() {
    // An unconfigured client starts no work.
    if (!isConfigured()) return;
    std::weak_ptr<RewriteClient> weakSelf = weak_from_this();
    // The weak reference lets a client that is released before the work runs skip the prewarm.
    fnd::BackgroundWork::shared().async("quor.rewrite-client.prewarm", [weakSelf] {
        if (auto self = weakSelf.lock()) self->prewarm();
    });
}

}  // namespace quor::engines
