#pragma once
// A finished answer in the assistant look as plain nodes: the same fonts, block views, citation
// chips and followable links as `OndrelMarkdownContent`, but without views of their own, so the
// transcript can keep a finished answer's nodes whole from one update to the next; its blocks
// stand as the streaming form (`AssistantStreamingAnswer`) placed them, under the same ids. The
// hover and copied looks of its code blocks and chips come from the caller, which rebuilds the
// answer when they change; code blocks and chips are numbered in reading order
// ("<prefix>.code.<n>",
// "<prefix>.chip.<n>"). Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "aiviews/markdown/AppleNotesMarkdownCitation.h"
#include "ui/Node.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel {

struct AssistantAnswerInteraction {
  std::string prefix;
  std::optional<std::string> hoveredCodeBlock;
  std::optional<std::string> copiedCodeBlock;
  std::optional<std::string> hoveredChip;
  std::function<void(const std::string& id, bool hovering)> onHoverCodeBlock;
  std::function<void(const std::string& id, const std::string& code)> onCopyCode;
  std::function<void(const std::string& id, bool hovering)> onHoverChip;
};

// Parses an answer (rewritten, links made safe) for `renderAssistantAnswer`; counts the parses.
std::shared_ptr<const ui::markdown::Document> parseAssistantAnswer(
    std::string_view markdown, const std::vector<NoteSource>& noteSources);
std::size_t assistantAnswerParseCount();

ui::Node renderAssistantAnswer(const ui::markdown::Document& document,
                               const std::vector<NoteSource>& noteSources, bool dark,
                               const AssistantAnswerInteraction& interaction);

}  // namespace ondrel
