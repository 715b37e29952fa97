#include "ui/markdown/internal/MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
// The parser's reference map, which the public interface does not show (read in a postprocess
// step, before the parser lets it go).
#include <cmark-gfm/parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "ui/markdown/internal/MarkdownPrepare.h"

namespace ondrel::ui::markdown {
namespace {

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

// Where the postprocess step of `definitionReader` puts the definitions of the parse under way.
thread_local std::vector<LinkDefinition>* gDefinitionsOut = nullptr;

cmark_node* readDefinitions(cmark_syntax_extension*, cmark_parser* parser, cmark_node* root) {
  if (!gDefinitionsOut || !parser->refmap) return root;
  std::vector<std::pair<unsigned, LinkDefinition>> found;
  for (cmark_map_entry* entry = parser->refmap->refs; entry; entry = entry->next) {
    auto* reference = reinterpret_cast<cmark_reference*>(entry);
    auto chunk = [](const cmark_chunk& c) {
      return std::string(reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len));
    };
    found.push_back({entry->age,
                     {reinterpret_cast<const char*>(entry->label), chunk(reference->url),
                      chunk(reference->title)}});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [age, definition] : found) gDefinitionsOut->push_back(std::move(definition));
  return root;
}

cmark_syntax_extension* definitionReader() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("ondrel-definitions");
    cmark_syntax_extension_set_postprocess_func(made, readDefinitions);
    return made;
  }();
  return extension;
}

// Parses `markdown` in one pass of cmark and hands the tree, while it lives, to `use`.
template <typename Use>
void withTree(std::string_view markdown, Use use,
              std::vector<LinkDefinition>* definitions = nullptr) {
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
  // Every definition holds "]:" (its label may span lines, and may stand in a quote or an item).
  const bool readsDefinitions = definitions && prepared.text.find("]:") != std::string::npos;
  if (readsDefinitions) cmark_parser_attach_syntax_extension(parser, definitionReader());
  gDefinitionsOut = readsDefinitions ? definitions : nullptr;
  cmark_parser_feed(parser, prepared.text.data(), prepared.text.size());
  cmark_node* root = cmark_parser_finish(parser);
  gDefinitionsOut = nullptr;
  if (root) use(root, prepared);
  cmark_parser_free(parser);
}

}  // namespace

// The text in one pass of cmark.
Document parseAtOnce(std::string_view markdown, std::vector<LinkDefinition>* definitions,
                     std::vector<BlockOutline>* outlines) {
  Document document;
  withTree(
      markdown,
      [&document, outlines](cmark_node* root, const Prepared& prepared) {
        appendBlocks(document.blocks, root, prepared, 0);
        if (!outlines) return;
        for (cmark_node* node = cmark_node_first_child(root); node; node = cmark_node_next(node))
          outlines->push_back(outlineBlock(node, 0));
      },
      definitions);
  return document;
}

void appendOutlinesAtOnce(std::string_view markdown, std::vector<BlockOutline>& out) {
  withTree(markdown, [&out](cmark_node* root, const Prepared&) {
    for (cmark_node* node = cmark_node_first_child(root); node; node = cmark_node_next(node))
      out.push_back(outlineBlock(node, 0));
  });
}

}  // namespace ondrel::ui::markdown
