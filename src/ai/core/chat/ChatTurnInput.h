#pragma once
// The structured form of one user turn as a model receives it: named task instructions, the
// reference material to consult, the request the user typed and the @-mentions of notes in it.
// Stored on the user message in the chat history (JSON form in ChatMessageJSON.h). Plain values;
// texts compare under Unicode canonical equivalence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/chat/ChatContextCard.h"
#include "ai/core/chat/ChatNoteMention.h"
#include "notes/NoteSource.h"
#include "platform/OptionalVectorBox.h"
#include "platform/SharedText.h"
#include "platform/VectorBox.h"

namespace ondrel {

struct ChatTurnInput {
  struct InstructionBlock {
    std::string name;
    std::string content;
    bool operator==(const InstructionBlock& other) const;
  };

  struct ReferenceBlock {
    enum class Kind {
      note,
      selection,
      attachment,
      webSearch,
      webFetch,
      transcript,
      skillDefinition
    };
    Kind kind = Kind::note;
    std::optional<std::string> title;
    std::string content;
    std::optional<std::string> noteFolderPath;
    std::optional<NoteSource> noteSource;
    std::optional<std::string> noteID;
    std::optional<ChatContextCard> sourceContext;
    bool operator==(const ReferenceBlock& other) const;
  };

  // Kept with every sent question of a chat and mostly empty: one pointer each.
  platform::VectorBox<InstructionBlock> taskInstructions;
  platform::VectorBox<ReferenceBlock> referenceContext;
  // The message's own text when they are the same (copies of one `SharedText` share it).
  platform::SharedText request;
  // Absent and empty differ (and both survive the stored form).
  platform::OptionalVectorBox<ChatNoteMention> noteMentions;

  bool operator==(const ChatTurnInput& other) const;

  // User-perceived characters of every instruction's name and content, every reference's title
  // and content, and the request (the mentions do not count).
  std::size_t characterCount() const;
};
// A user message keeps one in a box of its own: 32 bytes, the allocator's 32-byte class.
static_assert(sizeof(ChatTurnInput) == 32);

std::string_view rawValue(ChatTurnInput::ReferenceBlock::Kind kind);
// The label of a kind in reference markers ("Web Search").
std::string_view label(ChatTurnInput::ReferenceBlock::Kind kind);

}  // namespace ondrel
