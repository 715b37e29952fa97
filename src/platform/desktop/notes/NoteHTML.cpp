#include "platform/desktop/notes/NoteHTML.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/Crypto.h"
#include "platform/HTMLEscaping.h"
#include "platform/Utf8.h"

namespace ondrel::platform::notes {
namespace {

using S = ParagraphStyle;

std::string tableHTML(const NoteTable& table) {
  std::string out = "<table>";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (const auto& cell : row) {
      out += "<td>";
      appendHTMLEscaped(out, cell, true);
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

// Decodes the character references HTML text holds.
std::string decodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const auto semicolon = text.find(';', i);
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out.push_back('&');
      continue;
    }
    const auto name = text.substr(i + 1, semicolon - i - 1);
    std::optional<char32_t> c;
    if (name == "amp") c = '&';
    if (name == "lt") c = '<';
    if (name == "gt") c = '>';
    if (name == "quot") c = '"';
    if (name == "apos") c = '\'';
    if (name == "nbsp") c = 0xA0;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const auto digits = name.substr(hex ? 2 : 1);
      char32_t value = 0;
      bool valid = !digits.empty();
      for (char d : digits) {
        const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(d))
                          ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                          : -1;
        if (v < 0 || value > 0x10FFFF) valid = false;
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(std::max(v, 0));
      }
      if (valid && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) c = value;
    }
    if (!c) {
      out.push_back('&');
      continue;
    }
    std::u16string units;
    if (*c < 0x10000) {
      units.push_back(static_cast<char16_t>(*c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF)));
    }
    out += utf8FromUTF16(units);
    i = semicolon;
  }
  return out;
}

struct Tag {
  std::string name;  // lower case, without "/"
  bool closing = false;
  std::string attributes;
};

Tag parseTag(std::string_view inside) {
  Tag tag;
  std::size_t i = 0;
  if (i < inside.size() && inside[i] == '/') {
    tag.closing = true;
    ++i;
  }
  while (i < inside.size() && (std::isalnum(static_cast<unsigned char>(inside[i])) != 0)) {
    tag.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(inside[i]))));
    ++i;
  }
  tag.attributes = std::string(inside.substr(i));
  return tag;
}

std::optional<std::string> attribute(const std::string& attributes, std::string_view name) {
  std::string lower = attributes;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find(std::string(name) + "=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + name.size() + 1;
  if (start >= attributes.size()) return std::nullopt;
  const char quote = attributes[start];
  if (quote == '"' || quote == '\'') {
    const auto end = attributes.find(quote, start + 1);
    if (end == std::string::npos) return std::nullopt;
    return decodeEntities(std::string_view(attributes).substr(start + 1, end - start - 1));
  }
  const auto end = attributes.find_first_of(" \t\n>", start);
  return decodeEntities(std::string_view(attributes).substr(start, end - start));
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
  NoteFragment fragment;
  NoteDocument& document = fragment.document;
  ParagraphAttributes paragraph;
  int bold = 0, italic = 0, underline = 0, strike = 0, highlight = 0, code = 0, quote = 0,
      hidden = 0, pre = 0;
  // The table being read: its rows, and whether a cell is open for text.
  std::optional<NoteTable> table;
  bool inCell = false;
  std::vector<S> lists;
  std::vector<std::optional<std::string>> links;
  std::vector<std::string> spans;
  auto attributes = [&] {
    TextAttributes a;
    a.paragraph = paragraph;
    a.paragraph.blockQuote = quote > 0;
    a.character.bold = bold > 0;
    a.character.italic = italic > 0;
    a.character.underline = underline > 0;
    a.character.strikethrough = strike > 0;
    a.character.highlight = highlight > 0;
    // Code in a preformatted block is already in a monostyled paragraph.
    a.character.monospaced = code > 0 && pre == 0;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (*it) {
        a.character.link = *it;
        break;
      }
    }
    return a;
  };
  auto append = [&](std::u16string_view text) {
    if (text.empty()) return;
    document.replace({document.length(), 0}, text, attributes());
  };
  auto lineBreak = [&] {
    if (document.length() > 0 && !isLineBreak(document.text().back())) append(u"\n");
  };
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      if (html.substr(i, 4) == "<!--") {
        const auto end = html.find("-->", i);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const auto end = html.find('>', i);
      if (end == std::string_view::npos) break;
      const Tag tag = parseTag(html.substr(i + 1, end - i - 1));
      i = end + 1;
      const std::string& n = tag.name;
      const int delta = tag.closing ? -1 : 1;
      if (n == "script" || n == "style" || n == "head" || n == "title") {
        hidden = std::max(0, hidden + delta);
        continue;
      }
      if (hidden > 0) continue;
      if (table) {
        if (n == "table" && tag.closing) {
          const std::string identifier =
              "PASTED-TABLE-" + std::to_string(fragment.tables.size() + 1);
          fragment.tables[identifier] = std::move(*table);
          table.reset();
          inCell = false;
          lineBreak();
          paragraph = {};
          TextAttributes attachment = attributes();
          attachment.character = {};
          attachment.character.attachment = identifier;
          document.replace({document.length(), 0}, u"\uFFFC", attachment);
          append(u"\n");
        } else if (n == "tr" && !tag.closing) {
          table->rows.emplace_back();
          inCell = false;
        } else if ((n == "td" || n == "th") && !tag.closing) {
          if (table->rows.empty()) table->rows.emplace_back();
          table->rows.back().emplace_back();
          inCell = true;
        } else if ((n == "td" || n == "th") && tag.closing) {
          inCell = false;
        } else if (n == "br" && inCell) {
          table->rows.back().back() += "\n";
        }
        continue;
      }
      if (n == "table" && !tag.closing) {
        table.emplace();
        continue;
      }
      if (n == "b" || n == "strong") bold = std::max(0, bold + delta);
      if (n == "i" || n == "em") italic = std::max(0, italic + delta);
      if (n == "u") underline = std::max(0, underline + delta);
      if (n == "strike" || n == "s" || n == "del") strike = std::max(0, strike + delta);
      if (n == "code" || n == "kbd" || n == "samp") code = std::max(0, code + delta);
      if (n == "span") {
        if (!tag.closing) {
          const auto cls = attribute(tag.attributes, "class").value_or("");
          spans.push_back(cls);
          if (cls == "highlight") ++highlight;
        } else if (!spans.empty()) {
          if (spans.back() == "highlight") --highlight;
          spans.pop_back();
        }
      }
      if (n == "a") {
        if (!tag.closing) {
          links.push_back(attribute(tag.attributes, "href"));
        } else if (!links.empty()) {
          links.pop_back();
        }
      }
      if (n == "br") {
        append(u"\n");
        continue;
      }
      const bool block = n == "div" || n == "p" || n == "h1" || n == "h2" || n == "h3" ||
                         n == "h4" || n == "h5" || n == "h6" || n == "li" || n == "pre" ||
                         n == "tt" || n == "blockquote" || n == "ul" || n == "ol" || n == "tr" ||
                         n == "table";
      if (!block) {
        if (n == "td" && tag.closing) append(u"\t");
        continue;
      }
      // Text before the block ends its line with the paragraph style it had.
      lineBreak();
      if (n == "blockquote") quote = std::max(0, quote + delta);
      if (n == "pre") pre = std::max(0, pre + delta);
      if (n == "ul" || n == "ol") {
        if (!tag.closing) {
          const auto cls = attribute(tag.attributes, "class").value_or("");
          lists.push_back(n == "ol"            ? S::numberedList
                          : cls == "checklist" ? S::checklist
                          : cls == "dashed"    ? S::dashedList
                                               : S::bulletedList);
        } else if (!lists.empty()) {
          lists.pop_back();
        }
      }
      paragraph = {};
      if (!tag.closing) {
        if (n == "h1") paragraph.style = S::title;
        if (n == "h2") paragraph.style = S::heading;
        if (n == "h3" || n == "h4" || n == "h5" || n == "h6") paragraph.style = S::subheading;
        if (n == "pre" || n == "tt") paragraph.style = S::monostyled;
        if (n == "li" && !lists.empty()) {
          paragraph.style = lists.back();
          // Each list around the item's own puts it a level deeper.
          paragraph.indent = std::min(static_cast<int>(lists.size()) - 1, kMaximumListIndent);
          paragraph.checked = attribute(tag.attributes, "class").value_or("") == "checked";
        }
      }
      continue;
    }
    const auto next = html.find('<', i);
    const auto text = html.substr(i, next == std::string_view::npos ? html.size() - i : next - i);
    i = next == std::string_view::npos ? html.size() : next;
    if (hidden > 0) continue;
    std::string decoded = decodeEntities(text);
    if (table) {
      if (inCell && !table->rows.empty() && !table->rows.back().empty()) {
        std::replace(decoded.begin(), decoded.end(), '\n', ' ');
        table->rows.back().back() += decoded;
      }
      continue;
    }
    if (pre > 0) {
      // Preformatted text keeps its lines and spaces.
      append(utf16FromUTF8(decoded));
      continue;
    }
    // Source line breaks are spacing in HTML, not paragraphs.
    std::replace(decoded.begin(), decoded.end(), '\n', ' ');
    if (decoded.find_first_not_of(" \t\r") == std::string::npos &&
        (document.length() == 0 || isLineBreak(document.text().back()))) {
      continue;
    }
    append(utf16FromUTF8(decoded));
  }
  // The break that ends the last block is not a paragraph of its own.
  if (document.length() > 0 && isLineBreak(document.text().back())) {
    document.replace({document.length() - 1, 1}, u"", {});
  }
  // Cells are trimmed, and every row has the header's width.
  for (auto& [identifier, pasted] : fragment.tables) {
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
  return fragment;
}

}  // namespace ondrel::platform::notes
