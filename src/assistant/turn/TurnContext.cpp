/*
 * Derives what a turn shows or sends from the place its note context came from. The card for a
 * context takes its title from the first source that has text, and its subtitle and bundle
 * identifier from whether the context is from Apple Notes. The inline prompt and the key check
 * stand apart from the card and share no state with it.
 */
#include "assistant/turn/TurnContext.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

constexpr std::size_t kContextCardTitleLimit = 48;

// Returns the line trimmed, or an empty string when the text has no line with content.
std::string firstNonBlankLine(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end;
      // Decoding advances `next` past the scalar while `end` stays before it, so a line break is
      // left out of the line.
      if (unicode::isLineBreak(unicode::nextScalar(text, next))) break;
      end = next;
    }
    std::string line = platform::trimmed(text.substr(start, end - start));
    if (!line.empty()) return line;
    if (end >= text.size()) break;
    std::size_t next = end;
    // Steps over the break that ended this line; `end` is inside the text here, so there is a
    // scalar to read.
    unicode::nextScalar(text, next);
    start = next;
  }
  return {};
}

}  // namespace

std::string contextCardTitle(const AINoteContext& context) {
  std::string title = platform::trimmed(context.noteTitle.value_or(""));
  if (!title.empty()) return truncateWithEllipsis(title, kContextCardTitleLimit);
  for (const std::string* text : {&context.noteText, &context.selectedText, &context.currentLine}) {
    std::string line = firstNonBlankLine(*text);
    if (!line.empty()) return truncateWithEllipsis(line, kContextCardTitleLimit);
  }
  return truncateWithEllipsis(platform::localized("Apple Notes"), kContextCardTitleLimit);
}

ChatMessage::ContextCard contextCard(const AINoteContext& context) {
  ChatMessage::ContextCard card;
  card.title = contextCardTitle(context);
  if (context.isFromAppleNotes()) {
    card.source = ChatMessage::ContextCard::Source::appleNotes;
    card.subtitle = "Apple Notes";
    card.bundleIdentifier = "com.apple.Notes";
    return card;
  }
  card.source = ChatMessage::ContextCard::Source::externalApp;
  std::string appName = platform::trimmed(context.appName);
  card.subtitle = appName.empty() ? std::string("External App") : appName;
  card.bundleIdentifier = context.sourceBundleID;
  return card;
}

std::string inlineConversationPrompt(std::string_view skillID, std::string_view skillPlainText,
                                     std::string_view skillDisplayTitle) {
  // A custom prompt that is blank after trimming falls through to the title form.
  if (skillID == "inline-ai-custom-prompt") {
    std::string prompt = platform::trimmed(skillPlainText);
    if (!prompt.empty()) return prompt;
  }
  return "/" + std::string(skillDisplayTitle);
}

bool hasJinaReaderAPIKey(const CredentialStoring& keychain) {
  auto stored = keychain.readString(CredentialAccount::kJinaReaderAPIKey);
  // Two levels: the read has to succeed, and it has to have found a value.
  return stored.has_value() && stored->has_value();
}

}  // namespace ondrel
