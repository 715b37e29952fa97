/*
 * Finds the "@" or "/" that the caret's word starts with. `mentionTriggerRange` settles the caret,
 * `mentionTriggerLocation` walks back to a candidate, and `isValidMentionTrigger` has the last
 * word on it.
 */
#include "assistant/mentions/MentionTrigger.h"

#include <algorithm>

#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Half of a surrogate pair is no code point of its own, so it is ruled out before the cast.
bool isSpace(char16_t c) {
  return !isSurrogate(c) && platform::isWhitespaceOrNewline(static_cast<char32_t>(c));
}

}  // namespace

// Does not test that `trigger` points at "@" or "/"; `mentionTriggerLocation` has made sure of
// that.
bool isValidMentionTrigger(std::size_t trigger, std::size_t caret, std::u16string_view text) {
  if (trigger >= text.size() || caret <= trigger || caret > text.size()) return false;
  if (trigger > 0) {
    char16_t before = text[trigger - 1];
    if (isSurrogate(before) || !isSpace(before)) return false;
  }
  for (std::size_t i = trigger + 1; i < caret; ++i) {
    char16_t c = text[i];
    if (isSpace(c) || c == u'/' || c == u'@') return false;
  }
  if (caret < text.size()) {
    char16_t at = text[caret];
    if (isSurrogate(at) || !isSpace(at)) return false;
  }
  return true;
}

std::optional<std::size_t> mentionTriggerLocation(std::u16string_view text, std::size_t caret) {
  caret = std::min(caret, text.size());
  // The nearest "@" or "/" before the caret; white space before it leaves no valid trigger, so
  // the walk ends at the caret's word however long the text.
  std::size_t trigger = caret;
  while (trigger > 0 && text[trigger - 1] != u'@' && text[trigger - 1] != u'/') {
    if (isSpace(text[trigger - 1])) return std::nullopt;
    --trigger;
  }
  if (trigger == 0) return std::nullopt;
  // The loop stops just after the trigger; step onto it.
  --trigger;
  if (!isValidMentionTrigger(trigger, caret, text)) return std::nullopt;
  return trigger;
}

std::optional<MentionTriggerRange> mentionTriggerRange(std::u16string_view text,
                                                       std::optional<std::size_t> caret) {
  // For "Ask @abc" with caret 99 the end is 8, the trigger 4 and the length 4.
  std::size_t end = caret && *caret <= text.size() ? *caret : text.size();
  auto trigger = mentionTriggerLocation(text, end);
  if (!trigger) return std::nullopt;
  return MentionTriggerRange{*trigger, end - *trigger};
}

}  // namespace ondrel
