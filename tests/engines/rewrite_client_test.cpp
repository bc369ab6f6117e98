/*
 * Tests the client that posts rewrite requests to a configured worker and reads the reply's
 * server-sent events as a pull stream. The fixture writes the worker URL and secret into user
 * defaults, starts a local HTTP server whose /rewrite handler records request bodies, and drains a
 * stream into its events plus any thrown error. The tests cover which configurations are accepted,
 * the secret moving into the keychain, warm-up requests, event parsing, request bodies, status
 * handling, timeouts by phase, connection failure, cancellation and error mapping. Many of them
 * check exact log lines.
 */
#include "engines/rewrite_client.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/keychain.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;
using quor::testing::LocalHttpServer;
using quor::testing::waitUntil;
using Event = RewriteClient::StreamEvent;
using Error = RewriteClient::RewriteError;

// The result of draining a stream: the events received before it ended or failed, and the
// RewriteError if next() threw one.
struct Drained {
    std::vector<Event> events;
    std::optional<Error> error;
};

// Calls next() until it returns nullopt. A RewriteError is caught and stored so the events before
// a failure are kept; any other exception type escapes to the test.
Drained drain(RewriteClient::EventStream& stream) {
    Drained result;
    try {
        while (auto event = stream.next()) result.events.push_back(*event);
    } catch (const Error& error) {
        result.error = error;
    }
    return result;
}

class RewriteClientTest : public quor::testing::QuorTest {
protected:
    // A nullopt argument leaves that key untouched, so a case can check a value that is absent; an
    // empty string is written, and the cases show it counts as unset.
    void configure(const std::optional<std::string>& url, const std::optional<std::string>& secret) {
        auto& defaults = fnd::UserDefaults::standard();
        if (url) defaults.setString("WorkerURL", *url);
        if (secret) defaults.setString("WorkerSecret", *secret);
    }

    // Serves POST /rewrite with a fixed status and body.
    void serveWorker(int status, std::string body) {
        // The status and body are captured by value, and each request body is appended under the
        // mutex because the handler runs on the server's thread while the test reads bodies.
        server.server().Post("/rewrite", [this, status, body](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(request.body);
            }
            response.status = status;
            response.set_content(body, "text/event-stream");
        });
        // The route is registered before start, so it is in place when the first request can
        // arrive.
        server.start();
    }

    // Points the defaults at the local server with secret "s3cret" before make, because make reads
    // the configuration when it builds the client; a test can pass a session configuration with a
    // shorter timeout.
    std::shared_ptr<RewriteClient> configuredClient(fnd::URLSessionConfiguration configuration =
                                                        RewriteClient::sessionConfiguration()) {
        configure(server.url(), "s3cret");
        auto client = RewriteClient::make(configuration);
        EXPECT_TRUE(client->isConfigured());
        return client;
    }

    // Sends the full-scope text "hello" (5 characters) in hotkey mode and drains the stream;
    // timing is optional and supplies the trace id when given.
    Drained run(RewriteClient& client, std::shared_ptr<AmbientTiming> timing = nullptr) {
        auto stream = client.makeRewriteStream(RewriteScope::full("hello"), RewriteMode::hotkey, std::move(timing),
                                               false, {});
        return drain(*stream);
    }

    // Substring search over the log file, so a check can match part of a longer line.
    bool logHas(const std::string& text) {
        for (const auto& line : env.logFileLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    LocalHttpServer server;
    std::mutex mutex;
    std::vector<std::string> bodies;  // of the worker requests, in order
};

TEST_F(RewriteClientTest, ConfigurationNeedsAnAddressAndASecretThatMayTravelThere) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> secret;
        bool configured;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "s", false},
        {"   \t ", "s", false},
        {"http://127.0.0.1:9", std::nullopt, false},
        {"http://127.0.0.1:9", "", false},
        {"http://127.0.0.1:9", "   ", true},  // a secret of blanks is a secret
        {"  http://localhost:9/v1 ", "s", true},
        {"https://worker.example.com", "s", true},
        {"http://worker.example.com", "s", false},  // the secret would travel in the clear
        {"not a url", "s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.url ? *c.url : "<none>") + " / " + (c.secret ? *c.secret : "<none>"));
        // Each case clears the URL and the app's keychain entries, because make moves a secret
        // into the keychain and an earlier case's secret would otherwise make later cases look
        // configured.
        fnd::UserDefaults::standard().removeObjectForKey("WorkerURL");
        fnd::Keychain::deleteGenericPasswords("com.quor.app");
        configure(c.url, c.secret);
        EXPECT_EQ(RewriteClient::make()->isConfigured(), c.configured);
    }
    EXPECT_TRUE(logHas("RewriteClient: worker_not_configured reason=plain_http_to_remote_host host=worker.example.com"));
}

// make moves the secret out of the defaults into the keychain (service com.quor.app, key
// WorkerSecret); a second client finds it there, and no trace of it is left anywhere in the dumped
// defaults.
TEST_F(RewriteClientTest, ASecretInTheDefaultsMovesIntoTheKeychain) {
    configure("https://worker.example.com", "s3cret");
    EXPECT_TRUE(RewriteClient::make()->isConfigured());
    EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey("WorkerSecret").has_value());
    EXPECT_EQ(fnd::Keychain::genericPassword("com.quor.app", "WorkerSecret"), "s3cret");
    EXPECT_TRUE(RewriteClient::make()->isConfigured());  // found in the keychain next time
    EXPECT_FALSE(fnd::UserDefaults::standard().dictionaryRepresentation().dump().find("s3cret") != std::string::npos);
}

// An empty URL makes the stream throw missingConfiguration before any request; the log shows
// phase=connect, trace no-trace because no timing was given, and zero status and bytes.
TEST_F(RewriteClientTest, MissingConfigurationFailsWithoutSendingAnything) {
    configure("", "s3cret");
    auto client = RewriteClient::make();
    const auto result = run(*client);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind(), Error::Kind::missingConfiguration);
    EXPECT_TRUE(logHas("[ERROR] stream_error: scope=full trace=no-trace phase=connect "
                       "error_type=RewriteClient.RewriteError error=Worker URL or secret not set "
                       "http_status=0 bytes_received=0"));
}

// Each prewarm call sends its own request with exactly {"text":"hi","mode":"hotkey"}, the JSON and
// SSE headers and the bearer secret, and both calls finish before the checks run. Each request
// gets a new trace id, and the recorded last-request uptime is read while lastRequestLock is held.
TEST_F(RewriteClientTest, WarmUpSendsExactlyHiAsHotkeyWithAFreshTraceHeader) {
    serveWorker(200, "event: all_done\ndata: {}\n\n");
    auto client = configuredClient();
    client->prewarm();
    client->prewarm();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"text":"hi","mode":"hotkey"})", R"({"text":"hi","mode":"hotkey"})"}));
    // An uppercase UUID whose version digit is 4 and whose variant digit is 8, 9, A or B.
    const auto uuid = fnd::text::Regex::compile("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/rewrite");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "text/event-stream");
        EXPECT_EQ(request.header("Authorization"), "Bearer s3cret");
        EXPECT_TRUE(uuid->containsMatch(request.header("X-Quor-Trace-Id"))) << request.header("X-Quor-Trace-Id");
    }
    EXPECT_NE(requests[0].header("X-Quor-Trace-Id"), requests[1].header("X-Quor-Trace-Id"));
    EXPECT_TRUE(logHas("[INFO] RewriteClient: prewarm complete latency_ms=0"));
    std::lock_guard lock(lastRequestLock());
    EXPECT_EQ(lastRequestUptime(), fnd::systemUptime());
}

// The parser accepts LF and CRLF line ends, skips lines starting with ':', turns an event with no
// data line into toneDone, decodes token data as JSON strings, reads the register value from JSON,
// and reports an error event for a tone with the fixed text "Upstream error". The final all_done
// arrives even without a line end.
TEST_F(RewriteClientTest, EventsStreamThroughTheReaderInBodyOrder) {
    serveWorker(200,
                "event: professional_token\ndata: \"Hel\"\n\n"
                "event: professional_token\r\ndata: \"lo\"\r\n\r\n"
                ": comment\n"
                "event: professional_done\n\n"
                "event: detected_register_done\ndata: {\"value\":\"casual\"}\n\n"
                "event: error\ndata: {\"tone\":\"friendly\"}\n\n"
                "event: all_done");  // no line end, no closing empty line
    auto client = configuredClient();
    auto timing = std::make_shared<AmbientTiming>("com.example.app");
    const auto result = run(*client, timing);

    EXPECT_FALSE(result.error.has_value());
    const std::vector<Event> expected = {
        Event::token(ToneChoice::professional, "Hel"),
        Event::token(ToneChoice::professional, "lo"),
        Event::toneDone(ToneChoice::professional),
        Event::metadata(RewriteClient::Metadata::registerValue("casual")),
        Event::error(ToneChoice::friendly, "Upstream error"),
        Event::allDone(),
    };
    EXPECT_EQ(result.events, expected);
    // The given AmbientTiming's id is sent as the trace header, and its request-sent and
    // first-byte times are filled in while the stream runs.
    EXPECT_EQ(server.requests().at(0).header("X-Quor-Trace-Id"), timing->id);
    EXPECT_TRUE(timing->requestSentAt.has_value());
    EXPECT_TRUE(timing->firstByteAt.has_value());
    EXPECT_TRUE(logHas("[INFO] Rewrite ttfb_ms=0 chars=5"));
    EXPECT_TRUE(logHas("[INFO] Rewrite ok chars=5 latency_ms=0"));
}

// Clause scope sends context_prefix and active_segment in place of text; voice examples go out in
// ambient mode but are left out in reply mode, and an empty list adds no field.
TEST_F(RewriteClientTest, ClauseAndAmbientBodiesCarryTheirFields) {
    const std::vector<VoiceExample> examples = {{"a", "b"}};
    EXPECT_EQ(RewriteClient::requestBody(RewriteScope::clause("Before. ", "after"), RewriteMode::ambient, examples),
              R"({"context_prefix":"Before. ","active_segment":"after","mode":"ambient","voice_examples":[{"input":"a","output":"b"}]})");
    EXPECT_EQ(RewriteClient::requestBody(RewriteScope::full("x"), RewriteMode::ambient, {}),
              R"({"text":"x","mode":"ambient"})");
    EXPECT_EQ(RewriteClient::requestBody(RewriteScope::full("x"), RewriteMode::reply, examples),
              R"({"text":"x","mode":"reply"})");
}

// The invalid bytes 0xE9 and 0xFF are each replaced by U+FFFD in the body instead of making
// encoding throw.
TEST_F(RewriteClientTest, AFieldThatIsNotUTF8IsSentRepairedNeverThrown) {
    // Other applications' fields and the model's output are not always UTF-8.
    EXPECT_EQ(RewriteClient::requestBody(RewriteScope::full("caf\xe9 \xff"), RewriteMode::reply, {}),
              "{\"text\":\"caf\uFFFD \uFFFD\",\"mode\":\"reply\"}");
}

// acceptsStatus takes 200 to 299 inclusive, so 199 and 300 are refused. On the wire, 204 with no
// body ends the stream with no events and no error, while 300 and 500 throw an http error carrying
// the status and log it with chars=5.
TEST_F(RewriteClientTest, OnlyA2xxStatusIsAnAnswer) {
    for (const auto& [status, accepted] : std::vector<std::pair<int, bool>>{
             {199, false}, {200, true}, {204, true}, {299, true}, {300, false}, {404, false}}) {
        EXPECT_EQ(RewriteClient::acceptsStatus(status), accepted) << status;
    }
    // Through the wire: 204 ends the stream without events, 300 and 500 fail.
    auto status = std::make_shared<std::atomic<int>>(204);
    server.server().Post("/rewrite", [status](const httplib::Request&, httplib::Response& response) {
        response.status = status->load();
        if (response.status != 204) response.set_content("nope", "text/plain");
    });
    server.start();
    auto client = configuredClient();

    auto accepted = run(*client);
    EXPECT_FALSE(accepted.error.has_value());
    EXPECT_TRUE(accepted.events.empty());

    for (int failing : {300, 500}) {
        status->store(failing);
        auto result = run(*client);
        ASSERT_TRUE(result.error.has_value()) << failing;
        EXPECT_EQ(result.error->kind(), Error::Kind::http);
        EXPECT_EQ(result.error->statusCode(), failing);
        EXPECT_TRUE(logHas("[ERROR] Rewrite HTTP " + std::to_string(failing) + " chars=5"));
        EXPECT_TRUE(logHas("phase=connect error_type=RewriteClient.RewriteError error=HTTP " +
                           std::to_string(failing) + " http_status=" + std::to_string(failing) + " bytes_received=0"));
    }
}

// With a 0.3 s request timeout, a reply that stalls after 19 bytes times out in phase sse, and a
// reply that stalls before any byte times out in phase first_byte; both report status 200 and kind
// timedOut.
TEST_F(RewriteClientTest, AStalledBodyTimesOutInThePhaseItReached) {
    server.server().Post("/rewrite", [this](const httplib::Request& request, httplib::Response& response) {
        // Only the "hello" request gets the partial line, so the second request, for "quiet",
        // stalls with nothing sent.
        const bool sendFirst = request.body.find("\"text\":\"hello\"") != std::string::npos;
        response.set_chunked_content_provider("text/event-stream", [this, sendFirst](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && sendFirst) {
                // 19 is the length of "event: light_token\n"; the line has no data and no closing
                // blank line, so it yields no event.
                sink.write("event: light_token\n", 19);
                return true;
            }
            // Waits far past the 0.3 s timeout, so the client gives up before done() is reached.
            server.pause(std::chrono::seconds(5));
            sink.done();
            return true;
        });
    });
    server.start();
    fnd::URLSessionConfiguration quick = RewriteClient::sessionConfiguration();
    quick.timeoutIntervalForRequest = 0.3;
    auto client = configuredClient(quick);

    auto afterALine = run(*client);
    ASSERT_TRUE(afterALine.error.has_value());
    EXPECT_EQ(afterALine.error->kind(), Error::Kind::timedOut);
    EXPECT_EQ(afterALine.error->errorDescription(), "Request timed out");
    EXPECT_TRUE(logHas("phase=sse error_type=URLError error=The request timed out. http_status=200 bytes_received=19"));

    auto stream = client->makeRewriteStream(RewriteScope::full("quiet"), RewriteMode::hotkey, nullptr, false, {});
    auto beforeAByte = drain(*stream);
    ASSERT_TRUE(beforeAByte.error.has_value());
    EXPECT_EQ(beforeAByte.error->kind(), Error::Kind::timedOut);
    EXPECT_TRUE(logHas("phase=first_byte error_type=URLError error=The request timed out. http_status=200 bytes_received=0"));
}

// Starting and then stopping the server leaves an address nothing listens on, so the connect fails
// with cannotConnectToHost and maps to network. prewarm then logs the failure, with code -1004,
// instead of throwing.
TEST_F(RewriteClientTest, AnUnreachableWorkerIsANetworkError) {
    server.start();
    const std::string address = server.url();
    server.stop();
    configure(address, "s3cret");
    auto client = RewriteClient::make();
    auto result = run(*client);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind(), Error::Kind::network);
    ASSERT_TRUE(result.error->urlError().has_value());
    EXPECT_EQ(result.error->urlError()->code(), fnd::URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(result.error->errorDescription(), "Network: Could not connect to the server.");
    EXPECT_TRUE(logHas("phase=connect error_type=URLError error=Could not connect to the server. http_status=0"));

    client->prewarm();
    EXPECT_TRUE(logHas("[INFO] RewriteClient: prewarm failed: network(URLError(code: -1004, \"Could not connect to the server.\"))"));
}

// After the first token, cancel() makes the next call return nullopt rather than throw, the server
// sees its writes fail once the connection closes, and no stream_error is logged.
TEST_F(RewriteClientTest, CancellingTheStreamEndsTheRequest) {
    auto clientGone = std::make_shared<std::atomic<bool>>(false);
    server.server().Post("/rewrite", [this, clientGone](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [this, clientGone](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                const std::string first = "event: light_token\ndata: \"a\"\n\n";
                sink.write(first.data(), first.size());
                return true;
            }
            // Keep the connection busy until the client hangs up (bounded).
            for (int i = 0; i < 500; ++i) {
                // sink.write returns false once the client has hung up; the loop gives up after
                // about 500 × 10 ms so a failing test cannot hang the server.
                if (!sink.write(":\n", 2)) {
                    clientGone->store(true);
                    return false;
                }
                server.pause(std::chrono::milliseconds(10));
            }
            sink.done();
            return true;
        });
    });
    server.start();
    auto client = configuredClient();
    auto stream = client->makeRewriteStream(RewriteScope::full("hello"), RewriteMode::hotkey, nullptr, false, {});
    EXPECT_EQ(stream->next(), Event::token(ToneChoice::light, "a"));
    stream->cancel();
    EXPECT_EQ(stream->next(), std::nullopt);
    // waitUntil polls, because the server notices the closed connection only at its next write.
    EXPECT_TRUE(waitUntil([&] { return clientGone->load(); }));
    for (const auto& line : env.logFileLines()) EXPECT_EQ(line.find("stream_error"), std::string::npos) << line;
}

// mapRewriteError turns URL timedOut into timedOut, cancelled into cancelled and a lost connection
// into network; an existing RewriteError keeps its status, and the cancelled flag turns even a
// timeout into cancelled.
TEST_F(RewriteClientTest, ErrorMappingFollowsTheURLErrorCode) {
    // Rethrows whatever mapRewriteError returns and keeps it only if it is a RewriteError; any
    // other exception gives nullopt, which is how the unchanged runtime_error is detected.
    auto mapped = [](std::exception_ptr error, bool cancelled = false) -> std::optional<Error> {
        try {
            std::rethrow_exception(RewriteClient::mapRewriteError(std::move(error), cancelled));
        } catch (const Error& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    };
    EXPECT_EQ(mapped(std::make_exception_ptr(fnd::URLError(fnd::URLErrorCode::timedOut)))->kind(), Error::Kind::timedOut);
    EXPECT_EQ(mapped(std::make_exception_ptr(fnd::URLError(fnd::URLErrorCode::cancelled)))->kind(), Error::Kind::cancelled);
    EXPECT_EQ(mapped(std::make_exception_ptr(fnd::URLError(fnd::URLErrorCode::networkConnectionLost)))->kind(),
              Error::Kind::network);
    EXPECT_EQ(mapped(std::make_exception_ptr(Error::http(502)))->statusCode(), 502);
    EXPECT_EQ(mapped(std::make_exception_ptr(fnd::URLError(fnd::URLErrorCode::timedOut)), true)->kind(),
              Error::Kind::cancelled);
    EXPECT_EQ(mapped(std::make_exception_ptr(std::runtime_error("other"))), std::nullopt);  // passed on unchanged
}

}  // namespace
}  // namespace quor::engines
