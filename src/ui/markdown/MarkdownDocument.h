#pragma once
// The parsed form of a Markdown text: blocks and inlines, built from cmark-gfm's tree (CommonMark
// with the table, strikethrough, autolink, task-list and tag-filter extensions, and footnotes).
//
// Math is kept as math, holding its TeX source: `$…$` and `\(…\)` inline, `$$…$$` and `\[…\]` for
// display. A pre-pass takes math out before cmark sees it (so TeX is neither unescaped nor read as
// emphasis); the backslash forms survive only that way. Inline `$` math needs a non-space after the
// opening and before the closing `$`, no digit right after the closing one ("$5 and $10" is
// money), and every form must close within its paragraph, so half-received math stays text.
//
// Raw HTML is kept as its source text, to be shown and never interpreted. Nesting is bounded: below
// `kMaxNestingDepth` levels of blocks (or inlines) the rest of a subtree becomes its plain text, so
// deeply nested input neither overflows the stack here nor in the views built from it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::ui::markdown {

constexpr int kMaxNestingDepth = 32;

enum class InlineKind {
  text,
  code,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
  html,
  softBreak,
  lineBreak,
  math,
  footnoteReference
};

struct Inline {
  InlineKind kind = InlineKind::text;
  std::string text;      // text, code, html, math (TeX); link and image: the URL; footnote: label
  std::string title;     // link and image title
  bool display = false;  // math written `$$…$$` or `\[…\]` inside a paragraph
  std::vector<Inline> children;  // emphasis, strong, strikethrough, link, image (alt text)
  bool operator==(const Inline&) const = default;
};

enum class BlockKind {
  paragraph,
  heading,
  codeBlock,
  htmlBlock,
  blockQuote,
  list,
  item,
  thematicBreak,
  table,
  tableRow,
  tableCell,
  footnoteDefinition,
  mathBlock,
};

enum class ColumnAlignment { none, left, center, right };

struct Block {
  BlockKind kind = BlockKind::paragraph;
  int level = 0;                    // heading level; ordered list start
  bool ordered = false;             // list
  bool tight = true;                // list
  bool fenced = false;              // code block
  std::optional<bool> taskChecked;  // a task-list item: whether it is ticked
  std::optional<std::string> info;  // fenced code: the info string, when not empty
  std::string literal;              // code, HTML, math (TeX); footnote definition: its label
  bool header = false;              // table row
  std::vector<ColumnAlignment> alignments;  // table
  std::vector<Inline> inlines;              // paragraph, heading, table cell
  std::vector<Block> children;
  bool operator==(const Block&) const = default;
};

struct Document {
  std::vector<Block> blocks;
  bool operator==(const Document&) const = default;
};

struct BlockOutline;

// Parses a whole text. `outlines`, when given, receives what `outline` gives of the same text,
// made from the same passes of cmark (appended).
Document parse(std::string_view markdown, std::vector<BlockOutline>* outlines = nullptr);

// Where a long text can be parsed a piece at a time, with the same blocks as parsed whole: the
// offsets at which each piece after the first starts (a top-level block that nothing before it can
// join), the first of them `length` or more in, the next as far again. Empty for a text that must
// be parsed whole (link reference or footnote definitions, HTML blocks) or no longer than `length`.
std::vector<std::size_t> pieceStarts(std::string_view markdown, std::size_t length);
// The same cut for a text still being written, a piece at a time: where the piece that starts
// `markdown` ends as `pieceStarts` cuts the whole text, `length` given the same, once the text
// holds enough that no later text can move it; 0 until then, and for the last piece. The caller
// checks the pieces with `mustBeParsedWhole`: a text that must be parsed whole is not cut.
std::size_t settledPieceEnd(std::string_view markdown, std::size_t length);
// Whether a later line of `markdown` can change its earlier blocks (link reference or footnote
// definitions, HTML blocks). Decided line by line: a text cut at the starts `pieceStarts` gives
// needs it when one of its pieces does.
bool mustBeParsedWhole(std::string_view markdown);

// What a guess at a block's height needs of it: its kind and level, whether a list is tight, the
// characters of its text (a code or HTML block: its lines; a table: its rows), and the same of its
// children (a list's items, an item's or a quote's blocks). Made without the inlines a parse makes.
struct BlockOutline {
  BlockKind kind = BlockKind::paragraph;
  int level = 0;
  bool tight = true;
  std::size_t length = 0;
  std::vector<BlockOutline> children;
  bool operator==(const BlockOutline&) const = default;
};
// The outlines of a text's top-level blocks, one for each block `parse` gives, in order.
std::vector<BlockOutline> outline(std::string_view markdown);
BlockOutline outlineOf(const Block& block);

// The pre-pass alone, for tests: the text with every math span replaced by a placeholder, and the
// spans found (TeX and whether displayed), in order.
struct MathSpan {
  std::string tex;
  bool display = false;
  bool operator==(const MathSpan&) const = default;
};
std::vector<MathSpan> findMath(std::string_view markdown);

// A link reference definition as cmark keeps it: the label normalized (case folded, its white
// space collapsed), the destination and title with their escapes and entities resolved.
struct LinkDefinition {
  std::string label, url, title;
  bool operator==(const LinkDefinition&) const = default;
};

// Parses a growing text, re-parsing only from the last block that can no longer change: a block
// followed by a blank line and then a line that starts a new top-level block (outside a fenced
// code block, not a list item, quote or indented continuation). Link reference definitions apply
// to the whole text: those of the stable blocks are kept and go before every piece parsed, and
// when the text's definitions change (one arrives in the open tail) the stable pieces that may
// cite one are parsed again. Texts with footnote definitions or HTML blocks (which may span blank
// lines) are parsed whole, since a later line can change what came before.
class IncrementalParser {
 public:
  // `unchangedHead`: characters at the text's start known to be those of the last text parsed
  // (so not compared again with the stable text).
  std::shared_ptr<const Document> parse(const std::string& text, std::size_t unchangedHead = 0);
  // Characters handed to cmark by the last `parse` (the unchanged head is not among them).
  std::size_t lastParsedLength() const { return lastParsed_; }
  // Leading blocks of the last snapshot that are those of the one before it, unchanged (the
  // stable blocks both had): a reader that kept what it made of them need not compare them.
  std::size_t unchangedBlocks() const { return unchanged_; }

 private:
  // A stable stretch of the text parsed in one pass, and the definitions it was parsed after.
  struct Piece {
    std::size_t start = 0, length = 0;
    std::size_t firstBlock = 0, blockCount = 0;
    bool mayCite = false;  // holds a '[': a definition may change it
    std::string context;
  };
  bool parsePiece(std::string_view piece, Document& out, std::vector<LinkDefinition>& own) const;
  void setContext(const std::vector<LinkDefinition>& definitions);
  void reset();
  std::shared_ptr<const Document> parseWhole(const std::string& text);

  std::string stableText_;
  std::vector<Block> stableBlocks_;
  std::vector<Piece> pieces_;
  std::vector<LinkDefinition> stableDefinitions_;  // the stable pieces' own, in order
  // The definitions the next piece is parsed after: as text, as definitions, and how many.
  std::string context_;
  std::vector<LinkDefinition> contextDefinitions_;
  std::size_t contextCount_ = 0;
  std::string wholeContext_;  // the definitions of the whole text at the last parse, as text
  std::size_t lastParsed_ = 0;
  std::shared_ptr<Document> last_;   // the last snapshot returned (for reuse once released)
  std::size_t lastStableCount_ = 0;  // how many of its blocks were stable
  std::size_t unchanged_ = 0;
};

}  // namespace ondrel::ui::markdown
