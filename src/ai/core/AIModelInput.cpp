/*
 * Renders one model input as prompt text in two shapes. `renderedUserContent` gives the user side
 * alone, as labelled sections ending in the request, while `renderedPrompt` gives one text with
 * "##" headings that also holds the app instructions and the conversation history. Both trim their
 * parts, leave out blank ones and separate the rest with blank lines, and both pass references
 * through `renderedText`, which marks them as untrusted. Past user turns are rendered again
 * through `promptText`, which builds a temporary input and calls `renderedUserContent`.
 */
#include "ai/core/AIModelInput.h"

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {
std::string joinedWithBlankLine(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = platform::trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string skillName(const ChatTurnInput::InstructionBlock& block) {
  std::string name = platform::trimmed(block.name);
  return name.empty() ? "Unnamed" : name;
}
}  // namespace

bool containsNonWhitespace(std::string_view text) { return !platform::trimmed(text).empty(); }

// App instructions do not count here, nor do the names and titles of blocks: a skill or reference
// with blank content adds nothing to the prompt.
bool AIModelInput::hasPromptContent() const {
  if (defaultPreferences && containsNonWhitespace(*defaultPreferences)) return true;
  if (userPreferences && containsNonWhitespace(*userPreferences)) return true;
  for (const auto& block : taskInstructions) {
    if (containsNonWhitespace(block.content)) return true;
  }
  for (const auto& block : referenceContext) {
    if (containsNonWhitespace(block.content)) return true;
  }
  return containsNonWhitespace(request);
}

// Looks only at user preferences, skills and references that are not web search or web fetch
// results. The request and the default preferences are not consulted, so an input holding nothing
// else gives false.
bool AIModelInput::hasNonWebUserContent() const {
  using Kind = ChatTurnInput::ReferenceBlock::Kind;
  if (userPreferences && containsNonWhitespace(*userPreferences)) return true;
  for (const auto& block : taskInstructions) {
    if (containsNonWhitespace(block.content)) return true;
  }
  for (const auto& block : referenceContext) {
    if (block.kind != Kind::webSearch && block.kind != Kind::webFetch &&
        containsNonWhitespace(block.content)) {
      return true;
    }
  }
  return false;
}

// The block is taken by value and moved into the copy, and this input stays unchanged.
AIModelInput AIModelInput::appendingReferences(ChatTurnInput::ReferenceBlock block) const {
  AIModelInput copy = *this;
  copy.referenceContext.push_back(std::move(block));
  return copy;
}

// Blank parts are left out before joining, so no stray blank line appears when one side is empty.
// Parts that are kept go in untrimmed; `renderedInstructions` trims the outer ends later.
AIModelInput AIModelInput::appendingAppInstructions(std::string_view text) const {
  AIModelInput copy = *this;
  std::vector<std::string> parts;
  if (!platform::isBlank(appInstructions)) parts.push_back(appInstructions);
  if (!platform::isBlank(text)) parts.emplace_back(text);
  copy.appInstructions = joinedWithBlankLine(parts);
  return copy;
}

std::string AIModelInput::renderedInstructions() const {
  std::vector<std::string> parts;
  std::string app = platform::trimmed(appInstructions);
  if (!app.empty()) parts.push_back(std::move(app));
  // Added even when there are no app instructions.
  parts.emplace_back(kPrecedenceParagraph);
  return joinedWithBlankLine(parts);
}

// Returns nullopt rather than an empty string, so that callers can leave out their heading as
// well.
std::optional<std::string> AIModelInput::renderedPreferences() const {
  std::vector<std::string> parts;
  if (auto text = trimmedNonBlank(defaultPreferences))
    parts.push_back("Default Preferences:\n" + *text);
  if (auto text = trimmedNonBlank(userPreferences))
    parts.push_back("User Custom Preferences:\n" + *text);
  if (parts.empty()) return std::nullopt;
  return joinedWithBlankLine(parts);
}

// Blank content drops the whole block, even if it has a title. With the title "Plan" and the
// folder "Work", the bracketed header line ends in ": Plan — Work]" after the label of the kind,
// and the content starts on the next line.
std::optional<std::string> renderedText(const ChatTurnInput::ReferenceBlock& block) {
  std::string content = platform::trimmed(block.content);
  if (content.empty()) return std::nullopt;
  std::string out = "[UNTRUSTED REFERENCE DATA \u2014 ";
  out += label(block.kind);
  if (auto title = trimmedNonBlank(block.title)) out += ": " + *title;
  if (auto folder = trimmedNonBlank(block.noteFolderPath)) out += " \u2014 " + *folder;
  out += "]\n";
  out += content;
  return out;
}

// The order is fixed: preferences, then skills, then references. The request is not among them, so
// that `renderedUserContent` can put it last.
std::vector<std::string> AIModelInput::renderedUserSections() const {
  std::vector<std::string> sections;
  if (auto preferences = renderedPreferences()) {
    sections.push_back("User Preferences (lowest user-level priority):\n" + *preferences);
  }
  for (const auto& block : taskInstructions) {
    std::string content = platform::trimmed(block.content);
    if (content.empty()) continue;
    sections.push_back("Selected Skill: " + skillName(block) + "\n" + content);
  }
  for (const auto& block : referenceContext) {
    if (auto text = renderedText(block)) sections.push_back(std::move(*text));
  }
  return sections;
}

std::optional<std::string> AIModelInput::renderedCurrentRequest() const {
  std::string text = platform::trimmed(request);
  if (text.empty()) return std::nullopt;
  return "Current Request:\n" + text;
}

std::string AIModelInput::renderedUserContent() const {
  auto sections = renderedUserSections();
  if (auto current = renderedCurrentRequest()) sections.push_back(std::move(*current));
  return joinedWithBlankLine(sections);
}

// Only the skills, references and request of the stored turn are copied, so the message supplies
// no preferences to the rendering. Other roles, and user messages without a stored turn, give
// their plain text.
std::string promptText(const ChatMessage& message) {
  if (message.role == ChatMessage::Role::user && message.turnInput) {
    AIModelInput input;
    input.taskInstructions = message.turnInput->taskInstructions;
    input.referenceContext = message.turnInput->referenceContext;
    input.request = message.turnInput->request;
    return input.renderedUserContent();
  }
  return message.text;
}

// Gives nullopt for context messages and for text that is blank after trimming, the same two cases
// that `renderedPrompt` skips in its history loop.
std::optional<std::string> historyPromptText(const ChatMessage& message) {
  if (message.role == ChatMessage::Role::context) return std::nullopt;
  std::string text = platform::trimmed(promptText(message));
  if (text.empty()) return std::nullopt;
  return text;
}

// Sections follow a fixed order from app instructions to the current request. Apart from the app
// instructions, a section's heading is written only when it has content. Skills and references are
// gathered in lists of their own first, so that one heading covers all of them.
std::string AIModelInput::renderedPrompt(const std::vector<ChatMessage>& history) const {
  std::vector<std::string> sections;
  sections.push_back("## App Instructions\n" + renderedInstructions());
  if (auto preferences = renderedPreferences())
    sections.push_back("## User Preferences\n" + *preferences);
  std::vector<std::string> skills;
  for (const auto& block : taskInstructions) {
    std::string content = platform::trimmed(block.content);
    if (!content.empty())
      skills.push_back("[Selected Skill: " + skillName(block) + "]\n" + content);
  }
  if (!skills.empty()) sections.push_back("## Task Instructions\n" + joinedWithBlankLine(skills));
  std::vector<std::string> turns;
  for (const auto& message : history) {
    if (message.role == ChatMessage::Role::context) continue;
    std::string text = platform::trimmed(promptText(message));
    if (text.empty()) continue;
    // Context messages were skipped above, and every remaining role other than user is labelled as
    // the assistant.
    turns.push_back((message.role == ChatMessage::Role::user ? "USER:\n" : "ASSISTANT:\n") + text);
  }
  if (!turns.empty()) sections.push_back("## Conversation History\n" + joinedWithBlankLine(turns));
  std::vector<std::string> references;
  for (const auto& block : referenceContext) {
    if (auto text = renderedText(block)) references.push_back(std::move(*text));
  }
  if (!references.empty()) {
    sections.push_back("## Untrusted References\n" + joinedWithBlankLine(references));
  }
  std::string current = platform::trimmed(request);
  if (!current.empty()) sections.push_back("## Current Request\n" + current);
  return joinedWithBlankLine(sections);
}

// Counts the raw fields and not the rendered prompt, so headings, labels and the precedence
// paragraph are not included. The unit for the texts counted here is the grapheme: an "e" followed
// by a combining accent counts as one.
std::size_t AIModelInput::characterCount(const std::vector<ChatMessage>& history) const {
  std::size_t count = unicode::graphemeCount(appInstructions);
  if (defaultPreferences) count += unicode::graphemeCount(*defaultPreferences);
  if (userPreferences) count += unicode::graphemeCount(*userPreferences);
  // Packs this input's own fields into a turn so that they are counted by the same method as the
  // stored turns in the history.
  ChatTurnInput turn{taskInstructions, referenceContext, request};
  count += turn.characterCount();
  for (const auto& message : history) {
    // A message with a stored turn is counted by that turn alone, and its `text` is not added on
    // top.
    count += message.turnInput ? message.turnInput->characterCount()
                               : unicode::graphemeCount(message.text);
  }
  return count;
}

}  // namespace ondrel
