/*
 * Tests the server-sent-events parsing that turns a streamed rewrite body into `StreamEvent`
 * values. `handleSSELine` receives one line at a time and keeps the pending event name and joined
 * data in caller-owned state. `decodeSSEEvent` maps a name and its data to zero or one events
 * passed to a sink. The `read` helper drives both the way the client does, including a final
 * decode for an event whose closing empty line never arrived. The cases cover the line grammar,
 * the JSON payloads of error and register events, and the debug lines written to standard output.
 */
#include "engines/event_stream_reader.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quor::engines {
namespace {

using StreamEvent = RewriteClientTypes::StreamEvent;
using Metadata = RewriteClientTypes::Metadata;

class EventStreamReaderTest : public testing::QuorTest {
protected:
    // Feeds the lines of a body (split at line feeds, as the client cuts
    // them) and, like the client at the end of the body, delivers an event
    // whose name is still pending.
    std::vector<StreamEvent> read(const std::string& body) {
        // Events in the order the sink received them.
        std::vector<StreamEvent> events;
        StreamEventSink sink = [&](StreamEvent e) { events.push_back(std::move(e)); };
        std::optional<std::string> pendingEvent;
        std::string pendingData;
        std::string line;
        std::istringstream in(body);
        while (std::getline(in, line)) handleSSELine(line, pendingEvent, pendingData, sink);
        // Without this, a body ending before its closing empty line would lose its last event.
        if (pendingEvent) decodeSSEEvent(*pendingEvent, pendingData, sink);
        return events;
    }
};

TEST_F(EventStreamReaderTest, LineGrammar) {
    // One named body and the exact events it must produce.
    struct Case {
        const char* name;
        std::string body;
        std::vector<StreamEvent> expected;
    };
    // Builds the expected token event for a tone and piece of text.
    const auto token = [](ToneChoice t, const char* s) { return StreamEvent::token(t, s); };
    // Key traces through the cases. After the colon only one blank is stripped, so two blanks give
    // the unknown name " all_done". Data lines join with a line feed, so the joined data is valid
    // JSON only where that line feed falls outside a string. A later event line renames the
    // pending event but keeps its data: `["x"` plus a line feed plus `]` decoded as an error is
    // not an object, which gives the default message. A blank line with no pending name drops its
    // data. Token data must be a JSON string, and an empty one is a valid piece. Done events
    // ignore their data.
    const Case cases[] = {
        {"no blank after the colon", "event:all_done\n\n", {StreamEvent::allDone()}},
        {"one blank after the colon", "event: all_done\n\n", {StreamEvent::allDone()}},
        {"two blanks keep one in the name", "event:  all_done\n\n", {}},
        // The joining line feed is JSON white space here...
        {"data lines join with a line feed", "event: light_token\ndata: \"a b\"\ndata: \n\n",
         {token(ToneChoice::light, "a b")}},
        // ...but a raw line feed inside a JSON string makes it undecodable.
        {"a string split over two data lines", "event: light_token\ndata: \"a\ndata: b\"\n\n", {}},
        {"an empty first data line adds nothing", "event: light_token\ndata:\ndata: \"b\"\n\n",
         {token(ToneChoice::light, "b")}},
        {"a second event line replaces the name, data is kept",
         "event: light_token\ndata: [\"x\"\ndata: ]\nevent: error\n\n",
         {StreamEvent::error(std::nullopt, "Upstream error")}},
        {"a second event line keeps the data of the first",
         "event: light_token\ndata: \"x\"\nevent: friendly_token\ndata:\n\n",
         {token(ToneChoice::friendly, "x")}},
        {"data without a name is dropped at the empty line", "data: \"lost\"\n\nevent: professional_token\n\n", {}},
        {"comments and other fields are ignored",
         ": keep-alive\nid: 7\nretry: 100\nevent: professional_token\ndata: \"hi\"\n\n",
         {token(ToneChoice::professional, "hi")}},
        {"a bare word is not a JSON string", "event: light_token\ndata: hello\n\n", {}},
        {"an empty JSON string is a valid piece", "event: light_token\ndata: \"\"\n\n",
         {token(ToneChoice::light, "")}},
        {"JSON escapes are decoded", "event: friendly_token\ndata: \"caf\\u00e9 \\\"ok\\\"\"\n\n",
         {token(ToneChoice::friendly, "caf\xC3\xA9 \"ok\"")}},
        {"done events name their tone", "event: light_done\n\nevent: friendly_done\ndata: ignored\n\n",
         {StreamEvent::toneDone(ToneChoice::light), StreamEvent::toneDone(ToneChoice::friendly)}},
        {"letter case and trailing blanks matter", "event: All_done\n\nevent: all_done \n\n", {}},
        {"unknown events give nothing", "event: ping\ndata: {}\n\n", {}},
        {"an event without its closing empty line still counts", "event: all_done", {StreamEvent::allDone()}},
    };
    // The case name is printed with any mismatch so that a failing case can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.body), c.expected) << c.name;
    }
}

TEST_F(EventStreamReaderTest, ErrorAndMetadataPayloads) {
    struct Case {
        const char* data;
        std::vector<StreamEvent> expected;
    };
    // Traces: a tone is kept only when it is a string naming a known tone in lower case. An
    // unknown string tone such as "Friendly" still keeps the message. A non-string tone, missing
    // or empty data, or a non-object payload falls back to "Upstream error". An empty message
    // string is kept as it is.
    const Case errors[] = {
        {R"({"tone":"friendly"})", {StreamEvent::error(ToneChoice::friendly, "Upstream error")}},
        {R"({"tone":"friendly","message":"Model overloaded"})",
         {StreamEvent::error(ToneChoice::friendly, "Model overloaded")}},
        {R"({"tone":"Friendly","message":"m"})", {StreamEvent::error(std::nullopt, "m")}},
        {R"({"tone":3,"message":"m"})", {StreamEvent::error(std::nullopt, "Upstream error")}},
        {R"({"message":""})", {StreamEvent::error(std::nullopt, "")}},
        {R"({"other":1})", {StreamEvent::error(std::nullopt, "Upstream error")}},
        {"", {StreamEvent::error(std::nullopt, "Upstream error")}},
        {R"("just text")", {StreamEvent::error(std::nullopt, "Upstream error")}},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(read(std::string("event: error\ndata: ") + c.data + "\n\n"), c.expected) << c.data;
    }
    // A register event is delivered only when "value" is a non-empty string; anything else,
    // including invalid JSON, gives no event.
    const Case registers[] = {
        {R"({"value":"casual"})", {StreamEvent::metadata(Metadata::registerValue("casual"))}},
        {R"({"value":""})", {}},
        {R"({})", {}},
        {R"({"value":true})", {}},
        {"not json", {}},
    };
    for (const auto& c : registers) {
        EXPECT_EQ(read(std::string("event: detected_register_done\ndata: ") + c.data + "\n\n"), c.expected) << c.data;
    }
}

TEST_F(EventStreamReaderTest, AnErrorDoesNotEndTheStream) {
    // An error for one tone, then a token and `all_done`: the reader keeps going after the error.
    auto events = read(
        "event: error\ndata: {\"tone\":\"light\",\"message\":\"x\"}\n\n"
        "event: professional_token\ndata: \"Hi\"\n\nevent: all_done\n\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], StreamEvent::allDone());
}

TEST_F(EventStreamReaderTest, DebugLinesGoToStandardOutput) {
    read("event: light_token\ndata: \"Hello w\xC3\xB6rld\"\n\n");
    // A preview longer than 60 characters is cut to 60 characters, not bytes.
    const std::string longData = "\"" + std::string(30, 'a') + std::string(20, ' ') + std::string(40, 'b') + "\"";
    // `ping` is an unknown name, so the empty sink is never called; only the parse line is
    // written.
    decodeSSEEvent("ping", "\xC3\xA9" + longData, {});
    const auto lines = env.logs().consoleLines();
    // `data_len` counts characters, not bytes. The first data is 14 bytes but 13 characters, since
    // it holds one two-byte character. The second preview keeps 60 characters: the leading
    // two-byte character, the quote, 30 a's, 20 blanks and 8 b's. One `byte-line` is written for
    // each line fed, the empty line included.
    const std::vector<std::string> expected = {
        "[byte-line] event: light_token",
        "[byte-line] data: \"Hello w\xC3\xB6rld\"",
        "[byte-line] ",
        "[sse-parse] type=light_token data_len=13 data_preview=\"Hello w\xC3\xB6rld\"",
        "[stream-emit] .token tone=light text=Hello w\xC3\xB6rld",
        "[sse-parse] type=ping data_len=93 data_preview=\xC3\xA9\"" + std::string(30, 'a') + std::string(20, ' ') +
            std::string(8, 'b'),
    };
    EXPECT_EQ(lines, expected);
    // These debug lines go only to the console and never to the log file.
    EXPECT_TRUE(env.logFileLines().empty());
}

}  // namespace
}  // namespace quor::engines
