#pragma once
// What the "/" list is made of: the fourteen built-in commands with their aliases in several
// languages, the matcher that picks them for the text typed after the slash, the rows made from
// note templates, and the three sections the list groups them under. No Notes access here:
// running a command is the coordinator's. The catalogue is built once on first use (thread-safe)
// and read-only afterwards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/AppLanguage.h"
#include "skills/NoteTemplateService.h"

namespace ondrel {

struct SlashCommandKind {
  enum class Case {
    insertTemplate,
    askAI,
    formatTitle,
    formatHeading,
    formatSubheading,
    formatBody,
    formatChecklist,
    formatBulletedList,
    formatNumberedList,
    insertDate,
    insertTime,
    insertDateTime,
    formatMonostyled,
    formatQuote,
    insertTable,
  };
  Case kind = Case::askAI;
  std::optional<NoteTemplate> noteTemplate;  // only for insertTemplate
  bool operator==(const SlashCommandKind&) const = default;

  // The case identifier ("insertTemplate", "askAI", …), sent with the usage event.
  std::string_view caseName() const;
};

enum class SlashCommandSection { formatting, dateAndTime, templates };
// The localization key of the section's title, and the title in the current language.
std::string_view titleKey(SlashCommandSection section);
std::string title(SlashCommandSection section);
SlashCommandSection sectionOf(const SlashCommandKind& kind);

struct SlashCommand {
  std::string id;        // "ask-ai", …, or "template-" and the template's id
  std::string titleKey;  // a built-in's English title (its localization key); a template's title
  std::optional<std::string> templateTitle;  // template rows only
  std::string assetName;
  std::string systemImage;
  std::vector<std::string> aliases;
  SlashCommandKind kind;
  bool operator==(const SlashCommand&) const = default;

  // `templateTitle`, else the localized `titleKey`.
  std::string visibleTitle() const;
  SlashCommandSection section() const { return sectionOf(kind); }

  static const std::vector<SlashCommand>& builtInCommands();
  // The romanised Chinese aliases, offered only with a Chinese interface.
  static bool isPinyinAlias(std::string_view lowercasedAlias);
  // The built-ins matching `query`, in catalogue order: every one for a blank query; a single
  // ASCII letter or digit is a prefix of the id, title or first alias (or of a pinyin word in
  // Chinese); anything else a substring, ignoring case and diacritics.
  static std::vector<SlashCommand> matchingBuiltIns(std::string_view query, AppLanguage language);
  // One row per template the template filter keeps for `query`, at most `kTemplateRowLimit`.
  static std::vector<SlashCommand> templateCommands(const std::vector<NoteTemplate>& templates,
                                                    std::string_view query);

  // The query a caret line gives a slash session: the text after its last "/", which stands at the
  // line start or after whitespace, when that text holds no whitespace; none otherwise.
  static std::optional<std::string> queryOfLine(std::string_view line);

  static constexpr std::size_t kTemplateRowLimit = 50;
};

}  // namespace ondrel
