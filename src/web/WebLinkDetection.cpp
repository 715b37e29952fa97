/*
 * Finds http and https links in free text and returns those worth fetching as pages. A regular
 * expression picks out candidates, trimming removes punctuation that belongs to the sentence, and
 * each result must then parse, be public, have an acceptable extension and be new by its
 * normalized key. Links keep their order and their trimmed spelling.
 */
#include "web/WebLinkDetection.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/URL.h"
#include "web/PublicAddressPolicy.h"
#include "web/WebURLKey.h"

namespace ondrel {

namespace {

// The ASCII ")" is left out because it can belong to a URL; trimmedLinkCandidate decides that by
// counting.
constexpr std::u32string_view kTrailingPunctuation =
    U".,!?;:\"']}\u3002\uFF0C\u3001\uFF01\uFF1F\uFF1B\uFF1A\u300D\u300F\uFF09";

// "pdf" is not listed, since it depends on allowsPDF.
constexpr std::string_view kNonPageExtensions[] = {
    "png",  "jpg", "jpeg", "gif", "webp", "svg", "bmp", "heic", "ico", "mp4", "mov", "avi", "mkv",
    "webm", "mp3", "wav",  "m4a", "zip",  "rar", "7z",  "gz",   "tar", "dmg", "exe", "apk", "ipa"};

// Compiled once, on first use. If that fails the result is null, and extractFetchURLs returns no
// links.
const icu::RegexPattern* linkPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("https?://[^\\s<>\\]\\}\"'`]+"),
                                   UREGEX_CASE_INSENSITIVE, error, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

void trimTrailingPunctuation(icu::UnicodeString& text) {
  while (text.length() > 0) {
    UChar32 last = text.char32At(text.length() - 1);
    if (kTrailingPunctuation.find(static_cast<char32_t>(last)) == std::u32string_view::npos) return;
    // Steps back by a whole code point, so a surrogate pair is not cut in half.
    text.truncate(text.moveIndex32(text.length(), -1));
  }
}

}  // namespace

std::string trimmedLinkCandidate(std::string_view candidate) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(candidate.data(), static_cast<int32_t>(candidate.size())));
  trimTrailingPunctuation(text);
  while (text.length() > 0 && text.charAt(text.length() - 1) == u')') {
    int32_t open = 0, close = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
      if (text.charAt(i) == u'(') ++open;
      if (text.charAt(i) == u')') ++close;
    }
    if (open >= close) break;
    text.truncate(text.length() - 1);
    // Removing a bracket can expose more punctuation, as in "a.)".
    trimTrailingPunctuation(text);
  }
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::vector<std::string> extractFetchURLs(std::string_view input, int limit, bool allowsPDF) {
  std::vector<std::string> links;
  const icu::RegexPattern* pattern = linkPattern();
  if (limit < 1 || !pattern) return links;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `text` without copying it, so `text` must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return links;
  std::unordered_set<std::string> seen;
  while (matcher->find(status) && U_SUCCESS(status)) {
    std::string match;
    matcher->group(status).toUTF8String(match);
    if (U_FAILURE(status)) break;
    std::string cleaned = trimmedLinkCandidate(match);
    auto url = platform::URL::parse(cleaned);
    if (!url || !isPublicWebURL(*url)) continue;
    std::string extension = url->pathExtension();
    if (std::ranges::find(kNonPageExtensions, extension) != std::end(kNonPageExtensions)) continue;
    if (extension == "pdf" && !allowsPDF) continue;
    // Comes after the filters, so only accepted links are remembered and count towards the limit.
    // Of two spellings with one key, the first is kept.
    if (!seen.insert(normalizedWebURLKey(cleaned)).second) continue;
    links.push_back(std::move(cleaned));
    if (static_cast<int>(links.size()) >= limit) break;
  }
  return links;
}

}  // namespace ondrel
