// A note exported as a file, and its HTML drawn as a one-page PDF with pango and cairo. Compiled
// on its own rather than in a unit with the other sources of the library: only what exports a
// note then links those libraries, and a test process that never does is spared loading them
// (and some twenty libraries they bring) at every start.
#include "notes/content/NoteExportService.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <libxml/HTMLparser.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "notes/content/NoteContentHTML.h"
#include "notes/content/NoteContentParser.h"
#include "platform/ImageCodec.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {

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
    const std::string document = markdownDocument(title, noteContentFromHTML(html));
    file.bytes.assign(document.begin(), document.end());
  } else {
    file.bytes = makePDF(html);
  }
  return file;
}

}  // namespace ondrel
