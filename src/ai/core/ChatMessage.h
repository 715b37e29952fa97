#pragma once
// One chat message, as far as the provider core reads it: role, text, the structured turn input,
// attachments and the provider's raw output items. Also the stored forms of tool calls and web
// sources that providers emit. (The chat-session library owns the full type.)
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/ChatTurnInput.h"
#include "notes/NoteSource.h"

namespace ondrel {

struct ChatMessage {
  enum class Role { context, user, assistant };

  struct Attachment {
    enum class Kind { image, file };
    std::string id;
    Kind kind = Kind::file;
    std::string filename;
    std::optional<std::string> contentType;
    std::string relativePath;
    std::int64_t byteCount = 0;
    bool operator==(const Attachment&) const = default;
  };

  struct ImageAttachment {
    std::string mimeSubtype;
    std::string relativePath;
    std::int64_t byteCount = 0;
    bool operator==(const ImageAttachment&) const = default;
  };

  struct ToolCall {
    enum class Kind { webSearch, webFetch, imageGeneration, noteSearch, noteCount };
    enum class Status { running, completed, failed, cancelled };
    std::string id;
    Kind kind = Kind::webSearch;
    Status status = Status::running;
    std::optional<std::string> query;
    std::optional<std::string> failureReason;
    std::vector<std::string> urls;
    std::vector<std::string> sourceURLs;
    std::vector<NoteSource> noteSources;
    bool operator==(const ToolCall&) const = default;
  };

  struct WebSearchSource {
    enum class Kind { search, fetch };
    std::string title;
    std::string url;
    std::optional<std::string> description;
    Kind kind = Kind::search;
    bool operator==(const WebSearchSource&) const = default;
  };

  Role role = Role::user;
  std::string text;
  std::optional<ChatTurnInput> turnInput;
  std::vector<Attachment> attachments;
  std::vector<ImageAttachment> imageAttachments;
  std::vector<AIProviderResponseItem> providerResponseItems;

  bool operator==(const ChatMessage&) const = default;
};

}  // namespace ondrel
