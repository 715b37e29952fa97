/*
 * Saves what a pasteboard holds and puts it back after a temporary write, unless someone else has
 * written since. `scheduleRestore` keeps one pending restoration and starts a main-thread task
 * that sleeps for the delay, then polls `waitsUntil` until the temporary content was read, was
 * overwritten or has waited long enough. `settleNow` ends the wait at once, and
 * `restorePendingSnapshot` waits by the same rule before it does so. Each path moves `pending_`
 * out before settling, so a restoration is carried out at most once.
 */
#include "system/PasteboardRestoration.h"

#include <algorithm>

#include "platform/async/Runtime.h"

namespace ondrel {

using platform::Pasteboard;

PasteboardSnapshot PasteboardSnapshot::capture(const Pasteboard& pasteboard) {
  PasteboardSnapshot snapshot;
  for (const auto& item : pasteboard.pasteboardItems()) {
    PasteboardSnapshotItem recorded;
    for (const auto& type : item.types()) {
      // A type whose data cannot be had is left out, but its item stays, even with no types, so
      // the number and order of items are kept.
      if (auto bytes = item.data(type)) recorded.dataByType.emplace_back(type, std::move(*bytes));
    }
    snapshot.items.push_back(std::move(recorded));
  }
  return snapshot;
}

void PasteboardSnapshot::restore(const PasteboardSnapshot& snapshot, Pasteboard& pasteboard) {
  // Clearing comes before the empty check, so restoring an empty snapshot leaves the pasteboard
  // empty instead of keeping the temporary content.
  pasteboard.clearContents();
  if (snapshot.items.empty()) return;
  std::vector<platform::PasteboardItem> items;
  for (const auto& recorded : snapshot.items) {
    platform::PasteboardItem item;
    for (const auto& [type, bytes] : recorded.dataByType) item.setData(type, bytes);
    items.push_back(std::move(item));
  }
  pasteboard.writeObjects(std::move(items));
}

std::shared_ptr<PasteboardRestorationCoordinator> PasteboardRestorationCoordinator::create() {
  // The object must be owned by a `shared_ptr` from the start, since the methods below call
  // `shared_from_this` and `weak_from_this`.
  return std::shared_ptr<PasteboardRestorationCoordinator>(new PasteboardRestorationCoordinator());
}

void PasteboardRestorationCoordinator::settle(std::optional<PendingRestore> pending) {
  if (!pending) return;
  // Anyone who wrote since the synthetic operation wins over the saved content.
  if (pending->pasteboard->changeCount() == pending->expectedChangeCount) {
    PasteboardSnapshot::restore(pending->snapshot, *pending->pasteboard);
  }
}

void PasteboardRestorationCoordinator::settleNow() {
  // The task is cancelled before the restoration is taken, so it does not wake later for one that
  // is already settled.
  restoreTask_.cancel();
  restoreTask_ = {};
  settle(std::exchange(pending_, std::nullopt));
}

// An absent result means that there is nothing left to wait for, not that nothing is pending: the
// content may have been replaced, read or left past its deadline. The deadline counts from
// scheduling, so a delay of at least `kReadTimeout` leaves no time for polling.
std::optional<platform::MonotonicTime> PasteboardRestorationCoordinator::waitsUntil() const {
  if (!pending_) return std::nullopt;
  const auto& pasteboard = *pending_->pasteboard;
  if (pasteboard.changeCount() != pending_->expectedChangeCount ||
      pasteboard.hasBeenRead(pending_->expectedChangeCount)) {
    return std::nullopt;
  }
  const auto deadline = pending_->scheduledAt + kReadTimeout;
  if (platform::Runtime::clock().now() >= deadline) return std::nullopt;
  return deadline;
}

namespace {
// Sleeps one poll step (never past `deadline`), taking an interruption for the end of the step.
platform::Task<void> pollStep(platform::MonotonicTime deadline, platform::Duration interval) {
  const auto remaining = deadline - platform::Runtime::clock().now();
  try {
    co_await platform::sleepFor(std::min<platform::Duration>(remaining, interval));
  } catch (const platform::CancellationError&) {
  }
}
}  // namespace

platform::Task<void> PasteboardRestorationCoordinator::restorePendingSnapshot() {
  // Keeps the coordinator alive while this coroutine is suspended, even if its owner lets go.
  auto self = shared_from_this();
  // A pending restoration that a newer one replaced while this waited is waited for in turn.
  while (const auto deadline = waitsUntil()) co_await pollStep(*deadline, kReadPollInterval);
  settleNow();
}

void PasteboardRestorationCoordinator::scheduleRestore(PasteboardSnapshot snapshot,
                                                       Pasteboard& pasteboard,
                                                       int expectedChangeCount,
                                                       platform::Duration delay) {
  // An earlier restoration is settled first, so there is never more than one. If the new write has
  // already moved the change count, the earlier one is dropped without writing.
  settleNow();
  // The pasteboard is held by plain pointer and must outlive the pending restoration.
  pending_ = PendingRestore{std::move(snapshot), &pasteboard, expectedChangeCount,
                            platform::Runtime::clock().now()};
  std::weak_ptr<PasteboardRestorationCoordinator> weak = weak_from_this();
  restoreTask_ = platform::spawnOnMain([weak, delay]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(delay);
    } catch (const platform::CancellationError&) {
      co_return;
    }
    while (true) {
      // A cancellation can arrive when the sleep has already ended; without this check the old
      // task could settle a restoration scheduled after it.
      if (co_await platform::isCancelled()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      const auto deadline = self->waitsUntil();
      if (!deadline) {
        self->restoreIfUnchanged();
        co_return;
      }
      // Released before the sleep, so the waiting task does not keep the coordinator alive; once
      // it is gone, the next `lock` fails and nothing is restored.
      self.reset();
      try {
        co_await platform::sleepFor(std::min<platform::Duration>(
            *deadline - platform::Runtime::clock().now(), kReadPollInterval));
      } catch (const platform::CancellationError&) {
        co_return;
      }
    }
  });
}

void PasteboardRestorationCoordinator::restoreIfUnchanged() {
  // The running task is the one that called: forget it without cancelling it.
  restoreTask_ = {};
  settle(std::exchange(pending_, std::nullopt));
}

// Waits for a string on a pasteboard whose change count differs from `baseline`, and reports the
// last count seen either way. A change without a string does not end the wait, since a writer may
// clear first and add the text later: from baseline 5, a count of 6 with no text keeps polling.
platform::Task<PasteboardStringWait> waitForPasteboardString(Pasteboard& pasteboard, int baseline,
                                                             platform::Duration timeout,
                                                             platform::Duration pollInterval) {
  const auto deadline = platform::Runtime::clock().now() + timeout;
  PasteboardStringWait result{std::nullopt, baseline};
  if (co_await platform::isCancelled()) co_return result;
  while (true) {
    const int count = pasteboard.changeCount();
    result.lastChangeCount = count;
    if (count != baseline) {
      if (auto text = pasteboard.string(Pasteboard::kString)) {
        result.string = std::move(text);
        co_return result;
      }
    }
    // Checked after the look, so a timeout of zero still gets one. The sleep is not shortened to
    // the deadline and may pass it by a poll interval, after which there is one more look.
    if (platform::Runtime::clock().now() >= deadline) co_return result;
    try {
      co_await platform::sleepFor(pollInterval);
    } catch (const platform::CancellationError&) {
    }
    // An interrupted sleep ends up here and returns without a string, with the count from the last
    // look.
    if (co_await platform::isCancelled()) co_return result;
  }
}

}  // namespace ondrel
