#pragma once
// One background read that several callers wait for, each able to give up alone: `value()`
// returns the read's value or error, or CancellationError as soon as the waiting task is
// cancelled, while the read goes on for the others. The read is cancelled when the last holder
// goes away. Shared through std::shared_ptr.
#include <utility>

#include "agents/AgentTaskRacing.h"
#include "platform/async/Task.h"

namespace ondrel {

template <typename T>
class AssistantReadTask final {
 public:
  explicit AssistantReadTask(platform::Task<T> task) : task_(std::move(task)) {}
  ~AssistantReadTask() { task_.cancel(); }
  AssistantReadTask(const AssistantReadTask&) = delete;
  AssistantReadTask& operator=(const AssistantReadTask&) = delete;

  platform::Task<T> value() const {
    return awaitWithin(task_, std::nullopt, platform::CancellationError(), false);
  }
  const platform::Task<T>& task() const { return task_; }

 private:
  platform::Task<T> task_;
};

}  // namespace ondrel
