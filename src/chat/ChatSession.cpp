/*
 * Derives a chat's title and last activity from its messages, and picks the images that go along
 * when a user message is sent again. Nothing here changes the session. A title made from text
 * passes through trimming, cutting at the first line break and shortening, with the cheap length
 * tests placed before ICU's character search. That search counts user-visible characters, so an
 * accent or a joined emoji is not split.
 */
#include "chat/ChatSession.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

constexpr int kMaximumTitleCharacters = 48;

icu::UnicodeString trimmed(const icu::UnicodeString& text, bool (*isTrimmed)(UChar32)) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && isTrimmed(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    int32_t previous = text.moveIndex32(end, -1);
    if (!isTrimmed(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, start, end - start);
}

bool isWhiteSpaceOrNewline(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
bool isSpaceOrTab(UChar32 c) { return c == u' ' || c == u'\t'; }
bool isLineBreak(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// One for each thread, made at its first title: making one costs more than finding a title's
// characters, and a history's titles are made on several threads at start-up.
icu::BreakIterator* characterBreaks() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  return iterator.get();
}

bool isASCII(const icu::UnicodeString& text) {
  const char16_t* units = text.getBuffer();
  return std::all_of(units, units + text.length(), [](char16_t unit) { return unit < 0x80; });
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace

std::string ChatSession::displayTitle() const {
  if (generatedTitle) return *generatedTitle;
  // Only the first user message is considered: if it is blank, the chat is untitled even when
  // later ones have text.
  auto firstUser = std::find_if(messages.begin(), messages.end(), [](const ChatMessage& message) {
    return message.role == ChatMessage::Role::user;
  });
  if (firstUser == messages.end()) return platform::localized("Untitled chat");
  icu::UnicodeString text =
      trimmed(icu::UnicodeString::fromUTF8(firstUser->text), isWhiteSpaceOrNewline);
  if (text.isEmpty()) return platform::localized("Untitled chat");

  // Trimming came first, so leading blank lines are gone and the first line cannot be empty:
  // "\n\nHello\nthere" gives "Hello".
  int32_t lineEnd = 0;
  while (lineEnd < text.length() && !isLineBreak(text.char32At(lineEnd)))
    lineEnd = text.moveIndex32(lineEnd, 1);
  icu::UnicodeString line = trimmed(icu::UnicodeString(text, 0, lineEnd), isSpaceOrTab);

  // No more code points than the limit is no more characters either; and within one line, each
  // ASCII code point is a character of its own.
  if (line.countChar32() <= kMaximumTitleCharacters) return toUTF8(line);
  if (isASCII(line)) return toUTF8(icu::UnicodeString(line, 0, kMaximumTitleCharacters)) + "\u2026";
  icu::BreakIterator* characters = characterBreaks();
  if (characters == nullptr) return toUTF8(line);
  // The iterator reads from line itself, which must stay unchanged while boundaries are sought.
  // The thread's iterator is reused, so each title has to set its own text first.
  characters->setText(line);
  int32_t cut = characters->first();
  // After 48 steps cut lies behind the 48th character. One more step tells whether anything
  // follows: a line of exactly 48 characters is returned whole, one of 49 is cut and gets the
  // ellipsis.
  for (int count = 0; count < kMaximumTitleCharacters; ++count) {
    cut = characters->next();
    if (cut == icu::BreakIterator::DONE) return toUTF8(line);
  }
  if (characters->next() == icu::BreakIterator::DONE) return toUTF8(line);
  return toUTF8(icu::UnicodeString(line, 0, cut)) + "\u2026";
}

platform::WallTime ChatSession::lastActivityDate() const {
  if (messages.empty()) return createdAt;
  // Searches all messages instead of taking the last, so the result does not depend on their
  // order.
  auto latest = std::max_element(
      messages.begin(), messages.end(),
      [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
  return latest->createdAt;
}

std::optional<std::string> ChatSession::normalizedTitle(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  std::string result = platform::trimmed(*title);
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<ChatNoteImageSource> ChatSession::noteImageSource(const ChatMessage& message,
                                                                const ChatSession* session) {
  if (message.role != ChatMessage::Role::user) return std::nullopt;
  if (const auto count = message.noteImageAttachmentState.knownCount()) {
    // A recorded count that disagrees with the attachments gives none, without falling back to the
    // session's images. A recorded 0 with no attachments gives an empty list, which is a different
    // answer from none.
    if (static_cast<std::int64_t>(message.imageAttachments.size()) != *count) return std::nullopt;
    return ChatNoteImageSource(message.imageAttachments);
  }
  if (session == nullptr) return std::nullopt;
  const auto& messages = session->messages;
  if (std::none_of(messages.begin(), messages.end(),
                   [&](const ChatMessage& candidate) { return candidate.id == message.id; })) {
    return std::nullopt;
  }
  // No count was recorded, but the session has no images either, so "no images" is a certain
  // answer.
  if (session->noteImages.empty())
    return ChatNoteImageSource(std::vector<ChatMessage::ImageAttachment>{});
  // The session's images do not say which message they came with. They can be assigned only if
  // there is a single user message; a second one makes the answer none.
  const ChatMessage* onlyUser = nullptr;
  for (const auto& candidate : messages) {
    if (candidate.role != ChatMessage::Role::user) continue;
    if (onlyUser != nullptr) return std::nullopt;
    onlyUser = &candidate;
  }
  if (onlyUser == nullptr || onlyUser->id != message.id) return std::nullopt;
  return ChatNoteImageSource(session->noteImages);
}

}  // namespace ondrel
