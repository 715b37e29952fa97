#include "ui/markdown/MarkdownDocument.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "ui/markdown/internal/MarkdownLines.h"
#include "ui/markdown/internal/MarkdownPrepare.h"
#include "ui/markdown/internal/MarkdownScan.h"
#include "ui/markdown/internal/MarkdownTree.h"

namespace ondrel::ui::markdown {
namespace {

// Texts where a later line can change earlier blocks: link reference and footnote definitions,
// and HTML blocks (some run over blank lines). A definition's label may span lines and the
// definition may stand in a quote or a list item, but its "]:" is always there.
bool needsWholeParse(std::string_view text, bool withDefinitions = true) {
  if (text.find("[^") != std::string_view::npos) return true;
  if (withDefinitions && text.find("]:") != std::string_view::npos) return true;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    std::size_t i = line;
    while (i < end && i < line + 3 && text[i] == ' ') ++i;
    if (i < end && text[i] == '<') return true;
    line = end + 1;
  }
  return false;
}

// The offset of the last line in `text` that starts a top-level block no later line can join: it
// follows a blank line outside a fence and starts at the margin with something that does not
// continue a list or quote (a list item continues a list only where one stands above it since
// the last such line). 0 when there is none. `all`, when given, receives every such offset.
std::size_t lastStableBoundary(std::string_view text, std::vector<std::size_t>* all = nullptr) {
  std::size_t boundary = 0;
  bool inFence = false, previousBlank = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  // The column the content of the last top-level list item since the boundary starts at (0 for
  // none): a line indented as far after a blank line continues that item.
  std::size_t itemColumn = 0;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    bool partial = end == std::string_view::npos;  // the last line is still being written
    if (partial) end = text.size();
    std::string_view content = text.substr(line, end - line);
    std::size_t indent = 0;
    while (indent < content.size() && indent < 4 && content[indent] == ' ') ++indent;
    const std::string_view rest = content.substr(indent);
    char c = 0;
    std::size_t run = fenceRun(text, line, &c);
    bool blank = isBlankFrom(text, line);
    if (!inFence && previousBlank && !blank && !rest.empty()) {
      // One to three spaces before a line change nothing of what it opens, unless the list item
      // above takes it as its own; four make it code or a continuation.
      // After a blank line that follows no list, a list item starts a list of its own: what
      // stands above it is done, as with any other line there.
      char first = rest[0];
      const bool afterNoList = itemColumn == 0;
      bool startsNew = indent < 4 && first != '\t' && first != '>' &&
                       (afterNoList || (indent < itemColumn && !isListMarkerLine(rest)));
      // A line still being written may yet turn into a list item: decide on its first character.
      if (partial && !afterNoList)
        startsNew =
            startsNew && std::string_view("-+*0123456789").find(first) == std::string_view::npos;
      if (startsNew) {
        boundary = line;
        itemColumn = 0;
        if (all) all->push_back(line);
      }
    }
    if (partial) break;
    if (!inFence && indent < 4 && (itemColumn == 0 || indent < itemColumn) &&
        isListMarkerLine(rest))
      itemColumn = indent + itemContentOffset(rest);
    if (inFence) {
      if (closesFence(text, line, fenceChar, fenceLength)) inFence = false;
    } else if (run > 0) {
      inFence = true;
      fenceChar = c;
      fenceLength = run;
    }
    previousBlank = blank && !inFence;
    line = end + 1;
  }
  return boundary;
}

// Calls `part` with each stretch of `markdown` and whether it fits the inline budget. A text
// over the budget is cut at every stable boundary, so that only the stretches holding a costly
// paragraph lose their markup, and a streamed parse cuts them where a whole parse does.
template <typename Part>
void forEachBudgetedPart(std::string_view markdown, Part part) {
  if (!exceedsInlineBudget(markdown)) return part(markdown, true);
  std::vector<std::size_t> cuts;
  lastStableBoundary(markdown, &cuts);
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(markdown.size());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (cuts[i + 1] == cuts[i]) continue;
    std::string_view stretch = markdown.substr(cuts[i], cuts[i + 1] - cuts[i]);
    part(stretch, !exceedsInlineBudget(stretch));
  }
}

// The text in as few passes of cmark as its cost allows; costly stretches as plain text.
// `outlines`, when given, receives those `outline` makes of the same stretches.
Document parseBounded(std::string_view markdown, std::vector<BlockOutline>* outlines = nullptr) {
  Document document;
  forEachBudgetedPart(markdown, [&document, outlines](std::string_view stretch, bool withinBudget) {
    Document part =
        withinBudget ? parseAtOnce(stretch, nullptr, outlines) : plainTextDocument(stretch);
    if (!withinBudget && outlines) {
      for (const Block& block : part.blocks) outlines->push_back(outlineOf(block));
    }
    if (document.blocks.empty()) {
      document = std::move(part);
      return;
    }
    document.blocks.insert(document.blocks.end(), std::make_move_iterator(part.blocks.begin()),
                           std::make_move_iterator(part.blocks.end()));
  });
  return document;
}

// Texts longer than this are parsed a piece at a time where they can be (see `parse`).
constexpr std::size_t kPieceLength = 64 * 1024;

}  // namespace

std::size_t settledPieceEnd(std::string_view markdown, std::size_t length) {
  // The first stable boundary in a window of `length` and the rest of its line, else in one of
  // twice that, and so on: a window whose text is all there decides the same way however much
  // text follows it.
  for (std::size_t window = length; markdown.size() > window; window *= 2) {
    const std::size_t lineEnd = markdown.find('\n', window);
    if (lineEnd == std::string_view::npos) return 0;
    if (std::size_t next = lastStableBoundary(markdown.substr(0, lineEnd + 1)); next > 0)
      return next;
  }
  return 0;
}

bool mustBeParsedWhole(std::string_view markdown) { return needsWholeParse(markdown); }

std::vector<std::size_t> pieceStarts(std::string_view markdown, std::size_t length) {
  std::vector<std::size_t> starts;
  if (markdown.size() <= length || needsWholeParse(markdown)) return starts;
  std::size_t start = 0;
  while (markdown.size() - start > length) {
    const std::size_t next = settledPieceEnd(markdown.substr(start), length);
    if (next == 0) break;  // the rest is one piece
    start += next;
    starts.push_back(start);
  }
  return starts;
}

Document parse(std::string_view markdown, std::vector<BlockOutline>* outlines) {
  // A long text is parsed in pieces: each piece's cmark tree is converted and let go of before the
  // next is made, so the whole tree never sits beside the document, and a small tree is walked in
  // the cache.
  std::vector<std::size_t> starts = pieceStarts(markdown, kPieceLength);
  if (starts.empty()) return parseBounded(markdown, outlines);
  starts.push_back(markdown.size());
  Document document = parseBounded(markdown.substr(0, starts.front()), outlines);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    Document piece = parseBounded(markdown.substr(starts[i], starts[i + 1] - starts[i]), outlines);
    document.blocks.insert(document.blocks.end(), std::make_move_iterator(piece.blocks.begin()),
                           std::make_move_iterator(piece.blocks.end()));
  }
  return document;
}

std::vector<BlockOutline> outline(std::string_view markdown) {
  std::vector<std::size_t> starts = pieceStarts(markdown, kPieceLength);
  starts.insert(starts.begin(), 0);
  starts.push_back(markdown.size());
  std::vector<BlockOutline> blocks;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    forEachBudgetedPart(markdown.substr(starts[i], starts[i + 1] - starts[i]),
                        [&blocks](std::string_view stretch, bool withinBudget) {
                          if (!withinBudget) {
                            for (const Block& block : plainTextDocument(stretch).blocks)
                              blocks.push_back(outlineOf(block));
                            return;
                          }
                          appendOutlinesAtOnce(stretch, blocks);
                        });
  }
  return blocks;
}

std::optional<std::vector<BlockOutline>> scanOutlines(std::string_view markdown) {
  std::vector<BlockOutline> blocks;
  bool sure = true;
  forEachBudgetedPart(markdown, [&blocks, &sure](std::string_view stretch, bool withinBudget) {
    if (!sure) return;
    if (withinBudget) {
      sure = appendScannedOutlines(stretch, blocks);
    } else {
      appendPlainOutlines(stretch, blocks);
    }
  });
  if (!sure) return std::nullopt;
  return blocks;
}

BlockOutline outlineOf(const Block& block) {
  BlockOutline out{block.kind, block.level, block.tight};
  auto textLength = [](const std::vector<Inline>& inlines, auto& self) -> std::size_t {
    std::size_t length = 0;
    for (const Inline& item : inlines) {
      length += item.kind == InlineKind::softBreak || item.kind == InlineKind::lineBreak ? 1
                : item.children.empty() ? item.text.size()
                                        : self(item.children, self);
    }
    return length;
  };
  switch (block.kind) {
    case BlockKind::codeBlock:
    case BlockKind::htmlBlock:
      out.length =
          static_cast<std::size_t>(std::count(block.literal.begin(), block.literal.end(), '\n')) +
          1;
      break;
    case BlockKind::table:
      out.length = block.children.size();
      break;
    case BlockKind::blockQuote:
    case BlockKind::list:
    case BlockKind::item:
    case BlockKind::footnoteDefinition:
      out.children.reserve(block.children.size());
      for (const Block& child : block.children) out.children.push_back(outlineOf(child));
      break;
    default:
      out.length = textLength(block.inlines, textLength);
  }
  return out;
}

std::vector<MathSpan> findMath(std::string_view markdown) {
  std::vector<MathSpan> spans;
  for (const auto& entry : prepare(markdown).entries) {
    if (entry.isMath) spans.push_back({entry.tex, entry.display});
  }
  return spans;
}

namespace {

// `text` as a definition's destination or title that reads back as `text`: every ASCII
// punctuation character a numeric reference (a backslash escape would turn "\\[" or "\\(" into
// math for the pre-pass, and a line of the title could start a block).
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
        (c >= '{' && c <= '~')) {
      out += "&#";
      out += std::to_string(static_cast<int>(c));
      out += ';';
    } else {
      out += c;
    }
  }
}

// The definitions that hold, in the order they stand: the first of each label.
std::vector<LinkDefinition> effectiveDefinitions(const std::vector<LinkDefinition>& all) {
  std::vector<LinkDefinition> effective;
  for (const LinkDefinition& definition : all) {
    bool seen = std::any_of(effective.begin(), effective.end(),
                            [&](const LinkDefinition& d) { return d.label == definition.label; });
    if (!seen) effective.push_back(definition);
  }
  return effective;
}

// Definitions as text to put before a piece, so that its links resolve as in the whole text; a
// blank line ends it, so nothing of the piece joins it (and it makes no block).
std::string definitionsText(const std::vector<LinkDefinition>& definitions) {
  std::string text;
  for (const LinkDefinition& definition : definitions) {
    text += '[';
    text += definition.label;  // as cmark keeps it, escapes included: it normalizes the same
    text += "]: <";
    appendEscaped(text, definition.url);
    text += '>';
    if (!definition.title.empty()) {
      text += " \"";
      appendEscaped(text, definition.title);
      text += '"';
    }
    text += '\n';
  }
  if (!text.empty()) text += '\n';
  return text;
}

bool holdsPlaceholder(std::string_view text) {
  return text.find(kOpen) != std::string_view::npos || text.find(kClose) != std::string_view::npos;
}

}  // namespace

bool IncrementalParser::parsePiece(std::string_view piece, Document& out,
                                   std::vector<LinkDefinition>& own) const {
  own.clear();
  if (contextCount_ == 0 && piece.find("]:") == std::string_view::npos) {
    out = markdown::parse(piece);
    return true;
  }
  std::string joined = context_ + std::string(piece);
  if (exceedsInlineBudget(joined)) return false;  // would be cut in stretches, definitions apart
  std::vector<LinkDefinition> all;
  out = parseAtOnce(joined, &all);
  if (all.size() < contextCount_ ||
      !std::equal(all.begin(), all.begin() + contextCount_, contextDefinitions_.begin()))
    return false;
  own.assign(all.begin() + static_cast<std::ptrdiff_t>(contextCount_), all.end());
  // Math and private-use characters stand as placeholders in what cmark kept.
  for (const LinkDefinition& d : own)
    if (holdsPlaceholder(d.label) || holdsPlaceholder(d.url) || holdsPlaceholder(d.title))
      return false;
  return true;
}

void IncrementalParser::setContext(const std::vector<LinkDefinition>& definitions) {
  contextDefinitions_ = effectiveDefinitions(definitions);
  contextCount_ = contextDefinitions_.size();
  context_ = definitionsText(contextDefinitions_);
}

void IncrementalParser::reset() {
  stableText_.clear();
  stableBlocks_.clear();
  pieces_.clear();
  stableDefinitions_.clear();
  setContext({});
  wholeContext_.clear();
  last_.reset();
  lastStableCount_ = 0;
}

std::shared_ptr<const Document> IncrementalParser::parseWhole(const std::string& text) {
  reset();
  unchanged_ = 0;
  lastParsed_ = text.size();
  return std::make_shared<const Document>(markdown::parse(text));
}

std::shared_ptr<const Document> IncrementalParser::parse(const std::string& text,
                                                         std::size_t unchangedHead) {
  // The stable text stands at the start of the last text parsed, so its unchanged head is not
  // looked at again: a stream that only grows compares nothing here.
  const std::size_t checked = std::min(unchangedHead, stableText_.size());
  if (text.size() < stableText_.size() ||
      text.compare(checked, stableText_.size() - checked, stableText_, checked) != 0)
    reset();
  // The stable text was looked through when it came: only what follows it is.
  std::string_view tail = std::string_view(text).substr(stableText_.size());
  if (needsWholeParse(tail, false)) return parseWhole(text);
  unchanged_ = std::min(lastStableCount_, stableBlocks_.size());
  // The last snapshot, when nobody holds it any more, is brought up to date in place: it starts
  // with the stable blocks already, so only its changing tail is replaced. Copying every stable
  // block for every snapshot would make a long stream quadratic.
  std::shared_ptr<Document> document;
  if (last_ && last_.use_count() == 1) {
    document = std::move(last_);
    document->blocks.resize(std::min(document->blocks.size(), lastStableCount_));
  } else {
    document = std::make_shared<Document>();
    document->blocks = stableBlocks_;
  }
  lastParsed_ = 0;
  // Pieces are parsed after the definitions of the pieces before them (so that their own come
  // after those, and a duplicate label keeps the first); a definition that comes later re-parses
  // the pieces that may cite it, below.
  setContext(stableDefinitions_);
  std::vector<LinkDefinition> own;
  const std::size_t newPieces = pieces_.size();
  if (std::size_t boundary = lastStableBoundary(tail); boundary > 0) {
    Document head;
    if (!parsePiece(tail.substr(0, boundary), head, own)) return parseWhole(text);
    lastParsed_ += boundary;
    pieces_.push_back({stableText_.size(), boundary, stableBlocks_.size(), head.blocks.size(),
                       tail.substr(0, boundary).find('[') != std::string_view::npos, context_});
    stableDefinitions_.insert(stableDefinitions_.end(), own.begin(), own.end());
    for (auto& block : head.blocks) {
      stableBlocks_.push_back(block);
      document->blocks.push_back(std::move(block));
    }
    stableText_.append(tail.substr(0, boundary));
    tail = tail.substr(boundary);
    setContext(stableDefinitions_);
    pieces_.back().context = context_;  // its own definitions came after those it was parsed after
  }
  Document rest;
  if (!parsePiece(tail, rest, own)) return parseWhole(text);
  lastParsed_ += tail.size();
  // Every definition of the text, the open tail's too, applies to every stable piece.
  std::vector<LinkDefinition> all = stableDefinitions_;
  all.insert(all.end(), own.begin(), own.end());
  setContext(all);
  // Pieces parsed after the text's definitions of the last parse, when those are the same, need
  // no look: only a new piece may.
  const bool contextChanged = context_ != wholeContext_;
  wholeContext_ = context_;
  bool reparsed = false;
  for (std::size_t p = contextChanged ? 0 : newPieces; p < pieces_.size(); ++p) {
    Piece& piece = pieces_[p];
    if (!piece.mayCite || piece.context == context_) continue;
    Document again;
    std::vector<LinkDefinition> ignored;
    if (!parsePiece(std::string_view(stableText_).substr(piece.start, piece.length), again,
                    ignored) ||
        again.blocks.size() != piece.blockCount)
      return parseWhole(text);
    lastParsed_ += piece.length;
    piece.context = context_;
    for (std::size_t i = 0; i < piece.blockCount; ++i) {
      Block& kept = stableBlocks_[piece.firstBlock + i];
      if (kept == again.blocks[i]) continue;
      kept = std::move(again.blocks[i]);
      unchanged_ = std::min(unchanged_, piece.firstBlock + i);
      reparsed = true;
    }
  }
  if (reparsed) {
    document->blocks.assign(stableBlocks_.begin(), stableBlocks_.end());
  }
  for (auto& block : rest.blocks) document->blocks.push_back(std::move(block));
  last_ = document;
  lastStableCount_ = stableBlocks_.size();
  return document;
}

}  // namespace ondrel::ui::markdown
