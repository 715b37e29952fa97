/*
 * Carries one step of a streamed answer as a variant, so an event is exactly one of the nested
 * types at a time. Producers build it through the static makers or from a Payload, and consumers
 * ask for a type with is or as. Comparison goes through the variant, which is why each nested type
 * defines its own equality.
 */
#pragma once
// The events a provider streams back for one answer. Plain values.
#include <string>
#include <variant>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/AIReportedUsage.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIToolCallUpdate.h"

namespace ondrel {

struct AIStreamEvent {
  struct ThreadStarted {
    std::string id;
    bool operator==(const ThreadStarted&) const = default;
  };
  struct AssistantMessage {
    std::string text;
    bool operator==(const AssistantMessage&) const = default;
  };
  // Has the same field as AssistantMessage, but as a separate type: a whole text and a delta with
  // equal contents are different events.
  struct AssistantMessageDelta {
    std::string text;
    bool operator==(const AssistantMessageDelta&) const = default;
  };
  struct ReasoningSummary {
    std::string text;
    bool operator==(const ReasoningSummary&) const = default;
  };
  struct ReasoningSummaryDelta {
    std::string text;
    bool operator==(const ReasoningSummaryDelta&) const = default;
  };
  struct ToolCallUpdated {
    AIToolCallUpdate update;
    bool operator==(const ToolCallUpdated&) const = default;
  };
  struct ToolCallDiscarded {
    std::string id;
    bool operator==(const ToolCallDiscarded&) const = default;
  };
  struct WebSourcesDiscovered {
    std::vector<ChatMessage::WebSearchSource> sources;
    bool operator==(const WebSourcesDiscovered&) const = default;
  };
  struct ProviderResponseItems {
    AIProvider provider = AIProvider::codex;
    std::vector<AIProviderResponseItem> items;
    bool operator==(const ProviderResponseItems&) const = default;
  };
  struct GeneratedImage {
    std::string data;
    std::string mimeSubtype;
    bool operator==(const GeneratedImage&) const = default;
  };
  struct UsageReported {
    AIReportedUsage usage;
    bool operator==(const UsageReported&) const = default;
  };
  // Has no data; its presence in the payload is the whole message.
  struct Completed {
    bool operator==(const Completed&) const = default;
  };

  using Payload =
      std::variant<ThreadStarted, AssistantMessage, AssistantMessageDelta, ReasoningSummary,
                   ReasoningSummaryDelta, ToolCallUpdated, ToolCallDiscarded, WebSourcesDiscovered,
                   ProviderResponseItems, GeneratedImage, UsageReported, Completed>;
  Payload payload;

  // Holds a ThreadStarted with an empty id, because std::variant default-constructs its first
  // alternative. Reordering the list would change this.
  AIStreamEvent() = default;
  // Left implicit on purpose of use: the static makers return a braced payload, which would not
  // compile with an explicit constructor.
  AIStreamEvent(Payload payload);
  // Out of line: copying, moving, destroying and comparing the payload's variant is a great deal
  // of template code, which every source that handles an event would otherwise compile again.
  AIStreamEvent(const AIStreamEvent& other);
  // Being noexcept lets a growing std::vector move its events instead of copying them.
  AIStreamEvent(AIStreamEvent&& other) noexcept;
  AIStreamEvent& operator=(const AIStreamEvent& other);
  AIStreamEvent& operator=(AIStreamEvent&& other) noexcept;
  ~AIStreamEvent();

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(payload);
  }
  // Gives nullptr when another alternative is held. The pointer refers into this event and ends
  // with it or with the next assignment.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }

  static AIStreamEvent assistantMessage(std::string text) {
    return {AssistantMessage{std::move(text)}};
  }
  static AIStreamEvent assistantMessageDelta(std::string text) {
    return {AssistantMessageDelta{std::move(text)}};
  }
  static AIStreamEvent reasoningSummary(std::string text) {
    return {ReasoningSummary{std::move(text)}};
  }
  static AIStreamEvent reasoningSummaryDelta(std::string text) {
    return {ReasoningSummaryDelta{std::move(text)}};
  }
  static AIStreamEvent usageReported(AIReportedUsage usage) {
    return {UsageReported{std::move(usage)}};
  }
  static AIStreamEvent completed() { return {Completed{}}; }

  bool operator==(const AIStreamEvent& other) const;
};

}  // namespace ondrel
