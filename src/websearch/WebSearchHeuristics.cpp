// The local heuristics of web search: redaction and shortening of search text, the fallback
// request and the live-search decision. English and Chinese keywords.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "web/WebText.h"
#include "websearch/WebSearchQueryPlanner.h"

namespace ondrel::WebSearchQueryPlanner {

namespace {

// Used twice: fallbackRequests sets a freshness only if one of these words occurs, and
// questionNeedsLiveSearch takes them both as a signal and as intent.
constexpr std::string_view kTimeSensitive[] = {
    "latest",        "newest",        "recent",      "today",         "current",
    "now",           "this week",     "past week",   "this month",    "this year",
    "release notes", "just released", "new release", "still support", "compare current",
    "最新",          "最近",          "今天",        "现在",          "当前",
    "本周",          "这周",          "过去一周",    "今年",          "刚发布",
    "新发布",        "发布说明",      "是否还支持"};
constexpr std::string_view kExplicitSearch[] = {
    "search",     "web",    "look up",       "find",   "check", "source",
    "fact check", "verify", "official docs", "查一下", "搜索",  "搜一下",
    "查询",       "官网",   "官方文档",      "验证",   "核实"};
// Enough for a live search as long as no note task is named. Words found only here, such as
// "pricing" or "documentation", do not count as intent, so next to a note task they are too weak
// alone.
constexpr std::string_view kSearchSignal[] = {"latest",
                                              "recent",
                                              "today",
                                              "current",
                                              "now",
                                              "this week",
                                              "this month",
                                              "release notes",
                                              "pricing",
                                              "official docs",
                                              "documentation",
                                              "search",
                                              "web",
                                              "source",
                                              "fact check",
                                              "verify",
                                              "compare current",
                                              "still support",
                                              "查一下",
                                              "搜索",
                                              "搜一下",
                                              "最新",
                                              "今天",
                                              "现在",
                                              "当前",
                                              "官网",
                                              "官方文档",
                                              "文档",
                                              "发布说明",
                                              "价格",
                                              "定价",
                                              "验证",
                                              "核实",
                                              "是否还支持",
                                              "刚发布"};
// These words do not rule a search out. They raise the bar in questionNeedsLiveSearch from a plain
// signal to a strong one.
constexpr std::string_view kNoteTask[] = {"summarize",
                                          "summary",
                                          "rewrite",
                                          "polish",
                                          "translate",
                                          "shorten",
                                          "expand",
                                          "title",
                                          "outline",
                                          "todo",
                                          "continue writing",
                                          "improve this note",
                                          "总结",
                                          "摘要",
                                          "润色",
                                          "改写",
                                          "翻译",
                                          "缩短",
                                          "扩写",
                                          "标题",
                                          "提纲",
                                          "待办",
                                          "继续写",
                                          "整理这",
                                          "解释这段"};
// Only picks the window once kTimeSensitive has matched. "tonight" is not in that list, so by
// itself it sets no freshness, while "latest" together with "tonight" gives day.
constexpr std::string_view kDay[] = {"today",         "tonight",       "now",  "live", "breaking",
                                     "just released", "past 24 hours", "今天", "今晚", "现在",
                                     "刚刚",          "刚发布",        "实时", "突发"};
constexpr std::string_view kWeek[] = {"this week", "past week", "本周", "这周", "过去一周"};
constexpr std::string_view kYear[] = {"this year", "今年"};

// The length is passed along because a string_view need not end in a null character.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// Compiles the pattern on each call and returns the text unchanged if the pattern or the
// replacement fails. The replacement may refer to groups, as in $1.
std::string replaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(unicode(pattern), flags, error, status));
  if (U_FAILURE(status)) return std::string(text);
  // The matcher keeps a reference to its input, so the converted text needs a named variable that
  // outlives it.
  icu::UnicodeString input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  icu::UnicodeString result = matcher->replaceAll(unicode(replacement), status);
  return U_SUCCESS(status) ? utf8(result) : std::string(text);
}

// Looks for the pattern anywhere in the text, not for a match of the whole text. An error counts
// as no match.
bool matches(std::string_view text, std::string_view pattern, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(unicode(pattern), flags, error, status));
  if (U_FAILURE(status)) return false;
  icu::UnicodeString input = unicode(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  return matcher->find(status) && U_SUCCESS(status);
}

// Splits at ASCII white space and joins the words with single blanks, dropping blanks at both
// ends. Bytes of multi-byte UTF-8 characters are all above the ASCII range, so no character is cut
// apart; a full-width space stays as it is.
std::string joinedWords(std::string_view text) {
  std::string result;
  std::size_t i = 0;
  auto isSpace = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < text.size()) {
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !isSpace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      if (!result.empty()) result.push_back(' ');
      result.append(text.substr(i, j - i));
    }
    i = j;
  }
  return result;
}

// A name in front of :: is looked up among namespaces and types only, so the unicode function
// above does not hide the namespace.
std::string folded(std::string_view text) { return unicode::foldForSearch(text).folded; }

template <std::size_t N>
bool anyKeyword(const std::string_view (&keywords)[N], std::string_view foldedText) {
  for (auto keyword : keywords) {
    if (keywordMatches(keyword, foldedText)) return true;
  }
  return false;
}

constexpr std::string_view kCJK = "[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}]";
// Lists lower-case letters only and is used without the case flag, so it has to be matched against
// folded text.
constexpr std::string_view kHostLike =
    "https?://|\\b[a-z0-9-]+\\.(com|app|dev|io|ai|org|net|cn|jp|co|uk)\\b";
// Covers 2026 to 2029 through the first branch and 2030 to 2099 through the second; 2025 does not
// match.
constexpr std::string_view kFutureYear = "\\b20(2[6-9]|[3-9][0-9])\\b";
// Month and day are optional, so a bare year such as 2024 already counts as a date.
constexpr std::string_view kExplicitDate = "\\b20\\d{2}([-/年.]\\d{1,2})?([-/月.]\\d{1,2}日?)?\\b";

}  // namespace

// Keywords with Chinese characters are sought as plain substrings, since such text has no blanks
// between words. Others must stand as whole words, so "now" is not found in "know". The quoting
// between \Q and \E keeps a keyword from acting as a pattern, provided it does not contain \E
// itself.
bool keywordMatches(std::string_view keyword, std::string_view foldedText) {
  if (matches(keyword, kCJK)) return folded(foldedText).find(folded(keyword)) != std::string::npos;
  return matches(foldedText, "\\b\\Q" + std::string(keyword) + "\\E\\b", UREGEX_CASE_INSENSITIVE);
}

// Matches become a blank and not nothing, so that the words on either side do not run together;
// joinedWords then removes the surplus. "Please find the latest Qt release?" ends as "latest Qt
// release". Text made up of filler alone ends empty. A plus sign is a symbol and not punctuation,
// so "C++" keeps its end.
std::string strippingFillerWords(std::string_view text) {
  std::string result(text);
  result = replaceAll(result,
                      "\\b(search|look up|find|check|summarize|summary|answer|tell me|please|for "
                      "me|what are|what is|the)\\b",
                      " ", UREGEX_CASE_INSENSITIVE);
  result =
      replaceAll(result, "\\b(use|in) (english|chinese|japanese|korean|中文|英文|日文|韩文)\\b",
                 " ", UREGEX_CASE_INSENSITIVE);
  result = replaceAll(result, "\\bwhat (are|is) the\\b", " ", UREGEX_CASE_INSENSITIVE);
  result = replaceAll(result, "\\bwhat's the\\b", " ", UREGEX_CASE_INSENSITIVE);
  result = replaceAll(result,
                      "帮我|请|查一下|搜一下|搜索|查询|总结|用中文|用英文|给我|是什么|有哪些|一下",
                      " ", UREGEX_CASE_INSENSITIVE);
  result = joinedWords(result);
  // Trim white space and punctuation at both ends.
  return replaceAll(result, "^[\\s\\p{P}]+|[\\s\\p{P}]+$", "");
}

// Cuts at the blank that follows the last allowed word: with a count of 2, "a b c" gives "a b" at
// the second blank. Text within the limit comes back with its own white space, not the joined
// form. A count of 0 is never reached by found, so it sets no limit.
std::string limitingWords(std::string_view text, std::size_t count) {
  std::string words = joinedWords(text);
  std::size_t found = 0;
  for (std::size_t at = 0; at < words.size(); ++at) {
    if (words[at] != ' ') continue;
    if (++found == count) return words.substr(0, at);
  }
  return std::string(text);
}

// Redaction comes before shortening, because a cut could leave a piece of a secret too short for
// the pattern of 24 or more characters. Filler words go before the word limit, so that the 50
// words are spent on what matters for the search.
std::string sanitizedSearchText(std::string_view text) {
  std::string result(text);
  result = replaceAll(result, "(?i)(api[_-]?key|token|secret|password)\\s*[:=]\\s*\\S+",
                      "$1: [redacted]");
  result = replaceAll(result, "[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}", "[email]",
                      UREGEX_CASE_INSENSITIVE);
  result = replaceAll(result, "(?i)\\b(bearer\\s+)?[a-z0-9_\\-]{24,}\\b", "[redacted]");
  result = replaceAll(result, "(?i)https?://([^\\s?#]+)[^\\s]*", "https://$1");
  // Home folders of this system too (/home/…, /root), not only the other platform's.
  result = replaceAll(result, "(/Users|/var|/tmp|/home/|~/)[^\\s]+|/root(?=/|\\s|$)[^\\s]*",
                      "[local path]");
  result = joinedWords(result);
  result = strippingFillerWords(result);
  result = limitingWords(result, 50);
  // Chinese or Japanese text without blanks counts as one word and passes the word limit at any
  // length, so a limit in visible characters is needed too. The cut may fall just behind a word,
  // hence the trimming.
  if (unicode::graphemeCount(result) > 280)
    result = platform::trimmed(webtext::prefixCharacters(result, 280));
  return result;
}

// Builds exactly one request and uses the text as it stands, so the caller has to pass it through
// sanitizedSearchText beforehand.
std::vector<WebSearchRequest> fallbackRequests(std::string_view sanitized) {
  std::string foldedText = folded(sanitized);
  std::optional<WebSearchFreshness> freshness;
  // A date in the text already narrows the search, so "latest Qt release 2024" gets no freshness,
  // while "latest Qt release" falls through to month. The shortest window is tried first: text
  // with both "today" and "this year" gives day.
  if (anyKeyword(kTimeSensitive, foldedText) && !matches(sanitized, kExplicitDate)) {
    if (anyKeyword(kDay, foldedText))
      freshness = WebSearchFreshness::day;
    else if (anyKeyword(kWeek, foldedText))
      freshness = WebSearchFreshness::week;
    else if (anyKeyword(kYear, foldedText))
      freshness = WebSearchFreshness::year;
    else
      freshness = WebSearchFreshness::month;
  }
  return {WebSearchRequest{std::string(sanitized), 10, freshness, std::nullopt}};
}

// Works on the raw question, which is folded and trimmed here. "pricing" alone gives true.
// "summarize pricing" gives false, because the note task asks for more than a signal, and
// "summarize latest pricing" gives true again.
bool questionNeedsLiveSearch(std::string_view rawQuestion) {
  std::string text = platform::trimmed(folded(rawQuestion));
  if (text.empty()) return false;
  bool hostLike = matches(text, kHostLike);
  bool futureYear = matches(text, kFutureYear);
  bool signal =
      anyKeyword(kSearchSignal, text) || anyKeyword(kTimeSensitive, text) || hostLike || futureYear;
  // Words found only in kExplicitSearch, such as "find" or "check", support a signal but are none
  // themselves, so "find a recipe" does not lead to a search.
  bool intent = anyKeyword(kTimeSensitive, text) || anyKeyword(kExplicitSearch, text);
  // A host name or a year from 2026 on is strong without any intent word, so "translate
  // example.com" still asks for a live search.
  bool strong = signal && (intent || hostLike || futureYear);
  return anyKeyword(kNoteTask, text) ? strong : signal;
}

}  // namespace ondrel::WebSearchQueryPlanner
