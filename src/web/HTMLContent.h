#pragma once
// HTML responses and HTML text: the outcome of loading a page, the status and content-type
// gate, body decoding (declared charset, then UTF-8, then Windows-1252), and readable text, title,
// meta values and a short excerpt taken from the document tree that libxml2's HTML parser builds
// (never by pattern matching over the raw page). Pure functions, safe on any thread.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// What loading one page gave. Expected outcomes are values; transport failures are thrown.
struct WebPageContentHTMLResult {
  enum class Kind { html, failed, unsupportedContentType, invalidURL, blockedFinalURL, empty };
  Kind kind = Kind::empty;
  std::string text;                        // html: the decoded page
  std::string finalURL;                    // html: the URL of the final response
  int status = 0;                          // failed
  std::optional<std::string> contentType;  // unsupportedContentType (nothing: header missing)

  static WebPageContentHTMLResult html(std::string text, std::string finalURL) {
    return {Kind::html, std::move(text), std::move(finalURL), 0, std::nullopt};
  }
  static WebPageContentHTMLResult failed(int status) { return {Kind::failed, {}, {}, status, {}}; }
  static WebPageContentHTMLResult unsupported(std::optional<std::string> type) {
    return {Kind::unsupportedContentType, {}, {}, 0, std::move(type)};
  }
  static WebPageContentHTMLResult of(Kind kind) { return {kind, {}, {}, 0, {}}; }
  bool operator==(const WebPageContentHTMLResult&) const = default;
};

// `failed` for a status outside 200–299, `unsupportedContentType` for a type without "html"
// (case-insensitive; a missing one counts as empty); nothing when the body may be read.
std::optional<WebPageContentHTMLResult> htmlResponseProblem(
    int status, const std::optional<std::string>& contentType);

// The page as UTF-8 text: the charset of `contentType`, else a byte-order mark, else a
// `<meta charset>` or http-equiv declaration in the first KiB, else one met later in the head (as a
// browser changes its tentative encoding when the parser meets it), decoded with ICU; else UTF-8
// (when `truncated`, a character cut at the end is dropped); else Windows-1252. Nothing for empty
// data.
std::optional<std::string> decodedHTMLBody(std::string_view data, bool truncated,
                                           const std::optional<std::string>& contentType = {});

// White-space runs collapsed, the entities &nbsp; &amp; &quot; &#39; &lt; &gt; decoded (in that
// order), trimmed.
std::string decodedHTMLEntities(std::string_view text);

// Element names for `strippedHTMLText`.
struct HTMLElementNames {
  std::vector<std::string> removed;  // dropped with their content
  std::vector<std::string> blocks;   // a line break after each
};
// What the built-in page reader keeps, and what the excerpt of a search result keeps.
const HTMLElementNames& pageTextElementNames();
const HTMLElementNames& excerptElementNames();

// The readable text of a page: removed elements, comments and markup gone, a line break at
// `<br>` and after each block element, runs of blanks within a line collapsed, blank lines dropped.
std::string strippedHTMLText(std::string_view html, const HTMLElementNames& names);

// The content of the first `<meta property=key>` or `<meta name=key>` (case-insensitive) whose
// decoded content is not empty.
std::optional<std::string> htmlMetaContent(std::string_view html, std::string_view key);

// The `<title>`, else og:title, else twitter:title, skipping empty titles and those of bot-check
// pages ("just a moment", "access denied", "attention required").
std::optional<std::string> htmlPageTitle(std::string_view html);

// The first six lines of at least 20 characters of the excerpt text, joined; at most 1,500
// characters; nothing when none.
std::optional<std::string> htmlPageExcerpt(std::string_view html);

}  // namespace ondrel
