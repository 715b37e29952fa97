#pragma once
// Renders one Markdown text in one of the system's three looks: `assistant` (an AI answer in the
// chat transcript, with note citations as chips), `inlineAIPreview` (the inline AI result) and
// `quickOpenPreview` (a note previewed in quick open, full form).
//
// The assistant look rewrites Apple Notes links first (AppleNotesMarkdownCitation): links to the
// given notes become citation chips, other Apple Notes links their label. In answers and inline
// results only links a user can safely follow stay links: http, https and mailto, plus the two
// note schemes that have renderers; any other scheme (file:, this application's own, other
// applications') is drawn as its label. Images are never fetched (the Markdown view only holds
// their address).
//
// While `isStreaming`, the assistant and inline looks feed the text to one streaming source of
// the Markdown view kept for as long as the view keeps its identity (its whole text replaced on
// each change). A finished text is parsed once per text and look at its place in the tree and
// the rendered form kept, so re-evaluating a transcript never re-parses finished answers
// (`parseCount` counts the parses, for tests and benchmarks). Main executor only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "aiviews/markdown/AppleNotesMarkdownCitation.h"
#include "aiviews/markdown/internal/OndrelMarkdownStyle.h"
#include "notes/NoteSource.h"
#include "ui/Node.h"
#include "ui/View.h"
#include "ui/markdown/MarkdownDocument.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {

class OndrelMarkdownContent final : public ui::View {
 public:
  using Style = OndrelMarkdownContentStyle;

  OndrelMarkdownContent(std::string markdown, Style style, bool isStreaming,
                        std::vector<NoteSource> noteSources = {});
  ui::Node body(ui::ViewContext& context) const override;

  // The view as a node.
  static ui::Node make(std::string markdown, Style style, bool isStreaming,
                       std::vector<NoteSource> noteSources = {});
  // Finished texts parsed by this renderer since the start of the process.
  static std::size_t parseCount();

 private:
  std::string markdown_;
  Style style_;
  bool isStreaming_;
  std::vector<NoteSource> noteSources_;
};

// The settings of the assistant and inline looks, as modifiers of a Markdown view.
ui::Node AssistantMarkdownStyling(ui::Node node,
                                  AppleNotesMarkdownCitation::CitationSources citations);
ui::Node InlineAIMarkdownStyling(ui::Node node);
// The same settings as a configuration value.
ui::markdown::Configuration assistantMarkdownConfiguration(
    AppleNotesMarkdownCitation::CitationSources citations, bool dark);
ui::markdown::Configuration inlineAIMarkdownConfiguration(bool dark);

class AssistantMarkdownFontGroup final : public ui::markdown::FontGroup {
 public:
  std::optional<ui::Font> font(ui::markdown::TextRole role) const override;
};
class InlineAIMarkdownFontGroup final : public ui::markdown::FontGroup {
 public:
  std::optional<ui::Font> font(ui::markdown::TextRole role) const override;
};

// The streaming forms (the renderer builds them while `isStreaming`); `markdown` is the whole
// text so far, for the assistant look with its citation links already rewritten.
ui::Node AssistantStreamingMarkdownContent(std::string markdown,
                                           AppleNotesMarkdownCitation::CitationSources citations);
ui::Node InlineAIStreamingMarkdownContent(std::string markdown);

// An answer's streaming form as plain nodes, for a transcript that keeps `state` (made by
// `makeAnswerStreamState`) for as long as the answer streams: its blocks, and runs of its text
// blocks in groups, under the ids that `renderAnswerBlocks` gives the finished answer, so that an
// answer that finishes keeps the nodes (and the screen page its elements) of every block it did
// not change. `markdown` is the whole text so far; its note links are rewritten here. The
// column's groups and blocks stand in chunks of a few each, for a column laid out for its own
// height (a scroll view's content): a delta makes, lays out and shows again the column over its
// chunks and the chunk of the blocks it changed, not one node per block of the answer.
struct AnswerStreamState;
std::shared_ptr<AnswerStreamState> makeAnswerStreamState();
ui::Node AssistantStreamingAnswer(AnswerStreamState& state, const std::string& markdown,
                                  const std::vector<NoteSource>& noteSources, bool dark);
// `document`'s blocks in the streaming form's column; `whole`: the column is the answer's (its
// accessibility element), not one piece of a long one.
ui::Node renderAnswerBlocks(const ui::markdown::Document& document,
                            const ui::markdown::Configuration& configuration, bool whole = true);

// Whether a link in an answer may open: http, https, mailto and the note schemes.
bool isFollowableAnswerLink(std::string_view url);
// The document with every other link replaced by its label; the same pointer when nothing changes.
std::shared_ptr<const ui::markdown::Document> withFollowableLinksOnly(
    std::shared_ptr<const ui::markdown::Document> document);

// The accent tint of the quick-open look: system yellow without an "AppleAccentColor" setting,
// the control accent colour with one.
ui::ShapeStyle notesAccentColor();

}  // namespace ondrel
