#pragma once
// The Markdown rendering view: turns a Markdown text into view nodes, configured by settings that
// nested views inherit through the environment.
//
// Two forms: `MarkdownText` (the text form: the blocks in a column as tall as they are) and
// `MarkdownView` (the full form: the same column in a vertical scroll view, for a document
// preview). Both render paragraphs, headings 1–6, lists (with task items), block quotes, code
// blocks, tables, thematic breaks, footnotes, images, math and raw HTML (as its text).
//
// Every node has a stable id ("md.<block>.<child>…", the same for the same block of a growing
// text) and an accessibility identifier naming what it is: "markdown.paragraph",
// "markdown.heading", "markdown.list", "markdown.item", "markdown.task" (value "checked" or
// "unchecked"), "markdown.quote", "markdown.code", "markdown.table", "markdown.rule",
// "markdown.html", "markdown.math" (inline), "markdown.mathBlock", "markdown.image" (label: the
// alt text, value: the address), "markdown.footnotes". Math nodes show the TeX source and are
// labelled with it. Images are never fetched: the node only holds the address.
//
// Links are text runs that open their URL through the environment's `openURL` when clicked, unless
// a link renderer is registered for the URL's scheme: then the renderer's view flows in the
// paragraph in place of the link, given the URL and the label as a text node.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Node.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

// The text roles, in the order the view asks a font group for them.
enum class TextRole {
  heading1,
  heading2,
  heading3,
  heading4,
  heading5,
  heading6,
  body,
  codeBlock,
  blockQuote,
  tableHeader,
  tableBody,
  inlineMath,
  displayMath
};
constexpr int kTextRoleCount = 13;

// Answers a font per role; nullopt leaves the role to the view's default.
class FontGroup {
 public:
  virtual ~FontGroup() = default;
  virtual std::optional<Font> font(TextRole role) const = 0;
};

// The view's own font for a role.
Font defaultFont(TextRole role);

struct CodeBlockConfiguration {
  std::optional<std::string> language;  // the fence's info string, when not empty
  std::string code;                     // the block's text, without its final line break
};

struct TableCell {
  HorizontalAlignment alignment = HorizontalAlignment::leading;
  TextAlignment textAlignment = TextAlignment::leading;
  int columnSpan = 1;
  Node content;  // the cell's rendered text, padded by the cell padding
};

struct TableRow {
  std::size_t index = 0;
  std::vector<TableCell> cells;
  Node row;  // the view's grid row of these cells
};

struct TableConfiguration {
  std::vector<TableCell> header;
  Node headerRow;
  std::vector<TableRow> rows;
};

using CodeBlockStyle = std::function<Node(const CodeBlockConfiguration&)>;
using BlockQuoteStyle = std::function<Node(Node content)>;
using TableStyle = std::function<Node(const TableConfiguration&)>;
using LinkRenderer = std::function<Node(const std::string& url, Node label)>;

struct Configuration {
  std::shared_ptr<const FontGroup> fontGroup;
  std::map<TextRole, Font> fonts;  // set one role at a time; over the font group
  CodeBlockStyle codeBlock;        // fenced code blocks only
  BlockQuoteStyle blockQuote;
  TableStyle table;
  EdgeInsets tableCellPadding{4, 8, 4, 8};
  bool linksUnderlined = false;
  std::map<std::string, LinkRenderer> linkRenderers;  // by URL scheme, lower case
  std::optional<ShapeStyle> linkTint;
};

// The environment key the settings travel under.
struct ConfigurationKey {
  using Value = Configuration;
  static Value defaultValue() { return {}; }
};

// The settings, as modifiers of the node whose subtree they apply to.
Node fontGroup(Node node, std::shared_ptr<const FontGroup> group);
Node font(Node node, TextRole role, Font font);
Node codeBlockStyle(Node node, CodeBlockStyle style);
Node blockQuoteStyle(Node node, BlockQuoteStyle style);
Node tableStyle(Node node, TableStyle style);
Node tableCellPadding(Node node, EdgeSet edges, double length);
Node linksUnderlined(Node node, bool underlined);
Node linkRenderer(Node node, std::string scheme, LinkRenderer renderer);
Node linkTint(Node node, ShapeStyle tint);

// The text form, for a text or a parsed snapshot of one.
Node MarkdownText(std::string markdown);
Node MarkdownText(std::shared_ptr<const Document> snapshot);
// The full form.
Node MarkdownView(std::string markdown);

// Renders a parsed document with a configuration (what the forms do at evaluation).
Node render(const Document& document, const Configuration& configuration);
// The role fonts the configuration gives, asking its font group for every role in order.
std::vector<Font> resolveFonts(const Configuration& configuration);

}  // namespace ondrel::ui::markdown
