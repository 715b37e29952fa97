/*
 * Parses HTML with libxml2 and walks the resulting tree depth first into a NoteContent of line
 * blocks, tables and images. Block elements push their state (style, list, quote, checked item)
 * before their children are read and pop it afterwards, while inline elements hand an altered copy
 * of the span style down. A line is opened by its first content through startLine, which takes a
 * snapshot of that state, and closed by endLine or lineBreak. Images share one budget for the
 * whole document.
 */
#include "notes/content/NoteContentHTML.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>

#include "notes/content/NoteContentParser.h"
#include "platform/Utf8.h"

namespace ondrel {
namespace {

using Style = NoteParagraphStyle;

// Below this many nested elements the rest of a subtree is read as its text only.
constexpr int kMaximumDepth = 256;

std::string lowerASCII(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 0x7F.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string lowerName(const xmlNode* node) {
  return lowerASCII(reinterpret_cast<const char*>(node->name));
}

// Absent and empty differ: a missing attribute gives nullopt, one without a value gives an empty
// string, which is how a bare "checked" is recognised. xmlGetProp returns a copy that has to be
// released with xmlFree.
std::optional<std::string> property(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// Compares whole words between spaces, so "unchecked" does not count as "checked".
bool hasClass(const xmlNode* node, std::string_view wanted) {
  const auto classes = property(node, "class");
  if (!classes) return false;
  std::size_t from = 0;
  while (from < classes->size()) {
    const auto end = std::min(classes->find(' ', from), classes->size());
    if (std::string_view(*classes).substr(from, end - from) == wanted) return true;
    from = end + 1;
  }
  return false;
}

bool isSkipped(std::string_view name) {
  for (const std::string_view skipped :
       {"script", "style", "head", "title", "iframe", "object", "embed", "video", "audio",
        "picture", "svg", "template", "noscript"}) {
    if (name == skipped) return true;
  }
  return false;
}

// Elements whose own text is only the white space between their children.
bool isContainer(std::string_view name) {
  for (const std::string_view container :
       {"html", "body", "ul", "ol", "table", "thead", "tbody", "tfoot", "tr", "blockquote"}) {
    if (name == container) return true;
  }
  return false;
}

// Works on bytes, so a no-break space is not blank and survives as text. An empty string is blank.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

// The text of a table cell: its characters, a <br> as a line break.
void appendCellText(const xmlNode* node, std::string& out, int depth) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      out += platform::decodeUTF8Lossy(reinterpret_cast<const char*>(node->content));
    } else if (node->type == XML_ELEMENT_NODE && depth < kMaximumDepth) {
      const auto name = lowerName(node);
      if (name == "br") {
        out += '\n';
      } else if (!isSkipped(name)) {
        // A div or p starts a new line once the cell has text: <div>a</div><div>b</div> gives "a",
        // a line break, "b", with no break in front of "a".
        if ((name == "div" || name == "p") && !out.empty() && out.back() != '\n') out += '\n';
        appendCellText(node->children, out, depth + 1);
      }
    }
  }
}

class ContentReader {
 public:
  // One reader serves one document, because the content is moved out at the end. A null root is
  // fine: the walk has nothing to visit and the result is empty. The final endLine stores a last
  // line that no block element closed.
  NoteContent read(const xmlNode* root) {
    walk(root, NoteTextSpan{}, 0);
    endLine();
    return std::move(content_);
  }

 private:
  struct List {
    Style style = Style::bulletedList;
  };

  void walk(const xmlNode* node, const NoteTextSpan& inlineStyle, int depth) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        text(node, inlineStyle);
      } else if (node->type == XML_ELEMENT_NODE) {
        element(node, inlineStyle, depth);
      }
    }
  }

  void text(const xmlNode* node, const NoteTextSpan& inlineStyle) {
    std::string value = platform::decodeUTF8Lossy(reinterpret_cast<const char*>(node->content));
    if (isBlank(value)) {
      // The line breaks and indentation between elements are the markup's, not the note's.
      const std::string parent = node->parent ? lowerName(node->parent) : std::string();
      // A blank without a line break is kept between inline elements, so the space in <b>a</b>
      // <i>b</i> survives; directly inside a list or table element it is dropped.
      if (value.find('\n') != std::string::npos || isContainer(parent)) return;
    }
    if (preformatted_ > 0) {
      // Each line feed closes a line and the text after the last one stays open. "a", two line
      // feeds and "b" give the line "a", an empty line, and "b" as the current line.
      std::size_t from = 0;
      for (auto at = value.find('\n'); at != std::string::npos; at = value.find('\n', from)) {
        appendText(value.substr(from, at - from), inlineStyle);
        lineBreak();
        from = at + 1;
      }
      appendText(value.substr(from), inlineStyle);
      return;
    }
    // Line breaks become spaces one for one and runs are not collapsed, so a line feed followed by
    // a space gives two spaces.
    std::replace(value.begin(), value.end(), '\n', ' ');
    std::replace(value.begin(), value.end(), '\r', ' ');
    appendText(std::move(value), inlineStyle);
  }

  void element(const xmlNode* node, const NoteTextSpan& inlineStyle, int depth) {
    const std::string name = lowerName(node);
    if (isSkipped(name)) return;
    // Bounds the recursion between walk and element, whose stack use grows with the nesting.
    if (depth >= kMaximumDepth) {
      std::string flat;
      appendCellText(node->children, flat, kMaximumDepth);
      appendText(std::move(flat), inlineStyle);
      return;
    }
    if (name == "br") return lineBreak();
    if (name == "img") return image(node);
    if (name == "table") return table(node);
    if (name == "input") {
      const auto type = property(node, "type");
      if (type && lowerASCII(*type) == "checkbox") {
        // Held back until startLine gives the line its attributes, so the box must come before the
        // line's first content. lineBreak and endLine clear it, so it does not leak into the next
        // line.
        checkbox_ = property(node, "checked").has_value();
      }
      return;
    }
    if (name == "hr") return endLine();

    // A copy, so the change reaches the children and not the siblings that follow.
    NoteTextSpan inner = inlineStyle;
    if (name == "b" || name == "strong") inner.bold = true;
    if (name == "i" || name == "em") inner.italic = true;
    if (name == "u") inner.underline = true;
    if (name == "s" || name == "strike" || name == "del") inner.strikethrough = true;
    if (name == "code" || name == "kbd" || name == "samp") inner.code = true;
    if (name == "a") {
      // An empty href leaves the link inherited from an outer element in place.
      if (auto href = property(node, "href"); href && !href->empty()) inner.link = std::move(href);
    }

    std::optional<Style> style;
    if (name == "h1") style = Style::title;
    if (name == "h2") style = Style::heading;
    if (name == "h3" || name == "h4" || name == "h5" || name == "h6") style = Style::subheading;
    if (name == "tt" || name == "pre") style = Style::monostyled;
    const bool list = name == "ul" || name == "ol";
    const bool block = style || list || name == "div" || name == "p" || name == "li" ||
                       name == "blockquote" || name == "pre";
    // <tt> marks its line monostyled; it does not end the line.
    if (block && name != "tt") endLine();
    // Each push from here on has its pop after the walk under the same condition; a return in
    // between would leave the stacks unbalanced for the rest of the note.
    if (style) styles_.push_back(*style);
    if (list) {
      // Later tests win: the classes override the tag, and "dashed" overrides "checklist". An <ol
      // class="checklist"> is therefore a checklist.
      Style kind = Style::bulletedList;
      if (name == "ol") kind = Style::numberedList;
      if (hasClass(node, "checklist")) kind = Style::checklist;
      if (hasClass(node, "dashed")) kind = Style::dashedList;
      lists_.push_back({kind});
    }
    // One flag per open item, so a nested item has its own state and the outer item's flag is back
    // once it closes.
    if (name == "li") checked_.push_back(hasClass(node, "checked"));
    if (name == "blockquote") ++quote_;
    if (name == "pre") ++preformatted_;
    walk(node->children, inner, depth + 1);
    if (name == "pre") --preformatted_;
    if (name == "blockquote") --quote_;
    if (name == "li") checked_.pop_back();
    if (list) lists_.pop_back();
    if (style) styles_.pop_back();
    if (block && name != "tt") endLine();
  }

  // The line's paragraph attributes, taken when it gets its first content.
  void startLine() {
    if (started_) return;
    started_ = true;
    current_ = NoteBlock{};
    current_.quote = quote_ > 0;
    // An explicit style takes precedence over the list: text in an h2 inside an li becomes a
    // heading, without level or checked state.
    if (!styles_.empty()) {
      current_.style = styles_.back();
    } else if (!lists_.empty()) {
      current_.style = lists_.back().style;
      // The level counts from zero: in a list inside another list lists_ holds two entries, so the
      // level is 1.
      current_.level = static_cast<int>(lists_.size()) - 1;
      current_.checked = !checked_.empty() && checked_.back();
    }
    // Inside a list the box applies if the style chosen above makes the line a list item; outside
    // lists it turns the line into a checklist line by itself.
    if (checkbox_ && (lists_.empty() || current_.isListItem())) {
      current_.style = Style::checklist;
      current_.checked = *checkbox_;
    }
  }

  void appendText(std::string value, const NoteTextSpan& inlineStyle) {
    if (value.empty()) return;
    startLine();
    auto& spans = current_.spans;
    NoteTextSpan span = inlineStyle;
    if (!spans.empty() && !spans.back().image) {
      // The incoming style carries no text, so with its text cleared the last span can be compared
      // on its attributes alone. Neighbours with equal style are merged: a<span>b</span> becomes
      // one span "ab".
      NoteTextSpan last = spans.back();
      last.text.clear();
      if (last == span) {
        spans.back().text += value;
        return;
      }
    }
    span.text = std::move(value);
    spans.push_back(std::move(span));
  }

  // A <br> ends its line; one on a line of its own is an empty line of the note.
  void lineBreak() {
    // Gives an empty line its style and quote state too. After the push nothing is started, so the
    // endLine of the surrounding div adds no second line.
    startLine();
    content_.blocks.push_back(std::move(current_));
    current_ = NoteBlock{};
    started_ = false;
    checkbox_.reset();
  }

  // Can be called repeatedly: nested blocks each call it on the way in and out, and without an
  // open line that has spans it stores nothing.
  void endLine() {
    if (started_ && !current_.spans.empty()) content_.blocks.push_back(std::move(current_));
    current_ = NoteBlock{};
    started_ = false;
    checkbox_.reset();
  }

  void image(const xmlNode* node) {
    startLine();
    NoteTextSpan span;
    // -1 stands for an image that was not decoded, which keeps its place in the line. Otherwise
    // the value is the index into content_.images.
    span.image = -1;
    if (const auto source = property(node, "src")) {
      if (auto decoded = NoteContentParser::decodeDataURLImage(*source, budget_)) {
        span.image = static_cast<int>(content_.images.size());
        content_.images.push_back(std::move(*decoded));
      }
    }
    current_.spans.push_back(std::move(span));
  }

  void table(const xmlNode* node) {
    // Stores the text before the table first, so that the blocks keep the document's order.
    endLine();
    NoteBlock block;
    block.kind = NoteBlock::Kind::table;
    // Rows directly in the table or in its sections, in order.
    auto rows = [&](const xmlNode* parent, auto& self, int depth) -> void {
      for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const auto name = lowerName(child);
        if (name == "tr") {
          std::vector<std::string> row;
          for (const xmlNode* cell = child->children; cell != nullptr; cell = cell->next) {
            if (cell->type != XML_ELEMENT_NODE) continue;
            const auto cellName = lowerName(cell);
            if (cellName != "td" && cellName != "th") continue;
            std::string text;
            appendCellText(cell->children, text, 0);
            // Empty cells are kept so that later cells stay in their columns.
            row.push_back(std::move(text));
          }
          if (!row.empty()) block.rows.push_back(std::move(row));
        } else if ((name == "thead" || name == "tbody" || name == "tfoot") && depth < 2) {
          self(child, self, depth + 1);
        }
      }
    };
    rows(node, rows, 0);
    if (block.rows.empty()) block.kind = NoteBlock::Kind::damagedTable;
    content_.blocks.push_back(std::move(block));
  }

  NoteContent content_;
  NoteBlock current_;
  bool started_ = false;
  std::vector<Style> styles_;
  std::vector<List> lists_;
  std::vector<bool> checked_;
  std::optional<bool> checkbox_;
  int quote_ = 0;
  int preformatted_ = 0;
  NoteContentParser::ImageBudget budget_;
};

}  // namespace

NoteContent noteContentFromHTML(std::string_view html) {
  if (html.empty()) return {};
  // No network, no external entities, no error output; a broken document is recovered.
  const int options =
      HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER;
  htmlDocPtr document =
      htmlReadMemory(html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)),
                     nullptr, "UTF-8", options);
  if (document == nullptr) return {};
  NoteContent content = ContentReader().read(xmlDocGetRootElement(document));
  // The content owns copies of all its strings, so the tree can go before the result is returned.
  xmlFreeDoc(document);
  return content;
}

}  // namespace ondrel
