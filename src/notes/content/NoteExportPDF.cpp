// A note exported as a file, and its content drawn as a one-page PDF with pango and cairo, as
// the preview draws it: headings, list markers by level, a bar beside quoted lines, tables as
// ruled grids, monospaced lines, the character styles of the note and the images it embeds.
// Compiled on its own rather than in a unit with the other sources of the library: only what
// exports a note then links those libraries, and a test process that never does is spared loading
// them (and some twenty libraries they bring) at every start.
#include "notes/content/NoteExportService.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "notes/content/NoteContentHTML.h"
#include "platform/ImageCodec.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {

// ---- the PDF's images and styled text ----

// An image embedded in the note, ready to draw.
struct EmbeddedImage {
  // Owned by this struct and destroyed with it; null once the image has been moved from.
  cairo_surface_t* surface = nullptr;
  double scale = 1;  // drawn size / pixel size
  EmbeddedImage() = default;
  EmbeddedImage(const EmbeddedImage&) = delete;
  // Moving empties the source, so a surface is destroyed once even when the vector of images grows
  // and relocates its elements.
  EmbeddedImage(EmbeddedImage&& other) noexcept
      : surface(std::exchange(other.surface, nullptr)), scale(other.scale) {}
  ~EmbeddedImage() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Text together with the Pango attributes that style it by byte offset. It holds one reference to
// the list, and copying is deleted because a copied pointer would be released twice.
struct StyledText {
  std::string text;
  PangoAttrList* attributes = pango_attr_list_new();
  StyledText() = default;
  StyledText(const StyledText&) = delete;
  ~StyledText() { pango_attr_list_unref(attributes); }
};

// A decoded image as a cairo surface (premultiplied native-endian ARGB).
cairo_surface_t* surfaceOf(const platform::Image& image) {
  // The caller owns the surface this returns. Cairo reports a failed creation through the
  // surface's status rather than a null pointer, so the failed surface is destroyed here and null
  // is returned instead.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Cairo asks for a flush before its pixels are touched directly and for a mark as dirty
  // afterwards; without the pair it may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // The stride is in bytes and chosen by cairo, so each row is found through the byte pointer and
  // not by counting pixels.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const std::uint32_t a = px[3];
      // Premultiplying scales each colour by its alpha: a red of 200 at alpha 128 is stored as 200
      // * 128 / 255 = 100.
      const std::uint32_t r = px[0] * a / 255, g = px[1] * a / 255, b = px[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Pango calls this for each image shape while a layout is shown. With doPath set it wants outlines
// only, and an image has none to add. The shape's data is a position in the image list and not a
// pointer, so the list may reallocate while the page is still being laid out.
void drawEmbeddedImage(cairo_t* cr, PangoAttrShape* shape, gboolean doPath, gpointer data) {
  if (doPath) return;
  auto* images = static_cast<std::vector<EmbeddedImage>*>(data);
  const auto index = reinterpret_cast<std::uintptr_t>(shape->data);
  if (index >= images->size() || (*images)[index].surface == nullptr) return;
  const EmbeddedImage& image = (*images)[index];
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  cairo_save(cr);
  // The current point lies on the baseline and logical_rect.y is minus the image's height in Pango
  // units, so a shape 50 high moves the origin up by 50, to the image's top left corner.
  cairo_translate(cr, x, y + static_cast<double>(shape->logical_rect.y) / PANGO_SCALE);
  cairo_scale(cr, image.scale, image.scale);
  cairo_set_source_surface(cr, image.surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- the page, block by block, from the note's content ----

constexpr double kWidth = NoteExportService::kPageWidth - 2 * NoteExportService::kMargin;
constexpr double kListIndent = 18;  // each list level, and a quote's text past its bar
constexpr double kQuoteBarWidth = 3;
constexpr double kCellPadding = 4;

using Style = NoteParagraphStyle;

// The range is in bytes of the layout's UTF-8 text with the end excluded. The list takes ownership
// of the attribute, so callers must not free it.
void addAttribute(PangoAttrList* list, PangoAttribute* attribute, std::size_t start,
                  std::size_t end) {
  attribute->start_index = static_cast<guint>(start);
  attribute->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attribute);
}

// A laid-out piece of the page: its layout, where it goes and how tall it is.
struct PlacedLayout {
  // Holds a reference that PageBuilder's destructor releases.
  PangoLayout* layout = nullptr;
  double x = 0;
  double y = 0;
  double height = 0;
};

// Works in two passes: layOut() measures and records everything in coordinates relative to the
// text area, then draw() paints the records at an origin. They are separate because the page
// height must be set between them. The content is held by reference and the cairo context is
// borrowed, so both must outlive the builder.
class PageBuilder {
 public:
  // One pango context for every layout of the page: its fonts are loaded once.
  PageBuilder(cairo_t* cr, const NoteContent& content)
      : cr_(cr), content_(content), context_(pango_cairo_create_context(cr)) {
    // The context keeps the address of images_, so the builder has to stay where it was
    // constructed.
    pango_cairo_context_set_shape_renderer(context_, drawEmbeddedImage, &images_, nullptr);
  }
  // A copy would release the same layouts twice and leave the renderer pointing at the other
  // builder's images.
  PageBuilder(const PageBuilder&) = delete;
  ~PageBuilder() {
    for (auto& placed : layouts_) g_object_unref(placed.layout);
    g_object_unref(context_);
  }

  // Lays out every block from the top of the text area; the height it takes.
  double layOut() {
    // A running offset: each block starts where the one before it ended. A table without rows
    // takes the paragraph path, where it gets the same placeholder as a damaged one.
    double y = 0;
    for (std::size_t i = 0; i < content_.blocks.size(); ++i) {
      const NoteBlock& block = content_.blocks[i];
      const double top = y;
      if (block.kind == NoteBlock::Kind::table && !block.rows.empty()) {
        y = table(block, y);
      } else {
        y = paragraph(block, y);
      }
      if (block.quote) quoteBars_.push_back({top, y});
    }
    return y;
  }

  // Needs layOut() to have run, since it paints only what that recorded.
  void draw(double originX, double originY) {
    cairo_set_source_rgb(cr_, 0, 0, 0);
    for (const auto& placed : layouts_) {
      cairo_move_to(cr_, originX + placed.x, originY + placed.y);
      pango_cairo_show_layout(cr_, placed.layout);
    }
    // A quote's bar beside its lines, one bar down consecutive quoted lines.
    cairo_set_source_rgb(cr_, 0.75, 0.75, 0.75);
    for (std::size_t i = 0; i < quoteBars_.size(); ++i) {
      double top = quoteBars_[i].first, bottom = quoteBars_[i].second;
      // Bars are recorded per block and joined here when one starts where the last ended, with
      // half a point of slack for rounding. Bars at 0 to 15, 15 to 30 and 45 to 60 become two
      // rectangles, 0 to 30 and 45 to 60.
      while (i + 1 < quoteBars_.size() && quoteBars_[i + 1].first <= bottom + 0.5)
        bottom = quoteBars_[++i].second;
      cairo_rectangle(cr_, originX, originY + top, kQuoteBarWidth, bottom - top);
      cairo_fill(cr_);
    }
    cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr_, 0.75);
    // The lines gather in one path that a single stroke draws in the same colour and width.
    for (const auto& line : gridLines_) {
      cairo_move_to(cr_, originX + line.x0, originY + line.y0);
      cairo_line_to(cr_, originX + line.x1, originY + line.y1);
    }
    cairo_stroke(cr_);
  }

  std::vector<EmbeddedImage>& images() { return images_; }

 private:
  struct GridLine {
    double x0, y0, x1, y1;
  };

  PangoLayout* newLayout(double width) {
    PangoLayout* layout = pango_layout_new(context_);
    PangoFontDescription* font = pango_font_description_from_string("Sans 12");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // A deep indent or a table with many columns can leave no width at all. The floor of one point
    // keeps the value positive, because Pango takes -1 to mean no wrapping.
    pango_layout_set_width(layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
    // Breaks between words where it can and inside a word that is too long for its line, such as a
    // long address.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
  }

  // Takes over the caller's reference to the layout by storing it in layouts_, and returns the
  // height after wrapping, converted from Pango units to points.
  double place(PangoLayout* layout, const StyledText& text, double x, double y) {
    pango_layout_set_text(layout, text.text.data(), static_cast<int>(text.text.size()));
    pango_layout_set_attributes(layout, text.attributes);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    const double h = static_cast<double>(height) / PANGO_SCALE;
    layouts_.push_back({layout, x, y, h});
    return h;
  }

  // An image the note embeds, as a shape in the text.
  void appendImage(StyledText& text, int index) {
    // An index outside the note's images leaves a visible word in the text, whereas an image that
    // fails to decode below adds nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= content_.images.size()) {
      text.text += "[Image]";
      return;
    }
    const NoteImage& image = content_.images[static_cast<std::size_t>(index)];
    auto decoded = platform::ImageCodec::decode(
        std::string_view(reinterpret_cast<const char*>(image.data.data()), image.data.size()));
    if (!decoded || decoded->width <= 0 || decoded->height <= 0) return;
    EmbeddedImage embedded;
    embedded.surface = surfaceOf(*decoded);
    if (embedded.surface == nullptr) return;
    // Images are shrunk to the text width but not enlarged: one twice as wide as kWidth gets a
    // scale of 0.5, a narrower one keeps 1.
    embedded.scale = std::min(1.0, kWidth / decoded->width);
    const int w = static_cast<int>(std::ceil(decoded->width * embedded.scale));
    const int h = static_cast<int>(std::ceil(decoded->height * embedded.scale));
    // Taken before the push, so it is the position the new image will have.
    const auto number = images_.size();
    images_.push_back(std::move(embedded));
    const std::size_t start = text.text.size();
    // The shape needs a character to stand on; its attribute covers the bytes of this object
    // replacement character, and Pango reserves the rectangle's space in place of a glyph.
    text.text += "\uFFFC";
    // A negative top as large as the height makes the image sit on the baseline.
    // drawEmbeddedImage() reads this same value to find the image's top.
    PangoRectangle rect{0, -h * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
    // The data is a plain number, so no copy or destroy function is passed.
    PangoAttribute* shape = pango_attr_shape_new_with_data(
        &rect, &rect, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(number)), nullptr,
        nullptr);
    addAttribute(text.attributes, shape, start, text.text.size());
  }

  void appendSpans(StyledText& text, const std::vector<NoteTextSpan>& spans) {
    for (const auto& span : spans) {
      // A span with an image contributes the image alone; its text and styles are not looked at.
      if (span.image) {
        appendImage(text, *span.image);
        continue;
      }
      // Offsets are measured on the decoded output, because attributes index the string Pango
      // receives. After the four bytes of a bullet and its space, a bold span "plan" covers bytes
      // 4 to 8.
      const std::size_t start = text.text.size();
      text.text += platform::decodeUTF8Lossy(span.text);
      const std::size_t end = text.text.size();
      if (start == end) continue;
      if (span.bold)
        addAttribute(text.attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
      if (span.italic)
        addAttribute(text.attributes, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
      if (span.underline || span.link)
        addAttribute(text.attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
      if (span.strikethrough)
        addAttribute(text.attributes, pango_attr_strikethrough_new(TRUE), start, end);
      if (span.code) addAttribute(text.attributes, pango_attr_family_new("Monospace"), start, end);
    }
  }

  // Returns the text that opens a list item and advances the numbering. Cutting numbers_ to the
  // item's level forgets deeper levels, so a nested list starts again under its next parent:
  // numbered items at levels 0, 1, 1, 0, 1 read 1, 1, 2, 2, 1. An unnumbered item resets its own
  // level, so numbering after it starts at 1.
  std::string marker(const NoteBlock& block) {
    const auto level = static_cast<std::size_t>(std::max(block.level, 0));
    if (numbers_.size() < level + 1) numbers_.resize(level + 1, 0);
    numbers_.resize(level + 1);
    switch (block.style) {
      case Style::bulletedList:
        numbers_[level] = 0;
        return "\u2022 ";
      case Style::dashedList:
        numbers_[level] = 0;
        return "\u2013 ";
      case Style::numberedList:
        return std::to_string(++numbers_[level]) + ". ";
      case Style::checklist:
        numbers_[level] = 0;
        return block.checked ? "\u2611 " : "\u2610 ";
      default:
        return {};
    }
  }

  double paragraph(const NoteBlock& block, double y) {
    // Any block that is not a list item ends the list, so numbering after it starts at 1 again.
    if (!block.isListItem()) numbers_.clear();
    // The layout keeps its own reference to the attributes and a copy of the text.
    StyledText styled;
    StyledText* text = &styled;
    // Quote and list indents add up: a quoted item at level 2 starts at 18 + 2 * 18 = 54 points,
    // and an unquoted one at level 0 starts at the margin.
    const double indent = (block.quote ? kListIndent : 0) +
                          (block.isListItem() ? kListIndent * std::max(block.level, 0) : 0);
    // Assigns rather than appends, so it has to come before the spans; their offsets then count
    // from the marker's end.
    text->text = marker(block);
    if (block.kind != NoteBlock::Kind::paragraph) {
      const std::size_t start = text->text.size();
      text->text += NoteContent::damagedTablePlaceholder();
      addAttribute(text->attributes, pango_attr_style_new(PANGO_STYLE_ITALIC), start,
                   text->text.size());
    } else {
      appendSpans(*text, block.spans);
    }
    // Block styles run from 0 to here, so the marker takes them along with the text.
    const std::size_t end = text->text.size();
    double size = 12;
    if (block.style == Style::title) size = 24;
    if (block.style == Style::heading) size = 18;
    if (block.style == Style::subheading) size = 15;
    if (size != 12) {
      addAttribute(text->attributes, pango_attr_size_new(static_cast<int>(size * PANGO_SCALE)), 0,
                   end);
      addAttribute(text->attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, end);
    }
    if (block.style == Style::monostyled)
      addAttribute(text->attributes, pango_attr_family_new("Monospace"), 0, end);
    // An empty line keeps a line's height.
    if (text->text.empty()) text->text = " ";
    return y + place(newLayout(kWidth - indent), *text, indent, y);
  }

  // A grid: equal columns across the text width, each row as tall as its tallest cell, the
  // header row bold, every cell ruled.
  double table(const NoteBlock& block, double y) {
    // A table also ends any list before it.
    numbers_.clear();
    // The widest row sets the column count. Shorter rows leave blank cells at their right, which
    // are still ruled.
    std::size_t columns = 0;
    for (const auto& row : block.rows) columns = std::max(columns, row.size());
    const double column = kWidth / static_cast<double>(columns);
    const double top = y + kCellPadding;
    double rowTop = top;
    for (std::size_t r = 0; r < block.rows.size(); ++r) {
      double rowHeight = 0;
      const std::size_t first = layouts_.size();
      for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
        StyledText styled;
        StyledText* text = &styled;
        text->text = platform::decodeUTF8Lossy(block.rows[r][c]);
        if (r == 0 && !text->text.empty())
          addAttribute(text->attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0,
                       text->text.size());
        // A space gives an empty cell the height of a line, so a row of empty cells does not
        // collapse.
        if (text->text.empty()) text->text = " ";
        rowHeight = std::max(rowHeight, place(newLayout(column - 2 * kCellPadding), *text,
                                              static_cast<double>(c) * column + kCellPadding,
                                              rowTop + kCellPadding));
      }
      for (std::size_t i = first; i < layouts_.size(); ++i) layouts_[i].height = rowHeight;
      // One rule above each row, one below the last and one at each column edge: two rows of three
      // columns give three horizontal and four vertical lines.
      gridLines_.push_back({0, rowTop, kWidth, rowTop});
      // Padding counts above and below the text, so a row 15 high moves the next one down by 23.
      rowTop += rowHeight + 2 * kCellPadding;
    }
    gridLines_.push_back({0, rowTop, kWidth, rowTop});
    for (std::size_t c = 0; c <= columns; ++c) {
      const double x = static_cast<double>(c) * column;
      gridLines_.push_back({x, top, x, rowTop});
    }
    return rowTop + kCellPadding;
  }

  cairo_t* cr_;
  const NoteContent& content_;
  PangoContext* context_;
  std::vector<PlacedLayout> layouts_;
  // Shapes refer to images by position, so entries must not be removed or reordered.
  std::vector<EmbeddedImage> images_;
  std::vector<std::pair<double, double>> quoteBars_;  // top and bottom of quoted blocks
  std::vector<GridLine> gridLines_;
  std::vector<int> numbers_;  // the numbered items so far at each list level
};

// Cairo calls this whenever it has output ready, including while the surface is finished, so the
// vector must outlive the surface.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::uint8_t> NoteExportService::makePDF(std::string_view html) {
  return makePDF(noteContentFromHTML(html));
}

std::vector<std::uint8_t> NoteExportService::makePDF(const NoteContent& content) {
  std::vector<std::uint8_t> bytes;
  // The height given here is provisional and is replaced once the content has been measured.
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(appendBytes, &bytes, kPageWidth, kMinimumPageHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw NoteExportError::couldNotCreatePDF();
  }
  cairo_t* cr = cairo_create(surface);
  bool drawn = false;
  {
    // The inner scope releases the builder's layouts and Pango context before the cairo context is
    // destroyed.
    PageBuilder page(cr, content);
    const double usedHeight = page.layOut();
    // The page grows to hold the whole note, so there are no page breaks; a short note still gets
    // the minimum height.
    const double height = std::max(kMinimumPageHeight, std::ceil(usedHeight + 2 * kMargin));
    // Cairo allows a new page size only before anything is drawn on the page, so this stays
    // between layOut() and draw().
    cairo_pdf_surface_set_size(surface, kPageWidth, height);
    page.draw(kMargin, kMargin);
    cairo_show_page(cr);
    // A cairo context keeps its first error, so one check here covers the drawing calls before it.
    drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  }
  cairo_destroy(cr);
  // Finishing writes the rest of the document through appendBytes, so the status and the bytes are
  // complete only afterwards.
  cairo_surface_finish(surface);
  const bool finished = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // Checked once cairo's objects have been released, so throwing leaks none of them.
  if (!drawn || !finished || bytes.empty()) throw NoteExportError::couldNotCreatePDF();
  return bytes;
}

NoteExportFile NoteExportService::exportNote(std::string_view title, std::string_view html,
                                             NoteExportFormat format) {
  NoteExportFile file;
  // The title goes into a PDF only as its file name, while the Markdown document also carries it
  // as a heading.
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
