#pragma once
// Server-sent events: turns the byte stream of an HTTP reply into events.
//
// A line feed ends a line and a carriage return right before it is dropped (a lone carriage return
// stays in the line). Lines are decoded as UTF-8 only once they are complete, so a character split
// across reads comes out whole; invalid bytes become U+FFFD. A final event without a trailing blank
// line is still delivered at the end of the bytes. A byte-order mark at the start of the stream is
// skipped. A line longer than the parser's limit fails the stream with `SSEStreamError`, so a
// server that never sends a line feed cannot make it buffer without end. The parser is owned by
// one reading task.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/AsyncStream.h"

namespace ondrel {

struct SSEEvent {
  std::optional<std::string> event;
  std::string data;  // the data lines joined with a line feed
  bool operator==(const SSEEvent&) const = default;
};

// The event stream broke its own format (today: a line above the length limit).
class SSEStreamError : public std::runtime_error {
 public:
  explicit SSEStreamError(std::size_t maximumLineBytes);
  std::size_t maximumLineBytes;
};

class SSEParser {
 public:
  static constexpr std::size_t kDefaultMaximumLineBytes = 16 * 1024 * 1024;
  explicit SSEParser(std::size_t maximumLineBytes = kDefaultMaximumLineBytes)
      : maximumLineBytes_(maximumLineBytes) {}

  // Applies one line (without its line break); returns the event it completes, if any.
  std::optional<SSEEvent> parseLine(std::string_view line);
  // The events still pending at the end of input (zero, one or two).
  std::vector<SSEEvent> finish();

  // Feeds raw bytes, appending completed events to `out`. Throws SSEStreamError for a line above
  // the limit.
  void consume(std::string_view bytes, std::vector<SSEEvent>& out);
  // Ends the input: the unfinished line, then the pending event.
  void endOfInput(std::vector<SSEEvent>& out);

  // Reads `bytes` in a task of its own; the stream ends at the end of the bytes or with their
  // error. Dropping the returned stream cancels the reading task, which drops `bytes`.
  static platform::AsyncThrowingStream<SSEEvent> events(
      platform::AsyncThrowingStream<std::string> bytes,
      std::size_t maximumLineBytes = kDefaultMaximumLineBytes);

 private:
  void takeLine(std::string_view rawLine, std::vector<SSEEvent>& out);

  std::string buffer_;  // decoded text not yet split into lines
  std::optional<std::string> eventName_;
  std::vector<std::string> dataLines_;
  std::string partialLine_;  // bytes of the unfinished line
  std::size_t maximumLineBytes_;
  bool atStreamStart_ = true;
};

}  // namespace ondrel
