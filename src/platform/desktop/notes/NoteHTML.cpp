#include "platform/desktop/notes/NoteHTML.h"

#include <algorithm>
#include <vector>

#include "platform/Crypto.h"
#include "platform/HTMLEscaping.h"
#include "platform/Utf8.h"
#include "platform/desktop/HTMLReader.h"

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

std::string tableHTML(const NoteTable& table) {
  std::string out = "<table>";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (const auto& cell : row) {
      out += "<td>";
      // A line break in a cell is a <br>: in HTML a source line break is only a space.
      for (std::size_t from = 0; from <= cell.size();) {
        const auto to = std::min(cell.find('\n', from), cell.size());
        if (from > 0) out += "<br>";
        appendHTMLEscaped(out, std::string_view(cell).substr(from, to - from), true);
        from = to + 1;
      }
      out += "</td>";
    }
    out += "</tr>";
  }
  return out + "</table>";
}

std::string inlineHTML(const NoteDocument& document, std::size_t from, std::size_t to,
                       const std::map<std::string, NoteTable>& tables,
                       const std::map<std::string, NoteImageAttachment>& images) {
  std::string out;
  std::size_t i = from;
  while (i < to) {
    const CharacterAttributes& a = document.attributesAt(i).character;
    std::size_t j = i + 1;
    while (j < to && document.attributesAt(j).character == a) ++j;
    if (a.attachment) {
      const auto table = tables.find(*a.attachment);
      if (table != tables.end()) out += tableHTML(table->second);
      if (const auto image = images.find(*a.attachment); image != images.end()) {
        out += "<img src=\"data:";
        appendHTMLEscaped(out, image->second.mimeType, true);
        out += ";base64," + base64Encode(image->second.data) + "\">";
      }
      i = j;
      continue;
    }
    std::string open, close;
    auto wrap = [&](bool on, std::string_view tag, std::string_view start = {}) {
      if (!on) return;
      open += start.empty() ? "<" + std::string(tag) + ">" : std::string(start);
      close = "</" + std::string(tag) + ">" + close;
    };
    if (a.link) {
      std::string start = "<a href=\"";
      appendHTMLEscaped(start, *a.link, true);
      start += "\">";
      wrap(true, "a", start);
    }
    wrap(a.bold, "b");
    wrap(a.italic, "i");
    wrap(a.underline, "u");
    wrap(a.strikethrough, "strike");
    wrap(a.highlight, "span", "<span class=\"highlight\">");
    wrap(a.monospaced, "code");
    out += open;
    appendHTMLEscaped(out, utf8FromUTF16(std::u16string_view(document.text()).substr(i, j - i)),
                      true);
    out += close;
    i = j;
  }
  return out;
}

std::string_view listOpen(S style) {
  switch (style) {
    case S::bulletedList:
      return "<ul>";
    case S::dashedList:
      return "<ul class=\"dashed\">";
    case S::numberedList:
      return "<ol>";
    default:
      return "<ul class=\"checklist\">";
  }
}

bool isList(S style) {
  return style == S::bulletedList || style == S::dashedList || style == S::numberedList ||
         style == S::checklist;
}

// The lists a run of list items stands in, one a level: a deeper item's list inside the item
// above it (or, with no item above it, right inside the list of the level above), so that a
// reader takes each item's level from how deep its list is. An item's </li> waits for what
// comes after it, which may be its nested list.
class NestedLists {
 public:
  // Closes and opens lists as the item at `level` needs, then writes the item.
  void item(std::string& out, const ParagraphAttributes& a, std::string_view content) {
    const auto depth = static_cast<std::size_t>(std::max(a.indent, 0)) + 1;
    while (open_.size() > depth || (open_.size() == depth && open_.back().style != a.style))
      closeInnermost(out);
    while (open_.size() < depth) {
      out += listOpen(a.style);
      open_.push_back({a.style, false});
    }
    if (open_.back().inItem) out += "</li>";
    out += a.style == S::checklist && a.checked ? "<li class=\"checked\">" : "<li>";
    out += content.empty() ? "<br>" : content;
    open_.back().inItem = true;
  }
  void close(std::string& out) {
    while (!open_.empty()) closeInnermost(out);
  }

 private:
  void closeInnermost(std::string& out) {
    if (open_.back().inItem) out += "</li>";
    out += open_.back().style == S::numberedList ? "</ol>" : "</ul>";
    open_.pop_back();
  }
  struct Open {
    S style;
    bool inItem;
  };
  std::vector<Open> open_;
};

bool isBlock(std::string_view n) {
  static constexpr std::string_view kBlocks[] = {"div", "p",  "h1", "h2",   "h3", "h4",
                                                 "h5",  "h6", "li", "pre",  "tt", "blockquote",
                                                 "ul",  "ol", "tr", "table"};
  return std::ranges::find(kBlocks, n) != std::end(kBlocks);
}

// Reads the note form (and ordinary HTML of the same elements) into a fragment, one element at a
// time as the HTML reader reports them.
class NoteHTMLReader : public HTMLReader::Handler {
 public:
  NoteFragment take();

  // An element changes the attributes of the text after it, and of the line break before it.
  void startElement(std::string_view n,
                    std::span<const HTMLReader::Attribute> attributes) override {
    stale_ = true;
    start(n, attributes);
    stale_ = true;
  }
  void endElement(std::string_view n) override {
    stale_ = true;
    end(n);
    stale_ = true;
  }

  void text(std::string_view text) override {
    if (table_) {
      if (inCell_ && nestedTables_ == 0 && !table_->rows.empty() && !table_->rows.back().empty()) {
        std::string& cell = table_->rows.back().back();
        const std::size_t from = cell.size();
        cell += text;
        std::replace(cell.begin() + static_cast<std::ptrdiff_t>(from), cell.end(), '\n', ' ');
      }
      return;
    }
    // Source line breaks are spacing in HTML, not paragraphs; preformatted text keeps its lines
    // and spaces.
    if (pre_ == 0 && text.find_first_not_of(" \t\r\n") == std::string_view::npos && atLineStart())
      return;
    units_.clear();
    appendUTF16FromUTF8(units_, text);
    if (pre_ == 0) std::replace(units_.begin(), units_.end(), u'\n', u' ');
    append(units_);
  }

 private:
  void start(std::string_view n, std::span<const HTMLReader::Attribute> attributes) {
    if (table_) return tableStart(n);
    if (n == "table") {
      table_.emplace();
      return;
    }
    if (n == "b" || n == "strong") ++bold_;
    if (n == "i" || n == "em") ++italic_;
    if (n == "u") ++underline_;
    if (n == "strike" || n == "s" || n == "del") ++strike_;
    if (n == "code" || n == "kbd" || n == "samp") ++code_;
    if (n == "span") {
      spans_.push_back(HTMLReader::attribute(attributes, "class") == "highlight");
      if (spans_.back()) ++highlight_;
    }
    if (n == "a") {
      const auto href = HTMLReader::attribute(attributes, "href");
      links_.push_back(href ? std::optional<std::string>(*href) : std::nullopt);
    }
    if (n == "br") return append(u"\n");
    if (n == "img") return image(HTMLReader::attribute(attributes, "src").value_or(""));
    if (!isBlock(n)) return;
    // Text before the block ends its line with the paragraph style it had.
    lineBreak();
    if (n == "blockquote") ++quote_;
    if (n == "pre") ++pre_;
    const auto cls = HTMLReader::attribute(attributes, "class").value_or("");
    if (n == "ul" || n == "ol") {
      lists_.push_back(n == "ol"            ? S::numberedList
                       : cls == "checklist" ? S::checklist
                       : cls == "dashed"    ? S::dashedList
                                            : S::bulletedList);
    }
    paragraph_ = {};
    if (n == "h1") paragraph_.style = S::title;
    if (n == "h2") paragraph_.style = S::heading;
    if (n == "h3" || n == "h4" || n == "h5" || n == "h6") paragraph_.style = S::subheading;
    if (n == "pre" || n == "tt") paragraph_.style = S::monostyled;
    if (n == "li" && !lists_.empty()) {
      paragraph_.style = lists_.back();
      // Each list around the item's own puts it a level deeper.
      paragraph_.indent = std::min(static_cast<int>(lists_.size()) - 1, kMaximumListIndent);
      paragraph_.checked = cls == "checked";
    }
  }

  void end(std::string_view n) {
    if (table_) return tableEnd(n);
    if (n == "b" || n == "strong") --bold_;
    if (n == "i" || n == "em") --italic_;
    if (n == "u") --underline_;
    if (n == "strike" || n == "s" || n == "del") --strike_;
    if (n == "code" || n == "kbd" || n == "samp") --code_;
    if (n == "span") {
      if (spans_.back()) --highlight_;
      spans_.pop_back();
    }
    if (n == "a") links_.pop_back();
    if (!isBlock(n)) {
      if (n == "td") append(u"\t");
      return;
    }
    lineBreak();
    if (n == "blockquote") --quote_;
    if (n == "pre") --pre_;
    if (n == "ul" || n == "ol") lists_.pop_back();
    paragraph_ = {};
  }

  // The attributes of text at this point, made again only after an element starts or ends.
  const TextAttributes& attributes() {
    if (!stale_) return attributes_;
    stale_ = false;
    TextAttributes& a = attributes_;
    a = {};
    a.paragraph = paragraph_;
    a.paragraph.blockQuote = quote_ > 0;
    a.character.bold = bold_ > 0;
    a.character.italic = italic_ > 0;
    a.character.underline = underline_ > 0;
    a.character.strikethrough = strike_ > 0;
    a.character.highlight = highlight_ > 0;
    // Code in a preformatted block is already in a monostyled paragraph.
    a.character.monospaced = code_ > 0 && pre_ == 0;
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (*it) {
        a.character.link = *it;
        break;
      }
    }
    return a;
  }
  void append(std::u16string_view text) { document_.append(text, attributes()); }
  bool atLineStart() const {
    return document_.length() == 0 || isLineBreak(document_.text().back());
  }
  void lineBreak() {
    if (!atLineStart()) append(u"\n");
  }

  // An image embedded as a data URL ("data:image/png;base64,…"), as Notes copies its pictures.
  void image(std::string_view source) {
    constexpr std::string_view kScheme = "data:", kBase64 = ";base64";
    const auto comma = source.find(',');
    if (!source.starts_with(kScheme) || comma == std::string_view::npos) return;
    std::string_view type = source.substr(kScheme.size(), comma - kScheme.size());
    if (!type.ends_with(kBase64) || !type.starts_with("image/")) return;
    type.remove_suffix(kBase64.size());
    auto data = base64Decode(source.substr(comma + 1));
    if (!data) return;
    const std::string identifier = "PASTED-IMAGE-" + std::to_string(fragment_.images.size() + 1);
    fragment_.images[identifier] = {std::string(type), std::move(*data)};
    TextAttributes attachment = attributes();
    attachment.character = {};
    attachment.character.attachment = identifier;
    document_.append(u"\uFFFC", attachment);
  }

  // A table's rows and cells; a table inside a cell gives that cell its text.
  void tableStart(std::string_view n) {
    if (n == "table") ++nestedTables_;
    if (nestedTables_ > 0) return;
    if (n == "tr") {
      table_->rows.emplace_back();
      inCell_ = false;
    } else if (n == "td" || n == "th") {
      if (table_->rows.empty()) table_->rows.emplace_back();
      table_->rows.back().emplace_back();
      inCell_ = true;
    } else if (n == "br" && inCell_) {
      table_->rows.back().back() += "\n";
    }
  }
  void tableEnd(std::string_view n) {
    if (n == "table" && nestedTables_ > 0) {
      --nestedTables_;
    } else if (n == "table") {
      const std::string identifier = "PASTED-TABLE-" + std::to_string(fragment_.tables.size() + 1);
      fragment_.tables[identifier] = std::move(*table_);
      table_.reset();
      inCell_ = false;
      lineBreak();
      paragraph_ = {};
      stale_ = true;
      TextAttributes attachment = attributes();
      attachment.character = {};
      attachment.character.attachment = identifier;
      document_.append(u"\uFFFC", attachment);
      append(u"\n");
    } else if ((n == "td" || n == "th") && nestedTables_ == 0) {
      inCell_ = false;
    }
  }

  NoteFragment fragment_;
  NoteDocument::Builder document_;
  std::u16string units_;  // the text being appended, as UTF-16
  TextAttributes attributes_;
  bool stale_ = true;  // whether `attributes_` waits to be made again
  ParagraphAttributes paragraph_;
  int bold_ = 0, italic_ = 0, underline_ = 0, strike_ = 0, highlight_ = 0, code_ = 0, quote_ = 0,
      pre_ = 0;
  // The table being read, whether a cell is open for text, and the tables inside its cells.
  std::optional<NoteTable> table_;
  bool inCell_ = false;
  int nestedTables_ = 0;
  std::vector<S> lists_;
  std::vector<std::optional<std::string>> links_;
  std::vector<bool> spans_;  // whether each open <span> is a highlight
};

NoteFragment NoteHTMLReader::take() {
  // The break that ends the last block is not a paragraph of its own.
  if (document_.length() > 0 && isLineBreak(document_.text().back())) document_.removeLast();
  fragment_.document = document_.take();
  // Cells are trimmed, and every row has the header's width.
  for (auto& [identifier, pasted] : fragment_.tables) {
    std::size_t columns = 0;
    for (auto& row : pasted.rows) {
      for (auto& cell : row) {
        const auto first = cell.find_first_not_of(" \t");
        cell = first == std::string::npos
                   ? std::string()
                   : cell.substr(first, cell.find_last_not_of(" \t") - first + 1);
      }
      columns = std::max(columns, row.size());
    }
    for (auto& row : pasted.rows) row.resize(columns);
  }
  return std::move(fragment_);
}

}  // namespace

std::string noteHTML(const NoteDocument& document, const std::map<std::string, NoteTable>& tables,
                     const std::map<std::string, NoteImageAttachment>& images) {
  std::string out;
  NestedLists lists;
  bool openQuote = false;
  for (const auto& p : document.allParagraphs()) {
    if (p.start >= document.length() && p.start == p.end) break;  // the empty last line
    const ParagraphAttributes a = document.attributesAt(p.start).paragraph;
    const bool listItem = isList(a.style);
    // A list ends where the items end or the quote around them does.
    if (!listItem || a.blockQuote != openQuote) lists.close(out);
    if (openQuote && !a.blockQuote) {
      out += "</blockquote>";
      openQuote = false;
    }
    if (a.blockQuote && !openQuote) {
      out += "<blockquote>";
      openQuote = true;
    }
    const std::string content = inlineHTML(document, p.start, p.contentEnd, tables, images);
    if (listItem) {
      lists.item(out, a, content);
      continue;
    }
    std::string_view tag;
    if (a.style == S::title) tag = "h1";
    if (a.style == S::heading) tag = "h2";
    if (a.style == S::subheading) tag = "h3";
    if (a.style == S::monostyled) tag = "tt";
    out += "<div>";
    if (!tag.empty()) out += "<" + std::string(tag) + ">";
    out += content.empty() ? "<br>" : content;
    if (!tag.empty()) out += "</" + std::string(tag) + ">";
    out += "</div>\n";
  }
  lists.close(out);
  if (openQuote) out += "</blockquote>";
  return out;
}

NoteDocument noteDocumentFromHTML(std::string_view html) {
  return noteFragmentFromHTML(html).document;
}

NoteFragment noteFragmentFromHTML(std::string_view html) {
  NoteHTMLReader reader;
  HTMLReader::read(html, reader);
  return reader.take();
}

}  // namespace ondrel::platform::notes
