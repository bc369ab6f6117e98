#pragma once
// The client of the remote rewrite worker: one POST per rewrite to
// <WorkerURL>/rewrite with a bearer secret, whose answer streams back as
// server-sent events. The body is read byte by byte and cut into lines for the
// event-stream reader, which turns them into stream events.
//
// In this program the client only warms the worker up (at launch and after a
// pill accept, when the worker is configured); the streaming request is
// complete all the same.
//
// The secret is a bearer credential: it lives in the keychain (service
// "com.quor.app", account "WorkerSecret"). A value set the documented way, as
// the user default `WorkerSecret`, is moved into the keychain at the first
// read. The secret never travels over plain HTTP to a host other than this
// machine: such a WorkerURL counts as not configured.

#include "engines/latency_trace.hpp"
#include "engines/rewrite_stream.hpp"
#include "platform/foundation/channel.hpp"
#include "platform/foundation/http_client.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::engines {

// What a worker request is for; its wire string is the case name.
enum class RewriteMode { hotkey, ambient, reply };
const char* wireString(RewriteMode mode);

class RewriteClient : public RewriteClientTypes, public std::enable_shared_from_this<RewriteClient> {
public:
    using EventStream = platform::foundation::Channel<StreamEvent>;

    static constexpr const char* kKeychainService = "com.quor.app";
    static constexpr const char* kSecretAccount = "WorkerSecret";

    // The process-wide client, created on first use; never released.
    static RewriteClient& shared();
    // Forgets the process-wide client, so the next use reads the settings again (tests).
    static void resetSharedForTesting();
    // A client of its own (tests): reads the settings now, uses `configuration`.
    static std::shared_ptr<RewriteClient> make(
        platform::foundation::URLSessionConfiguration configuration = sessionConfiguration());
    // 8 s without data fails a request; no exchange runs longer than 20 s.
    static platform::foundation::URLSessionConfiguration sessionConfiguration();

    RewriteClient(const RewriteClient&) = delete;
    RewriteClient& operator=(const RewriteClient&) = delete;

    const std::optional<platform::foundation::URL>& workerURL() const { return workerURL_; }
    bool hasWorkerSecret() const { return workerSecret_.has_value(); }
    bool isConfigured() const { return workerURL_.has_value() && workerSecret_.has_value(); }

    // One warm-up request ("hi", hotkey), drained to its end; blocks the
    // calling thread, which must not be the main thread. Never fails: the
    // outcome is logged.
    void prewarm();
    // Runs prewarm on a background thread holding this client weakly, without
    // waiting for it; does nothing when the worker is not configured.
    void startPrewarmTask();

    // Sends one rewrite request on a thread of its own and returns its event
    // stream at once. Cancelling the stream cancels the request.
    std::shared_ptr<EventStream> makeRewriteStream(RewriteScope scope, RewriteMode mode,
                                                   std::shared_ptr<AmbientTiming> timing, bool countsAsLastRequest,
                                                   std::vector<VoiceExample> voiceExamples);

    // Only a status from 200 to 299 is a worker answer.
    static bool acceptsStatus(int status) { return status >= 200 && status <= 299; }
    // The JSON body of a request, as sent.
    static std::string requestBody(const RewriteScope& scope, RewriteMode mode,
                                   const std::vector<VoiceExample>& voiceExamples);
    // The stream's error for a failure of the request (`cancelled` when the
    // request's task was cancelled).
    static std::exception_ptr mapRewriteError(std::exception_ptr error, bool taskCancelled);
    // The error's case name with its payload: "http(503)", "timedOut", ...
    static std::string plainDescription(const RewriteError& error);

    struct RequestTask;

private:
    explicit RewriteClient(platform::foundation::URLSessionConfiguration configuration);
    void runRewriteStream(const RewriteScope& scope, RewriteMode mode, const std::shared_ptr<AmbientTiming>& timing,
                          bool countsAsLastRequest, const std::vector<VoiceExample>& voiceExamples,
                          EventStream& sink, RequestTask& task);

    platform::foundation::URLSession session_;
    std::optional<platform::foundation::URL> workerURL_;
    std::optional<std::string> workerSecret_;
};

// The secret as the client reads it: from the keychain, after moving a value
// found in the user defaults there. None when absent or empty.
std::optional<std::string> readWorkerSecret();

}  // namespace quor::engines
