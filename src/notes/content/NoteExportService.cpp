#include "notes/content/NoteExportService.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <libxml/HTMLparser.h>
#include <pango/pangocairo.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "notes/content/NoteContentParser.h"
#include "platform/ImageCodec.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/Utf8.h"

namespace ondrel {

NoteExportError::NoteExportError(Case kind) : kind_(kind) { setUserText(errorDescription()); }

std::string NoteExportError::errorDescription() const {
  switch (kind_) {
    case Case::noSelectedNote:
      return platform::localized("Select a note in Apple Notes, then try again.");
    case Case::couldNotCreatePDF:
      return platform::localized("Ondrel could not create a PDF for this note.");
  }
  return {};
}

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> exportLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find('\n', pos);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

std::string withoutWhitespace(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(text, next);
    if (!unicode::isWhitespaceOrNewline(c)) out.append(text.substr(i, next - i));
    i = next;
  }
  return out;
}

// One compiled pattern per rule, shared by every thread (ICU patterns are immutable; each use
// makes its own matcher).
const icu::RegexPattern* pattern(int index) {
  static const std::vector<std::unique_ptr<icu::RegexPattern>> patterns = [] {
    const char* sources[] = {
        R"(\s+#+\s*$)",
        R"(\[([^\]]+)\]\([^)]+\))",
        R"(\*\*([^*]+)\*\*)",
        R"(\*([^*]+)\*)",
        R"((^|[^\p{L}\p{N}_])_([^_]+)_($|[^\p{L}\p{N}_]))",
        R"(`([^`]+)`)",
    };
    std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
    for (const char* source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      compiled.emplace_back(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
      if (U_FAILURE(status)) compiled.back().reset();
    }
    return compiled;
  }();
  return patterns[static_cast<std::size_t>(index)].get();
}

icu::UnicodeString replaceAllMatches(const icu::UnicodeString& text, int index,
                                     const char* replacement) {
  const auto* compiled = pattern(index);
  if (!compiled) return text;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
  if (U_FAILURE(status)) return text;
  auto result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  return U_FAILURE(status) ? text : result;
}

std::string plainTextLine(std::string_view line) {
  std::string converted(line);
  const std::string_view trimmed = trimmedSpacesAndTabs(line);
  std::size_t hashes = 0;
  while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && hashes < trimmed.size()) {
    std::size_t next = hashes;
    if (unicode::isWhitespaceOrNewline(unicode::nextScalar(trimmed, next))) {
      const std::string rest(trimmedSpacesAndTabs(trimmed.substr(hashes)));
      std::string out;
      replaceAllMatches(icu::UnicodeString::fromUTF8(rest), 0, "").toUTF8String(out);
      converted = out;
    }
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(converted);
  text = replaceAllMatches(text, 1, "$1");
  text = replaceAllMatches(text, 2, "$1");
  text = replaceAllMatches(text, 3, "$1");
  text = replaceAllMatches(text, 4, "$1$2$3");
  text = replaceAllMatches(text, 5, "$1");
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ---- the PDF's text, from the note's HTML ----

// An image embedded in the note, ready to draw.
struct EmbeddedImage {
  cairo_surface_t* surface = nullptr;
  double scale = 1;  // drawn size / pixel size
  EmbeddedImage() = default;
  EmbeddedImage(const EmbeddedImage&) = delete;
  EmbeddedImage(EmbeddedImage&& other) noexcept
      : surface(std::exchange(other.surface, nullptr)), scale(other.scale) {}
  ~EmbeddedImage() {
    if (surface) cairo_surface_destroy(surface);
  }
};

struct StyledText {
  std::string text;
  PangoAttrList* attributes = pango_attr_list_new();
  std::vector<EmbeddedImage> images;
  StyledText() = default;
  StyledText(const StyledText&) = delete;
  ~StyledText() { pango_attr_list_unref(attributes); }
};

// A decoded image as a cairo surface (premultiplied native-endian ARGB).
cairo_surface_t* surfaceOf(const platform::Image& image) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const std::uint32_t a = px[3];
      const std::uint32_t r = px[0] * a / 255, g = px[1] * a / 255, b = px[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

void drawEmbeddedImage(cairo_t* cr, PangoAttrShape* shape, gboolean doPath, gpointer data) {
  if (doPath) return;
  auto* images = static_cast<std::vector<EmbeddedImage>*>(data);
  const auto index = reinterpret_cast<std::uintptr_t>(shape->data);
  if (index >= images->size() || (*images)[index].surface == nullptr) return;
  const EmbeddedImage& image = (*images)[index];
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  cairo_save(cr);
  cairo_translate(cr, x, y + static_cast<double>(shape->logical_rect.y) / PANGO_SCALE);
  cairo_scale(cr, image.scale, image.scale);
  cairo_set_source_surface(cr, image.surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

struct Style {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool monospace = false;
  double size = 12;
};

class HTMLLayoutBuilder {
 public:
  explicit HTMLLayoutBuilder(StyledText& out) : out_(out) {}

  void walk(xmlNode* node, Style style) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        appendText(reinterpret_cast<const char*>(node->content), style);
        continue;
      }
      if (node->type != XML_ELEMENT_NODE) continue;
      std::string name = reinterpret_cast<const char*>(node->name);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Nothing the note refers to is fetched: only images the note carries itself (data URLs)
      // are drawn; frames, objects, scripts and styles are skipped.
      if (name == "img") {
        embedImage(node);
        continue;
      }
      if (name == "script" || name == "style" || name == "head" || name == "title" ||
          name == "iframe" || name == "object" || name == "embed" || name == "video" ||
          name == "audio" || name == "picture" || name == "svg")
        continue;
      Style inner = style;
      if (name == "b" || name == "strong") inner.bold = true;
      if (name == "i" || name == "em") inner.italic = true;
      if (name == "u" || name == "a") inner.underline = true;
      if (name == "s" || name == "strike" || name == "del") inner.strikethrough = true;
      if (name == "tt" || name == "code" || name == "pre") inner.monospace = true;
      if (name == "h1") inner.size = 24, inner.bold = true;
      if (name == "h2") inner.size = 18, inner.bold = true;
      if (name == "h3") inner.size = 15, inner.bold = true;
      if (name == "br") {
        out_.text += '\n';
        continue;
      }
      const bool block = name == "p" || name == "div" || name == "li" || name == "ul" ||
                         name == "ol" || name == "tr" || name == "table" || name == "blockquote" ||
                         name == "pre" ||
                         (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
      if (block) lineBreak();
      if (name == "ol") lists_.push_back(0);
      if (name == "ul") lists_.push_back(-1);
      if (name == "li") {
        if (!lists_.empty() && lists_.back() >= 0)
          appendText(std::to_string(++lists_.back()) + ". ", style);
        else
          appendText("\u2022 ", style);
      }
      if ((name == "td" || name == "th") && !out_.text.empty() && out_.text.back() != '\n')
        appendText("\t", style);
      const bool pre = name == "pre";
      if (pre) ++preformatted_;
      walk(node->children, inner);
      if (pre) --preformatted_;
      if (name == "ol" || name == "ul") {
        if (!lists_.empty()) lists_.pop_back();
      }
      if (block) lineBreak();
    }
  }

 private:
  void embedImage(xmlNode* node) {
    xmlChar* src = xmlGetProp(node, reinterpret_cast<const xmlChar*>("src"));
    if (src == nullptr) return;
    const std::string source(reinterpret_cast<const char*>(src));
    xmlFree(src);
    // The note's own image budget applies here too.
    auto image = NoteContentParser::decodeDataURLImage(source, budget_);
    if (!image) return;
    auto decoded = platform::ImageCodec::decode(
        std::string_view(reinterpret_cast<const char*>(image->data.data()), image->data.size()));
    if (!decoded || decoded->width <= 0 || decoded->height <= 0) return;
    EmbeddedImage embedded;
    embedded.surface = surfaceOf(*decoded);
    if (embedded.surface == nullptr) return;
    const double width = NoteExportService::kPageWidth - 2 * NoteExportService::kMargin;
    embedded.scale = std::min(1.0, width / decoded->width);
    const int w = static_cast<int>(std::ceil(decoded->width * embedded.scale));
    const int h = static_cast<int>(std::ceil(decoded->height * embedded.scale));
    const auto index = out_.images.size();
    out_.images.push_back(std::move(embedded));
    lineBreak();
    const auto start = static_cast<guint>(out_.text.size());
    out_.text += "\uFFFC";
    PangoRectangle rect{0, -h * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
    PangoAttribute* shape = pango_attr_shape_new_with_data(
        &rect, &rect, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(index)), nullptr,
        nullptr);
    shape->start_index = start;
    shape->end_index = static_cast<guint>(out_.text.size());
    pango_attr_list_insert(out_.attributes, shape);
    out_.text += '\n';
  }

  void lineBreak() {
    if (!out_.text.empty() && out_.text.back() != '\n') out_.text += '\n';
  }
  void appendText(std::string_view raw, const Style& style) {
    std::string text = platform::decodeUTF8Lossy(raw);
    if (preformatted_ == 0) {
      // Outside preformatted text, white space runs (line breaks included) read as one space.
      std::string collapsed;
      bool space = !out_.text.empty() && (out_.text.back() == ' ' || out_.text.back() == '\n');
      for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
          if (!space) collapsed += ' ';
          space = true;
        } else {
          collapsed += c;
          space = false;
        }
      }
      text = std::move(collapsed);
    }
    if (text.empty()) return;
    const auto start = static_cast<guint>(out_.text.size());
    out_.text += text;
    const auto end = static_cast<guint>(out_.text.size());
    auto add = [&](PangoAttribute* attribute) {
      attribute->start_index = start;
      attribute->end_index = end;
      pango_attr_list_insert(out_.attributes, attribute);
    };
    if (style.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    if (style.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
    if (style.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style.strikethrough) add(pango_attr_strikethrough_new(TRUE));
    if (style.monospace) add(pango_attr_family_new("Monospace"));
    if (style.size != 12) add(pango_attr_size_new(static_cast<int>(style.size * PANGO_SCALE)));
  }

  StyledText& out_;
  std::vector<int> lists_;  // -1: bulleted, else the items so far
  int preformatted_ = 0;
  NoteContentParser::ImageBudget budget_;
};

void styledTextFromHTML(std::string_view html, StyledText& out) {
  if (html.empty()) return;
  // No network, no external entities, no error output; a broken document is recovered.
  const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_RECOVER | HTML_PARSE_NOBLANKS;
  htmlDocPtr document =
      htmlReadMemory(html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)),
                     nullptr, "UTF-8", options);
  if (document == nullptr) return;
  HTMLLayoutBuilder builder(out);
  builder.walk(xmlDocGetRootElement(document), Style{});
  xmlFreeDoc(document);
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string NoteExportService::fileBaseName(std::string_view title) {
  std::string cut;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(title, next);
    const bool unsafe = c == '/' || c == '\\' || c == '?' || c == '%' || c == '*' || c == '|' ||
                        c == '"' || c == '<' || c == '>' || c == ':' || unicode::isLineBreak(c) ||
                        unicode::isControl(c);
    if (unsafe) {
      pendingSpace = true;
    } else {
      if (pendingSpace && !cut.empty()) cut += ' ';
      pendingSpace = false;
      cut.append(title.substr(i, next - i));
    }
    i = next;
  }
  // Runs of white space become one space.
  std::string collapsed;
  for (std::size_t i = 0; i < cut.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(cut, next);
    if (unicode::isWhitespaceOrNewline(c)) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed.append(cut.substr(i, next - i));
    }
    i = next;
  }
  auto trimDotsAndSpaces = [](std::string_view s) {
    while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
  };
  std::string base = trimDotsAndSpaces(collapsed);
  if (base.empty()) return platform::localized("Untitled Note");
  const auto boundaries = unicode::graphemeBoundaries(base);
  if (boundaries.size() > 121) {
    // The cut can leave a space or a dot at the end, which file names must not end with.
    base = trimDotsAndSpaces(std::string_view(base).substr(0, boundaries[120]));
  }
  return base;
}

std::string NoteExportService::removingLeadingTitleHeading(std::string_view body,
                                                           std::string_view title) {
  if (title.empty()) return std::string(body);
  auto lines = exportLines(body);
  std::size_t start = 0;
  while (start < lines.size() && lines[start].empty()) ++start;
  std::string headingText;
  bool anyHeading = false;
  std::size_t position = lines.size();
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view trimmed = trimmedSpacesAndTabs(lines[i]);
    if (trimmed.empty()) continue;
    if (trimmed.starts_with("# ")) {
      headingText += trimmedSpacesAndTabs(trimmed.substr(2));
      anyHeading = true;
      continue;
    }
    position = i;
    break;
  }
  if (!anyHeading) return std::string(body);
  if (withoutWhitespace(headingText) != withoutWhitespace(title)) return std::string(body);
  std::size_t from = position;
  while (from < lines.size() && lines[from].empty()) ++from;
  std::string rest;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) rest += '\n';
    rest += lines[i];
  }
  return unicode::trimmed(rest);
}

std::string NoteExportService::markdownDocument(std::string_view title, std::string_view body) {
  const std::string t = unicode::trimmed(title);
  const std::string b = unicode::trimmed(body);
  const std::string s = removingLeadingTitleHeading(b, t);
  if (t.empty()) return s;
  if (s.empty()) return "# " + t;
  const std::string heading = "# " + t;
  if (s == heading || s.starts_with(heading + "\n")) return s;
  return heading + "\n\n" + s;
}

std::string NoteExportService::plainText(std::string_view markdown) {
  std::string out;
  const auto lines = exportLines(markdown);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += plainTextLine(lines[i]);
  }
  return out;
}

std::vector<std::uint8_t> NoteExportService::makePDF(std::string_view html) {
  StyledText styled;
  styledTextFromHTML(html, styled);

  std::vector<std::uint8_t> bytes;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(appendBytes, &bytes, kPageWidth, kMinimumPageHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw NoteExportError::couldNotCreatePDF();
  }
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 12");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, styled.text.data(), static_cast<int>(styled.text.size()));
  pango_layout_set_attributes(layout, styled.attributes);
  pango_cairo_context_set_shape_renderer(pango_layout_get_context(layout), drawEmbeddedImage,
                                         &styled.images, nullptr);

  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_size(layout, &textWidth, &textHeight);
  const double usedHeight = styled.text.empty() ? 0 : static_cast<double>(textHeight) / PANGO_SCALE;
  const double height = std::max(kMinimumPageHeight, std::ceil(usedHeight + 2 * kMargin));
  cairo_pdf_surface_set_size(surface, kPageWidth, height);

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, kMargin, kMargin);
  pango_cairo_show_layout(cr, layout);
  cairo_show_page(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool finished = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!drawn || !finished || bytes.empty()) throw NoteExportError::couldNotCreatePDF();
  return bytes;
}

NoteExportFile NoteExportService::exportNote(std::string_view title, std::string_view html,
                                             NoteExportFormat format) {
  NoteExportFile file;
  file.suggestedFileName = fileBaseName(title) + (format == NoteExportFormat::pdf ? ".pdf" : ".md");
  if (format == NoteExportFormat::markdown) {
    const auto parsed = NoteContentParser::parse(html, true);
    const std::string document = markdownDocument(title, parsed.text);
    file.bytes.assign(document.begin(), document.end());
  } else {
    file.bytes = makePDF(html);
  }
  return file;
}

}  // namespace ondrel
