/*
 * Recovers readable text from raw note bytes. The bytes are read as lossy UTF-8 and also as
 * strings collected from the protobuf wire format. Each candidate is cleaned: attachment marks are
 * numbered, control characters split the text, implausible pieces are dropped and the rest is
 * joined by line feeds. The joined text must then pass the acceptance test, and the candidate with
 * the most graphemes wins. An empty string stands for rejection.
 */
#include "notes/NoteTextRecovery.h"

#include <unicode/regex.h>

#include <memory>

#include "notes/ProtobufWireReader.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

constexpr char32_t kAttachmentMark = U'\uFFFC';

// Tab, line feed and carriage return pass. U+FFFD fails because it marks bytes that did not
// decode.
bool matchesControlPattern(std::u32string_view scalars) {
  for (char32_t c : scalars) {
    if (c == 0xFFFD) return true;
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)) return true;
  }
  return false;
}

// Compiled once; matchers are made per call because they are not thread-safe.
class Pattern {
 public:
  // A pattern that does not compile leaves a null pointer, and `find` then reports no match.
  explicit Pattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, status));
    if (U_FAILURE(status)) pattern_.reset();
  }
  // `anchoredAtStart` patterns begin with "^": `find` from 0 then behaves as a start match.
  bool find(std::string_view text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must be a named local that
    // outlives the matcher.
    const auto subject = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(0, status);
    return U_SUCCESS(status) && found;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& markdownLinePattern() {
  static const Pattern p(R"(^\s{0,3}(#{1,6}\s+\S+|[-*+]\s+\S+|>\s+\S+|\d+\.\s+\S+|```))");
  return p;
}

const Pattern& placeholderPattern() {
  static const Pattern p(R"(^\{\{[A-Za-z][A-Za-z0-9_ -]*\}\}$)");
  return p;
}

}  // namespace

std::string replacingAttachmentCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int index = 0;
  for (char32_t c : unicode::scalars(text)) {
    if (c == kAttachmentMark) {
      out += "[Image " + std::to_string(++index) + "]";
    } else {
      unicode::appendUtf8(out, c);
    }
  }
  return out;
}

bool containsCJKScalars(std::u32string_view scalars) {
  for (char32_t c : scalars) {
    if (unicode::isKanaCJKOrHangul(c)) return true;
  }
  return false;
}

// Accepts two shapes: a single capital in front, as in Helvetica, or a small first letter with no
// two capitals in a row. camelCase passes; camelCASE fails at A, which follows C. Both arguments
// must hold the same text.
bool isCamelCaseWord(std::string_view text, std::u32string_view scalars) {
  if (unicode::graphemeCount(text) < 4 || scalars.empty()) return false;
  bool anyLetter = false;
  bool anyUpper = false;
  bool anyLower = false;
  for (char32_t c : scalars) {
    if (!unicode::isAlphanumeric(c)) return false;
    if (unicode::isLetter(c)) {
      anyLetter = true;
      if (unicode::isUppercase(c)) anyUpper = true;
      if (unicode::isLowercase(c)) anyLower = true;
    }
  }
  if (!anyLetter || !anyUpper || !anyLower) return false;
  std::size_t upperCount = 0;
  for (char32_t c : scalars) upperCount += unicode::isUppercase(c) ? 1 : 0;
  if (unicode::isUppercase(scalars.front()) && upperCount == 1) return true;
  if (!unicode::isLowercase(scalars.front())) return false;
  for (std::size_t i = 1; i < scalars.size(); ++i) {
    if (unicode::isUppercase(scalars[i]) && unicode::isUppercase(scalars[i - 1])) return false;
  }
  return true;
}

bool isPunctuatedToken(std::string_view text, std::u32string_view scalars) {
  if (unicode::graphemeCount(text) < 4) return false;
  bool anyLetter = false;
  for (char32_t c : scalars) {
    if (unicode::isWhitespace(c)) return false;
    if (unicode::isLetter(c)) anyLetter = true;
  }
  if (!anyLetter) return false;
  // Comparing the last byte is enough: an ASCII byte is never part of a longer UTF-8 sequence.
  const char last = text.empty() ? '\0' : text.back();
  return last == '.' || last == '!' || last == '?' || last == ':';
}

// Needs two or more words, each a capital followed by small letters only. One piece with a space
// or digit makes the whole list fail the test.
bool isTitleCaseWordList(const std::vector<std::string>& texts) {
  if (texts.size() < 2) return false;
  for (const auto& text : texts) {
    if (unicode::graphemeCount(text) < 4) return false;
    const auto s = unicode::scalars(text);
    if (s.empty() || !unicode::isUppercase(s.front())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!unicode::isLetter(s[i])) return false;
      if (i > 0 && !unicode::isLowercase(s[i])) return false;
    }
  }
  return true;
}

bool isPlausibleTextFragment(std::string_view text) {
  const std::size_t count = unicode::graphemeCount(text);
  if (count < 2) return false;
  const auto s = unicode::scalars(text);
  std::size_t printable = 0;
  bool anyWhitespace = false;
  for (char32_t c : s) {
    if (unicode::isAlphanumeric(c) || unicode::isWhitespaceOrNewline(c) ||
        unicode::isPunctuation(c) || unicode::isSymbol(c)) {
      ++printable;
    }
    if (unicode::isWhitespace(c)) anyWhitespace = true;
  }
  // The max avoids dividing by zero. The bound is strict: 9 printable of 10 gives 0.9 and passes,
  // 17 of 20 gives 0.85 and fails.
  const double ratio =
      static_cast<double>(printable) / static_cast<double>(std::max<std::size_t>(s.size(), 1));
  if (!(ratio > 0.85)) return false;
  // Eighteen graphemes or one space settle it; only shorter unbroken tokens need one of the shapes
  // below.
  if (count > 17 || anyWhitespace) return true;
  return markdownLinePattern().find(text) || placeholderPattern().find(text) ||
         containsCJKScalars(s) || isCamelCaseWord(text, s) || isPunctuatedToken(text, s);
}

// The control check comes first so that length cannot outweigh it. Twelve graphemes then suffice
// without the plausibility test.
bool isAcceptableBodyText(std::string_view text) {
  const auto s = unicode::scalars(text);
  if (matchesControlPattern(s)) return false;
  if (unicode::graphemeCount(text) >= 12) return true;
  if (containsCJKScalars(s) || text.find('\n') != std::string_view::npos) return true;
  return isPlausibleTextFragment(text);
}

std::string cleanedExtractedText(std::string_view text) {
  // Marks are replaced before the split, so their numbers run through the whole candidate,
  // including pieces dropped later.
  const auto replaced = replacingAttachmentCharacters(text);
  std::vector<std::string> kept;
  std::string piece;
  auto flush = [&] {
    auto trimmedPiece = unicode::trimmed(piece);
    if (isPlausibleTextFragment(trimmedPiece)) kept.push_back(std::move(trimmedPiece));
    piece.clear();
  };
  for (char32_t c : unicode::scalars(replaced)) {
    if (unicode::isControl(c)) {
      flush();
    } else {
      unicode::appendUtf8(piece, c);
    }
  }
  // The text after the last control character has nothing to end it, so it is flushed here.
  flush();
  if (isTitleCaseWordList(kept)) return {};
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += kept[i];
  }
  joined = unicode::trimmed(joined);
  return isAcceptableBodyText(joined) ? joined : std::string();
}

std::string extractBodyTextFromRawData(std::span<const std::uint8_t> bytes) {
  std::string best;
  std::size_t bestCount = 0;
  auto consider = [&](std::string_view candidate) {
    auto cleaned = cleanedExtractedText(candidate);
    if (cleaned.empty()) return;
    const std::size_t count = unicode::graphemeCount(cleaned);
    // On a tie the earlier candidate stays, so the whole buffer is preferred to a collected
    // string.
    if (count > bestCount) {
      bestCount = count;
      best = std::move(cleaned);
    }
  };
  // One U+FFFD in a kept piece rejects this whole candidate; the strings collected next can still
  // supply a text.
  consider(unicode::lossyUtf8(bytes));
  for (const auto& text : ProtobufWireReader::collectTextStrings(bytes)) consider(text);
  return best;
}

}  // namespace ondrel
