#pragma once
// The Antigravity agent as an AI provider: one prompt turn on the shared agent server per chat
// request. Builds the prompt content blocks (attached files, then one text block with the whole
// conversation and the web-search instruction), picks the agent model from the requested model and
// reasoning effort, and turns the agent's updates into stream events: answer and thought deltas,
// web-search activity and sources, then `completed` or a typed error.
#include <exception>
#include <memory>
#include <string>

#include "agents/AntigravityACPServer.h"
#include "ai/core/AIStreamProvider.h"

namespace ondrel {

class AntigravityACPServiceError : public std::exception {
 public:
  enum class Kind {
    emptyPrompt,
    emptyResponse,
    refused,
    attachmentTooLarge,
    totalAttachmentsTooLarge,
    unreadableAttachment,
    promptTooLarge,
  };
  explicit AntigravityACPServiceError(Kind kind);
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const AntigravityACPServiceError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
  std::string message_;
};

class AntigravityACPService final : public AIStreamProvider {
 public:
  static constexpr std::int64_t kMaxAttachmentBytes = 20'971'520;
  static constexpr std::int64_t kMaxTotalAttachmentBytes = 41'943'040;
  // What agents on the public SDK read in one line; the prompt frame must stay below it with room
  // for its envelope.
  static constexpr std::int64_t kMaxPromptFrameBytes = 33'554'432 - 65'536;
  static constexpr int kMaxConvertedImagePixels = 2048;

  explicit AntigravityACPService(std::shared_ptr<AntigravityACPTurnRunning> runner);
  AIEventStream stream(AIStreamRequest request) override;

  // The content blocks of a request (throws AntigravityACPServiceError).
  static JSONValue::Array promptContent(const AIStreamRequest& request);
  static std::string promptText(const AIStreamRequest& request);
  static std::string agentModelID(const AIStreamRequest& request);

 private:
  std::shared_ptr<AntigravityACPTurnRunning> runner_;
};

// Registers the `gemini` entry of the provider factory (the shared agent server).
void registerAgentProviders();
// Registers the agent's live checks with the provider availability: an installation with a
// trusted signature loads from the folder, and the agent's settings file names a sign-in.
void registerAgentAvailabilityChecks();

}  // namespace ondrel
