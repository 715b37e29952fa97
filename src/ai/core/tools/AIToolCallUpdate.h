#pragma once
// The state of one tool call as the user sees it. Built only through `make`, which normalises the
// lists, so every provider reports the same bounded shape.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/chat/ChatMessage.h"
#include "notes/NoteSource.h"

namespace ondrel {

class AIToolCallUpdate {
 public:
  static AIToolCallUpdate make(std::string id, ChatMessage::ToolCall::Kind kind,
                               ChatMessage::ToolCall::Status status,
                               std::optional<std::string> query,
                               std::optional<std::string> failureReason,
                               std::vector<std::string> urls, std::vector<std::string> sourceURLs,
                               std::vector<NoteSource> noteSources,
                               std::map<std::string, std::string> noteExcerpts);

  const std::string& id() const { return id_; }
  ChatMessage::ToolCall::Kind kind() const { return kind_; }
  ChatMessage::ToolCall::Status status() const { return status_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& failureReason() const { return failureReason_; }
  const std::vector<std::string>& urls() const { return urls_; }
  const std::vector<std::string>& sourceURLs() const { return sourceURLs_; }
  const std::vector<NoteSource>& noteSources() const { return noteSources_; }
  const std::map<std::string, std::string>& noteExcerpts() const { return noteExcerpts_; }

  // The stored form: only sources that open in Apple Notes, at most 20; no excerpts.
  ChatMessage::ToolCall toolCall() const;

  bool operator==(const AIToolCallUpdate&) const = default;

 private:
  AIToolCallUpdate() = default;
  std::string id_;
  ChatMessage::ToolCall::Kind kind_ = ChatMessage::ToolCall::Kind::webSearch;
  ChatMessage::ToolCall::Status status_ = ChatMessage::ToolCall::Status::running;
  std::optional<std::string> query_;
  std::optional<std::string> failureReason_;
  std::vector<std::string> urls_;
  std::vector<std::string> sourceURLs_;
  std::vector<NoteSource> noteSources_;
  std::map<std::string, std::string> noteExcerpts_;
};

// At most `limit` trimmed URLs (each cut to 2,048 characters), normalised, de-duplicated, in order
// of first appearance; blank ones are skipped and do not count.
std::vector<std::string> uniqueNormalizedURLs(const std::vector<std::string>& urls, int limit);

}  // namespace ondrel
