#include "aiviews/markdown/AssistantAnswerMarkdown.h"

#include <set>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "aiviews/markdown/internal/OndrelMarkdownBlocks.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {
namespace {

std::size_t gAnswerParses = 0;

}  // namespace

std::shared_ptr<const ui::markdown::Document> parseAssistantAnswer(
    std::string_view markdown, const std::vector<NoteSource>& noteSources) {
  std::set<std::string> cited;
  for (const auto& source : noteSources) cited.insert(source.openURL);
  ++gAnswerParses;
  std::string text = AppleNotesMarkdownCitation::rewriteLinks(markdown, cited, false);
  return withFollowableLinksOnly(
      std::make_shared<const ui::markdown::Document>(ui::markdown::parse(text)));
}

std::size_t assistantAnswerParseCount() { return gAnswerParses; }

ui::Node renderAssistantAnswer(const ui::markdown::Document& document,
                               const std::vector<NoteSource>& noteSources, bool dark,
                               const AssistantAnswerInteraction& interaction) {
  auto citations = AppleNotesMarkdownCitation::citationSources(noteSources);
  ui::markdown::Configuration configuration = assistantMarkdownConfiguration(citations, dark);
  // Numbered in reading order: the renderer visits the blocks and links in order.
  auto codeBlocks = std::make_shared<int>(0);
  auto chips = std::make_shared<int>(0);
  configuration.codeBlock = [&interaction, dark,
                             codeBlocks](const ui::markdown::CodeBlockConfiguration& code) {
    std::string id = interaction.prefix + ".code." + std::to_string((*codeBlocks)++);
    CodeBlockLook look;
    look.dark = dark;
    look.isHovered = interaction.hoveredCodeBlock == id;
    look.isCopied = interaction.copiedCodeBlock == id;
    look.copyIdentifier = id + ".copy";
    auto onHover = interaction.onHoverCodeBlock;
    look.onHover = [onHover, id](bool hovering) {
      if (onHover) onHover(id, hovering);
    };
    auto onCopy = interaction.onCopyCode;
    look.onCopy = [onCopy, id, text = code.code] {
      if (onCopy) onCopy(id, text);
    };
    return OndrelMarkdownCodeBlockNode(code, OndrelMarkdownContentStyle::assistant, look);
  };
  configuration.linkRenderers[std::string(kNoteCitationScheme)] =
      [&interaction, citations, dark, chips](const std::string& url, ui::Node label) -> ui::Node {
    auto it = citations.find(url);
    if (it == citations.end()) return label;
    std::string id = interaction.prefix + ".chip." + std::to_string((*chips)++);
    auto onHover = interaction.onHoverChip;
    return AppleNotesCitationChipNode(it->second, dark, interaction.hoveredChip == id,
                                      [onHover, id](bool hovering) {
                                        if (onHover) onHover(id, hovering);
                                      });
  };
  return renderAnswerBlocks(document, configuration);
}

}  // namespace ondrel
