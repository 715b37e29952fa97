/*
 * Checks the client's static wire-format functions on literal strings, so no socket or runtime is
 * involved. Request heads are compared whole or by fragment. Responses go through the head
 * accumulator, the head parser and the chunk decoder, singly and combined in parseResponse, with
 * malformed and cut-off input beside the good cases.
 */
#include <gtest/gtest.h>

#include "platform/HttpError.h"
#include "web/PinnedPublicHTTPClient.h"

namespace ondrel {
namespace {

using Client = PinnedPublicHTTPClient;
using platform::HttpError;

std::string head(const char* url, Client::Headers headers = {}) {
  return Client::buildRequestHead(*platform::URL::parse(url), headers);
}

TEST(PinnedHTTPWireFormatTest, RequestHead) {
  // The fragment is dropped, while the escaped path and the query go out unchanged. The caller's
  // headers follow the fixed ones.
  EXPECT_EQ(head("https://example.com/a%20b?q=1#frag", {{"Accept", "text/html"}}),
            "GET /a%20b?q=1 HTTP/1.1\r\nHost: example.com\r\nUser-Agent: Ondrel/1.0\r\n"
            "Accept-Encoding: identity\r\nConnection: close\r\nAccept: text/html\r\n\r\n");
  EXPECT_TRUE(head("https://example.com").starts_with("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(head("https://example.com/?").starts_with("GET /? HTTP/1.1\r\n"));
  EXPECT_NE(head("https://example.com:8443/").find("Host: example.com:8443\r\n"),
            std::string::npos);
  // The port is left out only when it is the scheme's own default: 443 stays under http but not
  // under https.
  EXPECT_NE(head("http://example.com:443/").find("Host: example.com:443\r\n"), std::string::npos);
  EXPECT_NE(head("https://example.com:443/").find("Host: example.com\r\n"), std::string::npos);
  EXPECT_NE(head("http://[2606:4700::1]/").find("Host: [2606:4700::1]\r\n"), std::string::npos);
  // A header that would break the head is not sent.
  EXPECT_EQ(head("https://example.com/", {{"X", "a\r\nEvil: 1"}}).find("Evil"), std::string::npos);
}

TEST(PinnedHTTPWireFormatTest, InterimHeadsAreSkippedAndSplitTerminatorsFound) {
  Client::ResponseHeadAccumulator accumulator;
  // The interim head is complete, but the final head lacks the last byte of its blank line, which
  // arrives with the next call.
  std::string data = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n\r";
  EXPECT_FALSE(accumulator.consume(data));
  EXPECT_FALSE(accumulator.reachedFinalResponse);
  data += "\nbody";
  EXPECT_FALSE(accumulator.consume(data));
  EXPECT_TRUE(accumulator.reachedFinalResponse);
  auto response = Client::parseResponse(data, false);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "body");

  EXPECT_EQ(
      Client::parseResponse("HTTP/1.1 103 Hints\r\n\r\nHTTP/1.1 404 No\r\n\r\n", false).statusCode,
      404);
  Client::ResponseHeadAccumulator switching;
  // A 101 ends the exchange at once, and the bytes after its head are not returned as a body.
  auto immediate = switching.consume("HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nrest");
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->statusCode, 101);
  EXPECT_EQ(immediate->body, "");
}

TEST(PinnedHTTPWireFormatTest, HeadParsing) {
  auto [status, headers, end] = Client::parseResponseHead(
      "HTTP/1.1 200 OK\r\nSet-Thing:  a \r\nno colon\r\nset-thing:\tb\r\n\r\nX", 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(headers.at("set-thing"), "a, b");
  EXPECT_EQ(headers.size(), 1u);
  // The offset is where the body starts: 17 bytes of status line, 16, 10 and 14 for the three
  // lines after it and 2 for the blank line make 59, the position of X.
  EXPECT_EQ(end, 59u);
  EXPECT_THROW(Client::parseResponseHead("HTTP/1.1 abc\r\n\r\n", 0), HttpError);
  EXPECT_THROW(Client::parseResponseHead("HTTP/1.1 200 OK\r\n", 0), HttpError);
  EXPECT_THROW(Client::parseResponseHead("HTTP/1.1\r\n\r\n", 0), HttpError);
  // No length header is used: everything after the head is the body.
  EXPECT_EQ(Client::parseResponse("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc", false).body,
            "abc");
}

TEST(PinnedHTTPWireFormatTest, ChunkedBodies) {
  EXPECT_EQ(Client::decodeChunkedBody("4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\n\r\n", false),
            "abcdefghi");
  EXPECT_THROW(Client::decodeChunkedBody("zz\r\nabcd\r\n0\r\n\r\n", false), HttpError);
  EXPECT_THROW(Client::decodeChunkedBody("4\r\nabcdXX0\r\n\r\n", false), HttpError);
  EXPECT_THROW(Client::decodeChunkedBody("4\r\nab", false), HttpError);
  // The same cut chunk is an error on a connection that ended, but at the cap the two bytes that
  // arrived are kept.
  EXPECT_EQ(Client::decodeChunkedBody("4\r\nab", true), "ab");
  auto response = Client::parseResponse(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false);
  EXPECT_EQ(response.body, "abc");
}

}  // namespace
}  // namespace ondrel
