/*
 * Runs one cancellable task that awaits a submission's content and then decides whether the result
 * may still be delivered. Each start stamps the object and its task with the same revision, and
 * reset clears it; the comparison after the await tells a current task from a replaced one. The
 * task holds the panel state strongly but this object weakly, so a pending task does not keep its
 * owner alive.
 */
#include "assistant/conversation/AssistantSteeringPreparation.h"

#include "platform/Crypto.h"

namespace ondrel {

std::shared_ptr<AssistantSteeringPreparation> AssistantSteeringPreparation::make() {
  return std::shared_ptr<AssistantSteeringPreparation>(new AssistantSteeringPreparation());
}

void AssistantSteeringPreparation::reset() {
  if (task_) task_->cancel();
  task_.reset();
  revision_.reset();
}

void AssistantSteeringPreparation::start(AIAssistantPanelState::Submission submission,
                                         std::shared_ptr<AIAssistantPanelState> state,
                                         OnPrepared onPrepared, OnFailure onFailure) {
  reset();
  if (!state->hasActiveResponse()) return;
  auto steered = state->activeResponseMessageID.peek();
  if (!steered) return;
  std::string sessionID = state->sessionID.peek();
  std::string revision = platform::uuidV4String();
  revision_ = revision;
  std::weak_ptr<AssistantSteeringPreparation> weak = weak_from_this();
  task_ = platform::spawnOnMain([submission = std::move(submission), state, revision, sessionID,
                                 steered = *steered, weak, onPrepared = std::move(onPrepared),
                                 onFailure = std::move(onFailure)]() -> platform::Task<void> {
    std::optional<PreparedContent> content;
    std::exception_ptr failure;
    try {
      content = co_await submission.preparedContent();
    } catch (...) {
      failure = std::current_exception();
    }
    auto self = weak.lock();
    // This must come before the fields are cleared: after a newer start, task_ and revision_
    // belong to the successor.
    if (!self || self->revision_ != revision) co_return;
    if (co_await platform::isCancelled()) co_return;
    // Cleared ahead of the conversation checks, so that a dropped result also leaves isPending
    // false.
    self->task_.reset();
    self->revision_.reset();
    if (state->sessionID.peek() != sessionID) co_return;
    bool stillStreaming =
        state->isRunning.peek() && state->activeResponseMessageID.peek() == steered;
    if (state->isRunning.peek()) {
      if (!stillStreaming) co_return;
    } else {
      const auto& messages = state->messages.peek();
      if (messages.empty() || messages.back().id != steered) co_return;
    }
    if (content) {
      if (onPrepared) onPrepared(std::move(*content), stillStreaming);
    } else if (onFailure) {
      onFailure(failure);
    }
  });
}

}  // namespace ondrel
