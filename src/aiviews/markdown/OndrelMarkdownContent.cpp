#include "aiviews/markdown/OndrelMarkdownContent.h"

#include <algorithm>
#include <optional>
#include <set>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "aiviews/markdown/internal/OndrelMarkdownBlocks.h"
#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "ui/markdown/MarkdownStream.h"

namespace ondrel {
namespace {

using ui::Font;
using ui::FontWeight;
using ui::Node;
using ui::markdown::Configuration;
using ui::markdown::Document;
using ui::markdown::TextRole;
using Style = OndrelMarkdownContent::Style;

std::size_t gParseCount = 0;

std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return platform::lowercasedASCII(url.substr(0, colon));
}

bool hasUnfollowableLink(const std::vector<ui::markdown::Inline>& inlines) {
  for (const auto& in : inlines) {
    if (in.kind == ui::markdown::InlineKind::link && !isFollowableAnswerLink(in.text)) return true;
    if (hasUnfollowableLink(in.children)) return true;
  }
  return false;
}

bool hasUnfollowableLink(const std::vector<ui::markdown::Block>& blocks) {
  for (const auto& block : blocks) {
    if (hasUnfollowableLink(block.inlines) || hasUnfollowableLink(block.children)) return true;
  }
  return false;
}

void dropUnfollowableLinks(std::vector<ui::markdown::Inline>& inlines) {
  std::vector<ui::markdown::Inline> out;
  out.reserve(inlines.size());
  for (auto& in : inlines) {
    dropUnfollowableLinks(in.children);
    if (in.kind == ui::markdown::InlineKind::link && !isFollowableAnswerLink(in.text)) {
      for (auto& child : in.children) out.push_back(std::move(child));
    } else {
      out.push_back(std::move(in));
    }
  }
  inlines = std::move(out);
}

void dropUnfollowableLinks(std::vector<ui::markdown::Block>& blocks) {
  for (auto& block : blocks) {
    dropUnfollowableLinks(block.inlines);
    dropUnfollowableLinks(block.children);
  }
}

void applyBlockStyles(Configuration& c, Style style, bool dark) {
  c.codeBlock = [style](const ui::markdown::CodeBlockConfiguration& code) {
    return OndrelMarkdownCodeBlock(code, style);
  };
  c.blockQuote = [style, dark](Node content) {
    return OndrelMarkdownBlockQuote(std::move(content), style, dark);
  };
  c.table = [style, dark](const ui::markdown::TableConfiguration& table) {
    return OndrelMarkdownTable(table, style, dark);
  };
  c.tableCellPadding = markdownTableCellPadding(style);
  c.linksUnderlined = true;
}

// The finished form: parsed once per text at this place, the rendered nodes kept with it.
struct FinishedCache {
  std::string markdown;
  Style style = Style::assistant;
  bool dark = false;
  AppleNotesMarkdownCitation::CitationSources citations;
  std::shared_ptr<const Document> document;
  Node rendered;
};

// Rendered top-level blocks by position, handed over again while a block is unchanged, so a
// growing answer builds only its changed tail (the configuration stays the same value).
//
// Runs of blocks that only flow text (paragraphs, headings, lists and quotes of them) stand in
// columns of up to `kBlocksPerGroup` inside the answer's column, and a group whose blocks are all
// unchanged is handed over again too, so laying a long answer out on every delta looks at its
// groups, not at every block. Such blocks take their own height whatever the column offers, as
// the groups do, so the blocks sit where they would in one column; code blocks and tables can
// take a share of a height offered and stay in the answer's column itself.
constexpr std::size_t kBlocksPerGroup = 16;

bool flowsTextOnly(const ui::markdown::Block& block) {
  using ui::markdown::BlockKind;
  switch (block.kind) {
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::thematicBreak:
      return true;
    case BlockKind::list:
    case BlockKind::item:
    case BlockKind::blockQuote:
      return std::all_of(block.children.begin(), block.children.end(), flowsTextOnly);
    default:
      return false;
  }
}

// In an answer's column in the transcript, which is laid out for its own height (a scroll view's
// content, offered no height), the column's entries (groups and the other blocks) stand in
// chunks, columns of `kEntriesPerChunk` entries each (the last one of fewer), which give each its
// own height just as the one column does. A chunk whose entries are all unchanged is handed over
// again, so a delta that changes the last block makes, resolves, lays out and shows again the
// answer's column over its chunks and the last chunk over its entries, not one node per entry of
// the answer. An entry stays in its chunk as the answer grows (its place, and so its elements on
// the page, are never moved under another parent).
constexpr std::size_t kEntriesPerChunk = 12;

struct BlockNodes {
  std::vector<std::pair<ui::markdown::Block, Node>> blocks;
  std::vector<bool> grouped;  // by block: stands in a group
  // An entry of the column: a group of blocks that flow text, or one other block.
  struct Entry {
    std::size_t begin = 0, end = 0;  // its blocks
    bool group = false;
    Node node;
  };
  std::vector<Entry> entries;  // in order
  std::vector<Node> chunks;    // as built last time, in order
};

Node blockColumn(std::vector<Node> nodes) {
  return ui::VStack(ui::HorizontalAlignment::leading, 10, std::move(nodes));
}

// The column's children: the entries in chunks (see `kEntriesPerChunk`); `stable` leading
// entries are those of the last call.
std::vector<Node> chunkedEntries(BlockNodes& cache, std::size_t stable) {
  const std::size_t count = cache.entries.size();
  // A chunk stays while every entry in it is one the last call had there: the last call built it
  // from those same entries, full, as it had at least as many.
  cache.chunks.resize(std::min(cache.chunks.size(), stable / kEntriesPerChunk));
  for (std::size_t begin = cache.chunks.size() * kEntriesPerChunk; begin < count;
       begin += kEntriesPerChunk) {
    const std::size_t end = std::min(count, begin + kEntriesPerChunk);
    std::vector<Node> nodes;
    nodes.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) nodes.push_back(cache.entries[i].node);
    cache.chunks.push_back(blockColumn(std::move(nodes)));
  }
  return cache.chunks;
}

// `unchanged`: leading blocks known to be those the cache was last rendered from. `chunked`: the
// entries stand in chunks (a column laid out for its own height only).
Node renderBlocks(const Document& document, const Configuration& configuration, BlockNodes& cache,
                  std::size_t unchanged = 0, bool whole = true, bool chunked = false) {
  // Blocks rendered from the cache before are no footnote definitions (those render whole).
  for (std::size_t i = cache.blocks.empty() ? 0 : std::min(unchanged, document.blocks.size());
       i < document.blocks.size(); ++i)
    if (document.blocks[i].kind == ui::markdown::BlockKind::footnoteDefinition) {
      cache = {};
      return ui::markdown::render(document, configuration);
    }
  const std::size_t count = document.blocks.size();
  const std::size_t before = cache.blocks.size();
  cache.blocks.resize(std::min(before, count));
  cache.grouped.resize(count);
  // The first block rebuilt this time: groups that end before it are handed over as they are.
  std::size_t firstBuilt = count;
  for (std::size_t i = std::min(unchanged, cache.blocks.size()); i < count; ++i) {
    const auto& block = document.blocks[i];
    if (i < cache.blocks.size() && cache.blocks[i].first == block) continue;
    firstBuilt = std::min(firstBuilt, i);
    Document single;
    single.blocks.push_back(block);
    Node node = ui::markdown::render(single, configuration).id("answer.block." + std::to_string(i));
    cache.grouped[i] = flowsTextOnly(block);
    if (i < cache.blocks.size()) {
      cache.blocks[i] = {block, node};
    } else {
      cache.blocks.emplace_back(block, node);
    }
  }
  // Entries that end before the first block not as the last call had it stand as they were; the
  // rest are made again from there (a group whose blocks are the same is handed over again).
  const std::size_t firstChanged = std::min(firstBuilt, before);
  std::size_t stable = cache.entries.size();
  while (stable > 0 && cache.entries[stable - 1].end >= firstChanged) --stable;
  std::vector<BlockNodes::Entry> old(std::make_move_iterator(cache.entries.begin() + stable),
                                     std::make_move_iterator(cache.entries.end()));
  cache.entries.resize(stable);
  std::size_t reused = 0;  // entries of `old` passed
  for (std::size_t i = stable == 0 ? 0 : cache.entries.back().end; i < count;) {
    if (!cache.grouped[i]) {
      cache.entries.push_back({i, i + 1, false, cache.blocks[i].second});
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < count && end - i < kBlocksPerGroup && cache.grouped[end]) ++end;
    // Entries are found in order, so the one starting here is the next of `old` if any.
    while (reused < old.size() && old[reused].begin < i) ++reused;
    Node group;
    if (reused < old.size() && old[reused].group && old[reused].begin == i &&
        old[reused].end == end && end <= firstBuilt) {
      group = old[reused].node;
    } else {
      std::vector<Node> nodes;
      nodes.reserve(end - i);
      for (std::size_t b = i; b < end; ++b) nodes.push_back(cache.blocks[b].second);
      group = blockColumn(std::move(nodes));
    }
    cache.entries.push_back({i, end, true, std::move(group)});
    i = end;
  }
  std::vector<Node> column;
  if (chunked) {
    column = chunkedEntries(cache, stable);
  } else {
    column.reserve(cache.entries.size());
    for (const auto& entry : cache.entries) column.push_back(entry.node);
  }
  if (!whole) return blockColumn(std::move(column));
  return blockColumn(std::move(column)).accessibilityIdentifier("markdown");
}

// Whether a block of `document` holds a link that is not followed, looking again only from
// block `unchanged` on (`known` keeps the answers by block).
bool hasUnfollowableLinkFrom(const Document& document, std::size_t unchanged,
                             std::vector<bool>& known) {
  known.resize(std::min(known.size(), unchanged));
  for (std::size_t i = known.size(); i < document.blocks.size(); ++i) {
    const auto& block = document.blocks[i];
    known.push_back(hasUnfollowableLink(block.inlines) || hasUnfollowableLink(block.children));
  }
  return std::find(known.begin(), known.end(), true) != known.end();
}

}  // namespace

// The streaming form's state: one source, and the blocks rendered from its snapshots.
struct AnswerStreamState {
  std::shared_ptr<ui::markdown::StreamSource> source;
  std::string text;  // the source's text, read without subscribing (the view of its own)
  std::optional<AppleNotesLinkRewriter> rewriter;  // an answer's text as it grows
  std::optional<bool> dark;
  Configuration configuration;
  BlockNodes blocks;
  std::vector<bool> unfollowable;  // by block of the last snapshot: holds a link not followed
};

namespace {

// The blocks of the source's text. The source parses incrementally; its snapshot is read without
// subscribing to it.
Node sourceBlocks(AnswerStreamState& local, bool dark,
                  const std::function<Configuration(bool dark)>& configure, bool chunked = false) {
  if (local.dark != dark) {
    local.dark = dark;
    local.configuration = configure(dark);
    local.blocks = {};
  }
  auto snapshot = local.source->snapshot();
  // The blocks the source did not change were looked through and rendered before.
  std::size_t unchanged = local.blocks.blocks.empty() ? 0 : local.source->unchangedBlocks();
  if (hasUnfollowableLinkFrom(*snapshot, unchanged, local.unfollowable))
    snapshot = withFollowableLinksOnly(std::move(snapshot));
  return renderBlocks(*snapshot, local.configuration, local.blocks, unchanged, true, chunked);
}

// The streamed blocks of `text`: the whole new text replaces the source's text when it changed,
// inside this evaluation (the panel re-evaluates on every streamed delta anyway, and replacing it
// afterwards, from a change handler, through the source's reader, would evaluate the whole panel a
// second time per delta).
Node streamedBlocks(AnswerStreamState& local, const std::string& text, bool dark,
                    const std::function<Configuration(bool dark)>& configure) {
  if (!local.source) {
    local.source = std::make_shared<ui::markdown::StreamSource>(text);
    local.text = text;
  } else if (local.text != text) {
    local.text = text;
    local.source->setText(text);
  }
  return sourceBlocks(local, dark, configure);
}

// The streaming form as a view of its own: one source for as long as the view keeps its identity.
Node streamingContent(std::string markdown, std::function<Configuration(bool dark)> configure) {
  auto text = std::make_shared<std::string>(std::move(markdown));
  return ui::embed(std::make_shared<ui::FunctionView>(
      [text, configure = std::move(configure)](ui::ViewContext& context) -> Node {
        bool dark = context.environment().colorScheme == ui::ColorScheme::dark;
        return streamedBlocks(*context.local<AnswerStreamState>(), *text, dark, configure);
      }));
}

// An answer's text with its note links rewritten for the assistant look.
std::string rewrittenAnswer(const std::string& markdown, const std::vector<NoteSource>& sources) {
  std::set<std::string> cited;
  for (const auto& source : sources) cited.insert(source.openURL);
  return AppleNotesMarkdownCitation::rewriteLinks(markdown, cited, false);
}

}  // namespace

bool isFollowableAnswerLink(std::string_view url) {
  std::string scheme = schemeOf(platform::trimmedView(url));
  return scheme == "http" || scheme == "https" || scheme == "mailto" ||
         scheme == kNoteCitationScheme || scheme == "applenotes";
}

std::shared_ptr<const Document> withFollowableLinksOnly(std::shared_ptr<const Document> document) {
  if (!document || !hasUnfollowableLink(document->blocks)) return document;
  auto copy = std::make_shared<Document>(*document);
  dropUnfollowableLinks(copy->blocks);
  return copy;
}

std::optional<Font> AssistantMarkdownFontGroup::font(TextRole role) const {
  switch (role) {
    case TextRole::heading1:
      return Font::system(17, FontWeight::semibold);
    case TextRole::heading2:
      return Font::system(16, FontWeight::semibold);
    case TextRole::heading3:
      return Font::system(15, FontWeight::semibold);
    case TextRole::body:
    case TextRole::blockQuote:
    case TextRole::tableHeader:
    case TextRole::tableBody:
      return Font::system(13);
    default:
      return std::nullopt;
  }
}

std::optional<Font> InlineAIMarkdownFontGroup::font(TextRole role) const {
  switch (role) {
    case TextRole::heading1:
      return Font::system(15, FontWeight::semibold);
    case TextRole::heading2:
      return Font::system(14, FontWeight::semibold);
    case TextRole::heading3:
      return Font::system(13, FontWeight::semibold);
    case TextRole::body:
    case TextRole::blockQuote:
    case TextRole::tableHeader:
    case TextRole::tableBody:
      return Font::system(12);
    default:
      return std::nullopt;
  }
}

Configuration assistantMarkdownConfiguration(AppleNotesMarkdownCitation::CitationSources citations,
                                             bool dark) {
  Configuration c;
  c.fontGroup = std::make_shared<AssistantMarkdownFontGroup>();
  applyBlockStyles(c, Style::assistant, dark);
  c.linkRenderers[std::string(kNoteCitationScheme)] =
      AppleNotesCitationRenderer(std::move(citations));
  c.linkRenderers["applenotes"] = BlockedAppleNotesLinkRenderer();
  return c;
}

Configuration inlineAIMarkdownConfiguration(bool dark) {
  Configuration c;
  c.fontGroup = std::make_shared<InlineAIMarkdownFontGroup>();
  applyBlockStyles(c, Style::inlineAIPreview, dark);
  return c;
}

namespace {
// The style's configuration in place of the one around; a role's font set around the view still
// wins over the style's own font for that role (the quick-open preview's heading sizes were lost
// when the style's fonts were dropped for the ones around, which were none).
Node withWholeConfiguration(Node node, std::function<Configuration(bool dark)> make) {
  return node.environment([make = std::move(make)](ui::EnvironmentValues& e) {
    bool dark = e.colorScheme == ui::ColorScheme::dark;
    e.update<ui::markdown::ConfigurationKey>([&](Configuration& c) {
      Configuration styled = make(dark);
      for (const auto& [role, font] : c.fonts) styled.fonts[role] = font;
      c = std::move(styled);
    });
  });
}
}  // namespace

Node AssistantMarkdownStyling(Node node, AppleNotesMarkdownCitation::CitationSources citations) {
  return withWholeConfiguration(std::move(node), [citations = std::move(citations)](bool dark) {
    return assistantMarkdownConfiguration(citations, dark);
  });
}

Node InlineAIMarkdownStyling(Node node) {
  return withWholeConfiguration(std::move(node),
                                [](bool dark) { return inlineAIMarkdownConfiguration(dark); });
}

Node AssistantStreamingMarkdownContent(std::string markdown,
                                       AppleNotesMarkdownCitation::CitationSources citations) {
  return streamingContent(std::move(markdown), [citations = std::move(citations)](bool dark) {
    return assistantMarkdownConfiguration(citations, dark);
  });
}

std::shared_ptr<AnswerStreamState> makeAnswerStreamState() {
  return std::make_shared<AnswerStreamState>();
}

Node AssistantStreamingAnswer(AnswerStreamState& state, const std::string& markdown,
                              const std::vector<NoteSource>& noteSources, bool dark) {
  // The note links are rewritten as the answer grows, and the source told which head of its text
  // stayed: a delta costs what it added (and one compare of the answer with the last text).
  std::set<std::string> cited;
  for (const auto& source : noteSources) cited.insert(source.openURL);
  if (!state.rewriter || state.rewriter->citedURLs() != cited)
    state.rewriter.emplace(std::move(cited), false);
  const auto update = state.rewriter->update(markdown);
  const std::string& text = state.rewriter->text();
  if (!state.source) {
    state.source = std::make_shared<ui::markdown::StreamSource>(text);
  } else if (update.changed) {
    state.source->replaceAfter(update.kept, std::string_view(text).substr(update.kept));
  }
  return sourceBlocks(
      state, dark,
      [&noteSources](bool dark) {
        return assistantMarkdownConfiguration(
            AppleNotesMarkdownCitation::citationSources(noteSources), dark);
      },
      true);
}

Node renderAnswerBlocks(const Document& document, const Configuration& configuration, bool whole) {
  BlockNodes blocks;
  return renderBlocks(document, configuration, blocks, 0, whole, true);
}

Node InlineAIStreamingMarkdownContent(std::string markdown) {
  return streamingContent(std::move(markdown),
                          [](bool dark) { return inlineAIMarkdownConfiguration(dark); });
}

ui::ShapeStyle notesAccentColor() {
  if (platform::UserDefaults::standard()->object("AppleAccentColor"))
    return ui::Color::named("controlAccentColor");
  return ui::Color::named("systemYellow");
}

OndrelMarkdownContent::OndrelMarkdownContent(std::string markdown, Style style, bool isStreaming,
                                             std::vector<NoteSource> noteSources)
    : markdown_(std::move(markdown)),
      style_(style),
      isStreaming_(isStreaming),
      noteSources_(std::move(noteSources)) {}

Node OndrelMarkdownContent::make(std::string markdown, Style style, bool isStreaming,
                                 std::vector<NoteSource> noteSources) {
  return ui::embed(std::make_shared<OndrelMarkdownContent>(std::move(markdown), style, isStreaming,
                                                           std::move(noteSources)));
}

std::size_t OndrelMarkdownContent::parseCount() { return gParseCount; }

Node OndrelMarkdownContent::body(ui::ViewContext& context) const {
  if (style_ == Style::quickOpenPreview) {
    // The text form: the preview pane's own scroll view scrolls it, so a wheel over the text
    // scrolls the pane rather than a scroll view of its own that has nowhere to go.
    Node view = ui::markdown::MarkdownText(markdown_);
    view = ui::markdown::linkTint(std::move(view), ui::Color::named("linkColor"));
    view = ui::markdown::linksUnderlined(std::move(view), true);
    view = withWholeConfiguration(std::move(view), [](bool dark) {
      Configuration c;
      c.fonts[TextRole::body] = Font::system(13);
      c.fonts[TextRole::blockQuote] = Font::system(13);
      c.fonts[TextRole::heading1] = Font::system(15, FontWeight::semibold);
      c.fonts[TextRole::heading2] = Font::system(14, FontWeight::semibold);
      c.fonts[TextRole::heading3] = Font::system(13, FontWeight::medium);
      c.fonts[TextRole::tableHeader] = Font::system(13);
      c.fonts[TextRole::tableBody] = Font::system(13);
      applyBlockStyles(c, Style::quickOpenPreview, dark);
      return c;
    });
    return view.tint(notesAccentColor());
  }

  AppleNotesMarkdownCitation::CitationSources citations;
  std::string text;
  if (style_ == Style::assistant) {
    citations = AppleNotesMarkdownCitation::citationSources(noteSources_);
    text = rewrittenAnswer(markdown_, noteSources_);
  } else {
    text = markdown_;
  }

  if (isStreaming_) {
    return style_ == Style::assistant
               ? AssistantStreamingMarkdownContent(std::move(text), std::move(citations))
               : InlineAIStreamingMarkdownContent(std::move(text));
  }

  bool dark = context.environment().colorScheme == ui::ColorScheme::dark;
  auto cache = context.local<FinishedCache>();
  bool sameText = cache->document && cache->markdown == text && cache->style == style_;
  if (!sameText || cache->citations != citations || cache->dark != dark ||
      cache->rendered.isEmpty()) {
    if (!sameText) {
      ++gParseCount;
      cache->document =
          withFollowableLinksOnly(std::make_shared<const Document>(ui::markdown::parse(text)));
      cache->markdown = std::move(text);
      cache->style = style_;
    }
    cache->citations = citations;
    cache->dark = dark;
    Configuration configuration = style_ == Style::assistant
                                      ? assistantMarkdownConfiguration(std::move(citations), dark)
                                      : inlineAIMarkdownConfiguration(dark);
    cache->rendered = ui::markdown::render(*cache->document, configuration);
  }
  return cache->rendered;
}

}  // namespace ondrel
