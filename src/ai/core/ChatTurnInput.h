#pragma once
// The structured form of one user turn: selected skills, reference material and the request.
// (The least form the provider core needs; the chat-session library owns the full type.)
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/NoteSource.h"

namespace ondrel {

struct ChatTurnInput {
  struct InstructionBlock {
    std::string name;
    std::string content;
    bool operator==(const InstructionBlock&) const = default;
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
    bool operator==(const ReferenceBlock&) const = default;
  };

  std::vector<InstructionBlock> taskInstructions;
  std::vector<ReferenceBlock> referenceContext;
  std::string request;

  bool operator==(const ChatTurnInput&) const = default;

  // User-perceived characters of every instruction's name and content, every reference's title
  // and content, and the request.
  std::size_t characterCount() const;
};

std::string_view rawValue(ChatTurnInput::ReferenceBlock::Kind kind);
// The label of a kind in reference markers ("Web Search").
std::string_view label(ChatTurnInput::ReferenceBlock::Kind kind);

}  // namespace ondrel
