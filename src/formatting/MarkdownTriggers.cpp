/*
 * Turns typed keys or a whole line into trigger events. The engine keeps the end of the current
 * line in currentLine_; when a lone Space arrives, handleKey passes that line to the stateless
 * matchTrigger, which can also be called directly. Matching tries the full-width pairs, then the
 * standard table, then the full-width table, and the first hit becomes an event with a new id and
 * the current time. The settings rows are separate data that repeat the trigger strings, so a
 * change to a table needs the same change there.
 */
#include "formatting/MarkdownTriggers.h"

#include <algorithm>

#include "platform/Crypto.h"
#include "platform/Unicode.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kKeypadEnter = 76;
constexpr std::uint16_t kDelete = 51;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TriggerEvent makeEvent(TriggerKind kind, std::string_view text, std::string_view input,
                       int remove) {
  return TriggerEvent{platform::uuidV4String(), kind,   std::string(text),
                      std::string(input),       remove, platform::Runtime::clock().wallNow()};
}

}  // namespace

std::string_view rawValue(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::slashCommand:
      return "slashCommand";
    case TriggerKind::noteLink:
      return "noteLink";
    case TriggerKind::title:
      return "title";
    case TriggerKind::heading:
      return "heading";
    case TriggerKind::subheading:
      return "subheading";
    case TriggerKind::checklist:
      return "checklist";
    case TriggerKind::monostyled:
      return "monostyled";
    case TriggerKind::quote:
      return "quote";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new kind lacks a name.
  return {};
}

std::optional<TriggerKind> triggerKindFromRawValue(std::string_view text) {
  // A new kind has to be added to this list as well, or its name would not be read back.
  for (auto kind : {TriggerKind::slashCommand, TriggerKind::noteLink, TriggerKind::title,
                    TriggerKind::heading, TriggerKind::subheading, TriggerKind::checklist,
                    TriggerKind::monostyled, TriggerKind::quote}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

const std::array<MarkdownTriggerSyntax::TriggerDefinition, 8>&
MarkdownTriggerSyntax::standardTriggers() {
  // The count includes the closing Space: "## " removes 3. The slash has no Space and removes 0,
  // and since handleKey matches only after a Space, it can be found only through matchTrigger.
  static const std::array<TriggerDefinition, 8> table{{
      {"# ", TriggerKind::title, "#", 2},
      {"## ", TriggerKind::heading, "##", 3},
      {"### ", TriggerKind::subheading, "###", 4},
      {"[] ", TriggerKind::checklist, "[]", 3},
      {"[ ] ", TriggerKind::checklist, "[ ]", 4},
      {"``` ", TriggerKind::monostyled, "```", 4},
      {"> ", TriggerKind::quote, ">", 2},
      {"/", TriggerKind::slashCommand, "/", 0},
  }};
  return table;
}

const std::array<MarkdownTriggerSyntax::TriggerDefinition, 3>&
MarkdownTriggerSyntax::fullWidthTriggers() {
  // Counts are characters, not bytes: three middle dots and a Space are 4 characters but 7 bytes
  // in UTF-8. Their output text is the ASCII fence, the same as for the standard code trigger.
  static const std::array<TriggerDefinition, 3> table{{
      {"\u3010\u3011 ", TriggerKind::checklist, "\u3010\u3011", 3},
      {"\u3010 \u3011 ", TriggerKind::checklist, "\u3010 \u3011", 4},
      {"\u00B7\u00B7\u00B7 ", TriggerKind::monostyled, "```", 4},
  }};
  return table;
}

const std::array<std::string_view, 2>& MarkdownTriggerSyntax::noteLinkPairs() {
  static const std::array<std::string_view, 2> pairs{"\u300B\u300B", "\u300B\u3009"};
  return pairs;
}

const std::vector<MarkdownTriggerSyntax::Row>& MarkdownTriggerSyntax::standardRows() {
  static const std::vector<Row> rows{
      {"title", "Title", {"# "}},
      {"heading", "Heading", {"## "}},
      {"subheading", "Subheading", {"### "}},
      {"checklist", "Checklist", {"[] ", "[ ] "}},
      {"monostyled", "Code Block", {"``` "}},
      {"quote", "Block Quote", {"> "}},
  };
  return rows;
}

const std::vector<MarkdownTriggerSyntax::Row>& MarkdownTriggerSyntax::fullWidthRows() {
  // The ids starting with "cjk" are not raw values of TriggerKind, so triggerKindFromRawValue does
  // not accept them.
  static const std::vector<Row> rows{
      {"noteLink", "Note Link", {"\u300B\u300B", "\u300B\u3009"}},
      {"cjkChecklist", "Checklist", {"\u3010\u3011 ", "\u3010 \u3011 "}},
      {"cjkMonostyled", "Code Block", {"\u00B7\u00B7\u00B7 "}},
  };
  return rows;
}

std::optional<TriggerEvent> MarkdownTriggerEngine::handleKey(const KeyInputEvent& event,
                                                             bool fullWidthEnabled) {
  if (event.keyCode == kReturn || event.keyCode == kKeypadEnter) {
    currentLine_.clear();
    return std::nullopt;
  }
  if (event.keyCode == kDelete) {
    if (currentLine_.empty()) return std::nullopt;
    // In ASCII text one byte is one character, which avoids looking up boundaries on ordinary
    // keys.
    if (isAscii(currentLine_)) {
      currentLine_.pop_back();
    } else {
      const auto bounds = unicode::graphemeBoundaries(currentLine_);
      currentLine_.resize(bounds.size() >= 2 ? bounds[bounds.size() - 2] : 0);
    }
    return std::nullopt;
  }
  if (event.characters.empty()) return std::nullopt;
  // The Space is appended before matching, because the table inputs end with it.
  currentLine_ += event.characters;
  if (isAscii(currentLine_)) {
    // Trimming cannot turn a long line into a trigger: 12 characters remain, and the longest input
    // has 4.
    if (currentLine_.size() > kLineLimit) currentLine_.erase(0, currentLine_.size() - kLineLimit);
  } else {
    const auto bounds = unicode::graphemeBoundaries(currentLine_);
    // The boundaries end with the size, so there are one more than characters.
    if (bounds.size() > kLineLimit + 1)
      currentLine_.erase(0, bounds[bounds.size() - 1 - kLineLimit]);
  }
  // Text that arrives as "# " in one event is not a lone Space and matches nothing. A match leaves
  // the line as it is, so a second Space makes "#  ", which no longer matches.
  if (event.characters != " ") return std::nullopt;
  return matchTrigger(currentLine_, fullWidthEnabled);
}

std::optional<TriggerEvent> MarkdownTriggerEngine::matchTrigger(std::string_view line,
                                                                bool fullWidthEnabled) {
  if (fullWidthEnabled) {
    for (auto pair : MarkdownTriggerSyntax::noteLinkPairs()) {
      // A pair may follow other text, since only the end of the line is compared. It removes 2
      // characters, although the pair takes 6 bytes.
      if (line.ends_with(pair)) return makeEvent(TriggerKind::noteLink, pair, pair, 2);
    }
  }
  for (const auto& definition : MarkdownTriggerSyntax::standardTriggers()) {
    // The whole line has to be equal, so "a# " and "# Title" are no triggers.
    if (definition.input == line) {
      return makeEvent(definition.kind, definition.outputText, definition.input,
                       definition.charactersToRemove);
    }
  }
  if (!fullWidthEnabled) return std::nullopt;
  for (const auto& definition : MarkdownTriggerSyntax::fullWidthTriggers()) {
    if (definition.input == line) {
      return makeEvent(definition.kind, definition.outputText, definition.input,
                       definition.charactersToRemove);
    }
  }
  return std::nullopt;
}

}  // namespace ondrel
