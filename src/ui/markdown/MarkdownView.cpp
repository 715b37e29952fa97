#include "ui/markdown/MarkdownView.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "ui/NodeData.h"
#include "ui/View.h"

namespace ondrel::ui::markdown {
namespace {

std::optional<std::string> schemeOf(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// The plain text of inlines, as an image's description: every descendant's text, a link's by its
// label (never its address), breaks as spaces.
void appendPlainText(std::string& out, const std::vector<Inline>& inlines) {
  for (const Inline& item : inlines) {
    switch (item.kind) {
      case InlineKind::text:
      case InlineKind::code:
      case InlineKind::html:
      case InlineKind::math:
        out += item.text;
        break;
      case InlineKind::softBreak:
      case InlineKind::lineBreak:
        out += ' ';
        break;
      case InlineKind::footnoteReference:
        out += "[" + item.text + "]";
        break;
      case InlineKind::emphasis:
      case InlineKind::strong:
      case InlineKind::strikethrough:
      case InlineKind::link:
      case InlineKind::image:
        appendPlainText(out, item.children);
        break;
    }
  }
}

// `id` followed by `suffix` and `index` ("md.3" + ".view" + "2"), made in one allocation: a
// long answer makes an id for nearly every block, row, cell and inline view.
std::string childID(std::string_view id, std::string_view suffix, std::size_t index) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, index);
  const auto length = static_cast<std::size_t>(end - digits);
  std::string result;
  result.reserve(id.size() + suffix.size() + length);
  result.append(id).append(suffix).append(digits, length);
  return result;
}

// Nodes this renderer has just made are tagged in place: a modifier would copy the node's data on
// every call, which adds up over the thousands of nodes of a long answer.
Node tag(Node node, std::string id, const char* identifier = nullptr) {
  NodeData& d = node.data();
  d.explicitID = std::move(id);
  if (identifier) d.accessibilityIdentifier = identifier;
  return node;
}

struct Style {
  bool italic = false;
  bool bold = false;
  bool strikethrough = false;
  bool code = false;
  const std::string* link = nullptr;
};

// The nodes of the top-level blocks last rendered with one configuration: a block equal to the
// one rendered at its index is shown with the same nodes, which the hosting view then keeps
// resolved and laid out (a growing answer rebuilds only its changed tail).
//
// A block's nodes depend on the settings that can be compared (the role fonts, padding, link
// styling, which factories and link schemes are set) and on the factories it called. Factories
// are functions, which cannot be compared, and the settings modifiers store a new configuration
// at every evaluation; so a block that called a factory is kept only while the configuration is
// the very same stored value, any other one while the comparable settings are equal.
struct SettingsSignature {
  std::vector<Font> fonts;
  EdgeInsets tableCellPadding;
  bool linksUnderlined = false;
  std::optional<ShapeStyle> linkTint;
  std::vector<std::string> linkSchemes;
  bool codeBlock = false, blockQuote = false, table = false;
  bool operator==(const SettingsSignature&) const = default;
};

struct CachedBlock {
  std::shared_ptr<const Document> document;  // the block is `document->blocks[index]`
  std::size_t index = 0;
  std::optional<Node> node;  // none yet (an empty node would still be a whole allocation)
  bool calledFactory = false;
  std::uint64_t usedIn = 0;  // the rendering that last showed it
  const Block& block() const { return document->blocks[index]; }
};

struct BlockCache {
  std::shared_ptr<const Configuration> configuration;  // as stored in the environment
  SettingsSignature signature;
  std::vector<CachedBlock> blocks;
  std::uint64_t generation = 0;  // of the renderings, counted
};

class Renderer {
 public:
  Renderer(const Configuration& configuration)
      : config_(configuration), fonts_(resolveFonts(configuration)) {}

  SettingsSignature signature() const {
    SettingsSignature signature{fonts_, config_.tableCellPadding, config_.linksUnderlined,
                                config_.linkTint};
    for (const auto& [scheme, renderer] : config_.linkRenderers) {
      if (renderer) signature.linkSchemes.push_back(scheme);
    }
    signature.codeBlock = static_cast<bool>(config_.codeBlock);
    signature.blockQuote = static_cast<bool>(config_.blockQuote);
    signature.table = static_cast<bool>(config_.table);
    return signature;
  }

  // With a cache, blocks are kept from the last rendering that may be (`sameConfiguration`: the
  // configuration is the stored value that rendering used; the caller checked the signature).
  Node document(const Document& doc, BlockCache* cache = nullptr,
                const std::shared_ptr<const Document>& shared = nullptr,
                bool sameConfiguration = false) {
    std::vector<Node> blocks;
    blocks.reserve(doc.blocks.size());
    std::vector<const Block*> footnotes;
    if (cache) cache->blocks.resize(std::min(cache->blocks.size(), doc.blocks.size()));
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
      const Block& block = doc.blocks[i];
      if (block.kind == BlockKind::footnoteDefinition) {
        footnotes.push_back(&block);
        if (cache && i == cache->blocks.size()) cache->blocks.push_back({shared, i});
        continue;
      }
      blocks.push_back(topBlock(doc, i, cache, shared, sameConfiguration));
    }
    if (!footnotes.empty()) blocks.push_back(footnoteSection(footnotes));
    return VStack(HorizontalAlignment::leading, 10, std::move(blocks))
        .id("md")
        .accessibilityIdentifier("markdown");
  }

  // The node of the top-level block at `i`, kept from the cache when it may be. The cache holds
  // an entry for every block before `i`.
  Node topBlock(const Document& doc, std::size_t i, BlockCache* cache,
                const std::shared_ptr<const Document>& shared, bool sameConfiguration) {
    const Block& block = doc.blocks[i];
    if (cache && i < cache->blocks.size()) {
      CachedBlock& entry = cache->blocks[i];
      if (entry.node && (!entry.calledFactory || sameConfiguration) &&
          (entry.document == shared || entry.block() == block)) {
        entry.document = shared;  // lets go of the older snapshot
        entry.usedIn = cache->generation;
        return *entry.node;
      }
    }
    calledFactory_ = false;
    Node node = this->block(block, childID("md.", "", i), TextRole::body);
    if (cache) {
      CachedBlock entry{shared, i, node, calledFactory_, cache->generation};
      if (i < cache->blocks.size()) {
        cache->blocks[i] = std::move(entry);
      } else {
        cache->blocks.push_back(std::move(entry));
      }
    }
    return node;
  }

  Node footnoteSection(const std::vector<const Block*>& footnotes) {
    std::vector<Node> notes{Divider()};
    for (const Block* note : footnotes) {
      std::string id = "md.footnote." + note->literal;
      notes.push_back(
          HStack(VerticalAlignment::top, 4,
                 {Text(note->literal + ".").font(font(TextRole::body)).id(id + ".label"),
                  children(*note, id, TextRole::body, 4)})
              .id(id));
    }
    return VStack(HorizontalAlignment::leading, 6, std::move(notes))
        .id("md.footnotes")
        .accessibilityIdentifier("markdown.footnotes");
  }

  // The height a block takes at `width`, guessed from its text: lines of an average character
  // width, without building it. A lazy column takes it for the blocks it has not laid out.
  double estimatedHeight(const Block& block, double width, TextRole role) const {
    auto lines = [&](std::size_t characters, const Font& f) {
      const double perLine = std::max(1.0, std::floor(width / (f.size * kAverageAdvance)));
      return std::max(1.0, std::ceil(static_cast<double>(characters) / perLine));
    };
    auto columnOf = [&](const std::vector<Block>& blocks, double spacing, TextRole inner) {
      double height = 0;
      for (const Block& child : blocks) height += estimatedHeight(child, width, inner) + spacing;
      return blocks.empty() ? 0 : height - spacing;
    };
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::tableCell:
        return lines(textLength(block.inlines), font(role)) * font(role).lineHeight();
      case BlockKind::heading: {
        auto level = std::clamp(block.level, 1, 6);
        const Font& f =
            font(static_cast<TextRole>(static_cast<int>(TextRole::heading1) + level - 1));
        return lines(textLength(block.inlines), f) * f.lineHeight();
      }
      case BlockKind::codeBlock:
      case BlockKind::htmlBlock: {
        const Font& f = font(block.kind == BlockKind::codeBlock ? TextRole::codeBlock : role);
        auto count = std::count(block.literal.begin(), block.literal.end(), '\n') + 1;
        return static_cast<double>(count) * f.lineHeight() + 16;
      }
      case BlockKind::thematicBreak:
        return 1;
      case BlockKind::mathBlock:
        return font(TextRole::displayMath).lineHeight();
      case BlockKind::blockQuote:
        return columnOf(block.children, 6, TextRole::blockQuote);
      case BlockKind::list:
        return columnOf(block.children, block.tight ? 2 : 6, role);
      case BlockKind::table: {
        const EdgeInsets& pad = config_.tableCellPadding;
        const double row = font(TextRole::tableBody).lineHeight() + pad.top + pad.bottom;
        return static_cast<double>(block.children.size()) * (row + 1);
      }
      case BlockKind::item:
      case BlockKind::footnoteDefinition:
      case BlockKind::tableRow:
        return columnOf(block.children, 4, role);
    }
    return 0;
  }

  double footnotesHeight(const std::vector<const Block*>& footnotes, double width) const {
    double height = 1;
    for (const Block* note : footnotes) height += 6 + estimatedHeight(*note, width, TextRole::body);
    return height;
  }

 private:
  const Font& font(TextRole role) const { return fonts_[static_cast<std::size_t>(role)]; }

  Node children(const Block& block, const std::string& id, TextRole role, double spacing) {
    std::vector<Node> nodes;
    nodes.reserve(block.children.size());
    for (std::size_t i = 0; i < block.children.size(); ++i)
      nodes.push_back(this->block(block.children[i], childID(id, ".", i), role));
    return VStack(HorizontalAlignment::leading, spacing, std::move(nodes));
  }

  Node block(const Block& block, const std::string& id, TextRole role) {
    switch (block.kind) {
      case BlockKind::paragraph:
        return tag(text(block.inlines, id, role), id, "markdown.paragraph");
      case BlockKind::heading: {
        auto level = std::clamp(block.level, 1, 6);
        auto headingRole = static_cast<TextRole>(static_cast<int>(TextRole::heading1) + level - 1);
        Node heading = tag(text(block.inlines, id, headingRole), id, "markdown.heading");
        heading.data().axTraits |= AccessibilityTrait::kHeader;
        return heading;
      }
      case BlockKind::codeBlock:
        return codeBlock(block, id);
      case BlockKind::htmlBlock:
        // Raw HTML is shown as the text it is; nothing interprets it.
        return Text(block.literal).font(font(role)).id(id).accessibilityIdentifier("markdown.html");
      case BlockKind::thematicBreak:
        return Divider().id(id).accessibilityIdentifier("markdown.rule");
      case BlockKind::blockQuote: {
        Node content = children(block, id + ".content", TextRole::blockQuote, 6);
        calledFactory_ = calledFactory_ || static_cast<bool>(config_.blockQuote);
        Node quote = config_.blockQuote ? config_.blockQuote(content)
                                        : HStack(VerticalAlignment::top, 8,
                                                 {RoundedRectangle(1.5, true)
                                                      .fill(Color::primary().withOpacity(0.2))
                                                      .frame(3, std::nullopt),
                                                  content.foregroundStyle(Color::secondary())});
        return identified(quote, id, "markdown.quote");
      }
      case BlockKind::list:
        return list(block, id, role);
      case BlockKind::item:
        return children(block, id, role, 4);
      case BlockKind::table:
        return table(block, id);
      case BlockKind::mathBlock:
        return Text(block.literal)
            .font(font(TextRole::displayMath))
            .accessibilityLabel(block.literal)
            .id(id)
            .accessibilityIdentifier("markdown.mathBlock");
      case BlockKind::footnoteDefinition:
      case BlockKind::tableRow:
      case BlockKind::tableCell:
        return children(block, id, role, 4);
    }
    return Node();
  }

  // The factory's view keeps its own accessibility identifier when it sets one.
  static Node identified(Node node, const std::string& id, const char* identifier) {
    node = node.id(id);
    if (node.data().accessibilityIdentifier.empty())
      node = node.accessibilityIdentifier(identifier);
    return node;
  }

  Node codeBlock(const Block& block, const std::string& id) {
    if (block.fenced && config_.codeBlock) {
      calledFactory_ = true;
      return identified(config_.codeBlock({block.info, block.literal}), id, "markdown.code");
    }
    Node code =
        ScrollView(Axis::horizontal,
                   Text(block.literal).font(font(TextRole::codeBlock)).textSelection(true), false)
            .padding(8)
            .background(Color::primary().withOpacity(0.055), Shape::roundedRectangle(6, true));
    std::string label = block.info ? "Code block, " + *block.info : "Code block";
    return code.accessibilityLabel(label).id(id).accessibilityIdentifier("markdown.code");
  }

  Node list(const Block& block, const std::string& id, TextRole role) {
    std::vector<Node> items;
    items.reserve(block.children.size());
    int number = block.level;
    for (std::size_t i = 0; i < block.children.size(); ++i) {
      const Block& item = block.children[i];
      std::string itemID = childID(id, ".", i);
      std::string marker = block.ordered ? std::to_string(number++) + "." : "•";
      // (Nodes are made only where they are used: even an empty one is a large allocation.)
      if (item.taskChecked) {
        bool checked = *item.taskChecked;
        Node markerNode = SystemImage(checked ? "checkmark.square" : "square")
                              .accessibilityLabel(checked ? "Checked" : "Unchecked");
        items.push_back(
            HStack(VerticalAlignment::top, 6, {markerNode, itemContent(item, itemID, role)})
                .accessibilityValue(checked ? "checked" : "unchecked")
                .id(itemID)
                .accessibilityIdentifier("markdown.task"));
      } else {
        Node markerNode = Text(marker);
        markerNode.data().font = font(role);
        items.push_back(
            tag(HStack(VerticalAlignment::top, 6, {markerNode, itemContent(item, itemID, role)}),
                itemID, "markdown.item"));
      }
    }
    return tag(VStack(HorizontalAlignment::leading, block.tight ? 2 : 6, std::move(items)), id,
               "markdown.list");
  }

  // An item of one block (most are one paragraph) shows that block itself: a column around a
  // single child lays it out exactly as the child alone, and a long answer has hundreds of items.
  Node itemContent(const Block& item, const std::string& itemID, TextRole role) {
    std::string contentID = itemID + ".content";
    if (item.children.size() == 1) return block(item.children[0], childID(contentID, ".", 0), role);
    return children(item, contentID, role, 4);
  }

  Node table(const Block& block, const std::string& id) {
    TableConfiguration configuration;
    configuration.rows.reserve(block.children.size());
    std::size_t bodyIndex = 0;
    for (std::size_t r = 0; r < block.children.size(); ++r) {
      const Block& row = block.children[r];
      std::string rowID = childID(id, ".", r);
      std::vector<TableCell> cells;
      std::vector<Node> cellNodes;
      cells.reserve(row.children.size());
      cellNodes.reserve(row.children.size());
      for (std::size_t c = 0; c < row.children.size(); ++c) {
        ColumnAlignment a =
            c < block.alignments.size() ? block.alignments[c] : ColumnAlignment::none;
        HorizontalAlignment alignment = a == ColumnAlignment::center ? HorizontalAlignment::center
                                        : a == ColumnAlignment::right
                                            ? HorizontalAlignment::trailing
                                            : HorizontalAlignment::leading;
        TextAlignment textAlignment = a == ColumnAlignment::center  ? TextAlignment::center
                                      : a == ColumnAlignment::right ? TextAlignment::trailing
                                                                    : TextAlignment::leading;
        std::string cellID = childID(rowID, ".", c);
        Node content =
            text(row.children[c].inlines, cellID,
                 row.header ? TextRole::tableHeader : TextRole::tableBody)
                .multilineTextAlignment(textAlignment)
                .frame(FrameSpec{std::nullopt, std::nullopt, kUnbounded, std::nullopt, std::nullopt,
                                 std::nullopt, Alignment{alignment, VerticalAlignment::center}},
                       config_.tableCellPadding)
                .accessibilityIdentifier(row.header ? "markdown.tableHeader"
                                                    : "markdown.tableCell");
        cellNodes.push_back(content);
        cells.push_back(TableCell{alignment, textAlignment, 1, std::move(content)});
      }
      Node gridRow = GridRow(std::move(cellNodes)).id(rowID);
      if (row.header) {
        configuration.header = std::move(cells);
        configuration.headerRow = gridRow;
      } else {
        configuration.rows.push_back({bodyIndex++, std::move(cells), gridRow});
      }
    }
    if (config_.table) {
      calledFactory_ = true;
      return identified(config_.table(configuration), id, "markdown.table");
    }
    std::vector<Node> rows;
    rows.reserve(1 + 2 * configuration.rows.size());
    rows.push_back(configuration.headerRow);
    for (auto& row : configuration.rows) {
      rows.push_back(Divider());
      rows.push_back(row.row);
    }
    Node grid = Grid(std::move(rows), 0, 0).fixedSize(true, false);
    return ScrollView(Axis::horizontal, grid)
        .background(Color::primary().withOpacity(0.03), Shape::roundedRectangle(6, true))
        .id(id)
        .accessibilityIdentifier("markdown.table");
  }

  Node text(const std::vector<Inline>& inlines, const std::string& id, TextRole role) {
    std::vector<TextRun> runs;
    runs.reserve(leafCount(inlines));  // runs are large: growing the vector would move them often
    std::size_t views = 0;
    appendRuns(runs, inlines, Style{}, id, views, 0);
    Node node = tag(Text(std::move(runs)), id);
    node.data().font = font(role);
    return node;
  }

  // At most one run per inline without children.
  static std::size_t leafCount(const std::vector<Inline>& inlines) {
    std::size_t count = 0;
    for (const Inline& item : inlines)
      count += item.children.empty() ? 1 : leafCount(item.children);
    return count;
  }

  TextRun run(std::string text, const Style& style) const {
    TextRun run = TextRun::plain(std::move(text));
    run.italic = style.italic;
    if (style.bold) run.weight = FontWeight::bold;
    run.strikethrough = style.strikethrough;
    if (style.code) {
      run.design = FontDesign::monospaced;
      run.background = codeBackground_;
    }
    if (style.link) {
      run.link = *style.link;
      run.underline = config_.linksUnderlined;
      run.foreground = linkForeground_;
    }
    return run;
  }

  void appendRuns(std::vector<TextRun>& runs, const std::vector<Inline>& inlines, Style style,
                  const std::string& id, std::size_t& views, int depth) {
    for (const Inline& item : inlines) {
      switch (item.kind) {
        case InlineKind::text:
        case InlineKind::html:  // raw HTML stays its text
          runs.push_back(run(item.text, style));
          break;
        case InlineKind::code: {
          Style code = style;
          code.code = true;
          runs.push_back(run(item.text, code));
          break;
        }
        case InlineKind::softBreak:
          runs.push_back(run(" ", style));
          break;
        case InlineKind::lineBreak:
          runs.push_back(run("\n", style));
          break;
        case InlineKind::emphasis:
        case InlineKind::strong:
        case InlineKind::strikethrough: {
          Style inner = style;
          if (item.kind == InlineKind::emphasis) inner.italic = true;
          if (item.kind == InlineKind::strong) inner.bold = true;
          if (item.kind == InlineKind::strikethrough) inner.strikethrough = true;
          appendRuns(runs, item.children, inner, id, views, depth + 1);
          break;
        }
        case InlineKind::link: {
          auto scheme = schemeOf(item.text);
          auto renderer =
              scheme ? config_.linkRenderers.find(*scheme) : config_.linkRenderers.end();
          if (renderer != config_.linkRenderers.end()) {
            calledFactory_ = true;
            std::vector<TextRun> labelRuns;
            appendRuns(labelRuns, item.children, style, id, views, depth + 1);
            std::string viewID = childID(id, ".view", views++);
            Node label = Text(std::move(labelRuns)).id(viewID + ".label");
            Node view = renderer->second(item.text, label);
            if (!view.data().explicitID) view = view.id(viewID);
            runs.push_back(TextRun::view(view));
          } else {
            Style inner = style;
            inner.link = &item.text;
            appendRuns(runs, item.children, inner, id, views, depth + 1);
          }
          break;
        }
        case InlineKind::image: {
          std::string alt;
          appendPlainText(alt, item.children);
          // Never fetched: the node only holds the address.
          Node image = SystemImage("photo")
                           .accessibilityLabel(alt)
                           .accessibilityValue(item.text)
                           .accessibilityAddTraits(AccessibilityTrait::kImage)
                           .help(item.title.empty() ? item.text : item.title)
                           .id(childID(id, ".view", views++))
                           .accessibilityIdentifier("markdown.image");
          TextRun imageRun = TextRun::view(image);
          // An image inside a link (a badge) opens the link when clicked, as its text would.
          if (style.link) imageRun.link = *style.link;
          runs.push_back(std::move(imageRun));
          break;
        }
        case InlineKind::math: {
          Node math = Text(item.text)
                          .font(font(item.display ? TextRole::displayMath : TextRole::inlineMath))
                          .accessibilityLabel(item.text)
                          .id(childID(id, ".view", views++))
                          .accessibilityIdentifier("markdown.math");
          runs.push_back(TextRun::view(math));
          break;
        }
        case InlineKind::footnoteReference: {
          TextRun reference = run("[" + item.text + "]", style);
          reference.size = 10;
          runs.push_back(reference);
          break;
        }
      }
    }
  }

  // The characters of inlines, as `estimatedHeight` counts them.
  static std::size_t textLength(const std::vector<Inline>& inlines) {
    std::size_t length = 0;
    for (const Inline& item : inlines) {
      length += item.children.empty() ? std::max<std::size_t>(item.text.size(), 1)
                                      : textLength(item.children);
    }
    return length;
  }

  // Of a line's height, what a character advances on average (in the fonts' em).
  static constexpr double kAverageAdvance = 0.5;
  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  const Configuration& config_;
  std::vector<Font> fonts_;
  // Shared by every code and link run.
  OptionalShapeStyle codeBackground_ = Color::primary().withOpacity(0.08);
  OptionalShapeStyle linkForeground_ = config_.linkTint.value_or(Color::accentColor());
  bool calledFactory_ = false;  // by the top-level block being rendered
};

// Documents of more top-level blocks than this are shown in a lazy column: only the blocks near
// the visible part of the host are built, where a long answer would otherwise make nodes for every
// block, item, row and cell of it at once.
constexpr std::size_t kLazyBlocks = 100;

// What a lazy column's rows are made from, kept by its row functions for as long as the column.
struct LazyDocument {
  LazyDocument(std::shared_ptr<const Configuration> stored, std::shared_ptr<const Document> doc,
               std::shared_ptr<BlockCache> blockCache, bool same)
      : configuration(std::move(stored)),
        renderer(*configuration),
        document(std::move(doc)),
        cache(std::move(blockCache)),
        sameConfiguration(same) {
    rows.reserve(document->blocks.size());
    for (std::size_t i = 0; i < document->blocks.size(); ++i) {
      if (document->blocks[i].kind == BlockKind::footnoteDefinition) {
        footnotes.push_back(&document->blocks[i]);
      } else {
        rows.push_back(i);
      }
    }
  }
  std::shared_ptr<const Configuration> configuration;
  Renderer renderer;
  std::shared_ptr<const Document> document;
  std::shared_ptr<BlockCache> cache;
  bool sameConfiguration;
  std::vector<std::size_t> rows;  // the block each row shows; the footnotes after them
  std::vector<const Block*> footnotes;
};

Node lazyColumn(const std::shared_ptr<LazyDocument>& lazy) {
  LazyRows rows;
  rows.count = lazy->rows.size() + (lazy->footnotes.empty() ? 0 : 1);
  rows.row = [lazy](std::size_t row) {
    if (row == lazy->rows.size()) return lazy->renderer.footnoteSection(lazy->footnotes);
    return lazy->renderer.topBlock(*lazy->document, lazy->rows[row], lazy->cache.get(),
                                   lazy->document, lazy->sameConfiguration);
  };
  rows.estimatedHeight = [lazy](std::size_t row, double width) {
    if (row == lazy->rows.size()) return lazy->renderer.footnotesHeight(lazy->footnotes, width);
    return lazy->renderer.estimatedHeight(lazy->document->blocks[lazy->rows[row]], width,
                                          TextRole::body);
  };
  return LazyVStack(HorizontalAlignment::leading, 10, std::move(rows))
      .id("md")
      .accessibilityIdentifier("markdown");
}

class TextFormView final : public View {
 public:
  TextFormView(std::string markdown, std::shared_ptr<const Document> snapshot, bool full)
      : markdown_(std::move(markdown)), snapshot_(std::move(snapshot)), full_(full) {}

  Node body(ViewContext& context) const override {
    const Configuration& configuration = context.environment().get<ConfigurationKey>();
    std::shared_ptr<const Document> document = snapshot_;
    if (!document) {
      // Parsed again only when the text changed since the last evaluation here.
      auto cache = context.local<Cache>();
      if (!cache->document || cache->markdown != markdown_) {
        cache->markdown = markdown_;
        cache->document = std::make_shared<const Document>(parse(markdown_));
      }
      document = cache->document;
    }
    auto cache = context.local<BlockCache>();
    auto stored = context.environment().stored<ConfigurationKey>();
    Renderer renderer(configuration);
    SettingsSignature signature = renderer.signature();
    if (signature != cache->signature) {
      cache->signature = std::move(signature);
      cache->blocks.clear();
    }
    bool sameConfiguration = cache->configuration == stored;
    cache->configuration = stored;
    // Blocks no rendering showed since the one before this let go of their nodes.
    ++cache->generation;
    for (CachedBlock& entry : cache->blocks) {
      if (entry.node && entry.usedIn + 1 < cache->generation) entry = CachedBlock{};
    }
    Node content;
    if (document->blocks.size() > kLazyBlocks) {
      cache->blocks.resize(document->blocks.size());
      content = lazyColumn(
          std::make_shared<LazyDocument>(stored ? stored : std::make_shared<const Configuration>(),
                                         document, cache, sameConfiguration));
    } else {
      content = renderer.document(*document, cache.get(), document, sameConfiguration);
    }
    if (!full_) return content;
    return ScrollView(Axis::vertical, content.padding(12).frame(FrameSpec{
                                          std::nullopt, std::nullopt, kInfinity, std::nullopt,
                                          std::nullopt, std::nullopt, Alignment::topLeading()}))
        .id("md.scroll");
  }

 private:
  struct Cache {
    std::string markdown;
    std::shared_ptr<const Document> document;
  };
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::string markdown_;
  std::shared_ptr<const Document> snapshot_;
  bool full_;
};

Node withConfiguration(Node node, std::function<void(Configuration&)> change) {
  return node.environment(
      [change = std::move(change)](EnvironmentValues& e) { e.update<ConfigurationKey>(change); });
}

}  // namespace

Font defaultFont(TextRole role) {
  switch (role) {
    case TextRole::heading1:
      return Font::system(22, FontWeight::bold);
    case TextRole::heading2:
      return Font::system(18, FontWeight::bold);
    case TextRole::heading3:
      return Font::system(15, FontWeight::semibold);
    case TextRole::heading4:
      return Font::system(13, FontWeight::semibold);
    case TextRole::heading5:
      return Font::system(12, FontWeight::semibold);
    case TextRole::heading6:
      return Font::system(11, FontWeight::semibold);
    case TextRole::codeBlock:
      return Font::system(12, FontWeight::regular, FontDesign::monospaced);
    case TextRole::tableHeader:
      return Font::system(13, FontWeight::semibold);
    case TextRole::inlineMath:
      return Font::system(13, FontWeight::regular, FontDesign::serif);
    case TextRole::displayMath:
      return Font::system(15, FontWeight::regular, FontDesign::serif);
    case TextRole::body:
    case TextRole::blockQuote:
    case TextRole::tableBody:
      return Font::system(13);
  }
  return Font::system(13);
}

std::vector<Font> resolveFonts(const Configuration& configuration) {
  std::vector<Font> fonts;
  fonts.reserve(kTextRoleCount);
  for (int i = 0; i < kTextRoleCount; ++i) {
    auto role = static_cast<TextRole>(i);
    std::optional<Font> chosen;
    if (configuration.fontGroup) chosen = configuration.fontGroup->font(role);
    if (auto it = configuration.fonts.find(role); it != configuration.fonts.end())
      chosen = it->second;
    fonts.push_back(chosen.value_or(defaultFont(role)));
  }
  return fonts;
}

Node render(const Document& document, const Configuration& configuration) {
  return Renderer(configuration).document(document);
}

Node fontGroup(Node node, std::shared_ptr<const FontGroup> group) {
  return withConfiguration(std::move(node),
                           [group = std::move(group)](Configuration& c) { c.fontGroup = group; });
}
Node font(Node node, TextRole role, Font font) {
  return withConfiguration(std::move(node),
                           [role, font](Configuration& c) { c.fonts[role] = font; });
}
Node codeBlockStyle(Node node, CodeBlockStyle style) {
  return withConfiguration(std::move(node),
                           [style = std::move(style)](Configuration& c) { c.codeBlock = style; });
}
Node blockQuoteStyle(Node node, BlockQuoteStyle style) {
  return withConfiguration(std::move(node),
                           [style = std::move(style)](Configuration& c) { c.blockQuote = style; });
}
Node tableStyle(Node node, TableStyle style) {
  return withConfiguration(std::move(node),
                           [style = std::move(style)](Configuration& c) { c.table = style; });
}
Node tableCellPadding(Node node, EdgeSet edges, double length) {
  return withConfiguration(std::move(node), [edges, length](Configuration& c) {
    if (edges & Edge::kTop) c.tableCellPadding.top = length;
    if (edges & Edge::kLeading) c.tableCellPadding.leading = length;
    if (edges & Edge::kBottom) c.tableCellPadding.bottom = length;
    if (edges & Edge::kTrailing) c.tableCellPadding.trailing = length;
  });
}
Node linksUnderlined(Node node, bool underlined) {
  return withConfiguration(std::move(node),
                           [underlined](Configuration& c) { c.linksUnderlined = underlined; });
}
Node linkRenderer(Node node, std::string scheme, LinkRenderer renderer) {
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return withConfiguration(std::move(node),
                           [scheme = std::move(scheme), renderer = std::move(renderer)](
                               Configuration& c) { c.linkRenderers[scheme] = renderer; });
}
Node linkTint(Node node, ShapeStyle tint) {
  return withConfiguration(std::move(node), [tint](Configuration& c) { c.linkTint = tint; });
}

Node MarkdownText(std::string markdown) {
  return embed(std::make_shared<TextFormView>(std::move(markdown), nullptr, false));
}
Node MarkdownText(std::shared_ptr<const Document> snapshot) {
  if (!snapshot) snapshot = std::make_shared<const Document>();
  return embed(std::make_shared<TextFormView>(std::string(), std::move(snapshot), false));
}
Node MarkdownView(std::string markdown) {
  return embed(std::make_shared<TextFormView>(std::move(markdown), nullptr, true));
}

}  // namespace ondrel::ui::markdown
