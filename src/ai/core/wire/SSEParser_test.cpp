/*
 * Checks the parser on plain byte strings and behind the asynchronous stream. The table from
 * cases() is run whole, cut in two at each position and joined into one long input fed byte by
 * byte, so the result has to be independent of where reads end. The remaining tests drive
 * SSEParser::events with a hand-fed producer and cover read errors, the line limit, a missing
 * final blank line and cancellation. Those need a TestEnvironment to run the tasks.
 */
#include "ai/core/wire/SSEParser.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;

std::vector<SSEEvent> parseWhole(std::string_view bytes) {
  SSEParser parser;
  std::vector<SSEEvent> events;
  parser.consume(bytes, events);
  parser.endOfInput(events);
  return events;
}

// Feeds the bytes in two reads split at `split`.
std::vector<SSEEvent> parseSplit(std::string_view bytes, std::size_t split) {
  SSEParser parser;
  std::vector<SSEEvent> events;
  parser.consume(bytes.substr(0, split), events);
  parser.consume(bytes.substr(split), events);
  parser.endOfInput(events);
  return events;
}

// An absent name and an empty one compare as different, so expected events without an "event" line
// must be built with unnamed.
SSEEvent named(std::string name, std::string data) {
  return SSEEvent{std::move(name), std::move(data)};
}
SSEEvent unnamed(std::string data) { return SSEEvent{std::nullopt, std::move(data)}; }

struct Case {
  const char* label;
  std::string bytes;
  std::vector<SSEEvent> expected;
};

// Literals are broken after a hex escape when the next character is itself a hex digit: in "\xff"
// "b" the b would otherwise join the escape. A new case must expect the same events for whichever
// position its bytes are split at.
std::vector<Case> cases() {
  return {
      {"multi-line data", "data: a\ndata: b\n\n", {unnamed("a\nb")}},
      {"name does not carry over",
       "event: delta\ndata: x\n\ndata: y\n\n",
       {named("delta", "x"), unnamed("y")}},
      {"space after colon",
       "data:v\n\ndata: v\n\ndata:  v\n\n",
       {unnamed("v"), unnamed("v"), unnamed(" v")}},
      {"comments", ": keep-alive\ndata: 1\n:another\n\n", {unnamed("1")}},
      {"event line flushes pending",
       "event: a\ndata: 1\nevent: b\ndata: 2\n\n",
       {named("a", "1"), named("b", "2")}},
      {"CRLF",
       "event: e\r\ndata: 1\r\ndata: 2\r\n\r\ndata: 3\r\n\r\n",
       {named("e", "1\n2"), unnamed("3")}},
      {"lone CR stays in the line", "data: a\rb\n\n", {unnamed("a\rb")}},
      {"no trailing blank line", "data: last", {unnamed("last")}},
      {"trailing line feed without blank line", "data: last\n", {unnamed("last")}},
      {"blank line of spaces and tabs", "data: a\n \t\ndata: b\n\n", {unnamed("a"), unnamed("b")}},
      {"id and retry ignored", "id: 7\nretry: 100\ndata: z\n\n", {unnamed("z")}},
      {"colon inside value", "data: {\"a\":1}\n\n", {unnamed("{\"a\":1}")}},
      {"leading space makes an unknown field", " data: no\n\n", {}},
      {"line without colon is a field with empty value", "data\n\n", {unnamed("")}},
      {"event without data emits nothing", "event: ping\n\n", {}},
      {"invalid UTF-8 replaced",
       "data: a\xff"
       "b\n\n",
       {unnamed("a\xEF\xBF\xBD"
                "b")}},
      {"split multibyte character", "data: \xC3\xA9t\xC3\xA9\n\n", {unnamed("\xC3\xA9t\xC3\xA9")}},
      {"byte-order mark at the start",
       "\xEF\xBB\xBF"
       "event: e\ndata: 1\n\n",
       {named("e", "1")}},
      {"byte-order mark later is part of the line",
       "data: a\n\n\xEF\xBB\xBF"
       "data: b\n\n",
       {unnamed("a")}},
  };
}

TEST(SSEParserTest, ParsesEveryCaseWholeAndSplitAtEveryPosition) {
  for (const auto& c : cases()) {
    EXPECT_EQ(parseWhole(c.bytes), c.expected) << c.label;
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      ASSERT_EQ(parseSplit(c.bytes, split), c.expected) << c.label << " split at " << split;
    }
  }
}

TEST(SSEParserTest, ByteByByteFeedingMatchesWholeParse) {
  std::string all;
  // The added blank line closes a case that ends with an open event, keeping it out of the next
  // one. The joined input is compared with its own whole parse rather than with the expected
  // lists, because a byte-order mark that opened its case now sits mid-stream and hides the
  // "event" line behind it, so that event comes out unnamed.
  for (const auto& c : cases()) all += c.bytes + "\n\n";
  SSEParser parser;
  std::vector<SSEEvent> events;
  for (char byte : all) parser.consume(std::string_view(&byte, 1), events);
  parser.endOfInput(events);
  EXPECT_EQ(events, parseWhole(all));
}

TEST(SSEParserTest, EventStreamDeliversEventsAndEndsWithTheByteStreamError) {
  TestEnvironment env;
  auto [bytes, producer] = platform::makeThrowingStream<std::string>();
  // The first chunk ends inside the field name "data", so the parser has to carry "da" over to the
  // second.
  producer.yield("data: one\n\nda");
  producer.yield("ta: two\n\ndata: pending");
  producer.finish(std::runtime_error("connection lost"));
  auto task = platform::spawn([stream = SSEParser::events(std::move(
                                   bytes))]() mutable -> platform::Task<std::vector<SSEEvent>> {
    std::vector<SSEEvent> seen;
    try {
      while (auto event = co_await stream.next()) seen.push_back(*event);
    } catch (const std::runtime_error& error) {
      seen.push_back(unnamed(std::string("error: ") + error.what()));
    }
    co_return seen;
  });
  auto seen = env.wait(task);
  // The pending event is dropped when reading fails.
  EXPECT_EQ(seen, (std::vector<SSEEvent>{unnamed("one"), unnamed("two"),
                                         unnamed("error: connection lost")}));
}

TEST(SSEParserTest, LinesAboveTheLimitFailWithATypedError) {
  struct LimitCase {
    const char* label;
    std::vector<std::string> reads;
    bool fails;
  };
  // The limit is 8 bytes without the line feed: "data: 12" has exactly 8 and "data: 123" has 9.
  // The never ending line reaches 7, 8 and then 9, so its third read throws.
  const LimitCase limitCases[] = {
      {"at the limit", {"data: 12\n\n"}, false},
      {"above the limit", {"data: 123\n\n"}, true},
      {"above the limit across reads", {"data: ", "123", "\n\n"}, true},
      {"never ending line", {"data: 1", "2", "3", "4"}, true},
  };
  for (const auto& c : limitCases) {
    SCOPED_TRACE(c.label);
    SSEParser parser(8);
    std::vector<SSEEvent> events;
    auto feed = [&] {
      for (const auto& read : c.reads) parser.consume(read, events);
      parser.endOfInput(events);
    };
    if (c.fails) {
      EXPECT_THROW(feed(), SSEStreamError);
    } else {
      feed();
      // Passing cases share this expectation, so a new one must also decode to "12".
      EXPECT_EQ(events, (std::vector<SSEEvent>{unnamed("12")}));
    }
  }

  TestEnvironment env;
  auto [bytes, producer] = platform::makeThrowingStream<std::string>();
  producer.yield("data: ok\n\n");
  // No line feed and 64 bytes against a limit of 32: the reader fails after the first event has
  // been delivered.
  producer.yield(std::string(64, 'x'));
  auto task = platform::spawn([stream = SSEParser::events(std::move(bytes), 32)]() mutable
                              -> platform::Task<std::vector<SSEEvent>> {
    std::vector<SSEEvent> seen;
    try {
      while (auto event = co_await stream.next()) seen.push_back(*event);
    } catch (const SSEStreamError& error) {
      seen.push_back(unnamed(error.what()));
    }
    co_return seen;
  });
  EXPECT_EQ(env.wait(task),
            (std::vector<SSEEvent>{unnamed("ok"),
                                   unnamed("The server sent an event stream line longer than 32 "
                                           "bytes.")}));
}

TEST(SSEParserTest, EventStreamDeliversFinalEventWithoutBlankLine) {
  TestEnvironment env;
  auto [bytes, producer] = platform::makeThrowingStream<std::string>();
  // "[DONE]" has no special meaning for the parser; it is the data of an event that only the end
  // of the bytes completes.
  producer.yield("event: done\ndata: [DONE]");
  producer.finish();
  auto task = platform::spawn([stream = SSEParser::events(std::move(
                                   bytes))]() mutable -> platform::Task<std::vector<SSEEvent>> {
    std::vector<SSEEvent> seen;
    while (auto event = co_await stream.next()) seen.push_back(*event);
    co_return seen;
  });
  EXPECT_EQ(env.wait(task), (std::vector<SSEEvent>{named("done", "[DONE]")}));
}

TEST(SSEParserTest, DroppingTheEventStreamStopsReadingTheBytes) {
  TestEnvironment env;
  auto [bytes, producer] = platform::makeThrowingStream<std::string>();
  bool bytesTerminated = false;
  producer.onTermination([&](platform::StreamTermination) { bytesTerminated = true; });
  {
    auto events = SSEParser::events(std::move(bytes));
    producer.yield("data: x\n\n");
    // Lets the reading task start and wait for more bytes before the scope ends and drops the
    // event stream.
    env.runUntilIdle();
  }
  // Gives the cancelled reading task a chance to end and release the byte stream, which is what
  // sets the flag.
  env.runUntilIdle();
  EXPECT_TRUE(bytesTerminated);
}

}  // namespace
}  // namespace ondrel
