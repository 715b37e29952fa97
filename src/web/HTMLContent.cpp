#include "web/HTMLContent.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "platform/Utf8.h"
#include "web/WebText.h"

namespace ondrel {

namespace {

bool containsCaseInsensitive(std::string_view text, std::string_view needle) {
  return platform::lowercasedASCII(text).find(platform::lowercasedASCII(needle)) !=
         std::string::npos;
}

// ---- Body decoding ----

std::optional<std::string> charsetIn(std::string_view text) {
  std::string lower = platform::lowercasedASCII(text);
  auto at = lower.find("charset");
  while (at != std::string::npos) {
    std::size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() &&
             (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '"' || lower[i] == '\''))
        ++i;
      std::size_t end = i;
      while (end < lower.size() &&
             (std::isalnum(static_cast<unsigned char>(lower[end])) || lower[end] == '-' ||
              lower[end] == '_' || lower[end] == '.' || lower[end] == ':'))
        ++end;
      if (end > i) return lower.substr(i, end - i);
    }
    at = lower.find("charset", at + 7);
  }
  return std::nullopt;
}

// A charset declared by a <meta> tag, outside comments: with `prescan`, within the first KiB,
// as a browser looks before it parses; else the first the parser meets in the head, wherever it
// stands there (before `</head>` or `<body>`, outside the text of the elements whose text holds no
// tags). Searched in the bytes: every encoding a page can declare in its own bytes keeps ASCII's,
// so the tags read the same in any of them.
std::optional<std::string> metaCharset(std::string_view data, bool prescan) {
  const std::string lower = platform::lowercasedASCII(prescan ? data.substr(0, 1024) : data);
  static constexpr std::string_view kTextOnly[] = {"script", "style",   "title",   "textarea",
                                                   "xmp",    "noembed", "noframes"};
  std::size_t at = 0;
  while ((at = lower.find('<', at)) != std::string::npos) {
    if (lower.compare(at, 4, "<!--") == 0) {
      at = lower.find("-->", at + 4);
      if (at == std::string::npos) break;
      continue;
    }
    const std::size_t nameEnd = std::min(lower.find_first_of(" \t\r\n\f/>", at + 2), lower.size());
    const std::string_view name = std::string_view(lower).substr(at + 1, nameEnd - at - 1);
    if (!prescan && (name == "body" || name == "/head")) break;
    if (!prescan && std::ranges::find(kTextOnly, name) != std::end(kTextOnly)) {
      at = lower.find("</" + std::string(name), nameEnd);
      if (at == std::string::npos) break;
      at += 2;
      continue;
    }
    const std::size_t end = lower.find('>', at);
    if (name == "meta") {
      const std::string_view tag = std::string_view(lower).substr(at, end - at);
      if (auto charset = charsetIn(tag)) return charset;
    }
    if (end == std::string::npos) break;
    at = end;
  }
  return std::nullopt;
}

// The converter for a charset label, as the web reads the label: ICU's alias table names the
// encoding, and an encoding that browsers read as a larger one (the Encoding Standard's rule for
// ASCII, Latin-1 and the older East Asian sets) gives that larger one. Nothing for a label ICU
// does not know.
std::optional<std::string> converterForLabel(std::string_view label) {
  std::string name(label);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string canonical = ucnv_getName(converter, &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU's own name of the encoding the label resolved to, and what the web reads it as.
  static constexpr std::pair<std::string_view, std::string_view> kWebSupersets[] = {
      {"US-ASCII", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"ibm-920_P100-1995", "windows-1254"},         // ISO-8859-9
      {"iso-8859_11-2001", "windows-874"},           // ISO-8859-11
      {"ibm-1383_P110-1999", "gb18030"},             // GB2312 (EUC-CN)
      {"ibm-5478_P100-1995", "gb18030"},             // GB_2312-80
      {"windows-936-2000", "gb18030"},               // GBK
      {"windows-950-2000", "Big5-HKSCS"},            // Big5
      {"ibm-970_P110_P110-2006_U2", "windows-949"},  // EUC-KR
      {"UTF-16", "UTF-16LE"},
  };
  for (auto [encoding, superset] : kWebSupersets) {
    if (canonical == encoding) return std::string(superset);
  }
  return canonical;
}

bool isUTF8Converter(std::string_view converter) { return converter == "UTF-8"; }

// The converter a byte-order mark names, and the mark's length.
std::optional<std::pair<std::string, std::size_t>> byteOrderMark(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) return std::pair<std::string, std::size_t>{"UTF-8", 3};
  if (data.starts_with("\xFE\xFF")) return std::pair<std::string, std::size_t>{"UTF-16BE", 2};
  if (data.starts_with("\xFF\xFE")) return std::pair<std::string, std::size_t>{"UTF-16LE", 2};
  return std::nullopt;
}

std::optional<std::string> decodeWith(const std::string& converter, std::string_view data,
                                      bool truncated) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* probe = ucnv_open(converter.c_str(), &status);
  if (U_FAILURE(status) || !probe) return std::nullopt;
  ucnv_close(probe);
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  icu::UnicodeString text(data.data(), static_cast<int32_t>(data.size()), converter.c_str());
  if (text.isBogus()) return std::nullopt;
  // A character cut by the size limit comes out as a replacement character: drop it.
  if (truncated) {
    while (text.length() > 0 && text.charAt(text.length() - 1) == 0xFFFD)
      text.truncate(text.length() - 1);
  }
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::optional<std::string> validUTF8(std::string_view data, bool truncated) {
  if (platform::isValidUTF8(data)) return std::string(data);
  if (truncated) {
    for (std::size_t cut = 1; cut <= 3 && cut <= data.size(); ++cut) {
      auto shorter = data.substr(0, data.size() - cut);
      if (platform::isValidUTF8(shorter)) return std::string(shorter);
    }
  }
  return std::nullopt;
}

// The page's bytes as UTF-8 in the encoding chosen for them.
std::string decodedAs(const std::string& converter, std::string_view data, bool truncated) {
  if (isUTF8Converter(converter)) {
    if (auto text = validUTF8(data, truncated)) return *text;
    return platform::decodeUTF8Lossy(data);
  }
  if (auto text = decodeWith(converter, data, truncated)) return *text;
  return platform::decodeUTF8Lossy(data);
}

// ---- Document tree ----

void initializeParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// The text is UTF-8 already: a charset the document declares must not make libxml2 decode it
// again.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

// A byte-order mark before the markup would open the body early (and pull the head into it).
std::string_view withoutByteOrderMark(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  return html;
}

Document parseHTML(std::string_view html) {
  html = withoutByteOrderMark(html);
  initializeParser();
  if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  int options = kParseOptions;
  return Document(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
}

std::string_view nameOf(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : "";
}

// Collects text with blanks collapsed and line breaks where blocks end.
class TextCollector {
 public:
  static bool isBlank(unsigned char c) { return kStops[c] == 1; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  void text(std::string_view bytes) {
    // Written in place: every blank run (at least one byte) gives at most one separator, so the
    // text never grows by more than its own length plus the separator pending before it.
    const std::size_t start = out_.size();
    out_.resize_and_overwrite(start + bytes.size() + 1, [&](char* begin, std::size_t) {
      char* write = begin + start;
      const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
      const auto* end = in + bytes.size();
      while (in < end) {
        unsigned char stop = kStops[*in];
        if (stop == 1 || (stop == 2 && in + 1 < end && in[1] == 0xA0)) {
          pendingSpace_ = true;  // a blank, or a no-break space
          in += stop;
          continue;
        }
        if (write != begin) {
          if (pendingBreak_)
            *write++ = '\n';
          else if (pendingSpace_)
            *write++ = ' ';
        }
        pendingBreak_ = pendingSpace_ = false;
        // A run of visible bytes goes in at once.
        *write++ = static_cast<char>(*in++);
        while (in < end && kStops[*in] == 0) *write++ = static_cast<char>(*in++);
      }
      return static_cast<std::size_t>(write - begin);
    });
  }
  void space() { pendingSpace_ = true; }
  void lineBreak() { pendingBreak_ = true; }
  std::string take() { return std::move(out_); }

 private:
  // 1 for the blanks, 2 for the lead byte of a no-break space: the bytes that end a visible run.
  static constexpr std::array<unsigned char, 256> kStops = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) table[c] = 1;
    table[0xC2] = 2;
    return table;
  }();

  std::string out_;
  bool pendingSpace_ = false;
  bool pendingBreak_ = false;
};

template <typename Visit>
void forEachElement(const xmlNode* root, Visit&& visit) {
  const xmlNode* node = root;
  while (node) {
    if (node->type == XML_ELEMENT_NODE && !visit(node)) return;
    if (node->children && (node->type == XML_ELEMENT_NODE || node == root)) {
      node = node->children;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    if (!node || node == root) return;
    node = node->next;
  }
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    if (!attr->name) continue;
    std::string_view attrName(reinterpret_cast<const char*>(attr->name));
    if (platform::lowercasedASCII(attrName) != name) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    if (value) xmlFree(value);
    return text;
  }
  return std::nullopt;
}

std::string nodeText(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  if (content) xmlFree(content);
  return text;
}

std::optional<std::string> metaContentIn(const xmlDoc* doc, std::string_view key) {
  std::string wanted = platform::lowercasedASCII(key);
  std::optional<std::string> found;
  forEachElement(reinterpret_cast<const xmlNode*>(doc), [&](const xmlNode* node) {
    if (nameOf(node) != "meta") return true;
    auto property = attribute(node, "property");
    auto name = attribute(node, "name");
    bool matches = (property && platform::lowercasedASCII(*property) == wanted) ||
                   (name && platform::lowercasedASCII(*name) == wanted);
    if (!matches) return true;
    auto content = attribute(node, "content");
    if (!content) return true;
    std::string value = decodedHTMLEntities(*content);
    if (value.empty()) return true;
    found = std::move(value);
    return false;
  });
  return found;
}

bool isUsableTitle(const std::string& title) {
  std::string copy = platform::lowercasedASCII(platform::trimmed(title));
  return !copy.empty() && copy.find("just a moment") == std::string::npos &&
         copy != "access denied" && copy != "attention required";
}

// The length of the white-space character at `at` (an ASCII blank or any other White_Space
// character), 0 when there is none.
std::size_t whiteSpaceLengthAt(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return platform::isWhitespaceOrNewline(lead) ? 1 : 0;
  std::size_t length = platform::utf8SequenceLength(lead);
  if (length < 2 || at + length > text.size()) return 0;
  char32_t scalar = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return platform::isWhitespaceOrNewline(scalar) ? length : 0;
}

std::vector<std::string> withHeadings(std::vector<std::string> names) {
  for (int level = 1; level <= 6; ++level) names.push_back("h" + std::to_string(level));
  return names;
}

}  // namespace

std::optional<WebPageContentHTMLResult> htmlResponseProblem(
    int status, const std::optional<std::string>& contentType) {
  if (status < 200 || status > 299) return WebPageContentHTMLResult::failed(status);
  if (containsCaseInsensitive(contentType.value_or(""), "html")) return std::nullopt;
  return WebPageContentHTMLResult::unsupported(contentType);
}

std::optional<std::string> decodedHTMLBody(std::string_view data, bool truncated,
                                           const std::optional<std::string>& contentType) {
  if (data.empty()) return std::nullopt;
  // The encoding is chosen once: the response's charset, else a byte-order mark, else the
  // page's own declaration. The text is decoded once; the parsers then take it as UTF-8.
  std::optional<std::string> converter;
  if (contentType) {
    if (auto label = charsetIn(*contentType)) converter = converterForLabel(*label);
  }
  auto mark = byteOrderMark(data);
  if (!converter && mark) converter = mark->first;
  if (!converter) {
    if (auto label = metaCharset(data, true)) converter = converterForLabel(*label);
    // A page cannot declare itself UTF-16 in its own ASCII bytes: such a declaration means UTF-8.
    if (converter && converter->starts_with("UTF-16")) converter = "UTF-8";
  }
  // Nothing declared where the prescan looks: as a browser does, the text is read in a tentative
  // encoding (UTF-8 when it is valid, else Windows-1252), and a declaration the parser meets in
  // the head changes the encoding and the page is read again, once. Finding the declaration in
  // the bytes first gives the same text with one decoding.
  if (!converter) {
    if (auto label = metaCharset(data, false)) converter = converterForLabel(*label);
    if (converter && converter->starts_with("UTF-16")) converter = "UTF-8";
  }
  if (mark && converter == mark->first) data.remove_prefix(mark->second);
  std::string text;
  if (converter) {
    text = decodedAs(*converter, data, truncated);
  } else if (auto utf8 = validUTF8(data, truncated)) {
    text = std::move(*utf8);
  } else {
    text = decodedAs("windows-1252", data, truncated);
  }
  // A mark the chosen encoding kept (a UTF-8 mark under a UTF-8 header) is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string decodedHTMLEntities(std::string_view text) {
  // Every white-space character counts, the no-break and ideographic spaces included.
  std::string collapsed;
  collapsed.reserve(text.size());
  bool space = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = whiteSpaceLengthAt(text, at);
    if (length > 0) {
      space = true;
      at += length;
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(text[at++]);
  }
  if (space) collapsed.push_back(' ');
  auto replaceAll = [](std::string& s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
      s.replace(at, from.size(), to);
      at += to.size();
    }
  };
  replaceAll(collapsed, "&nbsp;", " ");
  replaceAll(collapsed, "&amp;", "&");
  replaceAll(collapsed, "&quot;", "\"");
  replaceAll(collapsed, "&#39;", "'");
  replaceAll(collapsed, "&lt;", "<");
  replaceAll(collapsed, "&gt;", ">");
  return platform::trimmed(collapsed);
}

const HTMLElementNames& pageTextElementNames() {
  static const HTMLElementNames names{
      {"head", "script", "style", "noscript", "svg", "nav", "footer", "form"},
      withHeadings({"p", "div", "article", "section", "main", "li", "blockquote", "pre"})};
  return names;
}

const HTMLElementNames& excerptElementNames() {
  static const HTMLElementNames names{
      {"script", "style", "noscript", "svg", "nav", "footer", "form"},
      withHeadings({"p", "li", "title"})};
  return names;
}

namespace {

// Element names looked up once per element event: most names are refused by their length and
// first letter alone.
class NameSet {
 public:
  explicit NameSet(const std::vector<std::string>& names) : names_(names) {
    for (const auto& name : names) {
      if (auto bit = bitOf(name)) masks_[name.size()] |= *bit;
    }
  }
  bool contains(std::string_view name) const {
    auto bit = bitOf(name);
    if (!bit || !(masks_[name.size()] & *bit)) return false;
    return std::ranges::find(names_, name) != names_.end();
  }

 private:
  static std::optional<std::uint32_t> bitOf(std::string_view name) {
    if (name.empty() || name.size() >= kLengths || name[0] < 'a' || name[0] > 'z')
      return std::nullopt;
    return std::uint32_t{1} << (name[0] - 'a');
  }
  static constexpr std::size_t kLengths = 16;
  const std::vector<std::string>& names_;
  std::array<std::uint32_t, kLengths> masks_{};
};

// Text extraction runs on the parser's event stream: no document tree is built for it.
struct StreamState {
  NameSet removed;
  NameSet blocks;
  TextCollector out;
  int skipDepth = 0;  // inside a removed element
};

std::string_view nameView(const xmlChar* name) { return reinterpret_cast<const char*>(name); }

void onStart(void* context, const xmlChar* name, const xmlChar**) {
  auto& state = *static_cast<StreamState*>(context);
  if (state.skipDepth > 0) {
    ++state.skipDepth;
    return;
  }
  std::string_view tag = nameView(name);
  if (state.removed.contains(tag)) {
    state.skipDepth = 1;
    state.out.space();
    return;
  }
  if (tag == "br")
    state.out.lineBreak();
  else
    state.out.space();
}

void onEnd(void* context, const xmlChar* name) {
  auto& state = *static_cast<StreamState*>(context);
  if (state.skipDepth > 0) {
    if (--state.skipDepth == 0) state.out.space();
    return;
  }
  if (state.blocks.contains(nameView(name)))
    state.out.lineBreak();
  else
    state.out.space();
}

void onCharacters(void* context, const xmlChar* characters, int length) {
  auto& state = *static_cast<StreamState*>(context);
  if (state.skipDepth > 0 || length <= 0) return;
  state.out.text(std::string_view(reinterpret_cast<const char*>(characters),
                                  static_cast<std::size_t>(length)));
}

}  // namespace

std::string strippedHTMLText(std::string_view html, const HTMLElementNames& names) {
  initializeParser();
  html = withoutByteOrderMark(html);
  if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX)) return "";
  htmlSAXHandler handler{};
  handler.startElement = onStart;
  handler.endElement = onEnd;
  handler.characters = onCharacters;
  handler.cdataBlock = onCharacters;
  handler.ignorableWhitespace = onCharacters;
  StreamState state{NameSet(names.removed), NameSet(names.blocks), {}, 0};
  state.out.reserve(html.size() / 2);
  htmlParserCtxtPtr context =
      htmlCreatePushParserCtxt(&handler, &state, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!context) return "";
  htmlCtxtUseOptions(context, kParseOptions);
  htmlParseChunk(context, html.data(), static_cast<int>(html.size()), 1);
  htmlFreeParserCtxt(context);
  return platform::trimmed(state.out.take());
}

std::optional<std::string> htmlMetaContent(std::string_view html, std::string_view key) {
  auto doc = parseHTML(html);
  if (!doc) return std::nullopt;
  return metaContentIn(doc.get(), key);
}

std::optional<std::string> htmlPageTitle(std::string_view html) {
  auto doc = parseHTML(html);
  if (!doc) return std::nullopt;
  std::optional<std::string> title;
  forEachElement(reinterpret_cast<const xmlNode*>(doc.get()), [&](const xmlNode* node) {
    if (nameOf(node) != "title") return true;
    title = decodedHTMLEntities(nodeText(node));
    return false;
  });
  if (title && isUsableTitle(*title)) return title;
  for (const char* key : {"og:title", "twitter:title"}) {
    auto candidate = metaContentIn(doc.get(), key);
    if (candidate && isUsableTitle(*candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> htmlPageExcerpt(std::string_view html) {
  std::string text = strippedHTMLText(html, excerptElementNames());
  std::string result;
  int kept = 0;
  std::size_t start = 0;
  while (start <= text.size() && kept < 6) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The collector already collapsed blanks: each line is one block's text.
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (unicode::graphemeCount(line) >= 20) {
      if (!result.empty()) result.push_back(' ');
      result.append(line);
      ++kept;
    }
    start = end + 1;
  }
  if (result.empty()) return std::nullopt;
  return webtext::prefixCharacters(result, 1500);
}

}  // namespace ondrel
