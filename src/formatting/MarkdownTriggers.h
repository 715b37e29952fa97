#pragma once
// Markdown-style prefixes typed at the start of a Notes line ("# ", "## ", "[] ", "> " …) and the
// full-width note-link pairs ("》》", "》〉"): the trigger tables, the rows the Markdown triggers
// settings list, and the engine that matches them. Two roads reach the matcher: every key typed in
// the Notes text area (`MarkdownTriggerEngine::handleKey`, which matches when a Space is typed) and
// the caret line read through Accessibility (`MarkdownTriggerEngine::matchTrigger`).
//
// Matching only: no Accessibility call, key stroke or formatting happens here; the coordinator acts
// on the event. Character counts are user-perceived characters. Main executor only; the engine
// has no lock.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/interaction/KeyInputEvent.h"
#include "platform/async/Clock.h"

namespace ondrel {

enum class TriggerKind {
  slashCommand,
  noteLink,
  title,
  heading,
  subheading,
  checklist,
  monostyled,
  quote,
};
std::string_view rawValue(TriggerKind kind);
std::optional<TriggerKind> triggerKindFromRawValue(std::string_view text);

struct TriggerEvent {
  std::string id;  // fresh for every event
  TriggerKind kind = TriggerKind::title;
  std::string text;          // the definition's output text (a note-link pair itself)
  std::string triggerInput;  // the trigger as typed
  int charactersToRemove = 0;
  platform::WallTime createdAt{};
  bool operator==(const TriggerEvent&) const = default;
};

struct MarkdownTriggerSyntax {
  struct TriggerDefinition {
    std::string_view input;
    TriggerKind kind;
    std::string_view outputText;
    int charactersToRemove;
  };
  // What the settings pane lists; the matcher never reads rows.
  struct Row {
    std::string_view id;
    std::string_view title;  // localization key
    std::vector<std::string_view> triggers;
  };

  static const std::array<TriggerDefinition, 8>& standardTriggers();
  static const std::array<TriggerDefinition, 3>& fullWidthTriggers();
  static const std::array<std::string_view, 2>& noteLinkPairs();
  static const std::vector<Row>& standardRows();
  static const std::vector<Row>& fullWidthRows();
};

class MarkdownTriggerEngine {
 public:
  // The key road: Return and keypad Enter empty the line, Delete drops its last character, any
  // other key appends its characters (the last 12 characters are kept); a single Space typed
  // matches the whole line.
  std::optional<TriggerEvent> handleKey(const KeyInputEvent& event, bool fullWidthEnabled);
  // The line road: a note-link pair at the end of the line (full width on), else a definition
  // whose input is the whole line. Reads and changes no engine state.
  static std::optional<TriggerEvent> matchTrigger(std::string_view line, bool fullWidthEnabled);

  const std::string& currentLine() const { return currentLine_; }
  void clearCurrentLine() { currentLine_.clear(); }

  static constexpr std::size_t kLineLimit = 12;

 private:
  std::string currentLine_;
};

}  // namespace ondrel
