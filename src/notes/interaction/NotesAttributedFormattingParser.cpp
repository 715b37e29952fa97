#include "notes/interaction/NotesAttributedFormattingParser.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace ondrel {

using platform::AXAttributedString;
using platform::AXObject;
using C = NotesFormatCommand;

namespace {

struct StyleRow {
  NotesFormatCommand command;
  std::vector<std::string_view> names;
};

// The names under which Notes reports its paragraph styles, in the languages it is localised
// into.
const std::vector<StyleRow>& localizedStyleNames() {
  static const std::vector<StyleRow> rows = {
    {NotesFormatCommand::title, {
        "Ad", "Ana Başlık", "Cím", "Judul", "Naslov", "Naslovom", "Název", "Názov", "Pääotsikko",
        "Tajuk", "Titel", "Title", "Titlu", "Titolo", "Titre", "Tittel", "Tiêu đề", "Tytuł",
        "Títol", "Título", "Τίτλος", "Назва", "Название", "Назви", "כותרת", "العنوان",
        "العنوان الرئيسي", "शीर्षक", "ชื่อเรื่อง", "タイトル", "大標題", "标题", "제목",
    }},
    {NotesFormatCommand::heading, {
        "Başlık", "Cabeçalho", "Capçalera", "Colontitlu", "Címsor", "Encabezado",
        "Encabezamiento", "Glava", "Heading", "Intestazione", "Koptekst", "Nadpis", "Nagłówek",
        "Otsikko", "Overskrift", "Pengepala", "Rubrik", "Sous-titre", "Zaglavlje", "Zaglavljem",
        "Überschrift", "Đề mục", "Επικεφαλίδα", "Заголовка", "Заголовок", "כותרת משנית",
        "عنوان فرعي", "हेडिंग", "หัวข้อ", "小标题", "標題", "見出し", "머리말",
    }},
    {NotesFormatCommand::subheading, {
        "Alcímsor", "Alt Başlık", "Colontitlu secundar", "Podnadpis", "Podnagłówek", "Podnaslov",
        "Podzaglavlje", "Podzaglavljem", "Sottointestazione", "Sous-titre secondaire",
        "Subheading", "Subkop", "Subtajuk", "Subtítol", "Subtítulo", "Titre secondaire",
        "Underoverskrift", "Underrubrik", "Unterüberschrift", "Väliotsikko", "Đề mục con",
        "Υποκεφαλίδα", "Подзаголовок", "Підзаголовка", "Підзаголовок", "תת-כותרת",
        "عنوان فرعي ثان", "सबहेडिंग", "หัวข้อย่อย", "副标题", "子標題", "小見出し", "부머리말",
    }},
    {NotesFormatCommand::body, {
        "Badan", "Body", "Brödtext", "Brødtekst", "Corp", "Corpo", "Corps", "Cos", "Cuerpo",
        "Gövde", "Hoofdtekst", "Isi", "Leipäteksti", "Nội dung", "Szövegtörzs", "Telo", "Text",
        "Tijelo", "Tijelom", "Treść", "Κύριο τμήμα", "Основний текст", "Основной текст", "Текст",
        "Тексту", "גוף", "النص الأساسي", "मुख्य भाग", "เนื้อหา", "內文", "本文", "正文", "본문",
    }},
    {NotesFormatCommand::monostyled, {
        "Amplada fixa", "Ancho fijo", "Chiều rộng cố định", "Fast bredde", "Fast teckenbredd",
        "Feste Breite", "Fiksna širina", "Fixed width", "Largeur fixe", "Larghezza fissa",
        "Largura fixa", "Lebar tetap", "Lățime fixă", "Nespremenljiva širina", "Pevná šírka",
        "Pevná šířka", "Rögzített szélesség", "Sabit genişlik", "Stała szerokość",
        "Tasalevyinen", "Vaste breedte", "Σταθερό πλάτος", "З фіксованою шириною",
        "Моноширинные", "רוחב קבוע", "عرض ثابت", "नियत चौड़ाई", "ความกว้างคงที่", "固定宽度", "等寬字",
        "等幅", "고정폭",
    }},
    {NotesFormatCommand::quote, {
        "Bloc de citation", "Blocco citazione", "Block Quote", "Bloco de citação", "Blok Alıntı",
        "Blok citácie", "Blokcitaat", "Blokcitat", "Blokkidézet", "Bloková citace",
        "Bloque de cita", "Cita en bloc", "Cita en bloque", "Citat bloc", "Citation en retrait",
        "Citação em Bloco", "Cytat blokowy", "Dugi citat", "Indraget citat", "Kutipan Blok",
        "Lohkolainaus", "Petikan Blok", "Sitatblokk", "Trích dẫn khối", "Zamaknjen citat",
        "Zitatblock", "Παράθεση αποσπάσματος", "Блок цитати", "Блок цитаты", "בלוק ציטוט",
        "كتلة نصية مقتبسة", "ब्लॉक कोट", "ย่อหน้าอ้างอิง", "ブロック引用", "區塊引號", "區塊引言", "块引用",
        "블록 인용",
    }},
  };
  return rows;
}

const std::unordered_map<std::string, NotesFormatCommand>& styleKeyTable() {
  static const auto table = [] {
    std::unordered_map<std::string, NotesFormatCommand> keys;
    for (const auto& row : localizedStyleNames()) {
      for (const auto name : row.names)
        keys.emplace(NotesAttributedFormattingParser::normalizedStyleKey(name), row.command);
    }
    return keys;
  }();
  return table;
}

std::optional<NotesFormatCommand> fixedStyleWord(const std::string& key) {
  if (key == "\u540D\u7A31") return C::title;
  if (key == "subheading1" || key == "subheading2" || key == "subheading3") return C::subheading;
  if (key == "heading1" || key == "heading2" || key == "heading3") return C::heading;
  if (key == "monostyled" || key == "monospace" || key == "code" || key == "codeblock")
    return C::monostyled;
  if (key == "quote") return C::quote;
  if (key.ends_with("highlight") && key != "nohighlight") return C::highlight;
  return std::nullopt;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return out;
}

bool isVisible(std::string_view text) {
  for (const char32_t c : scalars(text)) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
  }
  return false;
}

std::u32string trimmedScalars(std::string_view text) {
  std::u32string s = scalars(text);
  while (!s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s.front()))) s.erase(s.begin());
  while (!s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s.back()))) s.pop_back();
  return s;
}

bool boolAttribute(const AXObject* value) {
  if (value == nullptr) return false;
  if (auto b = value->asBoolean()) return *b;
  if (auto n = value->asNumber()) return *n != 0;
  if (const auto* text = value->asString()) {
    if (*text == "0") return false;
    std::string lower = *text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "false";
  }
  return false;
}

bool isBlockQuoted(const AXObject* value) {
  if (value == nullptr) return false;
  if (auto n = value->asNumber()) return static_cast<long long>(*n) > 0;
  if (const auto* text = value->asString()) {
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    long long parsed = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      parsed = std::min<long long>(parsed * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    return !negative && parsed > 0;
  }
  return false;
}

std::string lowered(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string fontDescription(const AXObject* value) {
  if (value == nullptr) return {};
  std::string text;
  if (const auto* entries = value->asDictionary()) {
    for (const auto& [key, entry] : *entries) {
      if (const auto* s = entry.asString()) {
        if (!text.empty()) text += ' ';
        text += *s;
      }
    }
  } else if (const auto* s = value->asString()) {
    text = *s;
  } else if (auto n = value->asNumber()) {
    text = std::to_string(*n);
  }
  return lowered(text);
}

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<NotesFormatCommand> listCommand(const AXAttributedString::Run& run) {
  const AXObject* prefix = run.attribute("AXListItemPrefix");
  if (prefix == nullptr) return std::nullopt;
  if (run.attribute("AXAttachment") != nullptr) return C::checklist;
  std::string text;
  if (const auto* attributed = prefix->asAttributedString())
    text = attributed->string;
  else if (const auto* s = prefix->asString())
    text = *s;
  else
    return std::nullopt;
  const std::u32string p = trimmedScalars(text);
  if (p == U"\u2022" || p == U"\u25E6" || p == U"\u25AA" || p == U"\u2023") return C::bulletedList;
  if (p == U"-" || p == U"\u2013" || p == U"\u2014") return C::dashedList;
  if (p.size() >= 2 && (p.back() == '.' || p.back() == ')')) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      const double value = u_getNumericValue(static_cast<UChar32>(p[i]));
      if (value == U_NO_NUMERIC_VALUE || value < 0 || std::floor(value) != value)
        return std::nullopt;
    }
    return C::numberedList;
  }
  return std::nullopt;
}

struct FormattingState {
  bool hasStyledText = false;
  bool allBold = true;
  bool allItalic = true;
  bool allUnderlined = true;
  bool allStruckThrough = true;
  bool allLinked = true;
  std::optional<NotesFormatCommandSet> commonStyleCommands;
  NotesFormatCommandSet commonListCommands{C::checklist, C::bulletedList, C::dashedList,
                                           C::numberedList};
  bool allBlockQuoted = true;

  void accumulate(const AXAttributedString::Run& run) {
    hasStyledText = true;
    NotesFormatCommandSet style;
    if (const auto* name = run.attribute("AXStyleName"); name && name->asString())
      style = NotesAttributedFormattingParser::styleCommands(*name->asString());
    if (!commonStyleCommands) {
      commonStyleCommands = style;
    } else {
      NotesFormatCommandSet common;
      for (const auto c : *commonStyleCommands)
        if (style.contains(c)) common.insert(c);
      commonStyleCommands = std::move(common);
    }
    std::optional<std::string> font;
    auto description = [&]() -> const std::string& {
      if (!font) font = fontDescription(run.attribute("AXFont"));
      return *font;
    };
    if (allBold) {
      allBold = boolAttribute(run.attribute("AXFontBold")) ||
                containsAny(description(),
                            {"bold", "semibold", "demibold", "emphasized", "heavy", "black"});
    }
    if (allItalic) {
      allItalic = boolAttribute(run.attribute("AXFontItalic")) ||
                  containsAny(description(), {"italic", "oblique"});
    }
    if (allUnderlined) allUnderlined = boolAttribute(run.attribute("AXUnderline"));
    if (allStruckThrough) allStruckThrough = boolAttribute(run.attribute("AXStrikethrough"));
    if (allLinked) allLinked = run.attribute("AXLink") != nullptr;
    if (const auto list = listCommand(run)) {
      const bool kept = commonListCommands.contains(*list);
      commonListCommands.clear();
      if (kept) commonListCommands.insert(*list);
    } else {
      commonListCommands.clear();
    }
    if (allBlockQuoted) allBlockQuoted = isBlockQuoted(run.attribute("AXBlockQuoteLevel"));
  }

  NotesFormatCommandSet formatCommands() const {
    if (!hasStyledText) return {};
    NotesFormatCommandSet result = commonStyleCommands.value_or(NotesFormatCommandSet{});
    if (allBold) result.insert(C::bold);
    if (allItalic) result.insert(C::italic);
    if (allUnderlined) result.insert(C::underline);
    if (allStruckThrough) result.insert(C::strikethrough);
    if (allLinked) result.insert(C::addLink);
    result.insert(commonListCommands.begin(), commonListCommands.end());
    if (allBlockQuoted) result.insert(C::quote);
    return result;
  }
};

}  // namespace

std::string NotesAttributedFormattingParser::normalizedStyleKey(std::string_view piece) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(piece);
  lower.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString kept;
  if (U_FAILURE(status)) return {};
  graphemes->setText(lower);
  for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
       start = end, end = graphemes->next()) {
    const UChar32 first = lower.char32At(start);
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      kept.append(lower, start, end - start);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

NotesFormatCommandSet NotesAttributedFormattingParser::styleCommands(std::string_view styleName) {
  NotesFormatCommandSet result;
  // Split at the separators "," "，" "、" "،".
  std::vector<std::string> pieces{std::string()};
  const std::u32string s = scalars(styleName);
  for (const char32_t c : s) {
    if (c == U',' || c == U'\uFF0C' || c == U'\u3001' || c == U'\u060C') {
      pieces.emplace_back();
      continue;
    }
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(pieces.back());
  }
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    const std::string key = normalizedStyleKey(piece);
    if (auto found = styleKeyTable().find(key); found != styleKeyTable().end()) {
      result.insert(found->second);
    } else if (auto word = fixedStyleWord(key)) {
      result.insert(*word);
    }
  }
  return result;
}

std::size_t NotesAttributedFormattingParser::localizedStyleNameCount() {
  std::size_t count = 0;
  for (const auto& row : localizedStyleNames()) count += row.names.size();
  return count;
}

std::size_t NotesAttributedFormattingParser::distinctStyleKeyCount() { return styleKeyTable().size(); }

NotesFormatCommandSet NotesAttributedFormattingParser::formatCommands(const AXAttributedString* string) {
  if (string == nullptr || string->string.empty()) return {};
  FormattingState state;
  for (const auto& run : string->runs) {
    const auto text = platform::utf16Substring(string->string, run.range);
    if (!text || !isVisible(*text)) continue;
    state.accumulate(run);
  }
  return state.formatCommands();
}

}  // namespace ondrel
