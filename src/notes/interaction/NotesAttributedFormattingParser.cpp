/*
 * Works out which Notes formatting commands are active over a stretch of attributed text. Runs
 * outside the range or without a visible character are skipped, and a command is reported only
 * when it holds for all the runs that remain. FormattingState folds those runs one after another,
 * with commands held as bits, and builds the set at the end. Style names pass through a per-thread
 * cache to styleCommands, which splits a name at commas, normalises the pieces and looks them up
 * first in the localised table, then among fixed words. Ranges count UTF-16 units.
 */
#include "notes/interaction/NotesAttributedFormattingParser.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel::NotesAttributedFormattingParser {

using platform::AXAttributedString;
using platform::AXObject;
using platform::AXRange;

namespace {

// One command with its names in many languages; they are stored as written and normalised when the
// lookup table is built.
struct StyleRow {
  NotesFormatCommand command;
  std::vector<const char*> names;
};

// The names under which Notes reports its paragraph styles, in the languages it is localised into.
const std::vector<StyleRow>& localizedStyleNames() {
  static const std::vector<StyleRow> rows{
      {NotesFormatCommand::title,
       {"Ad",     "Ana Başlık", "Cím",     "Judul", "Naslov",  "Naslovom",        "Název",
        "Názov",  "Pääotsikko", "Tajuk",   "Titel", "Title",   "Titlu",           "Titolo",
        "Titre",  "Tittel",     "Tiêu đề", "Tytuł", "Títol",   "Título",          "Τίτλος",
        "Назва",  "Название",   "Назви",   "כותרת", "العنوان", "العنوان الرئيسي", "शीर्षक",
        "ชื่อเรื่อง", "タイトル",   "大標題",  "标题",  "제목"}},
      {NotesFormatCommand::heading,
       {"Başlık",         "Cabeçalho",   "Capçalera",   "Colontitlu",   "Címsor",      "Encabezado",
        "Encabezamiento", "Glava",       "Heading",     "Intestazione", "Koptekst",    "Nadpis",
        "Nagłówek",       "Otsikko",     "Overskrift",  "Pengepala",    "Rubrik",      "Sous-titre",
        "Zaglavlje",      "Zaglavljem",  "Überschrift", "Đề mục",       "Επικεφαλίδα", "Заголовка",
        "Заголовок",      "כותרת משנית", "عنوان فرعي",  "हेडिंग",         "หัวข้อ",        "小标题",
        "標題",           "見出し",      "머리말"}},
      {NotesFormatCommand::subheading,
       {"Alcímsor",
        "Alt Başlık",
        "Colontitlu secundar",
        "Podnadpis",
        "Podnagłówek",
        "Podnaslov",
        "Podzaglavlje",
        "Podzaglavljem",
        "Sottointestazione",
        "Sous-titre secondaire",
        "Subheading",
        "Subkop",
        "Subtajuk",
        "Subtítol",
        "Subtítulo",
        "Titre secondaire",
        "Underoverskrift",
        "Underrubrik",
        "Unterüberschrift",
        "Väliotsikko",
        "Đề mục con",
        "Υποκεφαλίδα",
        "Подзаголовок",
        "Підзаголовка",
        "Підзаголовок",
        "תת-כותרת",
        "عنوان فرعي ثان",
        "सबहेडिंग",
        "หัวข้อย่อย",
        "副标题",
        "子標題",
        "小見出し",
        "부머리말"}},
      {NotesFormatCommand::body,
       {"Badan",       "Body",     "Brödtext",     "Brødtekst",      "Corp",           "Corpo",
        "Corps",       "Cos",      "Cuerpo",       "Gövde",          "Hoofdtekst",     "Isi",
        "Leipäteksti", "Nội dung", "Szövegtörzs",  "Telo",           "Text",           "Tijelo",
        "Tijelom",     "Treść",    "Κύριο τμήμα",  "Основний текст", "Основной текст", "Текст",
        "Тексту",      "גוף",      "النص الأساسي", "मुख्य भाग",        "เนื้อหา",          "內文",
        "本文",        "正文",     "본문"}},
      {NotesFormatCommand::monostyled,
       {"Amplada fixa",
        "Ancho fijo",
        "Chiều rộng cố định",
        "Fast bredde",
        "Fast teckenbredd",
        "Feste Breite",
        "Fiksna širina",
        "Fixed width",
        "Largeur fixe",
        "Larghezza fissa",
        "Largura fixa",
        "Lebar tetap",
        "Lățime fixă",
        "Nespremenljiva širina",
        "Pevná šírka",
        "Pevná šířka",
        "Rögzített szélesség",
        "Sabit genişlik",
        "Stała szerokość",
        "Tasalevyinen",
        "Vaste breedte",
        "Σταθερό πλάτος",
        "З фіксованою шириною",
        "Моноширинные",
        "רוחב קבוע",
        "عرض ثابت",
        "नियत चौड़ाई",
        "ความกว้างคงที่",
        "固定宽度",
        "等寬字",
        "等幅",
        "고정폭"}},
      {NotesFormatCommand::quote, {"Bloc de citation", "Blocco citazione", "Block Quote",
                                   "Bloco de citação", "Blok Alıntı",      "Blok citácie",
                                   "Blokcitaat",       "Blokcitat",        "Blokkidézet",
                                   "Bloková citace",   "Bloque de cita",   "Cita en bloc",
                                   "Cita en bloque",   "Citat bloc",       "Citation en retrait",
                                   "Citação em Bloco", "Cytat blokowy",    "Dugi citat",
                                   "Indraget citat",   "Kutipan Blok",     "Lohkolainaus",
                                   "Petikan Blok",     "Sitatblokk",       "Trích dẫn khối",
                                   "Zamaknjen citat",  "Zitatblock",       "Παράθεση αποσπάσματος",
                                   "Блок цитати",      "Блок цитаты",      "בלוק ציטוט",
                                   "كتلة نصية مقتبسة", "ब्लॉक कोट",         "ย่อหน้าอ้างอิง",
                                   "ブロック引用",     "區塊引號",         "區塊引言",
                                   "块引用",           "블록 인용"}},
  };
  return rows;
}

// Besides the ASCII comma these are the full-width comma (U+FF0C), the ideographic comma (U+3001)
// and the Arabic comma (U+060C).
bool isSeparator(UChar32 c) { return c == u',' || c == 0xFF0C || c == 0x3001 || c == 0x060C; }

// Lower-cased, keeping only the grapheme clusters whose first code point is alphabetic or
// numeric: "Sous-titre" gives "soustitre", "Block Quote" gives "blockquote".
std::string normalizedStyleKey(const icu::UnicodeString& segment) {
  icu::UnicodeString lower(segment);
  // The root locale makes the key independent of the user's language; Turkish rules, for one,
  // would turn "I" into a dotless i and miss the table.
  lower.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  // A break iterator holds a text and a position, so threads cannot share one; keeping one per
  // thread also saves making it anew for each name.
  thread_local std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString kept;
  if (!clusters) return {};
  clusters->setText(lower);
  std::int32_t start = clusters->first();
  for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE;
       start = end, end = clusters->next()) {
    // The first code point decides for the whole cluster, so a combining mark stays with its
    // letter. Digits are kept as well: "Heading 1" gives "heading1".
    const UChar32 first = lower.char32At(start);
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      kept.append(lower, start, end - start);
    }
  }
  std::string key;
  kept.toUTF8String(key);
  return key;
}

const std::unordered_map<std::string, NotesFormatCommand>& styleKeyTable() {
  // Built once, on first use. The names take the same normalisation as the pieces looked up later,
  // otherwise "Sous-titre" would never meet the key "soustitre".
  static const auto table = [] {
    std::unordered_map<std::string, NotesFormatCommand> keys;
    for (const auto& row : localizedStyleNames()) {
      for (const char* name : row.names) {
        // emplace keeps an existing entry, so when two names give the same key the earlier row
        // wins.
        keys.emplace(normalizedStyleKey(icu::UnicodeString::fromUTF8(name)), row.command);
      }
    }
    return keys;
  }();
  return table;
}

// Further words for keys that the localised table does not hold. The argument must already be
// normalised: "Code Block" is recognised only as "codeblock".
std::optional<NotesFormatCommand> fixedStyleWord(const std::string& key) {
  if (key == "名稱") return NotesFormatCommand::title;
  if (key == "subheading1" || key == "subheading2" || key == "subheading3")
    return NotesFormatCommand::subheading;
  if (key == "heading1" || key == "heading2" || key == "heading3")
    return NotesFormatCommand::heading;
  if (key == "monostyled" || key == "monospace" || key == "code" || key == "codeblock")
    return NotesFormatCommand::monostyled;
  if (key == "quote") return NotesFormatCommand::quote;
  // The colour in front does not matter, so "purplehighlight" counts; "nohighlight" has the same
  // ending and must be ruled out by name.
  if (key.ends_with("highlight") && key != "nohighlight") return NotesFormatCommand::highlight;
  return std::nullopt;
}

// Answers the first entry with that name, or null. The pointer leads into `attributes` and is
// valid only as long as that vector is unchanged.
const AXObject* find(const std::vector<AXObject::Entry>& attributes, std::string_view key) {
  for (const auto& [name, value] : attributes) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The flag may arrive as a boolean, a number or a text. Among texts only "0" and "false", in any
// ASCII case, are false; an absent value or one of another kind is false too.
bool boolAttribute(const AXObject* value) {
  if (value == nullptr) return false;
  if (auto b = value->asBoolean()) return *b;
  if (auto n = value->asNumber()) return *n != 0;
  if (const auto* text = value->asString()) {
    if (*text == "0") return false;
    return platform::lowercasedASCII(*text) != "false";
  }
  return false;
}

bool isBlockQuoted(const AXObject* value) {
  if (value == nullptr) return false;
  // The fraction is cut off before the comparison, so 0.5 is level 0 and not quoted, while 1 and
  // 1.9 are quoted.
  if (auto n = value->asNumber()) return std::trunc(*n) > 0;
  if (const auto* text = value->asString()) {
    std::string_view digits(*text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    // The number itself is never computed, so a long row of digits cannot overflow. "+02" is
    // quoted; "0", "-1" and "1a" are not.
    bool positive = false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      if (c != '0') positive = true;
    }
    return positive && !negative;
  }
  return false;
}

// Gives one lower-case text to search for words such as "bold". From a dictionary only the string
// values are taken, joined by blanks; its keys and other values are left out.
std::string fontDescription(const AXObject* value) {
  if (value == nullptr) return {};
  std::string description;
  if (const auto* entries = value->asDictionary()) {
    for (const auto& [key, item] : *entries) {
      if (const auto* text = item.asString()) {
        if (!description.empty()) description += ' ';
        description += *text;
      }
    }
  } else if (const auto* text = value->asString()) {
    description = *text;
  } else if (auto number = value->asNumber()) {
    description = std::to_string(*number);
  }
  return unicode::lowercased(description);
}

bool isWhiteSpaceOrLineBreak(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

icu::UnicodeString trimmedUnicode(const icu::UnicodeString& text) {
  std::int32_t start = 0, end = text.length();
  while (start < end && isWhiteSpaceOrLineBreak(text.char32At(start)))
    start = text.moveIndex32(start, 1);
  // `end` is exclusive, so the code point before it is examined. moveIndex32 steps over a
  // surrogate pair as one, so the cut never falls inside a pair.
  while (end > start) {
    const std::int32_t previous = text.moveIndex32(end, -1);
    if (!isWhiteSpaceOrLineBreak(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, start, end - start);
}

std::optional<NotesFormatCommand> listCommand(const std::vector<AXObject::Entry>& attributes) {
  const AXObject* prefix = find(attributes, "AXListItemPrefix");
  if (prefix == nullptr) return std::nullopt;
  // An attachment next to a list prefix settles the matter before the prefix text is read, so even
  // a prefix that looks like a bullet gives a checklist.
  if (find(attributes, "AXAttachment") != nullptr) return NotesFormatCommand::checklist;
  std::string plain;
  if (const auto* attributed = prefix->asAttributedString()) {
    plain = attributed->string;
  } else if (const auto* text = prefix->asString()) {
    plain = *text;
  } else {
    return std::nullopt;
  }
  const icu::UnicodeString trimmed = trimmedUnicode(icu::UnicodeString::fromUTF8(plain));
  static const std::u16string_view bullets[] = {u"\u2022", u"\u25E6", u"\u25AA", u"\u2023"};
  static const std::u16string_view dashes[] = {u"-", u"\u2013", u"\u2014"};
  const std::u16string_view view(reinterpret_cast<const char16_t*>(trimmed.getBuffer()),
                                 static_cast<std::size_t>(trimmed.length()));
  // The trimmed prefix must be exactly one of the markers; a bullet followed by other text does
  // not match.
  for (auto bullet : bullets) {
    if (view == bullet) return NotesFormatCommand::bulletedList;
  }
  for (auto dash : dashes) {
    if (view == dash) return NotesFormatCommand::dashedList;
  }
  // A number needs something before its closing mark: "1." is just long enough, a lone "." is not.
  if (trimmed.length() < 2) return std::nullopt;
  const UChar last = trimmed.charAt(trimmed.length() - 1);
  if (last != u'.' && last != u')') return std::nullopt;
  // Whatever stands before the closing mark must consist of code points with a whole numeric
  // value. "12." and "3)" pass, as do digits of other scripts; "a." has no numeric value, and "½."
  // fails because 0.5 is not whole.
  for (std::int32_t i = 0; i < trimmed.length() - 1; i = trimmed.moveIndex32(i, 1)) {
    const double numeric = u_getNumericValue(trimmed.char32At(i));
    if (numeric == U_NO_NUMERIC_VALUE || std::floor(numeric) != numeric) return std::nullopt;
  }
  return NotesFormatCommand::numberedList;
}

// Commands as bits while a parse runs: a note's outline folds thousands of runs.
using CommandBits = std::uint32_t;
// The enumerator's value is the bit position, so the commands must have values from 0 to 31 to fit
// the type.
constexpr CommandBits bit(NotesFormatCommand command) {
  return CommandBits{1} << static_cast<int>(command);
}

// A note has a handful of style names and thousands of runs: each name is classified once per
// thread.
CommandBits cachedStyleCommands(const std::string& name) {
  thread_local std::unordered_map<std::string, CommandBits> cache;
  if (auto found = cache.find(name); found != cache.end()) return found->second;
  // Keeps the cache small when names vary without end: a miss with more than 256 names stored
  // drops them all, and it fills again from there.
  if (cache.size() > 256) cache.clear();
  CommandBits bits = 0;
  for (const auto command : styleCommands(name)) bits |= bit(command);
  return cache.emplace(name, bits).first->second;
}

// An intersection over runs. The flags start as true and the list bits all set, and a run can only
// take away from them, so the order of the runs does not change the result.
class FormattingState {
 public:
  void accumulate(const std::vector<AXObject::Entry>& attributes) {
    hasStyledText_ = true;
    CommandBits runStyles = 0;
    if (const AXObject* style = find(attributes, "AXStyleName")) {
      if (const auto* name = style->asString()) runStyles = cachedStyleCommands(*name);
    }
    // No value means that no run has been seen, which 0 could not tell from runs with nothing in
    // common. The first run sets the styles and later ones narrow them: title with highlight, then
    // title alone, leaves title.
    commonStyles_ = commonStyles_ ? (*commonStyles_ & runStyles) : runStyles;
    // The font text costs a string per run, so it is skipped once neither bold nor italic can hold
    // any more.
    if (allBold_ || allItalic_) {
      const std::string font = fontDescription(find(attributes, "AXFont"));
      if (allBold_) {
        // Either source is enough: a false or missing AXFontBold does not overrule a font named
        // "Helvetica-Bold".
        allBold_ = boolAttribute(find(attributes, "AXFontBold")) ||
                   std::ranges::any_of(
                       std::initializer_list<std::string_view>{"bold", "semibold", "demibold",
                                                               "emphasized", "heavy", "black"},
                       [&](std::string_view word) { return font.contains(word); });
      }
      if (allItalic_) {
        allItalic_ = boolAttribute(find(attributes, "AXFontItalic")) || font.contains("italic") ||
                     font.contains("oblique");
      }
    }
    if (allUnderlined_) allUnderlined_ = boolAttribute(find(attributes, "AXUnderline"));
    if (allStruckThrough_) allStruckThrough_ = boolAttribute(find(attributes, "AXStrikethrough"));
    if (allLinked_) allLinked_ = find(attributes, "AXLink") != nullptr;
    const auto list = listCommand(attributes);
    // A run outside a list clears all the bits, and so do lists of different kinds: a bulleted run
    // followed by a numbered one leaves 0.
    commonLists_ &= list ? bit(*list) : 0;
    if (allBlockQuoted_) allBlockQuoted_ = isBlockQuoted(find(attributes, "AXBlockQuoteLevel"));
  }

  NotesFormatCommandSet formatCommands() const {
    // Without a folded run the starting values are untouched and would report bold, a link and all
    // the list kinds at once.
    if (!hasStyledText_) return {};
    CommandBits bits = commonStyles_.value_or(0) | commonLists_;
    if (allBold_) bits |= bit(NotesFormatCommand::bold);
    if (allItalic_) bits |= bit(NotesFormatCommand::italic);
    if (allUnderlined_) bits |= bit(NotesFormatCommand::underline);
    if (allStruckThrough_) bits |= bit(NotesFormatCommand::strikethrough);
    if (allLinked_) bits |= bit(NotesFormatCommand::addLink);
    // A quote can come from the style name or from the block level, and both set the same bit.
    // Each source has to hold for all the runs by itself.
    if (allBlockQuoted_) bits |= bit(NotesFormatCommand::quote);
    NotesFormatCommandSet result;
    for (const auto command : kAllNotesFormatCommands) {
      if ((bits & bit(command)) != 0) result.insert(command);
    }
    return result;
  }

 private:
  bool hasStyledText_ = false;
  bool allBold_ = true;
  bool allItalic_ = true;
  bool allUnderlined_ = true;
  bool allStruckThrough_ = true;
  bool allLinked_ = true;
  std::optional<CommandBits> commonStyles_;
  CommandBits commonLists_ =
      bit(NotesFormatCommand::checklist) | bit(NotesFormatCommand::bulletedList) |
      bit(NotesFormatCommand::dashedList) | bit(NotesFormatCommand::numberedList);
  bool allBlockQuoted_ = true;
};

bool isVisible(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    UChar32 c = text[i];
    // Joins a surrogate pair into its code point. A half without its partner is tested as it
    // stands and counts as visible.
    if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
      ++i;
    }
    if (!isWhiteSpaceOrLineBreak(c)) return true;
  }
  return false;
}

}  // namespace

// One name can stand for several commands: "Title, Purple Highlight" gives title and highlight.
// Pieces that are not recognised add nothing.
NotesFormatCommandSet styleCommands(std::string_view styleName) {
  const icu::UnicodeString name = icu::UnicodeString::fromUTF8(
      icu::StringPiece(styleName.data(), static_cast<std::int32_t>(styleName.size())));
  NotesFormatCommandSet result;
  std::int32_t start = 0;
  const auto finishPiece = [&](std::int32_t end) {
    // Skips the empty piece at a leading separator or between two neighbouring ones.
    if (end <= start) return;
    const std::string key = normalizedStyleKey(icu::UnicodeString(name, start, end - start));
    const auto& table = styleKeyTable();
    if (auto found = table.find(key); found != table.end()) {
      result.insert(found->second);
    } else if (auto word = fixedStyleWord(key)) {
      result.insert(*word);
    }
  };
  for (std::int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
    if (isSeparator(name.char32At(i))) {
      finishPiece(i);
      start = name.moveIndex32(i, 1);
    }
  }
  // The last piece has no separator after it and is finished here; for a name without separators
  // it is the whole name.
  finishPiece(name.length());
  return result;
}

namespace {
// Calls `fold` with the attributes of each visible run of `runs` inside `range`.
template <typename Fold>
void forEachVisibleRun(std::span<const AXAttributedString::Run> runs, std::u16string_view utf16,
                       AXRange range, Fold fold) {
  // Limits the range to the text. `upper` is held at `lower` or above, so a range that ends before
  // it starts becomes empty and folds nothing.
  const std::int64_t length = static_cast<std::int64_t>(utf16.size());
  const std::int64_t lower = std::clamp<std::int64_t>(range.location, 0, length);
  const std::int64_t upper = std::clamp<std::int64_t>(range.end(), lower, length);
  for (const auto& run : runs) {
    // The part of the run inside the range. In a text of 10 units, a range from 3 to 8 and a run
    // from 6 to 12 give 6 to 8.
    const std::int64_t start =
        std::max(lower, std::clamp<std::int64_t>(run.range.location, 0, length));
    const std::int64_t end = std::min(upper, std::clamp<std::int64_t>(run.range.end(), 0, length));
    if (end <= start) continue;
    // Only the part inside the range is tested, so a plain line break between two bold paragraphs
    // does not take bold away.
    if (!isVisible(
            utf16.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))))
      continue;
    fold(run.attributes);
  }
}
}  // namespace

// `utf16` must be the same text that the run ranges were measured in, since their offsets are
// applied to it directly.
NotesFormatCommandSet formatCommands(std::span<const AXAttributedString::Run> runs,
                                     std::u16string_view utf16, AXRange range) {
  FormattingState state;
  forEachVisibleRun(runs, utf16, range,
                    [&](const auto& attributes) { state.accumulate(attributes); });
  return state.formatCommands();
}

// The same intersection as formatCommands, but over style names alone: fonts, lists and links are
// not read, and AXBlockQuoteLevel cannot add a quote here.
NotesFormatCommandSet paragraphStyleCommands(std::span<const AXAttributedString::Run> runs,
                                             std::u16string_view utf16, AXRange range) {
  std::optional<CommandBits> common;
  forEachVisibleRun(runs, utf16, range, [&](const auto& attributes) {
    CommandBits styles = 0;
    if (const AXObject* style = find(attributes, "AXStyleName")) {
      if (const auto* name = style->asString()) styles = cachedStyleCommands(*name);
    }
    // A visible run without a style name contributes 0 and so empties the result for good.
    common = common ? (*common & styles) : styles;
  });
  NotesFormatCommandSet result;
  for (const auto command : kAllNotesFormatCommands) {
    if ((common.value_or(0) & bit(command)) != 0) result.insert(command);
  }
  return result;
}

NotesFormatCommandSet formatCommands(const AXAttributedString* string) {
  if (string == nullptr || string->string.empty()) return {};
  // The string is UTF-8 while the runs count UTF-16 units: an emoji may take 4 bytes but 2 units,
  // so byte offsets would miss. `text` must outlive the call because `utf16` points into its
  // buffer.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(string->string);
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                  static_cast<std::size_t>(text.length()));
  return formatCommands(string->runs, utf16, {0, static_cast<std::int64_t>(utf16.size())});
}

}  // namespace ondrel::NotesAttributedFormattingParser
