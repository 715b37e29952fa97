#include "ui/markdown/MarkdownView.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "ui/NodeData.h"
#include "ui/View.h"
#include "ui/markdown/internal/DisplayMathHeight.h"
#include "ui/markdown/internal/MarkdownLines.h"
#include "ui/markdown/internal/MarkdownScan.h"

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
  d.forgetIdentityHash();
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
  std::uint64_t text = 0;    // the pieced text it came from (see `PiecedText`), 0 for none
  const Block& block() const { return document->blocks[index]; }
};

struct BlockCache {
  std::shared_ptr<const Configuration> configuration;  // as stored in the environment
  SettingsSignature signature;
  std::vector<CachedBlock> blocks;           // by block, for a column of every block
  std::map<std::size_t, CachedBlock> shown;  // for a lazy column: the blocks it built lately
  std::uint64_t generation = 0;              // of the renderings, counted
};

// What a block's estimated height is made of, beside a height no width changes: text of a role,
// as characters that wrap at the width or as a number of lines.
struct EstimateLeaf {
  std::uint32_t amount = 0;
  TextRole role = TextRole::body;
  bool wraps = true;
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
    if (cache) cache->blocks.resize(doc.blocks.size());
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
      const Block& block = doc.blocks[i];
      if (block.kind == BlockKind::footnoteDefinition) {
        footnotes.push_back(&block);
        continue;
      }
      blocks.push_back(cachedBlock(doc, i, i, cache ? &cache->blocks[i] : nullptr,
                                   cache ? cache->generation : 0, shared, sameConfiguration));
    }
    if (!footnotes.empty()) blocks.push_back(footnoteSection(footnotes));
    return VStack(HorizontalAlignment::leading, 10, std::move(blocks))
        .id("md")
        .accessibilityIdentifier("markdown");
  }

  // The node of the top-level block `doc.blocks[local]`, the `index`-th of the text, kept from
  // `entry` when it may be and stored there otherwise (`generation`: this rendering's).
  Node cachedBlock(const Document& doc, std::size_t local, std::size_t index, CachedBlock* entry,
                   std::uint64_t generation, const std::shared_ptr<const Document>& shared,
                   bool sameConfiguration) {
    const Block& block = doc.blocks[local];
    if (entry && entry->node && (!entry->calledFactory || sameConfiguration) &&
        (entry->document == shared || entry->block() == block)) {
      entry->document = shared;  // lets go of the older snapshot
      entry->index = local;
      entry->usedIn = generation;
      return *entry->node;
    }
    calledFactory_ = false;
    Node node = this->block(block, childID("md.", "", index), TextRole::body);
    if (entry) *entry = CachedBlock{shared, local, node, calledFactory_, generation};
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

  // What the height of a block is guessed from, without building it: the lines of its texts and
  // the spacing and padding around them. A lazy column takes the estimate for the blocks it has
  // not laid out.
  void summarize(const BlockOutline& block, TextRole role, std::vector<EstimateLeaf>& leaves,
                 double& fixed) const {
    auto text = [&](std::size_t amount, TextRole r, bool wraps) {
      leaves.push_back(
          {static_cast<std::uint32_t>(std::min<std::size_t>(amount, UINT32_MAX)), r, wraps});
    };
    auto column = [&](double spacing, TextRole inner) {
      for (const BlockOutline& child : block.children) summarize(child, inner, leaves, fixed);
      if (!block.children.empty())
        fixed += spacing * static_cast<double>(block.children.size() - 1);
    };
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::tableCell:
        text(std::max<std::size_t>(block.length, 1), role, true);
        return;
      case BlockKind::heading:
        text(std::max<std::size_t>(block.length, 1),
             static_cast<TextRole>(static_cast<int>(TextRole::heading1) +
                                   std::clamp(block.level, 1, 6) - 1),
             true);
        return;
      case BlockKind::codeBlock:
      case BlockKind::htmlBlock:
        text(block.length, block.kind == BlockKind::codeBlock ? TextRole::codeBlock : role, false);
        fixed += 16;
        return;
      case BlockKind::thematicBreak:
        fixed += 1;
        return;
      case BlockKind::mathBlock:
        text(1, TextRole::displayMath, false);
        return;
      case BlockKind::blockQuote:
        column(6, TextRole::blockQuote);
        return;
      case BlockKind::list:
        column(block.tight ? 2 : 6, role);
        return;
      case BlockKind::table: {
        const EdgeInsets& pad = config_.tableCellPadding;
        text(block.length, TextRole::tableBody, false);
        fixed += static_cast<double>(block.length) * (pad.top + pad.bottom + 1);
        return;
      }
      case BlockKind::item:
      case BlockKind::footnoteDefinition:
      case BlockKind::tableRow:
        column(4, role);
        return;
    }
  }

  // The height at `width` of what `summarize` found: lines of an average character width.
  double estimate(std::span<const EstimateLeaf> leaves, double fixed, double width) const {
    double height = fixed;
    for (const EstimateLeaf& leaf : leaves) {
      const Font& f = font(leaf.role);
      double lines = leaf.amount;
      if (leaf.wraps) {
        const double perLine = std::max(1.0, std::floor(width / (f.size * kAverageAdvance)));
        lines = std::max(1.0, std::ceil(static_cast<double>(leaf.amount) / perLine));
      }
      height += lines * f.lineHeight();
    }
    return height;
  }

  double estimatedHeight(const Block& block, double width, TextRole role) const {
    thread_local std::vector<EstimateLeaf> leaves;
    leaves.clear();
    double fixed = 0;
    summarize(outlineOf(block), role, leaves, fixed);
    return estimate(leaves, fixed, width);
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
      case BlockKind::mathBlock: {
        // The typeset formula's own height, not its source's one line: what follows it starts
        // below the fraction or the sum's limits.
        const Font math = font(TextRole::displayMath);
        return Text(block.literal)
            .font(math)
            .frame(FrameSpec{.minHeight = displayMathHeight(block.literal, math.size),
                             .alignment = Alignment::topLeading()})
            .accessibilityLabel(block.literal)
            .id(id)
            .accessibilityIdentifier("markdown.mathBlock");
      }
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
    // As wide as its columns, or as the box when they are narrower: the rules span the box.
    Node grid = Grid(std::move(rows), 0, 0);
    return ScrollView(Axis::horizontal, grid)
        .scrollContentFillsViewport()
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
// So are texts longer than this that can be kept in pieces, however few their blocks: their
// blocks away from the visible part are neither parsed nor built nor measured.
constexpr std::size_t kLazyLength = 256 * 1024;
// Texts longer than this are kept in pieces of about this length when they can be (`PiecedText`).
constexpr std::size_t kViewPieceLength = 4 * 1024;

// A long text without definitions or HTML blocks, kept as its source in pieces that parse alone
// (see `pieceStarts`), with what the estimates need of each top-level block. Its blocks are parsed
// again a piece at a time when they are shown, so that the parsed form of the whole text (many
// times its size) is never kept.
struct PiecedText {
  std::uint64_t id = 0;  // tells its blocks in a cache from those of another text
  std::string text;
  std::vector<std::size_t> starts;        // of the pieces, and the text's end
  std::vector<std::size_t> firstBlocks;   // of the pieces, and the number of blocks
  std::vector<std::uint32_t> leafStarts;  // of the blocks, into `leaves`, and its size
  std::vector<double> fixed;              // of the blocks
  std::vector<EstimateLeaf> leaves;
  SettingsSignature signature;         // the settings the summaries were made under
  std::size_t parsedPiece = SIZE_MAX;  // the piece parsed last, and its blocks
  std::shared_ptr<const Document> parsed;
  // The first pieces of a text shorter than `kLazyLength` that a line scan could not outline, as
  // long as they hold no more than `kLazyBlocks` blocks before them, parsed by the pass of cmark
  // that made their outlines: their blocks are not parsed again when shown, and a text that is
  // shown whole (of so few blocks) is them. The parsed form of more blocks is not kept.
  std::vector<std::shared_ptr<const Document>> keptPieces;

  std::size_t blocks() const { return firstBlocks.back(); }

  // Nullptr for a text that must be parsed whole or is short.
  static std::shared_ptr<PiecedText> make(std::string text, const Renderer& renderer) {
    std::vector<std::size_t> starts = pieceStarts(text, kViewPieceLength);
    if (starts.empty()) return nullptr;
    static std::uint64_t texts = 0;
    auto pieced = std::make_shared<PiecedText>();
    pieced->id = ++texts;
    pieced->text = std::move(text);
    pieced->starts.push_back(0);
    pieced->starts.insert(pieced->starts.end(), starts.begin(), starts.end());
    pieced->starts.push_back(pieced->text.size());
    pieced->signature = renderer.signature();
    // A text of no more lines than a lazy column's blocks is shown whole, so every piece of it is
    // parsed anyway: by the pass that outlines it, with no scan on top.
    const bool shownWhole =
        pieced->text.size() < kLazyLength && hasFewLines(pieced->text, kLazyBlocks);
    std::vector<BlockOutline> outlines;
    for (std::size_t p = 0; p + 1 < pieced->starts.size(); ++p) {
      pieced->firstBlocks.push_back(pieced->fixed.size());
      std::string_view piece =
          std::string_view(pieced->text)
              .substr(pieced->starts[p], pieced->starts[p + 1] - pieced->starts[p]);
      outlines.clear();
      // Most pieces are read from their lines alone: only those shown are parsed.
      std::optional<std::vector<BlockOutline>> scanned;
      if (!shownWhole) scanned = scanOutlines(piece);
      if (scanned) {
        outlines = std::move(*scanned);
      } else if (pieced->keptPieces.size() == p && pieced->fixed.size() <= kLazyBlocks &&
                 pieced->text.size() < kLazyLength) {
        pieced->keptPieces.push_back(std::make_shared<const Document>(parse(piece, &outlines)));
      } else {
        outlines = outline(piece);
      }
      for (const BlockOutline& block : outlines) {
        pieced->leafStarts.push_back(static_cast<std::uint32_t>(pieced->leaves.size()));
        double fixed = 0;
        renderer.summarize(block, TextRole::body, pieced->leaves, fixed);
        pieced->fixed.push_back(fixed);
      }
    }
    pieced->firstBlocks.push_back(pieced->fixed.size());
    pieced->leafStarts.push_back(static_cast<std::uint32_t>(pieced->leaves.size()));
    return pieced;
  }

  std::shared_ptr<const Document> parsePiece(std::size_t p) const {
    return std::make_shared<const Document>(
        parse(std::string_view(text).substr(starts[p], starts[p + 1] - starts[p])));
  }

  // The piece holding block `index`, parsed (kept until another is asked for), and where the
  // block is in it.
  const std::shared_ptr<const Document>& pieceOf(std::size_t index, std::size_t* local) {
    auto p = static_cast<std::size_t>(
        std::upper_bound(firstBlocks.begin(), firstBlocks.end(), index) - firstBlocks.begin() - 1);
    *local = index - firstBlocks[p];
    if (p < keptPieces.size()) return keptPieces[p];
    if (p != parsedPiece) {
      parsed = parsePiece(p);
      parsedPiece = p;
    }
    return parsed;
  }

  double estimatedHeight(const Renderer& renderer, std::size_t index, double width) const {
    std::span<const EstimateLeaf> of(leaves.data() + leafStarts[index],
                                     leafStarts[index + 1] - leafStarts[index]);
    return renderer.estimate(of, fixed[index], width);
  }
};

// What a lazy column's rows are made from, kept by its row functions for as long as the column:
// a parsed document, or a pieced text.
struct LazySource {
  LazySource(std::shared_ptr<const Configuration> stored, std::shared_ptr<BlockCache> blockCache,
             bool same)
      : configuration(std::move(stored)),
        renderer(*configuration),
        cache(std::move(blockCache)),
        sameConfiguration(same) {}
  std::shared_ptr<const Configuration> configuration;
  Renderer renderer;
  std::shared_ptr<BlockCache> cache;
  bool sameConfiguration;
  std::shared_ptr<const Document> document;
  std::vector<std::size_t> rows;        // the block of the document each row shows
  std::vector<const Block*> footnotes;  // shown after them
  std::shared_ptr<PiecedText> pieced;

  std::size_t blockRows() const { return pieced ? pieced->blocks() : rows.size(); }

  Node row(std::size_t row) {
    if (row == blockRows()) return renderer.footnoteSection(footnotes);
    CachedBlock& entry = cache->shown[row];
    if (!pieced) {
      return renderer.cachedBlock(*document, rows[row], rows[row], &entry, cache->generation,
                                  document, sameConfiguration);
    }
    // A block of the same text is the same block: kept without parsing its piece again.
    if (entry.node && entry.text == pieced->id && (!entry.calledFactory || sameConfiguration)) {
      entry.usedIn = cache->generation;
      return *entry.node;
    }
    std::size_t local = 0;
    const std::shared_ptr<const Document>& piece = pieced->pieceOf(row, &local);
    // The outlines the rows were counted from are the piece's blocks (the scan gives none it is
    // unsure of); should a piece ever parse to fewer, its missing rows stay empty.
    if (local >= piece->blocks.size()) return VStack(HorizontalAlignment::leading, 0, {});
    Node node = renderer.cachedBlock(*piece, local, row, &entry, cache->generation, piece,
                                     sameConfiguration);
    entry.text = pieced->id;
    return node;
  }

  double estimatedHeight(std::size_t row, double width) const {
    if (row == blockRows()) return renderer.footnotesHeight(footnotes, width);
    if (pieced) return pieced->estimatedHeight(renderer, row, width);
    return renderer.estimatedHeight(document->blocks[rows[row]], width, TextRole::body);
  }
};

Node lazyColumn(const std::shared_ptr<LazySource>& source) {
  LazyRows rows;
  rows.count = source->blockRows() + (source->footnotes.empty() ? 0 : 1);
  rows.row = [source](std::size_t row) { return source->row(row); };
  rows.estimatedHeight = [source](std::size_t row, double width) {
    return source->estimatedHeight(row, width);
  };
  // Another text is other blocks; a growing snapshot keeps those it had.
  if (source->pieced) rows.contentVersion = source->pieced->id;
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
    auto stored = context.environment().stored<ConfigurationKey>();
    Renderer renderer(configuration);
    SettingsSignature signature = renderer.signature();
    std::shared_ptr<const Document> document = snapshot_;
    std::shared_ptr<PiecedText> pieced;
    if (!document) {
      // Parsed again only when the text (or, for a pieced one, the settings its estimates were
      // made under) changed since the last evaluation here.
      auto text = context.local<TextCache>();
      if (text->pieced ? text->pieced->text != markdown_ || text->pieced->signature != signature
                       : !text->document || text->markdown != markdown_) {
        text->pieced = PiecedText::make(markdown_, renderer);
        text->document = nullptr;
        if (text->pieced && text->pieced->blocks() <= kLazyBlocks &&
            markdown_.size() < kLazyLength) {
          // Its pieces parse as the whole text does: their blocks, one after the other, are it.
          const auto& kept = text->pieced->keptPieces;
          if (kept.size() + 1 == text->pieced->starts.size()) {
            auto whole = std::make_shared<Document>();
            whole->blocks.reserve(text->pieced->blocks());
            for (const auto& piece : kept)
              whole->blocks.insert(whole->blocks.end(), piece->blocks.begin(), piece->blocks.end());
            text->document = std::move(whole);
          }
          text->pieced.reset();
        }
        if (!text->pieced && !text->document)
          text->document = std::make_shared<const Document>(parse(markdown_));
        text->markdown = text->pieced ? std::string() : markdown_;
      }
      document = text->document;
      pieced = text->pieced;
    }
    auto cache = context.local<BlockCache>();
    if (signature != cache->signature) {
      cache->signature = std::move(signature);
      cache->blocks.clear();
      cache->shown.clear();
    }
    bool sameConfiguration = cache->configuration == stored;
    cache->configuration = stored;
    // Blocks no rendering showed since the one before this let go of their nodes.
    ++cache->generation;
    for (CachedBlock& entry : cache->blocks) {
      if (entry.node && entry.usedIn + 1 < cache->generation) entry = CachedBlock{};
    }
    std::erase_if(cache->shown,
                  [&](const auto& entry) { return entry.second.usedIn + 1 < cache->generation; });
    Node content;
    if (pieced || document->blocks.size() > kLazyBlocks) {
      cache->blocks.clear();
      auto source = std::make_shared<LazySource>(
          stored ? stored : std::make_shared<const Configuration>(), cache, sameConfiguration);
      source->pieced = pieced;
      if (!pieced) {
        source->document = document;
        source->rows.reserve(document->blocks.size());
        for (std::size_t i = 0; i < document->blocks.size(); ++i) {
          if (document->blocks[i].kind == BlockKind::footnoteDefinition) {
            source->footnotes.push_back(&document->blocks[i]);
          } else {
            source->rows.push_back(i);
          }
        }
      }
      content = lazyColumn(source);
    } else {
      cache->shown.clear();
      content = renderer.document(*document, cache.get(), document, sameConfiguration);
    }
    if (!full_) return content;
    return ScrollView(Axis::vertical, content.padding(12).frame(FrameSpec{
                                          std::nullopt, std::nullopt, kInfinity, std::nullopt,
                                          std::nullopt, std::nullopt, Alignment::topLeading()}))
        .id("md.scroll");
  }

 private:
  struct TextCache {
    std::string markdown;  // of `document`
    std::shared_ptr<const Document> document;
    std::shared_ptr<PiecedText> pieced;  // in place of the two above, for a long text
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
