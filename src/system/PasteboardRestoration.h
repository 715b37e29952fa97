#pragma once
// Saving and restoring the user's pasteboard around a synthetic copy or paste. A snapshot records
// every item with every type that delivers data, in order; the one shared restoration coordinator
// holds at most one pending restoration and writes it back after a delay, but only when nobody has
// written to the pasteboard since the synthetic operation (its change count is unchanged).
//
// Settling early, because a new operation starts, first lets the pending synthetic paste grow at
// least `kMinimumPasteAge` old: the target application reads the pasteboard some time after the
// paste key, and must find the pasted content, not the user's old one already put back.
//
// Main executor only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/Task.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel {

struct PasteboardSnapshotItem {
  std::vector<std::pair<std::string, platform::PasteboardBytes>> dataByType;
  bool operator==(const PasteboardSnapshotItem&) const = default;
};

struct PasteboardSnapshot {
  std::vector<PasteboardSnapshotItem> items;  // empty: an empty pasteboard

  static PasteboardSnapshot capture(const platform::Pasteboard& pasteboard);
  // Clears the pasteboard (also for an empty snapshot) and writes the items back in one call.
  static void restore(const PasteboardSnapshot& snapshot, platform::Pasteboard& pasteboard);
  bool operator==(const PasteboardSnapshot&) const = default;
};

class PasteboardRestorationCoordinator
    : public std::enable_shared_from_this<PasteboardRestorationCoordinator> {
 public:
  static constexpr std::chrono::milliseconds kMinimumPasteAge{200};

  static std::shared_ptr<PasteboardRestorationCoordinator> create();

  // Settles any pending restoration: restores it when the pasteboard is unchanged, else drops it.
  // Waits first until the pending operation is `kMinimumPasteAge` old.
  platform::Task<void> restorePendingSnapshot();
  // Makes this the pending restoration (settling an earlier one at once: the caller's own write has
  // moved the change count, so an earlier snapshot can only be dropped) and runs it after `delay`.
  void scheduleRestore(PasteboardSnapshot snapshot, platform::Pasteboard& pasteboard,
                       int expectedChangeCount, platform::Duration delay);
  // The body of the delayed restoration.
  void restoreIfUnchanged();
  bool hasPendingRestore() const { return pending_.has_value(); }

 private:
  PasteboardRestorationCoordinator() = default;
  struct PendingRestore {
    PasteboardSnapshot snapshot;
    platform::Pasteboard* pasteboard;
    int expectedChangeCount;
    platform::MonotonicTime scheduledAt;
  };
  void settleNow();
  static void settle(std::optional<PendingRestore> pending);

  std::optional<PendingRestore> pending_;
  platform::Task<void> restoreTask_;
};

struct PasteboardStringWait {
  std::optional<std::string> string;
  int lastChangeCount = 0;
};

// Polls the pasteboard (at once, then every `pollInterval`) until its change count differs from
// `baseline` and it holds plain text, or `timeout` has passed.
platform::Task<PasteboardStringWait> waitForPasteboardString(platform::Pasteboard& pasteboard,
                                                             int baseline,
                                                             platform::Duration timeout,
                                                             platform::Duration pollInterval);

}  // namespace ondrel
