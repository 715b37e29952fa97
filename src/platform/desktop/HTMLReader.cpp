#include "platform/desktop/HTMLReader.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/internal/HTMLEntityTable.h"
#include "platform/desktop/internal/HTMLReaderWays.h"

namespace ondrel::platform {
namespace {

using internal::HTMLNamedReference;

bool isASCIIAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const HTMLNamedReference* namedReference(std::string_view name) {
  const auto table = internal::htmlNamedReferences();
  const auto at =
      std::lower_bound(table.begin(), table.end(), name,
                       [](const HTMLNamedReference& r, std::string_view n) { return r.name < n; });
  return at != table.end() && at->name == name ? &*at : nullptr;
}

// HTML reads a numeric reference to 0x80–0x9F as the windows-1252 character of that byte (the
// five bytes windows-1252 leaves undefined stay as they are).
constexpr std::array<char16_t, 32> kWindows1252{
    0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
    0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};

void appendNumericReference(std::string& out, char32_t scalar) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kDigits[scalar & 0xF];
    scalar >>= 4;
  } while (scalar != 0);
  out += "&#x";
  while (count > 0) out.push_back(digits[--count]);
  out.push_back(';');
}

// The numeric reference at `html[at]` ("&#…") as far as its digits go: its value, past U+10FFFF
// when larger, and where its digits end; nothing without digits.
struct NumericValue {
  std::uint32_t value = 0;
  std::size_t end = 0;
};
std::optional<NumericValue> numericValue(std::string_view html, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
  if (hex) ++i;
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                    0x110000);
  }
  if (i == digitsStart) return std::nullopt;
  return NumericValue{value, i};
}

// The numeric reference at `html[at]` ("&#…"): its length and the scalar to write instead, when
// libxml2 would read it otherwise than HTML. libxml2 reads digits up to the first non-digit and
// an optional semicolon, as HTML does; it drops "&#" without digits (HTML keeps it as text) and
// the values it cannot encode.
std::optional<std::pair<std::size_t, std::optional<char32_t>>> numericRewrite(std::string_view html,
                                                                              std::size_t at) {
  const auto numeric = numericValue(html, at);
  // No digits: the "&" is text; "&amp;" keeps libxml2 from dropping the "&#".
  if (!numeric) return std::pair{std::size_t{1}, std::optional<char32_t>{}};
  const std::uint32_t value = numeric->value;
  std::size_t i = numeric->end;
  if (i < html.size() && html[i] == ';') ++i;
  std::optional<char32_t> instead;
  if (value > 0x10FFFF || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) instead = 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) instead = kWindows1252[value - 0x80];
  if (!instead) return std::nullopt;
  return std::pair{i - at, instead};
}

// The named reference at `html[at]` ("&name"): its length and the table's entry. Every one is
// rewritten, not only those libxml2 does not know (or knows as other characters, or does not
// read without their semicolon): libxml2 looks a name up by walking its whole table, a numeric
// reference it reads at once.
std::optional<std::pair<std::size_t, const HTMLNamedReference*>> namedRewrite(std::string_view html,
                                                                              std::size_t at) {
  std::size_t end = at + 1;
  while (end < html.size() && isASCIIAlphanumeric(html[end])) ++end;
  if (end == at + 1) return std::nullopt;
  const std::string_view name = html.substr(at + 1, end - at - 1);
  if (end < html.size() && html[end] == ';') {
    const std::string_view withSemicolon = html.substr(at + 1, end - at);
    const HTMLNamedReference* reference = namedReference(withSemicolon);
    if (reference == nullptr) return std::nullopt;
    return std::pair{end + 1 - at, reference};
  }
  // A legacy name without its semicolon; HTML leaves it before "=" (as in an attribute).
  if (end < html.size() && html[end] == '=') return std::nullopt;
  const HTMLNamedReference* reference = namedReference(name);
  if (reference == nullptr) return std::nullopt;
  return std::pair{end - at, reference};
}

constexpr std::string_view kBody = "<html><body>";

// The names libxml2 finds first in its table, and reads with their semicolon as HTML does: left
// for libxml2, so that markup whose only references are these is read without a copy.
bool isReadByLibxml2AsIs(std::string_view html, std::size_t at) {
  const std::string_view rest = html.substr(at + 1);
  return rest.starts_with("amp;") || rest.starts_with("lt;") || rest.starts_with("gt;") ||
         rest.starts_with("quot;") || rest.starts_with("nbsp;");
}

// The replacement for the character reference at `html[at]`, and its length; nothing when it is
// read as it stands.
std::optional<std::pair<std::size_t, std::string>> referenceRewrite(std::string_view html,
                                                                    std::size_t at) {
  std::string replacement;
  if (at + 1 < html.size() && html[at + 1] == '#') {
    const auto numeric = numericRewrite(html, at);
    if (!numeric) return std::nullopt;
    if (numeric->second) {
      appendNumericReference(replacement, *numeric->second);
    } else {
      replacement = "&amp;";
    }
    return std::pair{numeric->first, std::move(replacement)};
  }
  if (isReadByLibxml2AsIs(html, at)) return std::nullopt;
  const auto named = namedRewrite(html, at);
  if (!named) return std::nullopt;
  appendNumericReference(replacement, named->second->first);
  if (named->second->second != 0) appendNumericReference(replacement, named->second->second);
  return std::pair{named->first, std::move(replacement)};
}

bool isBase64(char c) { return isASCIIAlphanumeric(c) || c == '+' || c == '/' || c == '='; }

// `out` followed by `html` with its character references written as libxml2 reads them as HTML
// does.
void appendWithReferencesAsHTMLReadsThem(std::string& out, std::string_view html) {
  std::size_t copied = 0;
  for (std::size_t at = html.find('&'); at != std::string_view::npos; at = html.find('&', at)) {
    auto rewrite = referenceRewrite(html, at);
    if (!rewrite) {
      ++at;
      continue;
    }
    out.append(html.substr(copied, at - copied));
    out += rewrite->second;
    copied = at + rewrite->first;
    at = copied;
  }
  out.append(html.substr(copied));
}

// A base64 payload ("…;base64,<payload>", as a data URL holds a picture) at least this long is
// held aside while libxml2 reads the markup: libxml2 reads an attribute value a character at a
// time, and the pictures of a pasted note are most of its bytes.
constexpr std::size_t kHeldPayload = 256;
constexpr std::string_view kBase64Start = ";base64,";

std::vector<std::string_view> longPayloads(std::string_view html) {
  std::vector<std::string_view> payloads;
  for (std::size_t at = html.find(kBase64Start); at != std::string_view::npos;) {
    const std::size_t start = at + kBase64Start.size();
    std::size_t end = start;
    while (end < html.size() && isBase64(html[end])) ++end;
    if (end - start >= kHeldPayload) payloads.push_back(html.substr(start, end - start));
    at = html.find(kBase64Start, end);
  }
  return payloads;
}

// A held payload is written as a marker letter and the payload's index. Letters and digits are
// read by libxml2 wherever it reads the payload's own letters, digits, "+", "/" and "=" (in
// text, in a quoted or unquoted attribute value, in what it skips), and a payload, which follows
// ";base64,", never starts a name or a tag. The letter is one that no text or attribute value
// libxml2 reads from the rest of the markup can hold: the markup does not hold it and no numeric
// reference gives it (of the named references only "&fjlig;" gives letters, "f" and "j"); so
// each one in what libxml2 reports is a marker. 0 when every letter is taken: the payloads stay.
char markerLetter(std::string_view html, std::span<const std::string_view> payloads) {
  std::array<bool, 128> held{};
  auto mark = [&](std::string_view part) {
    for (const char c : part)
      if (static_cast<unsigned char>(c) < 128) held[static_cast<unsigned char>(c)] = true;
    for (std::size_t at = part.find("&#"); at != std::string_view::npos;
         at = part.find("&#", at + 2)) {
      const auto value = numericValue(part, at);
      if (value && value->value < 128) held[value->value] = true;
    }
  };
  const char* next = html.data();
  for (const auto payload : payloads) {
    mark(std::string_view(next, payload.data()));
    next = payload.data() + payload.size();
  }
  mark(std::string_view(next, html.data() + html.size()));
  constexpr std::string_view kLetters = "QZXKVWYJUGHBPFMCDLNORSTEIAqzxkvwyughbpmcdlnorsteia";
  for (const char letter : kLetters)
    if (!held[static_cast<unsigned char>(letter)]) return letter;
  return 0;
}

// The markup libxml2 reads: `html` in a body of its own (see read), its character references
// written as libxml2 reads them as HTML does, and its long base64 payloads held aside.
struct PreparedMarkup {
  std::string document;
  std::vector<std::string_view> payloads;  // into `html`
  char marker = 0;
};

PreparedMarkup prepared(std::string_view html, const internal::Libxml2State& inside) {
  PreparedMarkup out;
  // Below libxml2's limit on one text, comment or value, so that no piece of the markup reaches
  // it with its payloads in place and not without them.
  if (html.size() < XML_MAX_TEXT_LENGTH) out.payloads = longPayloads(html);
  if (!out.payloads.empty()) out.marker = markerLetter(html, out.payloads);
  if (out.marker == 0) out.payloads.clear();
  out.document.reserve(kBody.size() + html.size() + html.size() / 64);
  out.document += kBody;
  for (std::size_t k = 0; k < inside.dropped; ++k) out.document += "<html>";
  for (const auto name : inside.open) {
    out.document += '<';
    out.document += name;
    out.document += '>';
  }
  const char* next = html.data();
  for (std::size_t i = 0; i < out.payloads.size(); ++i) {
    appendWithReferencesAsHTMLReadsThem(out.document,
                                        std::string_view(next, out.payloads[i].data()));
    out.document += out.marker;
    out.document += std::to_string(i);
    next = out.payloads[i].data() + out.payloads[i].size();
  }
  appendWithReferencesAsHTMLReadsThem(out.document,
                                      std::string_view(next, html.data() + html.size()));
  return out;
}

// `text` with each marker of a held payload replaced by the payload; nothing when it holds none.
std::optional<std::string> withPayloads(std::string_view text, const PreparedMarkup& markup) {
  std::size_t at = markup.marker == 0 ? std::string_view::npos : text.find(markup.marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (; at != std::string_view::npos; at = text.find(markup.marker, copied)) {
    std::size_t end = at + 1;
    std::size_t index = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      index = index * 10 + static_cast<std::size_t>(text[end++] - '0');
    out.append(text.substr(copied, at - copied));
    out.append(markup.payloads.at(index));
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

bool isHidden(std::string_view name) {
  return name == "script" || name == "style" || name == "title" || name == "head";
}

// The document's frame, which holds what is read.
bool isFrame(std::string_view name) { return name == "html" || name == "body"; }

std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text));
}

// Joins libxml2's text calls (it splits text at references and every kilobyte) into one per run
// of text between tags, and keeps what is hidden from the handler.
struct ReadState {
  HTMLReader::Handler& handler;
  const PreparedMarkup& markup;
  std::string text;
  int hiddenDepth = 0;
  std::size_t unreported = 0;  // starts of the open elements the markup is read inside, to come
  std::vector<HTMLReader::Attribute> attributes;
  std::vector<std::string> restored;  // attribute values with their payloads back

  void flush() {
    if (text.empty()) return;
    if (auto whole = withPayloads(text, markup)) {
      handler.text(*whole);
    } else {
      handler.text(text);
    }
    text.clear();
  }
};

void onStart(void* context, const xmlChar* name, const xmlChar** attributes) {
  auto& state = *static_cast<ReadState*>(context);
  if (state.hiddenDepth > 0 || isHidden(view(name))) {
    ++state.hiddenDepth;
    return;
  }
  if (isFrame(view(name))) return;
  if (state.unreported > 0) {
    --state.unreported;
    return;
  }
  state.flush();
  state.attributes.clear();
  state.restored.clear();
  std::size_t count = 0;
  while (attributes != nullptr && attributes[count] != nullptr) count += 2;
  state.restored.reserve(count / 2);  // the views below stay where they are
  for (std::size_t i = 0; i < count; i += 2) {
    std::string_view value = view(attributes[i + 1]);
    if (auto whole = withPayloads(value, state.markup))
      value = state.restored.emplace_back(std::move(*whole));
    state.attributes.push_back({view(attributes[i]), value});
  }
  state.handler.startElement(view(name), state.attributes);
}

void onEnd(void* context, const xmlChar* name) {
  auto& state = *static_cast<ReadState*>(context);
  if (state.hiddenDepth > 0) {
    --state.hiddenDepth;
    return;
  }
  if (isFrame(view(name))) return;
  state.flush();
  state.handler.endElement(view(name));
}

void onText(void* context, const xmlChar* text, int length) {
  auto& state = *static_cast<ReadState*>(context);
  if (state.hiddenDepth > 0 || length <= 0) return;
  state.text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// libxml2's messages are not shown: malformed markup is expected, and repaired.
void onError(void*, xmlError*) {}

void initialiseLibxml2() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
}

// ---- Plain markup (internal/HTMLReaderWays.h) ----

// The elements plain markup holds, sorted. A document's own <html>, <head> and <body> are among
// them: inside the body the reader reads in, libxml2 drops their tags, and counts them.
constexpr std::string_view kPlainElements[] = {
    "a",    "abbr",   "b",      "big",  "blockquote", "body",  "br",    "cite", "code",
    "del",  "div",    "em",     "font", "h1",         "h2",    "h3",    "h4",   "h5",
    "h6",   "head",   "hr",     "html", "i",          "img",   "ins",   "kbd",  "li",
    "mark", "meta",   "ol",     "p",    "pre",        "q",     "s",     "samp", "small",
    "span", "strike", "strong", "sub",  "sup",        "table", "tbody", "td",   "tfoot",
    "th",   "thead",  "tr",     "tt",   "u",          "ul"};
constexpr std::size_t kPlainCount = std::size(kPlainElements);
static_assert(std::ranges::is_sorted(kPlainElements));
// Deeper markup goes to libxml2.
constexpr std::size_t kPlainDepth = 256;

// Whether starting an element inside one of its own kind closes that one. htmlAutoCloseTag
// answers for two different names only (it takes an element as never closing its own kind), so
// libxml2 reads the two starts.
bool closesItsOwnKind(std::string_view name) {
  struct Seen {
    std::string_view name;
    int opened = 0;
    bool closedFirst = false;
  } seen{name};
  htmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElement = [](void* context, const xmlChar* n, const xmlChar**) {
    auto& s = *static_cast<Seen*>(context);
    if (view(n) == s.name) ++s.opened;
  };
  sax.endElement = [](void* context, const xmlChar* n) {
    auto& s = *static_cast<Seen*>(context);
    if (view(n) == s.name && s.opened == 1) s.closedFirst = true;
  };
  sax.serror = onError;
  const std::string markup =
      std::string(kBody) + "<" + std::string(name) + "><" + std::string(name) + ">";
  htmlParserCtxtPtr context =
      htmlCreateMemoryParserCtxt(markup.data(), static_cast<int>(markup.size()));
  if (context == nullptr) return true;
  std::memcpy(context->sax, &sax, sizeof(sax));
  context->userData = &seen;
  htmlCtxtUseOptions(
      context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  htmlParseDocument(context);
  htmlFreeParserCtxt(context);
  return seen.closedFirst;
}

// What libxml2's tables say of the plain elements.
struct PlainRules {
  std::array<bool, kPlainCount> known{};       // in libxml2's table (the others go to libxml2)
  std::array<bool, kPlainCount> empty{};       // no content: its end comes with its start
  std::array<bool, kPlainCount> closesBody{};  // starting it closes the body
  std::array<bool, kPlainCount> dropped{};     // <html>, <head>, <body>: dropped inside the body
  std::array<std::array<bool, kPlainCount>, kPlainCount> closes{};  // [started][open]
};

const PlainRules& plainRules() {
  static const PlainRules rules = [] {
    PlainRules r;
    std::array<std::string, kPlainCount> names;  // NUL-terminated, for libxml2
    for (std::size_t i = 0; i < kPlainCount; ++i) names[i] = kPlainElements[i];
    auto x = [&](std::size_t i) { return reinterpret_cast<const xmlChar*>(names[i].c_str()); };
    for (std::size_t started = 0; started < kPlainCount; ++started) {
      const htmlElemDesc* description = htmlTagLookup(x(started));
      r.known[started] = description != nullptr;
      r.empty[started] = description != nullptr && description->empty != 0;
      r.dropped[started] = isFrame(kPlainElements[started]) || kPlainElements[started] == "head";
      xmlNodePtr node = xmlNewNode(nullptr, x(started));
      r.closesBody[started] =
          htmlAutoCloseTag(nullptr, reinterpret_cast<const xmlChar*>("body"), node) != 0;
      for (std::size_t open = 0; open < kPlainCount; ++open) {
        r.closes[started][open] = open == started ? closesItsOwnKind(kPlainElements[open])
                                                  : htmlAutoCloseTag(nullptr, x(open), node) != 0;
      }
      xmlFreeNode(node);
    }
    return r;
  }();
  return rules;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The plain element of that name, in any case. Looked up at every tag: by the first letter, then
// among the few names that start with it.
std::optional<std::size_t> plainElement(std::string_view name) {
  static const auto firsts = [] {
    std::array<std::pair<std::uint8_t, std::uint8_t>, 26> ranges{};  // [begin, end) by letter
    for (std::size_t i = kPlainCount; i-- > 0;) {
      auto& range = ranges[static_cast<std::size_t>(kPlainElements[i][0] - 'a')];
      if (range.second == 0) range.second = static_cast<std::uint8_t>(i + 1);
      range.first = static_cast<std::uint8_t>(i);
    }
    return ranges;
  }();
  if (name.empty()) return std::nullopt;
  const char first = lowerASCII(name[0]);
  if (first < 'a' || first > 'z') return std::nullopt;
  const auto [begin, end] = firsts[static_cast<std::size_t>(first - 'a')];
  for (std::size_t i = begin; i < end; ++i) {
    const std::string_view candidate = kPlainElements[i];
    if (candidate.size() != name.size()) continue;
    std::size_t k = 1;
    while (k < name.size() && lowerASCII(name[k]) == candidate[k]) ++k;
    if (k == name.size()) return i;
  }
  return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAttributeNameCharacter(char c) {
  return isASCIIAlphanumeric(c) || c == '-' || c == '_' || c == ':' || c == '.';
}
// libxml2 reads an unquoted value to a blank or ">" with its references; the walk reads the
// values of these characters only (no reference, quote, "<" or "`").
bool isUnquotedValueCharacter(char c) {
  return isASCIIAlphanumeric(c) ||
         std::string_view("-_.:/#%+,;=?@~!").find(c) != std::string_view::npos;
}

// A character libxml2 reads from a reference as itself (it drops the others).
bool isKeptScalar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The reference at `html[at]` as libxml2 reads it after the rewrite (`referenceRewrite`): its
// length, with its characters appended to `out`; nothing for one the walk does not read.
std::optional<std::size_t> plainReference(std::string_view html, std::size_t at, std::string& out) {
  auto add = [&](char32_t c) { appendUTF8(out, c); };
  if (at + 1 < html.size() && html[at + 1] == '#') {
    if (const auto numeric = numericRewrite(html, at)) {
      if (!numeric->second) {
        add('&');  // "&#" without digits: the "&" is text
        return 1;
      }
      add(*numeric->second);
      return numeric->first;
    }
    const auto value = numericValue(html, at);
    // Without its semicolon libxml2 reads it too, but complains: left to libxml2.
    if (!value || value->end >= html.size() || html[value->end] != ';' ||
        !isKeptScalar(value->value))
      return {};
    add(static_cast<char32_t>(value->value));
    return value->end + 1 - at;
  }
  static constexpr std::pair<std::string_view, char32_t> kAsIs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", 0xA0}};
  for (const auto& [name, c] : kAsIs) {
    if (html.substr(at, name.size()) == name) {
      add(c);
      return name.size();
    }
  }
  const auto named = namedRewrite(html, at);
  if (!named) return {};
  add(named->second->first);
  if (named->second->second != 0) add(named->second->second);
  return named->first;
}

// Walks markup from its start for as long as it is plain, reporting it as libxml2 reports it.
// Text is reported at the tag after it, as libxml2 reports the text between two tags in one piece
// (a comment does not end it): so where the walk stops, what it reported is what libxml2 reports
// for the markup before the text it stops in.
class PlainMarkup {
 public:
  PlainMarkup(std::string_view html, HTMLReader::Handler& handler)
      : html_(html), rules_(plainRules()), handler_(handler) {}

  std::optional<internal::PlainStop> walk() {
    for (std::size_t at = 0; at < html_.size();) {
      const char next = at + 1 < html_.size() ? html_[at + 1] : '\0';
      const bool read = html_[at] != '<'      ? text(at)
                        : next == '/'         ? endTag(at)
                        : isASCIILetter(next) ? startTag(at)
                        : next == '!'         ? declaration(at)
                                              : false;
      if (!read) {
        // Tags the held text spans (dropped ones) are read again by libxml2.
        const bool inText = textStart_ != kNoText;
        internal::PlainStop stop{inText ? textStart_ : at,
                                 {{}, inText ? droppedAtText_ : dropped_}};
        for (const auto e : open_) stop.state.open.push_back(kPlainElements[e]);
        return stop;
      }
    }
    flushText();
    for (std::size_t k = open_.size(); k-- > 0;) handler_.endElement(kPlainElements[open_[k]]);
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kNoText = std::string_view::npos;
  // Where an attribute's name and value are in the markup; its value decoded (in `values_`) when
  // it holds references.
  struct AttributeSpan {
    std::size_t nameStart = 0, nameEnd = 0;
    std::size_t valueStart = 0, valueEnd = 0;
    bool decoded = false;
  };

  // Text or a quoted value from `at` up to `stop` (not included), as `out` when references were
  // decoded; false at a character libxml2 would not keep as it stands.
  bool characters(std::size_t& at, char stop, std::string*& out) {
    // The bytes read as they stand wherever they are; the others are looked at one by one.
    static constexpr auto kOrdinary = [] {
      std::array<bool, 256> ordinary{};
      for (std::size_t c = 0x20; c < 256; ++c) ordinary[c] = true;
      for (const unsigned char c : {'&', '<', '"', '\'', '\xEF'}) ordinary[c] = false;
      ordinary['\t'] = ordinary['\n'] = true;
      return ordinary;
    }();
    std::size_t copied = at;
    out = nullptr;
    const char* const bytes = html_.data();
    while (at < html_.size()) {
      at = pastOrdinaryWords(at);
      while (at < html_.size() && kOrdinary[static_cast<unsigned char>(bytes[at])]) ++at;
      if (at >= html_.size() || html_[at] == stop) break;
      const auto c = static_cast<unsigned char>(html_[at]);
      if (c == '"' || c == '\'') {
        ++at;
        continue;
      }
      if (c == 0xEF) {  // U+FFFE and U+FFFF are no characters to libxml2
        if (html_.substr(at, 3) == "\xEF\xBF\xBE" || html_.substr(at, 3) == "\xEF\xBF\xBF")
          return false;
        ++at;
        continue;
      }
      if (c != '&') return false;  // a control character, CR (libxml2 reads CR LF as LF), "<"
      if (out == nullptr) {
        out = &decoded_;
        decoded_.clear();
      }
      out->append(html_.substr(copied, at - copied));
      const auto length = plainReference(html_, at, *out);
      if (!length) return false;
      at += *length;
      copied = at;
    }
    if (out != nullptr) out->append(html_.substr(copied, at - copied));
    return true;
  }

  // Past the eight-byte words from `at` on that hold no control character, "&", "<", a quote
  // or 0xEF (the bytes most of a picture's data URL and of text are).
  std::size_t pastOrdinaryWords(std::size_t at) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    auto has = [](std::uint64_t word, std::uint8_t byte) {
      const std::uint64_t x = word ^ (kOnes * byte);
      return ((x - kOnes) & ~x & kHighs) != 0;
    };
    while (at + 8 <= html_.size()) {
      std::uint64_t word;
      std::memcpy(&word, html_.data() + at, 8);
      const bool control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
      if (control || has(word, '&') || has(word, '<') || has(word, '"') || has(word, '\'') ||
          has(word, 0xEF))
        break;
      at += 8;
    }
    return at;
  }

  // Text up to the next "<", held until the tag after it; joined to the text before a comment.
  bool text(std::size_t& at) {
    std::size_t end = at;
    std::string* decoded = nullptr;
    if (!characters(end, '<', decoded)) return false;
    const std::string_view piece =
        decoded != nullptr ? std::string_view(*decoded) : html_.substr(at, end - at);
    if (end - (textStart_ == kNoText ? at : textStart_) >= XML_MAX_TEXT_LENGTH) return false;
    if (textStart_ == kNoText) {
      textStart_ = at;
      droppedAtText_ = dropped_;
      textOwned_ = decoded != nullptr;
      if (textOwned_) std::swap(ownText_, decoded_);
      text_ = textOwned_ ? std::string_view(ownText_) : piece;
    } else {
      if (!textOwned_) ownText_.assign(text_);
      ownText_.append(piece);
      textOwned_ = true;
      text_ = ownText_;
    }
    at = end;
    return true;
  }

  void flushText() {
    if (textStart_ == kNoText) return;
    handler_.text(text_);
    textStart_ = kNoText;
  }

  // A comment or a doctype, of which libxml2 reports nothing. A comment ends at the first "-->"
  // or "--!>" after its "<!--" (so "<!-->" and "<!--->" do not end it); one that does not end,
  // or holds a NUL, is left to libxml2. Of doctypes only those of a name alone ("<!DOCTYPE
  // html>") are read, and not before an end tag or "<!" (libxml2 reads what follows a doctype
  // inside the body as it reads the body's content, but for those: it reads their "<" as text).
  // Any other "<!" is left to libxml2.
  bool declaration(std::size_t& at) {
    constexpr std::string_view kDoctype = "<!doctype";
    if (html_.size() - at > kDoctype.size() &&
        std::ranges::equal(html_.substr(at, kDoctype.size()), kDoctype,
                           [](char a, char b) { return lowerASCII(a) == b; })) {
      std::size_t i = at + kDoctype.size();
      skipBlanks(i);
      const std::size_t nameStart = i;
      while (i < html_.size() && isASCIILetter(html_[i])) ++i;
      if (i == nameStart) return false;
      skipBlanks(i);
      if (i >= html_.size() || html_[i] != '>') return false;
      const std::string_view after = html_.substr(i + 1, 2);
      if (after == "</" || after == "<!") return false;
      at = i + 1;
      return true;
    }
    if (html_.substr(at, 4) != "<!--") return false;
    const std::size_t body = at + 4;
    for (std::size_t i = html_.find("--", body); i != std::string_view::npos;
         i = html_.find("--", i + 1)) {
      const std::size_t end = html_.substr(i + 2, 1) == ">"    ? i + 3
                              : html_.substr(i + 2, 2) == "!>" ? i + 4
                                                               : 0;
      if (end == 0) continue;
      if (end - body >= XML_MAX_TEXT_LENGTH ||
          html_.substr(body, end - body).find('\0') != std::string_view::npos)
        return false;
      at = end;
      return true;
    }
    return false;
  }

  void skipBlanks(std::size_t& at) const {
    while (at < html_.size() && isBlank(html_[at])) ++at;
  }

  bool startTag(std::size_t& at) {
    std::size_t i = at + 1;
    const std::size_t nameStart = i;
    while (i < html_.size() && isASCIIAlphanumeric(html_[i])) ++i;
    const auto element = plainElement(html_.substr(nameStart, i - nameStart));
    if (!element || i >= html_.size() || !(isBlank(html_[i]) || html_[i] == '>' || html_[i] == '/'))
      return false;
    spans_.clear();
    values_.clear();
    // "/>" ends the element with its start, whichever it is.
    bool ended = false;
    while (true) {
      skipBlanks(i);
      if (i >= html_.size()) return false;
      if (html_[i] == '>') break;
      if (html_[i] == '/' && i + 1 < html_.size() && html_[i + 1] == '>') {
        ended = true;
        ++i;
        break;
      }
      if (!isASCIILetter(html_[i])) return false;
      AttributeSpan span{i, i};
      while (i < html_.size() && isAttributeNameCharacter(html_[i])) ++i;
      span.nameEnd = i;
      if (span.nameEnd - span.nameStart > 64) return false;
      const std::string_view name = html_.substr(span.nameStart, span.nameEnd - span.nameStart);
      for (const auto& other : spans_) {
        const std::string_view earlier =
            html_.substr(other.nameStart, other.nameEnd - other.nameStart);
        if (std::ranges::equal(name, earlier,
                               [](char a, char b) { return lowerASCII(a) == lowerASCII(b); }))
          return false;  // libxml2 drops the second
      }
      skipBlanks(i);
      if (i < html_.size() && html_[i] == '=') {
        ++i;
        skipBlanks(i);
        if (!value(i, span)) return false;
      }
      spans_.push_back(span);
    }
    const std::size_t e = *element;
    if (!rules_.known[e] || open_.size() + 2 >= kPlainDepth) return false;
    if (open_.empty() ? rules_.closesBody[e] : rules_.closes[e][open_.back()]) return false;
    // A dropped tag reports nothing (the text around it is one text); libxml2 counts it, and
    // would end the element open with a "/>" on it.
    if (rules_.dropped[e]) {
      if (ended) return false;
      ++dropped_;
      at = i + 1;
      return true;
    }
    flushText();
    report(e, ended || rules_.empty[e]);
    if (!ended && !rules_.empty[e]) open_.push_back(static_cast<std::uint8_t>(e));
    at = i + 1;
    return true;
  }

  // The value of an attribute at `i`, in quotes or not, up to what follows it.
  bool value(std::size_t& i, AttributeSpan& span) {
    if (i >= html_.size()) return false;
    if (html_[i] != '"' && html_[i] != '\'') {
      // Unquoted, it runs to a blank or ">"; only the common characters of one are read here.
      span.valueStart = i;
      while (i < html_.size() && isUnquotedValueCharacter(html_[i])) ++i;
      span.valueEnd = i;
      return i > span.valueStart && i < html_.size() && (isBlank(html_[i]) || html_[i] == '>') &&
             i - span.valueStart < XML_MAX_TEXT_LENGTH;
    }
    const char quote = html_[i++];
    span.valueStart = i;
    std::string* decoded = nullptr;
    if (!characters(i, quote, decoded) || i >= html_.size()) return false;
    span.valueEnd = i++;
    if (span.valueEnd - span.valueStart >= XML_MAX_TEXT_LENGTH) return false;
    if (decoded != nullptr) {
      span.decoded = true;
      values_.push_back(*decoded);
    }
    return true;
  }

  void report(std::size_t e, bool ended) {
    attributes_.clear();
    names_.resize(std::max(names_.size(), spans_.size()));
    std::size_t value = 0;
    for (std::size_t k = 0; k < spans_.size(); ++k) {
      const auto& span = spans_[k];
      std::string_view name = html_.substr(span.nameStart, span.nameEnd - span.nameStart);
      if (std::ranges::any_of(name, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        names_[k].assign(name);
        for (char& c : names_[k]) c = lowerASCII(c);
        name = names_[k];
      }
      const std::string_view v =
          span.decoded ? std::string_view(values_[value++])
                       : html_.substr(span.valueStart, span.valueEnd - span.valueStart);
      attributes_.push_back({name, v});
    }
    handler_.startElement(kPlainElements[e], attributes_);
    if (ended) handler_.endElement(kPlainElements[e]);
  }

  bool endTag(std::size_t& at) {
    std::size_t i = at + 2;
    const std::size_t nameStart = i;
    while (i < html_.size() && isASCIIAlphanumeric(html_[i])) ++i;
    const auto element = plainElement(html_.substr(nameStart, i - nameStart));
    skipBlanks(i);
    if (!element || i >= html_.size() || html_[i] != '>') return false;
    // libxml2 drops the end of <html>, <head> or <body> while it holds a dropped start (of any of
    // the three); the one it would act upon is left to it.
    if (rules_.dropped[*element]) {
      if (dropped_ == 0) return false;
      --dropped_;
      at = i + 1;
      return true;
    }
    // Only the innermost element's end: libxml2 repairs any other.
    if (open_.empty() || open_.back() != *element) return false;
    flushText();
    handler_.endElement(kPlainElements[*element]);
    open_.pop_back();
    at = i + 1;
    return true;
  }

  std::string_view html_;
  const PlainRules& rules_;
  HTMLReader::Handler& handler_;
  std::vector<std::uint8_t> open_;  // the open elements, outermost first
  std::size_t dropped_ = 0;         // dropped starts of <html>, <head>, <body> without their end
  std::size_t droppedAtText_ = 0;   // that count where the held text starts
  std::string decoded_;             // text or a value with its references read
  // The text since the last tag: where it starts (kNoText for none), and what it reads as, which
  // is `ownText_` when it was decoded or joined.
  std::size_t textStart_ = kNoText;
  std::string_view text_;
  bool textOwned_ = false;
  std::string ownText_;
  // The attributes of the start tag being read: where their names and values are, the values
  // whose references were read, the names in lower case, and what the handler is given.
  std::vector<AttributeSpan> spans_;
  std::vector<std::string> values_;
  std::vector<std::string> names_;
  std::vector<HTMLReader::Attribute> attributes_;
};

}  // namespace

namespace internal {

std::optional<PlainStop> readPlainMarkup(std::string_view html, HTMLReader::Handler& handler) {
  initialiseLibxml2();
  return PlainMarkup(html, handler).walk();
}

void readThroughLibxml2(std::string_view html, HTMLReader::Handler& handler,
                        const Libxml2State& inside) {
  initialiseLibxml2();
  if ((html.empty() && inside.open.empty()) ||
      html.size() > static_cast<std::size_t>(INT_MAX) - kBody.size())
    return;
  // Read inside a body of its own: libxml2 puts text that no element holds yet (a fragment that
  // starts with text, or text after an inline element at its top) in a <p> it makes up, which
  // would split a pasted line. A document's own <html> and <body> are then misplaced, and dropped.
  // The state it is read in is made again in front of it: the open elements started (their
  // starts were reported), the dropped tags written as dropped ones.
  PreparedMarkup markup = prepared(html, inside);
  std::string& document = markup.document;
  if (document.size() > static_cast<std::size_t>(INT_MAX)) return;

  htmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElement = onStart;
  sax.endElement = onEnd;
  sax.characters = onText;
  sax.ignorableWhitespace = onText;
  sax.cdataBlock = onText;
  sax.serror = onError;
  htmlParserCtxtPtr context =
      htmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
  if (context == nullptr) return;
  ReadState state{handler, markup, {}, 0, inside.open.size(), {}, {}};
  std::memcpy(context->sax, &sax, sizeof(sax));
  context->userData = &state;
  // No network, no messages; the text is UTF-8 whatever it declares.
  htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                  HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  xmlSwitchToEncoding(context, xmlFindCharEncodingHandler("UTF-8"));
  htmlParseDocument(context);
  state.flush();
  htmlFreeParserCtxt(context);
}

}  // namespace internal

void HTMLReader::read(std::string_view html, Handler& handler) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  std::string valid;
  if (!isValidUTF8(html)) {
    valid = decodeUTF8Lossy(html);
    html = valid;
  }
  if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX) - kBody.size()) return;
  // libxml2 reads only what the walk could not, inside the elements open there.
  if (const auto stop = internal::readPlainMarkup(html, handler))
    internal::readThroughLibxml2(html.substr(stop->at), handler, stop->state);
}

std::optional<std::string_view> HTMLReader::attribute(std::span<const Attribute> attributes,
                                                      std::string_view name) {
  for (const auto& a : attributes)
    if (a.name == name) return a.value;
  return std::nullopt;
}

}  // namespace ondrel::platform
