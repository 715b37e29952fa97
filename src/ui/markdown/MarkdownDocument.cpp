#include "ui/markdown/MarkdownDocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "ui/markdown/internal/MarkdownLines.h"

namespace ondrel::ui::markdown {
namespace {

// Math spans become private-use placeholders "\uE000<index>\uE001" that cmark passes through as
// text; private-use characters already in the text are kept the same way, so nothing is lost.
constexpr std::string_view kOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kClose = "\xEE\x80\x81";  // U+E001

struct Entry {
  std::string source;  // the original text the placeholder stands for
  std::string tex;
  bool display = false;
  bool isMath = false;
};

// cmark's allocations for one parse (thousands of nodes and buffers that all die together) come
// from an arena of this thread, which the next parse on the thread reuses: freeing is a no-op and
// the arena is emptied once the parse's tree is gone.
class ParseArena {
 public:
  static ParseArena& current() {
    thread_local ParseArena arena;
    return arena;
  }

  // Makes the arena's memory available again; keeps it unless the parse needed much.
  void reset() {
    if (capacity_ > kKeptCapacity) {
      chunks_.clear();
      capacity_ = 0;
    }
    chunk_ = 0;
    used_ = 0;
    last_ = nullptr;
  }

  static cmark_mem* allocator() {
    static cmark_mem mem{&callocate, &reallocate, &release};
    return &mem;
  }

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kHeader = kAlign;  // holds the block's size, keeps the alignment
  static constexpr std::size_t kChunkSize = 256 * 1024;
  static constexpr std::size_t kKeptCapacity = 4 * 1024 * 1024;

  static std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - kHeader);
  }

  // A block of `size` bytes (not cleared).
  void* allocate(std::size_t size) {
    std::size_t need = kHeader + (size + kAlign - 1) / kAlign * kAlign;
    while (chunk_ < chunks_.size() && used_ + need > chunks_[chunk_].size) {
      ++chunk_;
      used_ = 0;
    }
    if (chunk_ == chunks_.size()) {
      std::size_t chunkSize = std::max(kChunkSize, need);
      chunks_.push_back({std::make_unique_for_overwrite<unsigned char[]>(chunkSize), chunkSize});
      capacity_ += chunkSize;
      used_ = 0;
    }
    unsigned char* block = chunks_[chunk_].bytes.get() + used_ + kHeader;
    used_ += need;
    last_ = block;
    sizeOf(block) = need - kHeader;
    return block;
  }

  static void* callocate(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) std::abort();  // as cmark's own allocator does
    void* block = current().allocate(count * size);
    std::memset(block, 0, count * size);
    return block;
  }

  static void* reallocate(void* old, std::size_t size) {
    ParseArena& arena = current();
    if (!old) return arena.allocate(size);
    std::size_t oldSize = sizeOf(old);
    if (size <= oldSize) return old;
    // The last block grows in place while its chunk has room.
    if (old == arena.last_) {
      std::size_t extra = (size - oldSize + kAlign - 1) / kAlign * kAlign;
      if (arena.used_ + extra <= arena.chunks_[arena.chunk_].size) {
        arena.used_ += extra;
        sizeOf(old) = oldSize + extra;
        return old;
      }
    }
    void* block = arena.allocate(size);
    std::memcpy(block, old, oldSize);
    return block;
  }

  static void release(void*) {}

  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0, used_ = 0, capacity_ = 0;
  unsigned char* last_ = nullptr;
};

struct Prepared {
  std::string text;
  std::vector<Entry> entries;
};

// Where the paragraph holding `from` ends: at the first blank line after it, or the end.
class Paragraphs {
 public:
  explicit Paragraphs(std::string_view s) {
    std::size_t line = 0;
    while (line < s.size()) {
      std::size_t end = s.find('\n', line);
      if (end == std::string_view::npos) end = s.size();
      if (isBlankFrom(s, line)) blankLines_.push_back(line);
      line = end + 1;
    }
  }
  std::size_t endOf(std::size_t from, std::size_t size) const {
    auto it = std::upper_bound(blankLines_.begin(), blankLines_.end(), from);
    return it == blankLines_.end() ? size : *it;
  }

 private:
  std::vector<std::size_t> blankLines_;
};

void addEntry(Prepared& out, Entry entry) {
  out.text += kOpen;
  out.text += std::to_string(out.entries.size());
  out.text += kClose;
  out.entries.push_back(std::move(entry));
}

// What the pre-pass looks at; everything else is copied as it is.
constexpr std::string_view kSpecial("\\`$\xEE\n", 5);

// The first of `kSpecial` at or after `from`: one table look-up a character, where
// `find_first_of` searches the whole text once for each of them.
std::size_t findSpecial(std::string_view s, std::size_t from) {
  static constexpr auto kIsSpecial = [] {
    std::array<bool, 256> table{};
    for (char c : kSpecial) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  for (std::size_t i = from; i < s.size(); ++i) {
    if (kIsSpecial[static_cast<unsigned char>(s[i])]) return i;
  }
  return std::string_view::npos;
}

Prepared prepare(std::string_view s) {
  Prepared out;
  out.text.reserve(s.size() + 16);
  Paragraphs paragraphs(s);
  bool inFence = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || s[i - 1] == '\n') {
      char c = 0;
      std::size_t run = fenceRun(s, i, &c);
      std::size_t lineEnd = s.find('\n', i);
      lineEnd = lineEnd == std::string_view::npos ? s.size() : lineEnd + 1;
      if (inFence) {
        if (closesFence(s, i, fenceChar, fenceLength)) inFence = false;
        out.text.append(s.substr(i, lineEnd - i));
        i = lineEnd;
        continue;
      }
      if (run > 0) {
        inFence = true;
        fenceChar = c;
        fenceLength = run;
        out.text.append(s.substr(i, lineEnd - i));
        i = lineEnd;
        continue;
      }
    }
    char c = s[i];
    if (c != '\\' && c != '`' && c != '$' && static_cast<unsigned char>(c) != 0xEE) {
      // Ordinary text up to the next character that may start something, and the line break
      // after which the next line's start is looked at.
      std::size_t next = findSpecial(s, i);
      std::size_t end = next == std::string_view::npos ? s.size()
                        : s[next] == '\n'              ? next + 1
                                                       : next;
      if (end == i) end = i + 1;
      out.text.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t paragraphEnd = paragraphs.endOf(i, s.size());
    auto findBefore = [&](std::string_view needle, std::size_t from) -> std::size_t {
      if (from >= paragraphEnd) return std::string_view::npos;
      std::size_t at = s.substr(0, paragraphEnd).find(needle, from);
      return at;
    };
    if (c == '\\' && i + 1 < s.size()) {
      char next = s[i + 1];
      if (next == '(' || next == '[') {
        std::size_t close = findBefore(next == '(' ? "\\)" : "\\]", i + 2);
        if (close != std::string_view::npos && close > i + 2) {
          addEntry(out, {std::string(s.substr(i, close + 2 - i)),
                         std::string(s.substr(i + 2, close - i - 2)), next == '[', true});
          i = close + 2;
          continue;
        }
      }
      out.text.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      // A code span runs to the next run of exactly as many backticks in the paragraph.
      std::size_t search = i + run, close = std::string_view::npos;
      while (search < paragraphEnd) {
        std::size_t at = s.find('`', search);
        if (at == std::string_view::npos || at >= paragraphEnd) break;
        std::size_t length = 0;
        while (at + length < s.size() && s[at + length] == '`') ++length;
        if (length == run) {
          close = at;
          break;
        }
        search = at + length;
      }
      std::size_t end = close == std::string_view::npos ? i + run : close + run;
      out.text.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '$') {
      if (i + 1 < s.size() && s[i + 1] == '$') {
        std::size_t close = findBefore("$$", i + 2);
        if (close != std::string_view::npos && close > i + 2) {
          addEntry(out, {std::string(s.substr(i, close + 2 - i)),
                         std::string(s.substr(i + 2, close - i - 2)), true, true});
          i = close + 2;
          continue;
        }
        out.text.append("$$");
        i += 2;
        continue;
      }
      bool opens = i + 1 < s.size() && s[i + 1] != ' ' && s[i + 1] != '\t' && s[i + 1] != '\n';
      std::size_t close = opens ? findBefore("$", i + 1) : std::string_view::npos;
      bool closes = close != std::string_view::npos && s[close - 1] != ' ' &&
                    s[close - 1] != '\t' && s[close - 1] != '\n' && s[close - 1] != '\\' &&
                    !(close + 1 < s.size() && s[close + 1] >= '0' && s[close + 1] <= '9');
      if (closes) {
        addEntry(out, {std::string(s.substr(i, close + 1 - i)),
                       std::string(s.substr(i + 1, close - i - 1)), false, true});
        i = close + 1;
        continue;
      }
      out.text += '$';
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) == 0xEE && s.substr(i, 3) >= kOpen &&
        s.substr(i, 3) <= kClose) {
      addEntry(out, {std::string(s.substr(i, 3)), {}, false, false});
      i += 3;
      continue;
    }
    out.text += c;
    ++i;
  }
  return out;
}

// The entry a placeholder's digits name, or nullptr when they name none (text that only looks
// like a placeholder stays as it is).
const Entry* entryOf(std::string_view digits, const Prepared& prepared) {
  if (digits.empty() || digits.size() >= 9) return nullptr;
  std::size_t index = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return nullptr;
    index = index * 10 + static_cast<std::size_t>(d - '0');
  }
  return index < prepared.entries.size() ? &prepared.entries[index] : nullptr;
}

bool isASCIIPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Puts the original text back where placeholders ended up in literals (code, HTML, URLs). In a
// link's destination or title cmark resolved the backslash escapes of the text it saw, so there
// (`resolveEscapes`) the sources go back with theirs resolved too: "foo\(and\(bar\)" is
// "foo(and(bar)", though the pre-pass took its "\(and\(bar\)" for math.
std::string restore(std::string_view text, const Prepared& prepared, bool resolveEscapes = false) {
  if (text.find(kOpen) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(kOpen, i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const Entry* entry =
        entryOf(text.substr(open + kOpen.size(), close - open - kOpen.size()), prepared);
    if (entry && resolveEscapes) {
      const std::string& source = entry->source;
      for (std::size_t k = 0; k < source.size(); ++k) {
        if (source[k] == '\\' && k + 1 < source.size() && isASCIIPunctuation(source[k + 1])) ++k;
        out += source[k];
      }
    } else if (entry) {
      out += entry->source;
    } else {
      out.append(text.substr(open, close + kClose.size() - open));
    }
    i = close + kClose.size();
  }
  out.append(text.substr(i));
  return out;
}

// Views of the node's own strings, valid while the tree is.
std::string_view literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? std::string_view(literal) : std::string_view();
}

std::string_view typeName(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? std::string_view(name) : std::string_view();
}

// The plain text of a subtree, collected without recursion (for what lies below the depth bound).
std::string plainText(cmark_node* root, const Prepared& prepared) {
  std::string text;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (event != CMARK_EVENT_ENTER && event != CMARK_EVENT_EXIT) continue;
    auto type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_ENTER) {
      if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE ||
          type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) {
        text += literalOf(node);
      } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
        text += ' ';
      }
    } else if ((cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK &&
               !text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  cmark_iter_free(iter);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return restore(text, prepared);
}

void appendText(std::vector<Inline>& out, std::string_view text, const Prepared& prepared) {
  std::size_t i = 0;
  auto pushText = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (!out.empty() && out.back().kind == InlineKind::text) {
      out.back().text += piece;
    } else {
      out.push_back({InlineKind::text, std::string(piece)});
    }
  };
  while (i < text.size()) {
    std::size_t open = text.find(kOpen, i);
    std::size_t close = open == std::string_view::npos ? open : text.find(kClose, open);
    if (close == std::string_view::npos) break;
    pushText(text.substr(i, open - i));
    const Entry* entry =
        entryOf(text.substr(open + kOpen.size(), close - open - kOpen.size()), prepared);
    if (entry) {
      if (entry->isMath) {
        Inline math{InlineKind::math, entry->tex};
        math.display = entry->display;
        out.push_back(std::move(math));
      } else {
        pushText(entry->source);
      }
    } else {
      pushText(text.substr(open, close + kClose.size() - open));
    }
    i = close + kClose.size();
  }
  pushText(text.substr(i));
}

void appendInlines(std::vector<Inline>& out, cmark_node* parent, const Prepared& prepared,
                   int depth) {
  // One each, and two more for each math span in a text (the math and the text after it): room
  // for them all at once, since a list grown by doubling keeps up to half of it unused.
  std::size_t count = 0;
  for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
    ++count;
    if (cmark_node_get_type(node) != CMARK_NODE_TEXT) continue;
    std::string_view literal = literalOf(node);
    for (std::size_t at = literal.find(kOpen); at != std::string_view::npos;
         at = literal.find(kOpen, at + kOpen.size()))
      count += 2;
  }
  out.reserve(out.size() + count);
  for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
    if (depth >= kMaxNestingDepth) {
      appendText(out, plainText(node, prepared), prepared);
      continue;
    }
    auto type = cmark_node_get_type(node);
    Inline item;
    switch (type) {
      case CMARK_NODE_TEXT:
        appendText(out, literalOf(node), prepared);
        continue;
      case CMARK_NODE_SOFTBREAK:
        item.kind = InlineKind::softBreak;
        break;
      case CMARK_NODE_LINEBREAK:
        item.kind = InlineKind::lineBreak;
        break;
      case CMARK_NODE_CODE:
        item.kind = InlineKind::code;
        item.text = restore(literalOf(node), prepared);
        break;
      case CMARK_NODE_HTML_INLINE:
        item.kind = InlineKind::html;
        item.text = restore(literalOf(node), prepared);
        break;
      case CMARK_NODE_EMPH:
        item.kind = InlineKind::emphasis;
        break;
      case CMARK_NODE_STRONG:
        item.kind = InlineKind::strong;
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        item.kind = type == CMARK_NODE_LINK ? InlineKind::link : InlineKind::image;
        const char* url = cmark_node_get_url(node);
        const char* title = cmark_node_get_title(node);
        item.text = restore(url ? url : "", prepared, true);
        item.title = restore(title ? title : "", prepared, true);
        break;
      }
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        item.kind = InlineKind::footnoteReference;
        item.text = literalOf(node);
        break;
      default:
        if (typeName(node) == "strikethrough") {
          item.kind = InlineKind::strikethrough;
        } else {
          appendText(out, plainText(node, prepared), prepared);
          continue;
        }
    }
    if (item.kind == InlineKind::emphasis || item.kind == InlineKind::strong ||
        item.kind == InlineKind::strikethrough || item.kind == InlineKind::link ||
        item.kind == InlineKind::image) {
      appendInlines(item.children, node, prepared, depth + 1);
    }
    out.push_back(std::move(item));
  }
}

void appendBlocks(std::vector<Block>& out, cmark_node* parent, const Prepared& prepared, int depth);

Block convertBlock(cmark_node* node, const Prepared& prepared, int depth) {
  Block block;
  if (depth >= kMaxNestingDepth) {
    block.kind = BlockKind::paragraph;
    appendText(block.inlines, plainText(node, prepared), prepared);
    return block;
  }
  auto type = cmark_node_get_type(node);
  std::string_view name = typeName(node);
  switch (type) {
    case CMARK_NODE_PARAGRAPH:
      block.kind = BlockKind::paragraph;
      appendInlines(block.inlines, node, prepared, depth);
      // A paragraph that is only displayed math is a math block.
      if (block.inlines.size() == 1 && block.inlines.front().kind == InlineKind::math &&
          block.inlines.front().display) {
        block.kind = BlockKind::mathBlock;
        block.literal = block.inlines.front().text;
        block.inlines.clear();
      }
      return block;
    case CMARK_NODE_HEADING:
      block.kind = BlockKind::heading;
      block.level = cmark_node_get_heading_level(node);
      appendInlines(block.inlines, node, prepared, depth);
      return block;
    case CMARK_NODE_CODE_BLOCK: {
      block.kind = BlockKind::codeBlock;
      block.literal = restore(literalOf(node), prepared);
      if (!block.literal.empty() && block.literal.back() == '\n') block.literal.pop_back();
      int length = 0, offset = 0;
      char fenceChar = 0;
      block.fenced = cmark_node_get_fenced(node, &length, &offset, &fenceChar) != 0;
      const char* info = cmark_node_get_fence_info(node);
      if (block.fenced && info && *info) block.info = restore(info, prepared);
      return block;
    }
    case CMARK_NODE_HTML_BLOCK:
      block.kind = BlockKind::htmlBlock;
      block.literal = restore(literalOf(node), prepared);
      while (!block.literal.empty() && block.literal.back() == '\n') block.literal.pop_back();
      return block;
    case CMARK_NODE_THEMATIC_BREAK:
      block.kind = BlockKind::thematicBreak;
      return block;
    case CMARK_NODE_BLOCK_QUOTE:
      block.kind = BlockKind::blockQuote;
      break;
    case CMARK_NODE_LIST:
      block.kind = BlockKind::list;
      block.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      block.level = cmark_node_get_list_start(node);
      block.tight = cmark_node_get_list_tight(node) != 0;
      break;
    case CMARK_NODE_ITEM:
      block.kind = BlockKind::item;
      if (name == "tasklist")
        block.taskChecked = cmark_gfm_extensions_get_tasklist_item_checked(node);
      break;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      block.kind = BlockKind::footnoteDefinition;
      block.literal = literalOf(node);
      break;
    default:
      if (name == "table") {
        block.kind = BlockKind::table;
        uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        for (uint16_t c = 0; c < columns; ++c) {
          char a = alignments ? static_cast<char>(alignments[c]) : 0;
          block.alignments.push_back(a == 'l'   ? ColumnAlignment::left
                                     : a == 'c' ? ColumnAlignment::center
                                     : a == 'r' ? ColumnAlignment::right
                                                : ColumnAlignment::none);
        }
      } else if (name == "table_row" || name == "table_header") {
        block.kind = BlockKind::tableRow;
        block.header =
            name == "table_header" || cmark_gfm_extensions_get_table_row_is_header(node) != 0;
      } else if (name == "table_cell") {
        block.kind = BlockKind::tableCell;
        appendInlines(block.inlines, node, prepared, depth);
        return block;
      } else {
        block.kind = BlockKind::paragraph;
        appendText(block.inlines, plainText(node, prepared), prepared);
        return block;
      }
  }
  appendBlocks(block.children, node, prepared, depth + 1);
  return block;
}

void appendBlocks(std::vector<Block>& out, cmark_node* parent, const Prepared& prepared,
                  int depth) {
  // Blocks are large: room for all of them at once, rather than moving them as the list grows.
  std::size_t count = 0;
  for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
    ++count;
  out.reserve(out.size() + count);
  for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
    out.push_back(convertBlock(node, prepared, depth));
}

void ensureExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Texts where a later line can change earlier blocks: link reference and footnote definitions,
// and HTML blocks (some run over blank lines). A definition's label may span lines and the
// definition may stand in a quote or a list item, but its "]:" is always there.
bool needsWholeParse(std::string_view text) {
  if (text.find("[^") != std::string_view::npos) return true;
  if (text.find("]:") != std::string_view::npos) return true;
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
// continue a list or quote. 0 when there is none. `all`, when given, receives every such offset.
std::size_t lastStableBoundary(std::string_view text, std::vector<std::size_t>* all = nullptr) {
  std::size_t boundary = 0;
  bool inFence = false, previousBlank = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    bool partial = end == std::string_view::npos;  // the last line is still being written
    if (partial) end = text.size();
    std::string_view content = text.substr(line, end - line);
    char c = 0;
    std::size_t run = fenceRun(text, line, &c);
    bool blank = isBlankFrom(text, line);
    if (!inFence && previousBlank && !blank) {
      char first = content[0];
      bool startsNew = first != ' ' && first != '\t' && first != '>' && !isListMarkerLine(content);
      // A line still being written may yet turn into a list item: decide on its first character.
      if (partial)
        startsNew =
            startsNew && std::string_view("-+*0123456789").find(first) == std::string_view::npos;
      if (startsNew) {
        boundary = line;
        if (all) all->push_back(line);
      }
    }
    if (partial) break;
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

// Whether the extension `name` can change how `text` parses. Every attached extension costs
// every parse (the autolinks stop at each 'w' and ':' and walk all text afterwards), so those
// whose markers the text lacks are left out: strike-through needs a '~', a task-list item a
// "[ ]" or "[x]", an autolink "://", "www." or '@'. Tables stay: a delimiter row needs no '|',
// and they cost little where there are none.
bool mayUseExtension(std::string_view name, std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  if (name == "strikethrough") return text.find('~') != npos;
  if (name == "autolink") {
    if (text.find('@') != npos || text.find("://") != npos) return true;
    auto isW = [&](std::size_t i) { return text[i] == 'w' || text[i] == 'W'; };
    for (std::size_t at = text.find('.'); at != npos; at = text.find('.', at + 1))
      if (at >= 3 && isW(at - 1) && isW(at - 2) && isW(at - 3)) return true;
    return false;
  }
  if (name == "tasklist") {
    for (std::size_t at = text.find('['); at != npos; at = text.find('[', at + 1))
      if (at + 2 < text.size() && text[at + 2] == ']') return true;
    return false;
  }
  return true;
}

// The characters of the inlines under `node`, as `BlockOutline` counts them (a math placeholder as
// the few characters it is, a break as one).
std::size_t inlineLength(cmark_node* node) {
  std::size_t length = 0;
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        length += literalOf(child).size();
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        length += 1;
        break;
      default:
        length += inlineLength(child);
    }
  }
  return length;
}

// The outline of the block `convertBlock` makes of `node`.
BlockOutline outlineBlock(cmark_node* node, int depth) {
  BlockOutline out;
  if (depth >= kMaxNestingDepth) {
    out.length = inlineLength(node);
    return out;
  }
  auto lines = [](std::string_view literal) {
    std::size_t count = static_cast<std::size_t>(std::count(literal.begin(), literal.end(), '\n'));
    return literal.empty() || literal.back() != '\n' ? count + 1 : std::max<std::size_t>(count, 1);
  };
  auto children = [&out, node, depth] {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
      out.children.push_back(outlineBlock(child, depth + 1));
  };
  std::string_view name = typeName(node);
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH:
      out.length = inlineLength(node);
      break;
    case CMARK_NODE_HEADING:
      out.kind = BlockKind::heading;
      out.level = cmark_node_get_heading_level(node);
      out.length = inlineLength(node);
      break;
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK:
      out.kind = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK ? BlockKind::codeBlock
                                                                    : BlockKind::htmlBlock;
      out.length = lines(literalOf(node));
      break;
    case CMARK_NODE_THEMATIC_BREAK:
      out.kind = BlockKind::thematicBreak;
      break;
    case CMARK_NODE_BLOCK_QUOTE:
      out.kind = BlockKind::blockQuote;
      children();
      break;
    case CMARK_NODE_LIST:
      out.kind = BlockKind::list;
      out.tight = cmark_node_get_list_tight(node) != 0;
      children();
      break;
    case CMARK_NODE_ITEM:
      out.kind = BlockKind::item;
      children();
      break;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      out.kind = BlockKind::footnoteDefinition;
      children();
      break;
    default:
      if (name == "table") {
        out.kind = BlockKind::table;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row))
          ++out.length;
      } else {
        out.length = inlineLength(node);
      }
  }
  return out;
}

// Parses `markdown` in one pass of cmark and hands the tree, while it lives, to `use`.
template <typename Use>
void withTree(std::string_view markdown, Use use) {
  ensureExtensions();
  Prepared prepared = prepare(markdown);
  int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
  // Footnotes cost a walk over the whole tree after the parse; without "[^" there are none.
  if (prepared.text.find("[^") != std::string::npos) options |= CMARK_OPT_FOOTNOTES;
  // Everything the parse allocates lives in the arena: nothing is freed node by node, and the
  // arena is emptied on the way out.
  struct EmptyArena {
    ~EmptyArena() { ParseArena::current().reset(); }
  } emptyArena;
  cmark_parser* parser = cmark_parser_new_with_mem(options, ParseArena::allocator());
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
    if (!mayUseExtension(name, prepared.text)) continue;
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, prepared.text.data(), prepared.text.size());
  cmark_node* root = cmark_parser_finish(parser);
  if (root) use(root, prepared);
  cmark_parser_free(parser);
}

// The text in one pass of cmark.
Document parseAtOnce(std::string_view markdown) {
  Document document;
  withTree(markdown, [&document](cmark_node* root, const Prepared& prepared) {
    appendBlocks(document.blocks, root, prepared, 0);
  });
  return document;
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
Document parseBounded(std::string_view markdown) {
  Document document;
  forEachBudgetedPart(markdown, [&document](std::string_view stretch, bool withinBudget) {
    Document part = withinBudget ? parseAtOnce(stretch) : plainTextDocument(stretch);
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

std::vector<std::size_t> pieceStarts(std::string_view markdown, std::size_t length) {
  std::vector<std::size_t> starts;
  if (markdown.size() <= length || needsWholeParse(markdown)) return starts;
  std::size_t start = 0;
  while (markdown.size() - start > length) {
    std::size_t next = 0;
    for (std::size_t window = length; markdown.size() - start > window; window *= 2) {
      std::size_t lineEnd = markdown.find('\n', start + window);
      if (lineEnd == std::string_view::npos) break;
      next = lastStableBoundary(markdown.substr(start, lineEnd + 1 - start));
      if (next > 0) break;
    }
    if (next == 0) break;  // the rest is one piece
    start += next;
    starts.push_back(start);
  }
  return starts;
}

Document parse(std::string_view markdown) {
  // A long text is parsed in pieces: each piece's cmark tree is converted and let go of before the
  // next is made, so the whole tree never sits beside the document, and a small tree is walked in
  // the cache.
  std::vector<std::size_t> starts = pieceStarts(markdown, kPieceLength);
  if (starts.empty()) return parseBounded(markdown);
  starts.push_back(markdown.size());
  Document document = parseBounded(markdown.substr(0, starts.front()));
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    Document piece = parseBounded(markdown.substr(starts[i], starts[i + 1] - starts[i]));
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
                          withTree(stretch, [&blocks](cmark_node* root, const Prepared&) {
                            for (cmark_node* node = cmark_node_first_child(root); node;
                                 node = cmark_node_next(node))
                              blocks.push_back(outlineBlock(node, 0));
                          });
                        });
  }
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

std::shared_ptr<const Document> IncrementalParser::parse(const std::string& text) {
  if (needsWholeParse(text)) {
    stableText_.clear();
    stableBlocks_.clear();
    last_.reset();
    lastStableCount_ = unchanged_ = 0;
    lastParsed_ = text.size();
    return std::make_shared<const Document>(markdown::parse(text));
  }
  if (text.size() < stableText_.size() || text.compare(0, stableText_.size(), stableText_) != 0) {
    stableText_.clear();
    stableBlocks_.clear();
    last_.reset();
    lastStableCount_ = 0;
  }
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
  std::string_view tail = std::string_view(text).substr(stableText_.size());
  lastParsed_ = 0;
  if (std::size_t boundary = lastStableBoundary(tail); boundary > 0) {
    Document head = markdown::parse(tail.substr(0, boundary));
    lastParsed_ += boundary;
    for (auto& block : head.blocks) {
      stableBlocks_.push_back(block);
      document->blocks.push_back(std::move(block));
    }
    stableText_.append(tail.substr(0, boundary));
    tail = tail.substr(boundary);
  }
  Document rest = markdown::parse(tail);
  lastParsed_ += tail.size();
  for (auto& block : rest.blocks) document->blocks.push_back(std::move(block));
  last_ = document;
  lastStableCount_ = stableBlocks_.size();
  return document;
}

}  // namespace ondrel::ui::markdown
