/*
 * Cuts raw byte chunks into lines, folds the lines into pending event state and hands out an event
 * when a blank line, a new event name or the end of input closes it. Bytes flow from consume
 * through takeLine to parseLine; an incomplete line waits in partialLine_, the open event in
 * eventName_ and dataLines_. endOfInput must come after the last consume, or whatever is still
 * held there is not delivered. readEvents runs that sequence in a coroutine and forwards the
 * results to the stream that events returns.
 */
#include "ai/core/wire/SSEParser.h"

#include <cstring>

#include "ai/core/wire/JSONValue.h"
#include "platform/Localization.h"
#include "platform/async/Task.h"

namespace ondrel {

namespace {
bool isHorizontalSpaceOnly(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const auto& line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}
}  // namespace

SSEStreamError::SSEStreamError(std::size_t maximumLineBytes)
    : std::runtime_error(
          platform::localizedFormat("The server sent an event stream line longer than %lld bytes.",
                                    {std::to_string(maximumLineBytes)})),
      maximumLineBytes(maximumLineBytes) {}

std::optional<SSEEvent> SSEParser::parseLine(std::string_view line) {
  if (isHorizontalSpaceOnly(line)) {
    std::optional<SSEEvent> event;
    // Tests the list, not the text: a bare "data" line stores one empty string and still yields an
    // event with empty data.
    if (!dataLines_.empty()) event = SSEEvent{std::move(eventName_), joinedLines(dataLines_)};
    // A moved-from optional still holds a value, so without this reset the next event would carry
    // a stale name.
    eventName_.reset();
    dataLines_.clear();
    return event;
  }
  // The blank-line branch has already taken empty input, so front() has a character to read.
  if (line.front() == ':') return std::nullopt;
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Drops one space at most: "data:  v" keeps " v".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    dataLines_.emplace_back(value);
    return std::nullopt;
  }
  if (field == "event") {
    std::optional<SSEEvent> event;
    // A new name closes an event that already has data: "event: a", "data: 1", "event: b" yields a
    // with "1" and leaves b open.
    if (!dataLines_.empty()) {
      event = SSEEvent{std::move(eventName_), joinedLines(dataLines_)};
      dataLines_.clear();
    }
    eventName_ = std::string(value);
    return event;
  }
  return std::nullopt;
}

std::vector<SSEEvent> SSEParser::finish() {
  std::vector<SSEEvent> events;
  if (!buffer_.empty()) {
    std::string last = std::move(buffer_);
    buffer_.clear();
    if (auto event = parseLine(last)) events.push_back(std::move(*event));
  }
  if (!dataLines_.empty()) {
    events.push_back(SSEEvent{std::move(eventName_), joinedLines(dataLines_)});
    eventName_.reset();
    dataLines_.clear();
  }
  return events;
}

void SSEParser::takeLine(std::string_view rawLine, std::vector<SSEEvent>& out) {
  // Decoding waits for the line feed, so the decoded text is exactly one line.
  if (!rawLine.empty() && rawLine.back() == '\r') rawLine.remove_suffix(1);
  if (atStreamStart_) {
    // A byte-order mark is not part of the first field's name.
    atStreamStart_ = false;
    if (rawLine.starts_with("\xEF\xBB\xBF")) rawLine.remove_prefix(3);
  }
  if (isValidUTF8(rawLine)) {
    if (auto event = parseLine(rawLine)) out.push_back(std::move(*event));
  } else {
    std::string decoded = decodeUTF8Lossy(rawLine);
    if (auto event = parseLine(decoded)) out.push_back(std::move(*event));
  }
}

void SSEParser::consume(std::string_view bytes, std::vector<SSEEvent>& out) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (!found) {
      // No line feed is left, so the remaining bytes all belong to the open line and are counted
      // before they are stored. With a limit of 8, "data: " followed by "123" makes 9 and throws.
      if (partialLine_.size() + bytes.size() > maximumLineBytes_) {
        throw SSEStreamError(maximumLineBytes_);
      }
      partialLine_.append(bytes);
      return;
    }
    auto length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (partialLine_.size() + length > maximumLineBytes_) {
      throw SSEStreamError(maximumLineBytes_);
    }
    if (partialLine_.empty()) {
      takeLine(bytes.substr(0, length), out);
    } else {
      partialLine_.append(bytes.substr(0, length));
      // takeLine works on a view, so the line moves to a local that outlives the call while the
      // member is emptied for the next one.
      std::string line = std::move(partialLine_);
      partialLine_.clear();
      takeLine(line, out);
    }
    bytes.remove_prefix(length + 1);
  }
}

void SSEParser::endOfInput(std::vector<SSEEvent>& out) {
  if (!partialLine_.empty()) {
    std::string line = std::move(partialLine_);
    partialLine_.clear();
    takeLine(line, out);
  }
  for (auto& event : finish()) out.push_back(std::move(event));
}

namespace {
platform::Task<void> readEvents(platform::AsyncThrowingStream<std::string> bytes,
                                platform::ThrowingStreamContinuation<SSEEvent> continuation,
                                std::size_t maximumLineBytes) {
  SSEParser parser(maximumLineBytes);
  std::vector<SSEEvent> events;
  try {
    while (auto chunk = co_await bytes.next()) {
      parser.consume(*chunk, events);
      for (auto& event : events) continuation.yield(std::move(event));
      // Yielded events are moved-from; clearing keeps them from being sent again with the next
      // chunk.
      events.clear();
    }
    parser.endOfInput(events);
    for (auto& event : events) continuation.yield(std::move(event));
    continuation.finish();
  } catch (...) {
    continuation.finishWithException(std::current_exception());
  }
}
}  // namespace

platform::AsyncThrowingStream<SSEEvent> SSEParser::events(
    platform::AsyncThrowingStream<std::string> bytes, std::size_t maximumLineBytes) {
  auto [stream, continuation] = platform::makeThrowingStream<SSEEvent>();
  auto task = readEvents(std::move(bytes), continuation, maximumLineBytes);
  continuation.onTermination([task](platform::StreamTermination) { task.cancel(); });
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(stream);
}

}  // namespace ondrel
