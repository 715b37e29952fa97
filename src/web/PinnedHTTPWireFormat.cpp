// The byte formats of the pinned client: request head, response head scan and parse, chunked
// bodies. Pure functions over byte buffers.
#include <charconv>
#include <climits>

#include "platform/HttpError.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/PinnedPublicHTTPClient.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebText.h"

namespace ondrel {

namespace {

using platform::HttpError;
using platform::URLErrorCode;

// `[[noreturn]]` lets value-returning code end in this call without a return after it, as the
// `outOfInput` lambda does.
[[noreturn]] void badResponse() { throw HttpError(URLErrorCode::badServerResponse); }

// The blank line that ends a response head. The accumulator matches it byte by byte and
// `parseResponseHead` searches for it, so both agree on where a head ends.
constexpr std::string_view kTerminator = "\r\n\r\n";

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads an integer with an optional sign; the whole text must be digits of `base`.
std::optional<long long> parseInteger(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  // The sign is taken off by hand because `std::from_chars` does not accept a leading plus.
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Stopping early or overflowing gives nothing, so "200x" is refused rather than read as 200.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

int defaultPort(const platform::URL& url) { return url.scheme() == "https" ? 443 : 80; }

}  // namespace

std::optional<std::string> PinnedPublicHTTPClient::requestHost(const platform::URL& url) {
  // An address with a zone ID is refused as a host.
  if (url.zoneID()) return std::nullopt;
  return validatedHostName(url.hostName());
}

std::string PinnedPublicHTTPClient::buildRequestHead(const platform::URL& url,
                                                     const Headers& headers) {
  std::string target = url.path();
  if (auto query = url.query()) target += "?" + *query;
  // The host written here is the validated one; a host that fails validation never gets this far
  // (the target is refused before), so the empty text is only a safe default.
  std::string host = requestHost(url).value_or("");
  // An IPv6 address needs brackets so that its colons can't be confused with the one before the
  // port: `::1` on port 8443 becomes `[::1]:8443`.
  if (parseIPv6Literal(host)) host = "[" + host + "]";
  // The scheme's default port is left out: https on 443 sends the bare host, https on 8443 adds
  // `:8443`.
  if (auto port = url.port(); port && *port != defaultPort(url))
    host += ":" + std::to_string(*port);
  std::string head = "GET " + target + " HTTP/1.1\r\n";
  head += "Host: " + host + "\r\n";
  head += "User-Agent: Ondrel/1.0\r\n";
  // Asks for an uncompressed body, since the parser below undoes only chunked framing.
  head += "Accept-Encoding: identity\r\n";
  // The server is asked to close after its response, which fits `makeResponse`: it takes all bytes
  // after the head as the body.
  head += "Connection: close\r\n";
  for (const auto& [name, value] : headers) {
    // A header that could end the line early is not sent.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  return head;
}

// `data` must be the whole buffer received so far, not just the new bytes, because `scanIndex` and
// `responseHeadStartIndex` are offsets into it. The scan resumes where it stopped, so a terminator
// split between two reads is still found. A value comes back only for status 101; for other final
// responses, `reachedFinalResponse` tells that the head is complete.
std::optional<PinnedPublicHTTPClient::Response>
PinnedPublicHTTPClient::ResponseHeadAccumulator::consume(std::string_view data) {
  if (reachedFinalResponse) return std::nullopt;
  while (scanIndex < data.size()) {
    char byte = data[scanIndex++];
    if (byte == kTerminator[static_cast<std::size_t>(matchedSeparatorByteCount)]) {
      ++matchedSeparatorByteCount;
    } else {
      // A '\r' that breaks a match may itself start the terminator, so the count falls back to 1,
      // not 0. In "\r\n\r\r\n\r\n" the fourth byte does this, and the match completes at the last
      // byte.
      matchedSeparatorByteCount = byte == '\r' ? 1 : 0;
    }
    if (matchedSeparatorByteCount == 4) {
      matchedSeparatorByteCount = 0;
      auto [status, headers, end] = parseResponseHead(data, responseHeadStartIndex);
      // Interim responses, 1xx other than 101, are passed over: after a 100 the scan goes on to
      // the head that follows. 101 is final because the connection then changes protocol.
      if (status == 101 || status < 100 || status > 199) {
        reachedFinalResponse = true;
        if (status == 101) return Response{101, std::move(headers), {}, false};
        return std::nullopt;
      }
      responseHeadStartIndex = end;
    }
  }
  return std::nullopt;
}

// Parses the one head that starts at `from` and returns the offset just past its blank line, where
// the next head or the body begins. An incomplete head throws.
std::tuple<int, PinnedPublicHTTPClient::HeaderMap, std::size_t>
PinnedPublicHTTPClient::parseResponseHead(std::string_view data, std::size_t from) {
  if (from >= data.size()) badResponse();
  std::size_t terminator = data.find(kTerminator, from);
  if (terminator == std::string_view::npos) badResponse();
  // ISO Latin-1: every byte is one character, so the bytes can be read as they are; header
  // values stay bytes (they are only compared with ASCII texts).
  std::string_view head = data.substr(from, terminator - from);
  HeaderMap headers;
  int status = 0;
  bool first = true;
  std::size_t start = 0;
  // With `<=` an empty head still enters the loop once and is refused for its missing status; with
  // `<` it would return status 0. The last line has no line break of its own, so it ends at
  // `head.size()`, and the next `start` lies beyond that.
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (first) {
      first = false;
      // Only the first two blank-separated pieces are needed: "HTTP/1.1 200 OK" gives "HTTP/1.1"
      // and "200". The reason phrase may be missing.
      std::vector<std::string_view> pieces;
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) pieces.push_back(line.substr(i, j - i));
        i = j;
        if (pieces.size() == 2) break;
      }
      if (pieces.size() < 2) badResponse();
      auto code = parseInteger(pieces[1], 10);
      // The range is checked before the cast, which would otherwise change a status too large for
      // an int.
      if (!code || *code < INT_MIN || *code > INT_MAX) badResponse();
      status = static_cast<int>(*code);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Lower-case keys let `makeResponse` find "transfer-encoding" however the server spelled it.
      // A line without a colon is skipped.
      std::string name = platform::lowercasedASCII(line.substr(0, colon));
      std::string value(trimmedBlanks(line.substr(colon + 1)));
      auto [it, inserted] = headers.try_emplace(name, value);
      // Repeated headers are joined in order of arrival: "a" and then "b" become "a, b".
      if (!inserted) it->second += ", " + value;
    }
    start = end + 2;
  }
  return {status, std::move(headers), terminator + kTerminator.size()};
}

PinnedPublicHTTPClient::Response PinnedPublicHTTPClient::parseResponse(std::string_view data,
                                                                       bool truncated) {
  auto [status, headers, end] = parseResponseHead(data, 0);
  // Each interim head ends where the next begins, so `end` is fed back as the start. If nothing
  // follows an interim head, the parse throws.
  while (status >= 100 && status <= 199 && status != 101) {
    std::tie(status, headers, end) = parseResponseHead(data, end);
  }
  return makeResponse(status, std::move(headers), end, data, truncated);
}

PinnedPublicHTTPClient::Response PinnedPublicHTTPClient::makeResponse(int status, HeaderMap headers,
                                                                      std::size_t bodyStart,
                                                                      std::string_view data,
                                                                      bool truncated) {
  // Bytes after a 101 head belong to the new protocol, so they are not returned as a body.
  if (status == 101) return Response{101, std::move(headers), {}, false};
  std::string body(bodyStart < data.size() ? data.substr(bodyStart) : std::string_view());
  // Looks for "chunked" inside the value, since repeated headers may have been joined into a list.
  if (auto it = headers.find("transfer-encoding");
      it != headers.end() &&
      platform::lowercasedASCII(it->second).find("chunked") != std::string::npos) {
    body = decodeChunkedBody(body, truncated);
  }
  return Response{status, std::move(headers), std::move(body), truncated};
}

// For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3 and ends at 7, and
// the cursor moves to 9; the size 0 there ends the body with "Wiki". Whatever follows the zero
// chunk is not read.
std::string PinnedPublicHTTPClient::decodeChunkedBody(std::string_view body, bool truncated) {
  std::string result;
  std::size_t cursor = 0;
  // Running out of bytes is acceptable only for a body that was cut off on purpose: then the part
  // decoded so far is returned, otherwise the response is malformed.
  auto outOfInput = [&]() -> std::string {
    if (truncated) return std::move(result);
    badResponse();
  };
  while (true) {
    if (cursor >= body.size()) return outOfInput();
    std::size_t lineEnd = body.find("\r\n", cursor);
    if (lineEnd == std::string_view::npos) return outOfInput();
    std::string_view sizeLine = body.substr(cursor, lineEnd - cursor);
    for (unsigned char c : sizeLine) {
      if (c >= 0x80) badResponse();
    }
    std::size_t semicolon = sizeLine.find(';');
    // Drops any chunk extension: "1a;name=v" leaves "1a", which is 26 bytes.
    std::string_view first = sizeLine.substr(0, semicolon);
    if (first.empty()) {
      // "Split once at ';', dropping empty pieces": an empty first piece leaves the extension.
      if (semicolon == std::string_view::npos) badResponse();
      first = sizeLine.substr(semicolon + 1);
      if (first.empty()) badResponse();
    }
    auto size = parseInteger(trimmedBlanks(first), 16);
    // `parseInteger` accepts a sign, so a negative size must be refused before the cast to
    // `std::size_t` would make it huge.
    if (!size || *size < 0) badResponse();
    if (*size == 0) return result;
    std::size_t dataStart = lineEnd + 2;
    // Can't wrap around: the line break was found inside `body`, so `dataStart` is at most
    // `body.size()`.
    std::size_t available = body.size() - dataStart;
    std::size_t wanted = static_cast<std::size_t>(*size);
    result.append(body.substr(dataStart, std::min(wanted, available)));
    // The check comes after the append, so a truncated body keeps its partial chunk: with 10 bytes
    // announced and 4 present, those 4 are returned.
    if (available < wanted) return outOfInput();
    std::size_t after = dataStart + wanted;
    if (body.size() - after < 2) return outOfInput();
    // The data must be followed by its own line break; anything else means the announced size was
    // wrong.
    if (body[after] != '\r' || body[after + 1] != '\n') badResponse();
    cursor = after + 2;
  }
}

}  // namespace ondrel
