/*
 * Tests the URLSession-style HTTP client against a LocalHttpServer on loopback. The tests cover
 * one-shot data requests, byte streams read while the body is still arriving, download tasks that
 * report to a delegate and resume after a cut, data tasks answered on the main loop, and URL
 * parsing. Transport failures arrive as URLError with codes such as timedOut, cannotConnectToHost
 * and cancelled. data and bytes throw them, and downloads pass them to didCompleteWithError.
 * RecordingDelegate keeps every callback's values under one mutex, and the download helper returns
 * only after completion, so tests then read its fields directly.
 */
#include "platform/foundation/http_client.hpp"

#include "platform/foundation/background_work.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"

namespace quor::platform::foundation {
namespace {

using quor::testing::LocalHttpServer;
using quor::testing::waitUntil;

std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A body whose bytes differ along its length, so a misplaced range shows.
std::string patternBody(std::size_t size) {
    std::string body(size, '\0');
    // The letter moves on by 7 for each byte and shifts by one more every 251 bytes: byte 0 is
    // 'a', byte 1 is 'h', and byte 251 gives (1757 + 1) % 26 = 16, which is 'q'.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// Each callback and isCompleted take the same mutex, so the test thread polling for completion
// never reads a field while a callback is writing it.
class RecordingDelegate : public URLSessionDownloadDelegate {
public:
    struct Write {
        std::int64_t bytes, total, expected;
    };

    void didWriteData(URLSessionDownloadTask&, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                      std::int64_t totalBytesExpectedToWrite) override {
        std::lock_guard lock(mutex);
        // Each entry keeps the chunk size, the running total and the expected total, so a test can
        // check that the totals add up chunk by chunk.
        writes.push_back({bytesWritten, totalBytesWritten, totalBytesExpectedToWrite});
    }
    void didFinishDownloadingTo(URLSessionDownloadTask& task, const std::filesystem::path& location) override {
        std::lock_guard lock(mutex);
        finishedBody = fileContents(location);
        // A status of -1 marks a finish that had no response attached.
        finishedStatus = task.response() ? task.response()->statusCode : -1;
    }
    void didCompleteWithError(URLSessionDownloadTask&, const std::optional<URLError>& error) override {
        std::lock_guard lock(mutex);
        completion = error;
        // An empty error means success; completed is set in the same locked step, so a waiter that
        // sees it also sees the error.
        completed = true;
    }

    bool isCompleted() {
        std::lock_guard lock(mutex);
        return completed;
    }

    std::mutex mutex;
    std::vector<Write> writes;
    std::optional<std::string> finishedBody;
    int finishedStatus = 0;
    bool completed = false;
    std::optional<URLError> completion;
};

class HttpClientTest : public quor::testing::QuorTest {
protected:
    // Runs a download task to its end and returns its delegate.
    std::shared_ptr<RecordingDelegate> download(const std::function<std::shared_ptr<URLSessionDownloadTask>(URLSession&)>& make) {
        // Each call gets a fresh delegate and session. A download that never completes fails the
        // EXPECT, but the delegate is still returned so the test can inspect it. The session is
        // invalidated only after completion has been seen.
        auto delegate = std::make_shared<RecordingDelegate>();
        URLSession session(URLSessionConfiguration::defaultConfiguration(), delegate);
        auto task = make(session);
        task->resume();
        EXPECT_TRUE(waitUntil([&] { return delegate->isCompleted(); }));
        session.finishTasksAndInvalidate();
        return delegate;
    }
    LocalHttpServer server;
};

TEST_F(HttpClientTest, DataRequestSendsMethodHeadersAndBodyAndReadsTheAnswer) {
    server.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 201;
        response.set_header("X-Seen", request.get_header_value("X-Custom"));
        response.set_content("got:" + request.body, "text/plain");
    });
    server.start();

    URLRequest request;
    request.url = server.url("/echo");
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.setValue("first", "X-Custom");
    request.setValue("second", "x-custom");  // replaces, whatever the letter case
    request.httpBody = R"({"a":1})";
    URLSession session(URLSessionConfiguration::ephemeral());
    // data blocks until the whole answer is in and returns the response with its body.
    auto [response, body] = session.data(request);

    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(body, R"(got:{"a":1})");
    // The server set X-Seen and the test reads x-seen, so header lookup ignores case; the value is
    // "second" because the later setValue replaced the first.
    EXPECT_EQ(response.value("x-seen"), "second");
    // The expected length matches the body, 4 bytes of "got:" plus 7 of the JSON, 11 in all.
    EXPECT_EQ(response.expectedContentLength, static_cast<std::int64_t>(body.size()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
    // An empty Expect header shows that the body went out without first asking for a 100-continue.
    EXPECT_EQ(server.requests()[0].header("Expect"), "");
}

TEST_F(HttpClientTest, ByteStreamDeliversTheHeadBeforeTheBodyEnds) {
    // The body's second half is held back until the client has read the first.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The provider is called first with offset 0 and writes the first line. On the next call it
    // polls release up to 2,500 times at 2 ms each, about five seconds, before it writes the rest
    // and ends.
    server.server().Get("/events", [&, release](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [&, release](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("one\n", 4);
                return true;
            }
            for (int i = 0; i < 2500 && !release->load(); ++i) server.pause(std::chrono::milliseconds(2));
            sink.write("two\n", 4);
            sink.done();
            return true;
        });
    });
    server.start();

    URLSession session(URLSessionConfiguration::defaultConfiguration());
    URLRequest request;
    request.url = server.url("/events");
    // bytes returns with the head already parsed, so the status and headers can be read before any
    // body byte.
    auto stream = session.bytes(request);
    EXPECT_EQ(stream->response().statusCode, 200);
    EXPECT_EQ(stream->response().value("Content-Type"), "text/event-stream");
    std::string first;
    // Only four bytes are read before release is set, so the client must hand them over while the
    // server is still holding the rest back.
    for (int i = 0; i < 4; ++i) first.push_back(static_cast<char>(*stream->next()));
    EXPECT_EQ(first, "one\n");
    release->store(true);
    // next yields one byte per call and nullopt once the body has ended.
    std::string rest;
    while (auto byte = stream->next()) rest.push_back(static_cast<char>(*byte));
    EXPECT_EQ(rest, "two\n");
}

TEST_F(HttpClientTest, TransportFailuresCarryTheirCodes) {
    server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            server.pause(std::chrono::seconds(5));
            sink.done();
            return true;
        });
    });
    server.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.start();

    URLSessionConfiguration quick;
    // 0.3 seconds is far below the five-second stall, so the head arrives but reading the body
    // times out.
    quick.timeoutIntervalForRequest = 0.3;
    URLSession session(quick);

    URLRequest stalled;
    stalled.url = server.url("/stall");
    auto stream = session.bytes(stalled);
    EXPECT_EQ(stream->response().statusCode, 200);
    try {
        // The timeout comes out as a URLError thrown from next, not as an empty result.
        stream->next();
        FAIL() << "a stalled body must time out";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::timedOut);
        EXPECT_EQ(error.localizedDescription(), "The request timed out.");
    }

    URLRequest empty;
    empty.url = server.url("/empty");
    auto emptyStream = session.bytes(empty);
    EXPECT_EQ(emptyStream->response().statusCode, 204);
    // A 204 carries no body, so the first next already returns nullopt.
    EXPECT_EQ(emptyStream->next(), std::nullopt);

    // A port nobody listens on: the server's own port once it has stopped.
    const std::string closed = server.url("/gone");
    server.stop();
    URLRequest refused;
    refused.url = closed;
    try {
        session.data(refused);
        FAIL() << "a closed port must fail";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::cannotConnectToHost);
        // codeNumber gives the numeric form of the code, -1004 for cannotConnectToHost.
        EXPECT_EQ(error.codeNumber(), -1004);
    }
}

TEST_F(HttpClientTest, CancellingAByteStreamEndsItWithCancelled) {
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("x", 1);
                return true;
            }
            server.pause(std::chrono::seconds(5));
            sink.done();
            return true;
        });
    });
    server.start();
    URLSession session(URLSessionConfiguration::defaultConfiguration());
    URLRequest request;
    request.url = server.url("/slow");
    auto stream = session.bytes(request);
    EXPECT_EQ(stream->next(), std::optional<std::uint8_t>('x'));
    // cancel is called from another thread while the test thread may be blocked in next, waiting
    // out the server's five-second pause.
    std::thread canceller([stream] { stream->cancel(); });
    try {
        // Cancellation must come out as a thrown cancelled error, not as the stream simply ending.
        while (stream->next()) {
        }
        FAIL() << "a cancelled stream must throw";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLErrorCode::cancelled);
    }
    canceller.join();
}

TEST_F(HttpClientTest, DownloadReportsProgressAndHandsOverTheFile) {
    const std::string body = patternBody(200'000);
    // The third argument is the ETag that a resumed request later sends back in If-Range.
    server.serveFile("/file", body, "\"v1\"");
    server.start();
    auto delegate = download([&](URLSession& session) { return session.downloadTask(server.url("/file")); });

    EXPECT_FALSE(delegate->completion.has_value());
    EXPECT_EQ(delegate->finishedStatus, 200);
    EXPECT_EQ(delegate->finishedBody, body);
    ASSERT_FALSE(delegate->writes.empty());
    std::int64_t sum = 0;
    // Each report's running total must equal the sum of chunk sizes so far, and every report must
    // expect the full 200,000 bytes.
    for (const auto& write : delegate->writes) {
        sum += write.bytes;
        EXPECT_EQ(write.total, sum);
        EXPECT_EQ(write.expected, 200'000);
    }
    EXPECT_EQ(sum, 200'000);
    // The temporary file is gone once the delegate has had its turn.
    EXPECT_TRUE(std::filesystem::is_empty(downloadsTemporaryFolder()));
}

TEST_F(HttpClientTest, DownloadOfAnErrorStatusFinishesWithThatStatus) {
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
    });
    server.start();
    auto delegate = download([&](URLSession& session) { return session.downloadTask(server.url("/missing")); });
    // An HTTP error status still counts as a finished download: no error is passed on, and the 404
    // reaches didFinishDownloadingTo.
    EXPECT_FALSE(delegate->completion.has_value());
    EXPECT_EQ(delegate->finishedStatus, 404);
}

TEST_F(HttpClientTest, ACutTransferResumesFromItsOffsetWithRangeAndIfRange) {
    const std::string body = patternBody(300'000);
    // The fourth argument cuts the first transfer after 120,000 bytes, which the client reports as
    // networkConnectionLost and answers with resume data.
    server.serveFile("/file", body, "\"v1\"", 120'000);
    server.start();

    auto first = download([&](URLSession& session) { return session.downloadTask(server.url("/file")); });
    ASSERT_TRUE(first->completion.has_value());
    EXPECT_EQ(first->completion->code(), URLErrorCode::networkConnectionLost);
    ASSERT_TRUE(first->completion->resumeData().has_value());
    // A cut transfer never reaches didFinishDownloadingTo.
    EXPECT_FALSE(first->finishedBody.has_value());

    const Bytes resumeData = *first->completion->resumeData();
    auto second = download([&](URLSession& session) { return session.downloadTaskWithResumeData(resumeData); });
    EXPECT_FALSE(second->completion.has_value());
    // The 206 shows that the server answered the range, yet the delivered file holds all 300,000
    // bytes: the kept part joined with the rest.
    EXPECT_EQ(second->finishedStatus, 206);
    EXPECT_EQ(second->finishedBody, body);
    ASSERT_FALSE(second->writes.empty());
    // Progress continues from the resumed offset, so the first report's total is 120,000 plus its
    // chunk, not the chunk alone.
    EXPECT_EQ(second->writes.front().total, 120'000 + second->writes.front().bytes);
    EXPECT_EQ(second->writes.back().total, 300'000);
    EXPECT_EQ(second->writes.back().expected, 300'000);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    // Only the resumed request asks for a range, starting at the cut offset, and If-Range ties
    // that range to the ETag the first response carried.
    EXPECT_EQ(requests[1].header("Range"), "bytes=120000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
}

TEST_F(HttpClientTest, AResumeThatCannotReachTheServerKeepsItsResumeData) {
    server.serveFile("/file", patternBody(100'000), "\"v1\"", 40'000);
    server.start();
    auto first = download([&](URLSession& session) { return session.downloadTask(server.url("/file")); });
    ASSERT_TRUE(first->completion && first->completion->resumeData());
    // With the server stopped, the resumed attempt cannot connect.
    server.stop();

    const Bytes resumeData = *first->completion->resumeData();
    auto second = download([&](URLSession& session) { return session.downloadTaskWithResumeData(resumeData); });
    ASSERT_TRUE(second->completion.has_value());
    EXPECT_EQ(second->completion->code(), URLErrorCode::cannotConnectToHost);
    ASSERT_TRUE(second->completion->resumeData().has_value());
    // The partial file is still there for the next attempt.
    const auto json = nlohmann::json::parse(std::string(second->completion->resumeData()->begin(),
                                                        second->completion->resumeData()->end()));
    // Resume data is JSON text with offset and partialFile fields; the failed resume hands back
    // the same 40,000-byte offset it was given.
    EXPECT_EQ(json.at("offset"), 40'000);
    EXPECT_EQ(std::filesystem::file_size(json.at("partialFile").get<std::string>()), 40'000u);
}

TEST_F(HttpClientTest, UnusableResumeDataAndCancellationFailWithoutResumeData) {
    const std::string body = patternBody(50'000);
    server.serveFile("/file", body, "\"v1\"");
    server.server().Get("/never", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            server.pause(std::chrono::seconds(5));
            sink.done();
            return true;
        });
    });
    server.start();

    // The first input is not JSON. The second is well-formed resume data whose partial file does
    // not exist. Both must be rejected with cannotDecodeRawData.
    for (const std::string& junk : {std::string("not json"),
                                    std::string(R"({"kind":"quor.download-resume","url":"x","partialFile":"/nonexistent/partial","offset":3,"etag":"\"v1\"","lastModified":""})")}) {
        SCOPED_TRACE(junk);
        auto rejected = download([&](URLSession& session) {
            return session.downloadTaskWithResumeData(Bytes(junk.begin(), junk.end()));
        });
        ASSERT_TRUE(rejected->completion.has_value());
        EXPECT_EQ(rejected->completion->code(), URLErrorCode::cannotDecodeRawData);
        // Rejected resume data yields no new resume data.
        EXPECT_FALSE(rejected->completion->resumeData().has_value());
    }

    auto cancelled = download([&](URLSession& session) {
        auto task = session.downloadTask(server.url("/never"));
        // The task is cancelled before the helper resumes it, and it must end with cancelled and
        // no resume data.
        task->cancel();
        return task;
    });
    ASSERT_TRUE(cancelled->completion.has_value());
    EXPECT_EQ(cancelled->completion->code(), URLErrorCode::cancelled);
    EXPECT_FALSE(cancelled->completion->resumeData().has_value());
}

TEST_F(HttpClientTest, ADataTaskAnswersOnTheMainLoopAndARedirectedOriginReachesTheLoopbackServer) {
    server.server().Get("/calendar/v3/events", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 404;
        response.set_content("seen " + request.get_param_value("q"), "text/plain");
    });
    server.start();

    URLSessionConfiguration configuration;
    // Requests to the https origin are sent to the loopback server instead, keeping their path and
    // query.
    configuration.originRedirects = {{"https://api.example.com", server.url()}};
    auto session = std::make_shared<URLSession>(configuration);
    URLRequest request;
    request.url = "https://api.example.com/calendar/v3/events?q=a%20b";
    std::optional<DataTaskResult> result;
    bool onMainThread = false;
    session->dataTask(request, [&](DataTaskResult r) {
        onMainThread = env.loop().isMainThread();
        result = std::move(r);
    });
    session.reset();  // the task outlives its session
    EXPECT_FALSE(result) << "the answer never arrives before dataTask returns";
    // The test expects settleBackgroundWork to return empty within 20 seconds, and by then the
    // callback must have run on the loop.
    ASSERT_TRUE(settleBackgroundWork(env.loop(), std::chrono::seconds(20)).empty());
    ASSERT_TRUE(result);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->statusCode, 404);
    // A 404 is a result without an error, with the status in statusCode. The %20 in the query
    // reaches the handler decoded as a space.
    EXPECT_EQ(result->body, "seen a b");

    // A refused connection is a transport error, with no status.
    const std::string closed = server.url("/gone");
    server.stop();
    request.url = closed;
    result.reset();
    // The temporary session is destroyed at the end of this statement while its task goes on, as
    // the first half of the test already relies on.
    URLSession(URLSessionConfiguration::ephemeral()).dataTask(request, [&](DataTaskResult r) { result = std::move(r); });
    ASSERT_TRUE(settleBackgroundWork(env.loop(), std::chrono::seconds(20)).empty());
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(result->error->code(), URLErrorCode::cannotConnectToHost);
    // statusCode stays 0 when no response arrived.
    EXPECT_EQ(result->statusCode, 0);
}

TEST(URLTest, ParsesAppendsAndKnowsLoopback) {
    // Each case gives the text, whether it parses, the result of appending "rewrite", and whether
    // the host counts as loopback.
    struct Case {
        std::string text;
        bool valid;
        std::string appended;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/rewrite", true},
        {"http://127.0.0.1:8080/", true, "http://127.0.0.1:8080/rewrite", true},
        {"https://worker.example.com/v1", true, "https://worker.example.com/v1/rewrite", false},
        {"https://worker.example.com/v1/?k=1", true, "https://worker.example.com/v1/rewrite?k=1", false},
        {"http://localhost:3000", true, "http://localhost:3000/rewrite", true},
        {"http://[::1]:3000/api", true, "http://[::1]:3000/api/rewrite", true},
        {"http://127.9.9.9", true, "http://127.9.9.9/rewrite", true},
        {"http://127.0.0.1.example.com", true, "http://127.0.0.1.example.com/rewrite", false},
        {"http://10.0.0.1", true, "http://10.0.0.1/rewrite", false},
        {"not a url", false, "", false},
        {"", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid);
        // Invalid text stops here, because the remaining checks need a parsed URL.
        if (!url) continue;
        EXPECT_EQ(url->appendingPathComponent("rewrite").absoluteString(), c.appended);
        EXPECT_EQ(url->isLoopback(), c.loopback);
    }
}

}  // namespace
}  // namespace quor::platform::foundation
