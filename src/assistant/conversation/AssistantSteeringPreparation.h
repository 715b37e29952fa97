#pragma once
// The one pending preparation of a steering message (a message sent while an answer streams):
// it reads the submission's note context and mentioned notes in a task on the main executor and
// hands the result over only while it is still wanted: not reset or replaced since (a fresh
// revision per start), the same conversation shown, and the steered answer still streaming or
// just finished as the last message. Any other completion is dropped without a trace. The panel
// controller owns one for its lifetime. Main executor only.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistant/state/AIAssistantPanelState.h"
#include "platform/async/Task.h"

namespace ondrel {

class AssistantSteeringPreparation
    : public std::enable_shared_from_this<AssistantSteeringPreparation> {
 public:
  using PreparedContent = AIAssistantPanelState::Submission::PreparedContent;
  // The prepared content, and whether the steered answer is still streaming.
  using OnPrepared = std::function<void(PreparedContent, bool isStillStreaming)>;
  using OnFailure = std::function<void(std::exception_ptr)>;

  static std::shared_ptr<AssistantSteeringPreparation> make();

  // Cancels and forgets the pending preparation, if any.
  void reset();
  // Replaces any pending preparation; prepares nothing when the state has no active response.
  void start(AIAssistantPanelState::Submission submission,
             std::shared_ptr<AIAssistantPanelState> state, OnPrepared onPrepared,
             OnFailure onFailure);
  bool isPending() const { return revision_.has_value(); }

 private:
  AssistantSteeringPreparation() = default;
  std::optional<platform::Task<void>> task_;
  std::optional<std::string> revision_;
};

}  // namespace ondrel
