#pragma once
// One running read that any number of callers wait for. Cancelling a waiter ends only that wait
// (with CancellationError); the read runs on for the others. Cheap to copy: copies share the read.
#include <utility>

#include "agents/AgentTaskRacing.h"
#include "platform/async/Task.h"

namespace ondrel {

template <typename T>
class AssistantReadTask {
 public:
  AssistantReadTask() = default;
  explicit AssistantReadTask(platform::Task<T> task) : task_(std::move(task)) {}

  // The read's value, or its error; CancellationError when the waiting task is cancelled first.
  platform::Task<T> value() const {
    return awaitWithin(task_, std::nullopt, platform::CancellationError(), false);
  }
  void cancel() const { task_.cancel(); }
  bool isDone() const { return task_.isDone(); }
  bool isValid() const { return task_.isValid(); }
  bool operator==(const AssistantReadTask& other) const { return task_ == other.task_; }

 private:
  platform::Task<T> task_;
};

}  // namespace ondrel
