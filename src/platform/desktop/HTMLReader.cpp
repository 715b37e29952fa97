#include "platform/desktop/HTMLReader.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/internal/HTMLEntityTable.h"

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

// The numeric reference at `html[at]` ("&#…"): its length and the scalar to write instead, when
// libxml2 would read it otherwise than HTML. libxml2 reads digits up to the first non-digit and
// an optional semicolon, as HTML does; it drops "&#" without digits (HTML keeps it as text) and
// the values it cannot encode.
std::optional<std::pair<std::size_t, std::optional<char32_t>>> numericRewrite(std::string_view html,
                                                                              std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
  if (hex) ++i;
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  bool overflow = false;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) {
      overflow = true;
      value = 0x110000;
    }
  }
  // No digits: the "&" is text; "&amp;" keeps libxml2 from dropping the "&#".
  if (i == digitsStart) return std::pair{std::size_t{1}, std::optional<char32_t>{}};
  if (i < html.size() && html[i] == ';') ++i;
  std::optional<char32_t> instead;
  if (overflow || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) instead = 0xFFFD;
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

// `html` with its character references written as libxml2 reads them as HTML does; nothing when
// nothing needed writing.
std::optional<std::string> withReferencesAsHTMLReadsThem(std::string_view html) {
  std::string out;
  std::size_t copied = 0;
  bool rewritten = false;
  for (std::size_t at = html.find('&'); at != std::string_view::npos; at = html.find('&', at + 1)) {
    std::size_t length = 0;
    std::string replacement;
    if (at + 1 < html.size() && html[at + 1] == '#') {
      const auto numeric = numericRewrite(html, at);
      if (!numeric) continue;
      length = numeric->first;
      if (numeric->second) {
        appendNumericReference(replacement, *numeric->second);
      } else {
        replacement = "&amp;";
      }
    } else {
      const auto named = namedRewrite(html, at);
      if (!named) continue;
      length = named->first;
      appendNumericReference(replacement, named->second->first);
      if (named->second->second != 0) appendNumericReference(replacement, named->second->second);
    }
    if (!rewritten) out.reserve(html.size() + html.size() / 16);
    rewritten = true;
    out.append(html.substr(copied, at - copied));
    out += replacement;
    copied = at + length;
    at = copied - 1;
  }
  if (!rewritten) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

constexpr std::string_view kBody = "<html><body>";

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
  std::string text;
  int hiddenDepth = 0;
  std::vector<HTMLReader::Attribute> attributes;

  void flush() {
    if (text.empty()) return;
    handler.text(text);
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
  state.flush();
  state.attributes.clear();
  for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2)
    state.attributes.push_back({view(attributes[i]), view(attributes[i + 1])});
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

}  // namespace

void HTMLReader::read(std::string_view html, Handler& handler) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  std::string valid;
  if (!isValidUTF8(html)) {
    valid = decodeUTF8Lossy(html);
    html = valid;
  }
  const auto rewritten = withReferencesAsHTMLReadsThem(html);
  if (rewritten) html = *rewritten;
  if (html.empty()) return;
  // Read inside a body of its own: libxml2 puts text that no element holds yet (a fragment that
  // starts with text, or text after an inline element at its top) in a <p> it makes up, which
  // would split a pasted line. A document's own <html> and <body> are then misplaced, and dropped.
  std::string document = std::string(kBody) + std::string(html);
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
  ReadState state{handler, {}, 0, {}};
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

std::optional<std::string_view> HTMLReader::attribute(std::span<const Attribute> attributes,
                                                      std::string_view name) {
  for (const auto& a : attributes)
    if (a.name == name) return a.value;
  return std::nullopt;
}

}  // namespace ondrel::platform
