/*
 * Holds the slash commands as data and decides which of them a typed line offers. queryOfLine()
 * extracts the query from the caret line; matchingBuiltIns() and templateCommands() then turn that
 * query into rows of the same type, which the panel can draw without knowing their source. The
 * built-in rows come from a single static catalogue and are copied into each result. The interface
 * language affects matching in one way: romanised Chinese aliases count only when it is Chinese.
 */
#include "typing/SlashCommand.h"

#include <algorithm>
#include <set>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

using K = SlashCommandKind::Case;

bool isChinese(AppLanguage language) {
  return language == AppLanguage::simplifiedChinese || language == AppLanguage::traditionalChinese;
}

// Leaves `templateTitle` and the kind's template empty, which is what makes visibleTitle()
// localize the key.
SlashCommand builtIn(std::string id, std::string titleKey, std::string assetName,
                     std::string systemImage, K kind, std::vector<std::string> aliases) {
  return SlashCommand{std::move(id),
                      std::move(titleKey),
                      std::nullopt,
                      std::move(assetName),
                      std::move(systemImage),
                      std::move(aliases),
                      SlashCommandKind{kind, std::nullopt}};
}

// Splits at ASCII spaces only and drops empty pieces: "xiao biaoti" gives "xiao" and "biaoti". The
// last piece sets `start` to size + 1, which ends the loop; empty text gives no words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string_view SlashCommandKind::caseName() const {
  switch (kind) {
    case K::insertTemplate:
      return "insertTemplate";
    case K::askAI:
      return "askAI";
    case K::formatTitle:
      return "formatTitle";
    case K::formatHeading:
      return "formatHeading";
    case K::formatSubheading:
      return "formatSubheading";
    case K::formatBody:
      return "formatBody";
    case K::formatChecklist:
      return "formatChecklist";
    case K::formatBulletedList:
      return "formatBulletedList";
    case K::formatNumberedList:
      return "formatNumberedList";
    case K::insertDate:
      return "insertDate";
    case K::insertTime:
      return "insertTime";
    case K::insertDateTime:
      return "insertDateTime";
    case K::formatMonostyled:
      return "formatMonostyled";
    case K::formatQuote:
      return "formatQuote";
    case K::insertTable:
      return "insertTable";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers that
  // check enum switches can report a case added without a name.
  return {};
}

std::string_view titleKey(SlashCommandSection section) {
  switch (section) {
    case SlashCommandSection::formatting:
      return "Formatting";
    case SlashCommandSection::dateAndTime:
      return "Date and Time";
    case SlashCommandSection::templates:
      return "Templates";
  }
  return {};
}

std::string title(SlashCommandSection section) { return platform::localized(titleKey(section)); }

SlashCommandSection sectionOf(const SlashCommandKind& kind) {
  switch (kind.kind) {
    case K::insertDate:
    case K::insertTime:
    case K::insertDateTime:
      return SlashCommandSection::dateAndTime;
    case K::insertTemplate:
      return SlashCommandSection::templates;
    // Everything that is neither a date or time insertion nor a template lands here, including
    // askAI and insertTable. A new kind joins this section unless it gets a case of its own.
    default:
      return SlashCommandSection::formatting;
  }
}

std::string SlashCommand::visibleTitle() const {
  return templateTitle ? *templateTitle : platform::localized(titleKey);
}

// The order matters twice: matches keep it, and the panel starts a header wherever the section
// changes, so commands of one section must stay adjacent. The first alias matters too: the panel
// shows it after the slash, and a one-character query is compared with it but not with the other
// ordinary aliases.
const std::vector<SlashCommand>& SlashCommand::builtInCommands() {
  static const std::vector<SlashCommand> catalogue{
      builtIn("ask-ai", "Ask AI", "ai_cute_re", "sparkles", K::askAI,
              {"ask", "ai", "wen", "问", "質問", "demander", "fragen", "chiedi", "질문",
               "perguntar", "preguntar"}),
      builtIn("title", "Title", "heading_1_cute_re", "textformat.size.larger", K::formatTitle,
              {"title", "h1", "biaoti", "标题", "標題", "タイトル", "titre", "titel", "titolo",
               "제목", "título"}),
      builtIn(
          "heading", "Heading", "heading_2_cute_re", "textformat.size", K::formatHeading,
          {"heading", "h2", "xiao biaoti", "xiaobiaoti", "小标题", "小標題", "見出し", "intertitre",
           "zwischenüberschrift", "intestazione", "소제목", "cabeçalho", "encabezado"}),
      builtIn("subheading", "Subheading", "heading_3_cute_re", "textformat", K::formatSubheading,
              {"subheading", "h3", "fu biaoti", "fubiaoti", "副标题", "副標題", "小見出し",
               "sous-titre", "unterüberschrift", "sottotitolo", "부제목", "subtítulo"}),
      builtIn("body", "Body", "font_cute_re", "textformat", K::formatBody,
              {"body", "zhengwen", "正文", "本文", "corps", "paragraphe", "absatz", "paragrafo",
               "본문", "corpo", "cuerpo"}),
      builtIn("checklist", "Checklist", "list_check_3_cute_re", "checklist", K::formatChecklist,
              {"checklist", "todo", "task", "qingdan", "清单", "清單", "チェック", "tâches",
               "checkliste", "attività", "할 일", "tarefas"}),
      builtIn(
          "bulleted-list", "Bulleted List", "list_check_cute_re", "list.bullet",
          K::formatBulletedList,
          {"bullet", "bullets", "ul", "bulleted list", "unordered list", "xiangmu", "项目", "項目",
           "箇条書き", "puces", "aufzählung", "puntato", "글머리", "marcadores", "viñetas"}),
      builtIn(
          "numbered-list", "Numbered List", "list_ordered_cute_re", "list.number",
          K::formatNumberedList,
          {"number", "numbers", "ol", "numbered list", "ordered list", "bianhao", "编号", "編號",
           "番号付き", "numérotée", "nummerierung", "numerato", "번호 매기기", "numerada"}),
      builtIn("monostyled", "Code Block", "code_cute_re", "chevron.left.forwardslash.chevron.right",
              K::formatMonostyled,
              {"code", "code block", "monostyled", "daima", "代码", "程式碼", "コード", "코드",
               "código", "codice"}),
      builtIn("quote", "Block Quote", "quote_left_cute_re", "quote.opening", K::formatQuote,
              {"quote", "blockquote", "yinyong", "引用", "citation", "zitat", "citazione", "인용",
               "citação", "cita"}),
      builtIn("table", "Table", "table_3_cute_re", "tablecells", K::insertTable,
              {"table", "biaoge", "表格", "表", "tableau", "tabelle", "tabella", "표", "tabela",
               "tabla"}),
      builtIn("date", "Date", "calendar_2_cute_re", "calendar", K::insertDate,
              {"date", "riqi", "日期", "日付", "datum", "data", "날짜", "fecha"}),
      builtIn("time", "Time", "time_cute_re", "clock", K::insertTime,
              {"time", "shijian", "时间", "時間", "heure", "uhrzeit", "ora", "시간", "hora"}),
      builtIn("date-time", "Date & Time", "calendar_2_cute_re", "calendar", K::insertDateTime,
              {"datetime", "date and time", "riqi shijian", "日期时间", "日期時間", "日時",
               "date et heure", "datum und uhrzeit", "data e ora", "날짜 시간", "data e hora",
               "fecha y hora"}),
  };
  return catalogue;
}

// This set must be kept in step with the catalogue. A romanised alias missing here would be
// treated as an ordinary one and match in every interface language. Entries are lower case, and so
// must the argument be; the transparent comparator allows the lookup without building a string.
bool SlashCommand::isPinyinAlias(std::string_view lowercasedAlias) {
  static const std::set<std::string, std::less<>> aliases{
      "wen",          "biaoti",  "xiao biaoti", "xiaobiaoti", "fu biaoti", "fubiaoti",
      "zhengwen",     "qingdan", "xiangmu",     "bianhao",    "riqi",      "shijian",
      "riqi shijian", "daima",   "yinyong",     "biaoge"};
  return aliases.contains(lowercasedAlias);
}

// Runs in one of three modes: a blank query returns the whole catalogue, one ASCII letter or digit
// compares first characters, and anything else searches for a folded substring. A single letter as
// a substring would match nearly everything, hence the stricter middle mode.
std::vector<SlashCommand> SlashCommand::matchingBuiltIns(std::string_view query,
                                                         AppLanguage language) {
  const auto& catalogue = builtInCommands();
  const std::string trimmed = unicode::trimmed(query);
  if (trimmed.empty()) return catalogue;
  const bool chinese = isChinese(language);
  // The size is in bytes, so a single Chinese character, three bytes in UTF-8, does not enter this
  // mode and is searched for as a substring.
  const bool prefixMode =
      trimmed.size() == 1 && std::isalnum(static_cast<unsigned char>(trimmed[0]));
  std::vector<SlashCommand> matches;
  if (prefixMode) {
    const char q = platform::lowercasedASCII(trimmed[0]);
    auto startsWithQ = [q](std::string_view text) {
      return !text.empty() && platform::lowercasedASCII(text[0]) == q;
    };
    for (const auto& command : catalogue) {
      const std::string_view first =
          command.aliases.empty() ? std::string_view(command.id) : command.aliases.front();
      bool hit = startsWithQ(command.id) || startsWithQ(command.titleKey) ||
                 startsWithQ(platform::lowercasedASCII(command.visibleTitle())) ||
                 startsWithQ(first);
      // Each word of a pinyin alias counts here, not just its start: in Chinese, "s" also reaches
      // the date-time command through the second word of "riqi shijian", and "b" reaches the
      // heading command through "xiao biaoti".
      if (!hit && chinese) {
        for (const auto& alias : command.aliases) {
          const auto lower = platform::lowercasedASCII(alias);
          if (!isPinyinAlias(lower)) continue;
          for (const auto& word : words(lower)) hit = hit || startsWithQ(word);
        }
      }
      if (hit) matches.push_back(command);
    }
    return matches;
  }
  // The query is folded once and every candidate is folded the same way, so both sides of the
  // comparison have lost case and diacritics: "uberschrift" finds "unterüberschrift".
  const auto needle = unicode::foldForSearch(trimmed).folded;
  auto contains = [&](std::string_view candidate) {
    return unicode::findFolded(unicode::foldForSearch(candidate).folded, needle) !=
           std::string::npos;
  };
  for (const auto& command : catalogue) {
    bool hit =
        contains(command.id) || contains(command.titleKey) || contains(command.visibleTitle());
    for (const auto& alias : command.aliases) {
      // Stopping at the first hit is necessary, not just quicker: the assignment below would
      // otherwise overwrite it with the result of a later alias.
      if (hit) break;
      // Outside Chinese, "biaoti" therefore finds nothing among the aliases, while in Chinese it
      // finds the title, heading and subheading commands.
      if (!chinese && isPinyinAlias(platform::lowercasedASCII(alias))) continue;
      hit = contains(alias);
    }
    if (hit) matches.push_back(command);
  }
  return matches;
}

// "/ti" and "note /ti" both give "ti", while "and/or" gives none because a letter precedes the
// slash. A lone "/" gives an empty string, which is not the same as none: it matches the whole
// catalogue. Only the last slash is considered, so "/a/b" gives none as well.
std::optional<std::string> SlashCommand::queryOfLine(std::string_view line) {
  const auto slash = line.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash > 0) {
    // The character before the slash: the last scalar of the text before it.
    const auto before = unicode::scalars(line.substr(0, slash));
    if (before.empty() || !unicode::isWhitespace(before.back())) return std::nullopt;
  }
  const std::string query(line.substr(slash + 1));
  // Whitespace after the slash means no query, so "/date " gives none, and an alias of several
  // words can be matched here only by a part without spaces.
  for (char32_t c : unicode::scalars(query)) {
    if (unicode::isWhitespace(c) || unicode::isLineBreak(c)) return std::nullopt;
  }
  return query;
}

std::vector<SlashCommand> SlashCommand::templateCommands(const std::vector<NoteTemplate>& templates,
                                                         std::string_view query) {
  std::vector<SlashCommand> rows;
  // The service does both the filtering and the limiting; its order becomes the order of the rows.
  for (const auto& noteTemplate :
       NoteTemplateService::filterTemplates(query, templates, kTemplateRowLimit)) {
    const std::string displayTitle = noteTemplate.displayTitle();
    // The prefix separates template ids from the built-in ones, since selection and scrolling
    // identify rows by id. The title fills both title fields, so visibleTitle() returns it without
    // a localization lookup, and the kind carries the whole template for whoever runs the command.
    rows.push_back(SlashCommand{"template-" + noteTemplate.id,
                                displayTitle,
                                displayTitle,
                                "edit_4_cute_re",
                                "doc.text",
                                {NoteTemplate::shortAlias(displayTitle)},
                                SlashCommandKind{K::insertTemplate, noteTemplate}});
  }
  return rows;
}

}  // namespace ondrel
