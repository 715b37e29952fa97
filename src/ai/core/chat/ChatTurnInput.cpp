/*
 * Compares chat turns, counts their characters and names the kinds of reference blocks. Equality
 * runs down from the turn through its blocks to the single texts, which match when canonically
 * equivalent, so two equal turns may still differ in their bytes. The two naming functions map one
 * enum to two sets of strings: the spelling used in the stored JSON and the label.
 */
#include "ai/core/chat/ChatTurnInput.h"

#include "platform/Unicode.h"

namespace ondrel {
namespace {

// An absent text differs from an empty one. Once both sides agree on having a value, testing `a`
// alone makes both dereferences valid.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || canonicallyEqual(*a, *b));
}

}  // namespace

bool ChatTurnInput::InstructionBlock::operator==(const InstructionBlock& other) const {
  return canonicallyEqual(name, other.name) && canonicallyEqual(content, other.content);
}

bool ChatTurnInput::ReferenceBlock::operator==(const ReferenceBlock& other) const {
  return kind == other.kind && sameText(title, other.title) &&
         canonicallyEqual(content, other.content) &&
         sameText(noteFolderPath, other.noteFolderPath) && noteSource == other.noteSource &&
         sameText(noteID, other.noteID) && sourceContext == other.sourceContext;
}

bool ChatTurnInput::operator==(const ChatTurnInput& other) const {
  return taskInstructions == other.taskInstructions && referenceContext == other.referenceContext &&
         canonicallyEqual(request, other.request) && noteMentions == other.noteMentions;
}

// The texts are counted one by one, so a combining mark that opens one text never merges with the
// end of another. Kinds, folder paths and note IDs add nothing.
std::size_t ChatTurnInput::characterCount() const {
  std::size_t count = unicode::graphemeCount(request);
  for (const auto& block : taskInstructions) {
    count += unicode::graphemeCount(block.name) + unicode::graphemeCount(block.content);
  }
  for (const auto& block : referenceContext) {
    if (block.title) count += unicode::graphemeCount(*block.title);
    count += unicode::graphemeCount(block.content);
  }
  return count;
}

// Decoding is case-sensitive ("Note" is refused), so these strings cannot be swapped with those of
// `label`. A new kind needs a case in both functions, or it falls through to the note value.
std::string_view rawValue(ChatTurnInput::ReferenceBlock::Kind kind) {
  using Kind = ChatTurnInput::ReferenceBlock::Kind;
  switch (kind) {
    case Kind::note:
      return "note";
    case Kind::selection:
      return "selection";
    case Kind::attachment:
      return "attachment";
    case Kind::webSearch:
      return "webSearch";
    case Kind::webFetch:
      return "webFetch";
    case Kind::transcript:
      return "transcript";
    case Kind::skillDefinition:
      return "skillDefinition";
  }
  return "note";
}

std::string_view label(ChatTurnInput::ReferenceBlock::Kind kind) {
  using Kind = ChatTurnInput::ReferenceBlock::Kind;
  switch (kind) {
    case Kind::note:
      return "Note";
    case Kind::selection:
      return "Selection";
    case Kind::attachment:
      return "Attachment";
    case Kind::webSearch:
      return "Web Search";
    case Kind::webFetch:
      return "Web Fetch";
    case Kind::transcript:
      return "Transcript";
    case Kind::skillDefinition:
      return "Skill Definition";
  }
  return "Note";
}

}  // namespace ondrel
