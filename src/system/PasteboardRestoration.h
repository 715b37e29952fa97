#pragma once
// Saving and restoring the user's pasteboard around a synthetic copy or paste. A snapshot records
// every item with every type that delivers data, in order; the one shared restoration coordinator
// holds at most one pending restoration and writes it back after a delay, but only when nobody has
// written to the pasteboard since the synthetic operation (its change count is unchanged).
//
// The target application reads the pasteboard some time after the paste key, and must find the
// pasted content, not the user's old one already put back: a pending restoration is carried out
// only once the pasted contents have been read (`Pasteboard::hasBeenRead`), or `kReadTimeout`
// after the paste when the target never reads them. This holds for the delayed restoration and
// for settling early because a new operation starts, so a second paste right after a first one
// waits for the first one's read before it writes.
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
  static constexpr std::chrono::milliseconds kReadTimeout{2000};
  static constexpr std::chrono::milliseconds kReadPollInterval{10};

  static std::shared_ptr<PasteboardRestorationCoordinator> create();

  // Settles any pending restoration: restores it when the pasteboard is unchanged, else drops it.
  // Waits first until the pasted contents have been read (at most `kReadTimeout` after the paste).
  platform::Task<void> restorePendingSnapshot();
  // Settles any pending restoration now, without waiting for the read: for a caller that has given
  // up on its paste (the target never took it).
  void restorePendingSnapshotAtOnce() { settleNow(); }
  // Makes this the pending restoration (settling an earlier one at once: the caller's own write has
  // moved the change count, so an earlier snapshot can only be dropped) and runs it after `delay`,
  // or later, once the pasted contents have been read.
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
  // When the pending restoration may be settled: its contents were read, somebody wrote since, or
  // the read timeout has passed. Now for none pending.
  std::optional<platform::MonotonicTime> waitsUntil() const;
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
