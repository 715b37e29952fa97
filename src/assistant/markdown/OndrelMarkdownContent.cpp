/*
 * Turns an answer's Markdown into UI nodes in one of three looks. A finished answer is parsed,
 * filtered for links and rendered once, then kept in the view's local state until its text, style
 * or citations change. A streaming answer feeds a source held in local state instead, and each
 * snapshot is filtered as it is read. The assistant look first rewrites note links against the
 * answer's sources and installs renderers for the two note schemes. The quick-open look returns
 * before both paths and leaves parsing to MarkdownView.
 */
#include "assistant/markdown/OndrelMarkdownContent.h"

#include <set>

#include "assistant/markdown/AppleNotesCitationChip.h"
#include "assistant/markdown/OndrelMarkdownBlocks.h"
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

// Counts parses on the finished path only, for all views together, so a caller learns something
// from the difference between two readings, not from one value.
std::size_t gParseCount = 0;

std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return platform::lowercasedASCII(url.substr(0, colon));
}

// A link can sit inside other inline content, such as emphasis, so the children of each element
// are searched too. The target of a link is in its text field; its label is in the children.
bool hasUnfollowableLink(const std::vector<ui::markdown::Inline>& inlines) {
  for (const auto& in : inlines) {
    if (in.kind == ui::markdown::InlineKind::link && !isFollowableAnswerLink(in.text)) return true;
    if (hasUnfollowableLink(in.children)) return true;
  }
  return false;
}

// Lets withFollowableLinksOnly find out whether a copy is needed before it makes one. Stops at the
// first link found.
bool hasUnfollowableLink(const std::vector<ui::markdown::Block>& blocks) {
  for (const auto& block : blocks) {
    if (hasUnfollowableLink(block.inlines) || hasUnfollowableLink(block.children)) return true;
  }
  return false;
}

// Builds a new list because one dropped link can leave several elements in its place: a file link
// labelled "a **b**" leaves the plain "a " and the bold "b". Children are handled before their
// parent, so what is lifted out of a dropped link has been filtered already and needs no second
// pass.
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

// Sets what all three looks have in common. The style is captured by value because the renderers
// are called after this function has returned.
void applyBlockStyles(Configuration& c, Style style) {
  c.codeBlock = [style](const ui::markdown::CodeBlockConfiguration& code) {
    return OndrelMarkdownCodeBlock(code, style);
  };
  c.blockQuote = [style](Node content) {
    return OndrelMarkdownBlockQuote(std::move(content), style);
  };
  c.table = [style](const ui::markdown::TableConfiguration& table) {
    return OndrelMarkdownTable(table, style);
  };
  c.tableCellPadding = markdownTableCellPadding(style);
  c.linksUnderlined = true;
}

// The finished form: parsed once per text at this place, the rendered nodes kept with it.
struct FinishedCache {
  // The text after the citation rewrite, not the raw answer, because that is what gets parsed and
  // compared.
  std::string markdown;
  Style style = Style::assistant;
  AppleNotesMarkdownCitation::CitationSources citations;
  // Null until the first parse, which tells a new cache from one that holds an empty answer.
  std::shared_ptr<const Document> document;
  Node rendered;
};

// The streaming form: one source for as long as the view keeps its identity.
struct StreamingLocal {
  std::shared_ptr<ui::markdown::StreamSource> source;
};

// Shared by both streaming looks, which differ only in `styled`, the wrapper put around the
// reader. The source must outlive single evaluations, so it is kept in local state and captured by
// shared pointer in the change handler.
Node streamingContent(std::string markdown, std::function<Node(Node)> styled) {
  auto text = std::make_shared<std::string>(std::move(markdown));
  return ui::embed(std::make_shared<ui::FunctionView>([text, styled = std::move(styled)](
                                                          ui::ViewContext& context) -> Node {
    auto local = context.local<StreamingLocal>();
    // Only the first evaluation seeds the source. Later ones find it in place, and their text
    // reaches it through onChange below.
    if (!local->source) local->source = std::make_shared<ui::markdown::StreamSource>(*text);
    auto source = local->source;
    // The filter runs on every snapshot, since a link may be completed only by text that arrives
    // later.
    Node reader = ui::markdown::StreamReader(source, [](std::shared_ptr<const Document> snapshot) {
      return ui::markdown::MarkdownText(withFollowableLinksOnly(std::move(snapshot)));
    });
    return styled(std::move(reader))
        .onChange(*text, std::function<void(const std::string&)>([source](const std::string& now) {
          // Skips the replacement when the source already holds this text, as it does just after
          // being seeded with it.
          if (source->text() != now) source->setText(now);
        }));
  }));
}

}  // namespace

bool isFollowableAnswerLink(std::string_view url) {
  std::string scheme = schemeOf(platform::trimmedView(url));
  return scheme == "http" || scheme == "https" || scheme == "mailto" ||
         scheme == kNoteCitationScheme || scheme == "applenotes";
}

// Returns the same pointer when there is nothing to drop, so such a document costs no copy.
// Otherwise the links are removed from a copy, because the original is const and others may hold
// it. Null passes through.
std::shared_ptr<const Document> withFollowableLinksOnly(std::shared_ptr<const Document> document) {
  if (!document || !hasUnfollowableLink(document->blocks)) return document;
  auto copy = std::make_shared<Document>(*document);
  dropUnfollowableLinks(copy->blocks);
  return copy;
}

// Headings step down from 17 to 15 points above 13-point text. Roles not listed get no font from
// this group.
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

// The assistant's scale made smaller: headings 17, 16 and 15 become 15, 14 and 13, and text goes
// from 13 to 12.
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

Configuration assistantMarkdownConfiguration(
    AppleNotesMarkdownCitation::CitationSources citations) {
  Configuration c;
  c.fontGroup = std::make_shared<AssistantMarkdownFontGroup>();
  applyBlockStyles(c, Style::assistant);
  // Links in the citation scheme are drawn from `citations`, while an applenotes link goes to the
  // blocked renderer and not to the default one.
  c.linkRenderers[std::string(kNoteCitationScheme)] =
      AppleNotesCitationRenderer(std::move(citations));
  c.linkRenderers["applenotes"] = BlockedAppleNotesLinkRenderer();
  return c;
}

// Installs no link renderers, so an applenotes link is drawn like any other link in this look.
Configuration inlineAIMarkdownConfiguration() {
  Configuration c;
  c.fontGroup = std::make_shared<InlineAIMarkdownFontGroup>();
  applyBlockStyles(c, Style::inlineAIPreview);
  return c;
}

namespace {
// `make` is called inside the environment transform, after this function has returned, so it must
// own whatever it captures.
Node withWholeConfiguration(Node node, std::function<Configuration()> make) {
  return node.environment([make = std::move(make)](ui::EnvironmentValues& e) {
    e.update<ui::markdown::ConfigurationKey>([&](Configuration& c) {
      Configuration styled = make();
      styled.fonts = c.fonts;
      c = std::move(styled);
    });
  });
}
}  // namespace

Node AssistantMarkdownStyling(Node node, AppleNotesMarkdownCitation::CitationSources citations) {
  // Hands on a copy and keeps its own, so the transform can run again with the same citations.
  return withWholeConfiguration(std::move(node), [citations = std::move(citations)] {
    return assistantMarkdownConfiguration(citations);
  });
}

Node InlineAIMarkdownStyling(Node node) {
  return withWholeConfiguration(std::move(node), [] { return inlineAIMarkdownConfiguration(); });
}

Node AssistantStreamingMarkdownContent(std::string markdown,
                                       AppleNotesMarkdownCitation::CitationSources citations) {
  return streamingContent(std::move(markdown), [citations = std::move(citations)](Node reader) {
    return AssistantMarkdownStyling(std::move(reader), citations);
  });
}

Node InlineAIStreamingMarkdownContent(std::string markdown) {
  return streamingContent(std::move(markdown),
                          [](Node reader) { return InlineAIMarkdownStyling(std::move(reader)); });
}

// Asks only whether the user's defaults hold an accent colour, not which one: a stored choice
// gives the control accent, none gives yellow.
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

// When streaming ends, the next evaluation falls through to the finished path and parses the whole
// text there.
Node OndrelMarkdownContent::body(ui::ViewContext& context) const {
  if (style_ == Style::quickOpenPreview) {
    Node view = ui::markdown::MarkdownView(markdown_);
    view = ui::markdown::linkTint(std::move(view), ui::Color::named("linkColor"));
    view = ui::markdown::linksUnderlined(std::move(view), true);
    view = withWholeConfiguration(std::move(view), [] {
      Configuration c;
      c.fonts[TextRole::body] = Font::system(13);
      c.fonts[TextRole::blockQuote] = Font::system(13);
      c.fonts[TextRole::heading1] = Font::system(15, FontWeight::semibold);
      c.fonts[TextRole::heading2] = Font::system(14, FontWeight::semibold);
      c.fonts[TextRole::heading3] = Font::system(13, FontWeight::medium);
      c.fonts[TextRole::tableHeader] = Font::system(13);
      c.fonts[TextRole::tableBody] = Font::system(13);
      applyBlockStyles(c, Style::quickOpenPreview);
      return c;
    });
    return view.tint(notesAccentColor());
  }

  AppleNotesMarkdownCitation::CitationSources citations;
  std::string text;
  if (style_ == Style::assistant) {
    citations = AppleNotesMarkdownCitation::citationSources(noteSources_);
    std::set<std::string> cited;
    // The addresses of the answer's own notes let the rewrite tell a cited note from another one:
    // with applenotes:note/1 as the only source, applenotes:note/9 is not in the set.
    for (const auto& source : noteSources_) cited.insert(source.openURL);
    text = AppleNotesMarkdownCitation::rewriteLinks(markdown_, cited, false);
  } else {
    text = markdown_;
  }

  if (isStreaming_) {
    return style_ == Style::assistant
               ? AssistantStreamingMarkdownContent(std::move(text), std::move(citations))
               : InlineAIStreamingMarkdownContent(std::move(text));
  }

  auto cache = context.local<FinishedCache>();
  // Citations count as well as text, because chips show details of their notes: a renamed note
  // must be drawn anew even if the answer stays the same.
  if (!cache->document || cache->markdown != text || cache->style != style_ ||
      cache->citations != citations) {
    ++gParseCount;
    cache->document =
        withFollowableLinksOnly(std::make_shared<const Document>(ui::markdown::parse(text)));
    // Moved only now, since the parse above still reads it. In the same way the citations are
    // copied into the cache before they are moved into the configuration.
    cache->markdown = std::move(text);
    cache->style = style_;
    cache->citations = citations;
    Configuration configuration = style_ == Style::assistant
                                      ? assistantMarkdownConfiguration(std::move(citations))
                                      : inlineAIMarkdownConfiguration();
    cache->rendered = ui::markdown::render(*cache->document, configuration);
  }
  return cache->rendered;
}

}  // namespace ondrel
