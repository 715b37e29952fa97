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

// The value of the numeric reference at `html[at]` ("&#…"), past U+10FFFF when larger; nothing
// without digits.
std::optional<std::uint32_t> numericValue(std::string_view html, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
  if (hex) ++i;
  std::uint32_t value = 0;
  bool digits = false;
  for (; i < html.size(); ++i, digits = true) {
    const char c = html[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                    0x110000);
  }
  if (!digits) return std::nullopt;
  return value;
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
      if (value && *value < 128) held[*value] = true;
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

PreparedMarkup prepared(std::string_view html) {
  PreparedMarkup out;
  // Below libxml2's limit on one text, comment or value, so that no piece of the markup reaches
  // it with its payloads in place and not without them.
  if (html.size() < XML_MAX_TEXT_LENGTH) out.payloads = longPayloads(html);
  if (!out.payloads.empty()) out.marker = markerLetter(html, out.payloads);
  if (out.marker == 0) out.payloads.clear();
  out.document.reserve(kBody.size() + html.size() + html.size() / 64);
  out.document += kBody;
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
  if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX) - kBody.size()) return;
  // Read inside a body of its own: libxml2 puts text that no element holds yet (a fragment that
  // starts with text, or text after an inline element at its top) in a <p> it makes up, which
  // would split a pasted line. A document's own <html> and <body> are then misplaced, and dropped.
  PreparedMarkup markup = prepared(html);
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
  ReadState state{handler, markup, {}, 0, {}, {}};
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
