/*
 * Converts the request enumerations to and from their texts, and answers questions about a whole
 * request: whether a tool could run and roughly how many input tokens it takes. The estimate
 * counts over `measuredTexts`, so a change to that list also changes the estimate.
 */
#include "ai/core/AIStreamRequest.h"

namespace ondrel {

std::string_view rawValue(AIWebSearchMode mode) {
  switch (mode) {
    case AIWebSearchMode::off:
      return "off";
    case AIWebSearchMode::autoMode:
      return "auto";
    case AIWebSearchMode::on:
      return "on";
  }
  // Reached only for a value outside the enumerators.
  return "off";
}

std::optional<AIWebSearchMode> aiWebSearchModeFromRawValue(std::string_view text) {
  if (text == "off") return AIWebSearchMode::off;
  if (text == "auto") return AIWebSearchMode::autoMode;
  if (text == "on") return AIWebSearchMode::on;
  return std::nullopt;
}

// These texts are also stored in the usage archive and are part of each bucket's id, so changing
// one makes existing files fail to decode.
std::string_view rawValue(AIPerformanceKind kind) {
  switch (kind) {
    case AIPerformanceKind::request:
      return "request";
    case AIPerformanceKind::chat:
      return "chat";
    case AIPerformanceKind::inlineEdit:
      return "inline";
    case AIPerformanceKind::title:
      return "title";
  }
  return "request";
}

std::optional<AIPerformanceKind> aiPerformanceKindFromRawValue(std::string_view text) {
  if (text == "request") return AIPerformanceKind::request;
  if (text == "chat") return AIPerformanceKind::chat;
  if (text == "inline") return AIPerformanceKind::inlineEdit;
  if (text == "title") return AIPerformanceKind::title;
  return std::nullopt;
}

// A new tool setting has to be added here, or requests using it would count as repeatable. A
// listed fetch URL counts even when the fetch mode is off.
bool AIStreamRequest::usesNoTools() const {
  return webSearchMode == AIWebSearchMode::off && webFetchMode == AIWebFetchMode::off &&
         nativeWebFetchURLs.empty() && !allowsGeneratedImages && !allowsLocalNotesQuery;
}

std::vector<std::string> AIStreamRequest::measuredTexts() const {
  // The first two texts are present even when empty, so the list never has fewer than two entries.
  std::vector<std::string> texts{input.renderedInstructions(), input.renderedUserContent()};
  for (const auto& message : history) {
    if (auto text = historyPromptText(message)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<std::int64_t> AIStreamRequest::estimatedInputTokens(AIProvider provider) const {
  if (provider == AIProvider::openAIAPI || provider == AIProvider::xaiAccount) {
    if (!attachments.empty()) return std::nullopt;
    for (const auto& message : history) {
      if (!message.attachments.empty() || !message.imageAttachments.empty()) return std::nullopt;
      for (const auto& item : message.providerResponseItems) {
        // Items from another provider do not prevent an estimate.
        if (item.provider == provider) return std::nullopt;
      }
    }
  }
  std::int64_t ascii = 0;
  std::int64_t other = 0;
  auto texts = measuredTexts();
  ascii += static_cast<std::int64_t>(texts.size()) - 1;  // the joining line feeds
  for (const auto& text : texts) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        ++ascii;
      } else if ((byte & 0xC0) != 0x80) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 count
        // once.
        ++other;  // the lead byte of a non-ASCII scalar
      }
    }
  }
  // Rounds the ASCII part up: 9 ASCII characters and one other scalar give 1 + 12 / 4 = 4.
  return other + (ascii + 3) / 4;
}

const AITransportRetryPolicy& AITransportRetryPolicy::disabled() {
  static const AITransportRetryPolicy policy{{}, 0};
  return policy;
}

const AITransportRetryPolicy& AITransportRetryPolicy::interactive() {
  static const AITransportRetryPolicy policy{{1, 2, 4, 8, 12, 16, 20, 20, 20, 20}, 180};
  return policy;
}

}  // namespace ondrel
