#pragma once
// The request of one AI answer, built by the caller with every field given, and its companion
// enumerations. Plain values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/core/AIModelInput.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/transport/AITransportRetryPolicy.h"

namespace ondrel {

enum class AIWebSearchMode { off, autoMode, on };
std::string_view rawValue(AIWebSearchMode mode);  // "off", "auto", "on"
std::optional<AIWebSearchMode> aiWebSearchModeFromRawValue(std::string_view text);

enum class AIWebFetchMode { off, providerNative };

enum class AIPerformanceKind { request, chat, inlineEdit, title };
std::string_view rawValue(AIPerformanceKind kind);  // "request", "chat", "inline", "title"
std::optional<AIPerformanceKind> aiPerformanceKindFromRawValue(std::string_view text);

struct AIPerformanceContext {
  AIPerformanceKind kind = AIPerformanceKind::request;
  std::string requestID;
  bool operator==(const AIPerformanceContext&) const = default;
};

struct AIStreamRequest {
  AIModelInput input;
  std::string model;
  std::string reasoningEffort;
  std::optional<AIPerformanceContext> performanceContext;
  std::optional<std::string> resumeThreadID;
  std::optional<std::string> conversationID;
  std::vector<std::string> attachments;  // file paths
  std::vector<ChatMessage> history;
  AIWebSearchMode webSearchMode = AIWebSearchMode::off;
  AIWebFetchMode webFetchMode = AIWebFetchMode::off;
  std::vector<std::string> nativeWebFetchURLs;
  bool allowsGeneratedImages = false;
  bool allowsLocalNotesQuery = false;
  AITransportRetryPolicy transportRetryPolicy;

  bool operator==(const AIStreamRequest&) const = default;

  // No tool can run: the only requests the transport repeats after ambiguous failures.
  bool usesNoTools() const;
  // One token per non-ASCII scalar and per started group of four ASCII scalars; absent for the
  // Responses providers when attachments or replayable items make the text a poor measure.
  std::optional<std::int64_t> estimatedInputTokens(AIProvider provider) const;
  // The texts measured by the estimate and the request budget: instructions, user content, then
  // every non-blank history text.
  std::vector<std::string> measuredTexts() const;
};

}  // namespace ondrel
