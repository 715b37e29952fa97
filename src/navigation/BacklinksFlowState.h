#pragma once
// The backlinks flow's bookkeeping: the show request of the open panel, the launcher badge and the
// index warm-up, each task with the identifier that tells an outdated one apart. Written only by
// the flow (BacklinksFlow.cpp). Main executor only.
#include <optional>
#include <string>

#include "panels/AILauncher.h"
#include "platform/async/Clock.h"
#include "platform/async/Task.h"

namespace ondrel {

struct BacklinksFlowState {
  platform::Task<void> task;
  std::optional<std::string> requestID;
  bool followsCurrentNote = false;

  std::optional<AILauncherBacklinksBadge> badge;
  bool badgeIsResolved = false;
  platform::Task<void> badgeTask;
  std::string badgeRequestID;
  platform::WallTime badgeNextAttemptAt{};  // the distant past

  platform::Task<void> warmUpTask;
  std::optional<std::string> warmUpRequestID;
  bool hasAttemptedWarmUp = false;
};

}  // namespace ondrel
