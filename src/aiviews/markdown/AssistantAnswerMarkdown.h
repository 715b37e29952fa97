#pragma once
// A finished answer in the assistant look as plain nodes: the same fonts, block views, citation
// chips and followable links as `OndrelMarkdownContent`, but without views of their own, so the
// transcript can keep a finished answer's nodes whole from one update to the next; its blocks
// stand as the streaming form (`AssistantStreamingAnswer`) placed them, under the same ids. The
// hover and copied looks of its code blocks and chips come from the caller, which rebuilds the
// answer when they change; code blocks and chips are numbered in reading order
// ("<prefix>.code.<n>",
// "<prefix>.chip.<n>"). A long answer is kept in pieces instead, of which only those near the
// visible part are built, finished and while it streams. Main executor only.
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

// A long answer (`kPiecedAnswerLength` bytes or more) kept as its text, rewritten, in pieces that
// parse alone (see `ui::markdown::pieceStarts`), for `renderAssistantAnswerPieces`; nullptr for a
// shorter one, or one that must be parsed whole (link definitions, footnotes, HTML blocks).
// Counted as a parse.
class AssistantAnswerPieces;
constexpr std::size_t kPiecedAnswerLength = 32 * 1024;
std::shared_ptr<AssistantAnswerPieces> pieceAssistantAnswer(
    std::string_view markdown, const std::vector<NoteSource>& noteSources);

// The same answer in a lazy column whose rows are its pieces: a piece is parsed and built when it
// comes near the visible part (kept while it is shown, and for a while after), and one not laid
// out yet is as tall as its text makes a guess; later turns lay the others out a few at a time,
// until the column is as tall as the whole answer's. Its blocks stand as `renderAssistantAnswer`
// stands the whole answer's, and once every row has been laid out it has the whole answer's size.
// Code blocks and chips are numbered in reading order within each piece
// ("<prefix>.code.<piece>.<n>", "<prefix>.chip.<piece>.<n>"), so a piece is numbered without the
// ones before it. `pieces` holds the citations of the notes it was made for.
ui::Node renderAssistantAnswerPieces(const std::shared_ptr<AssistantAnswerPieces>& pieces,
                                     bool dark, const AssistantAnswerInteraction& interaction);

// A long answer while it streams: the blocks no later text can change, cut as the finished long
// answer is cut, in the lazy column of pieces of `renderAssistantAnswerPieces` (only those near the
// visible part built, the others laid out a few a turn), and the rest after them in the ordinary
// streaming form (`AssistantStreamingAnswer`), so that a delta, even one that brings the whole
// answer, builds and lays out what is near the view and the open end. `stream` (made by
// `makeAssistantAnswerStream`) is kept for as long as the answer streams. Nullopt for an answer
// shorter than `kPiecedAnswerLength` (until it is longer and a piece of it is settled), or one
// that must be parsed whole (`ui::markdown::mustBeParsedWhole`): the caller shows such an answer
// in the ordinary streaming form, whole.
struct AssistantAnswerStream;
std::shared_ptr<AssistantAnswerStream> makeAssistantAnswerStream();
std::optional<ui::Node> renderLongStreamingAnswer(AssistantAnswerStream& stream,
                                                  const std::string& markdown,
                                                  const std::vector<NoteSource>& noteSources,
                                                  bool dark,
                                                  const AssistantAnswerInteraction& interaction);
// The pieces of a long answer that has finished streaming in pieces (`stream` showed it so), for
// `renderAssistantAnswerPieces`: the settled pieces as they were, with the nodes they built and
// the heights they were laid out with (kept where the column stands as the streaming form's did:
// first in a column of the same spacing), and the rest cut as `pieceAssistantAnswer` cuts the end
// of a text. Nullptr when the stream did not show `markdown` in pieces, or it must be parsed
// whole. Leaves `stream` empty.
std::shared_ptr<AssistantAnswerPieces> finishAssistantAnswerStream(
    AssistantAnswerStream& stream, std::string_view markdown,
    const std::vector<NoteSource>& noteSources);

}  // namespace ondrel
