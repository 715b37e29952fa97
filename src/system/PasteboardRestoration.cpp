#include "system/PasteboardRestoration.h"

#include "platform/async/Runtime.h"

namespace ondrel {

using platform::Pasteboard;

PasteboardSnapshot PasteboardSnapshot::capture(const Pasteboard& pasteboard) {
  PasteboardSnapshot snapshot;
  for (const auto& item : pasteboard.pasteboardItems()) {
    PasteboardSnapshotItem recorded;
    for (const auto& type : item.types()) {
      if (auto bytes = item.data(type)) recorded.dataByType.emplace_back(type, std::move(*bytes));
    }
    snapshot.items.push_back(std::move(recorded));
  }
  return snapshot;
}

void PasteboardSnapshot::restore(const PasteboardSnapshot& snapshot, Pasteboard& pasteboard) {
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
  restoreTask_.cancel();
  restoreTask_ = {};
  settle(std::exchange(pending_, std::nullopt));
}

platform::Task<void> PasteboardRestorationCoordinator::restorePendingSnapshot() {
  auto self = shared_from_this();
  // A pending restoration that a newer one replaced while this waited is waited for in turn.
  while (pending_) {
    const auto readyAt = pending_->scheduledAt + kMinimumPasteAge;
    const auto now = platform::Runtime::clock().now();
    if (now >= readyAt) break;
    try {
      co_await platform::sleepFor(readyAt - now);
    } catch (const platform::CancellationError&) {
    }
  }
  settleNow();
}

void PasteboardRestorationCoordinator::scheduleRestore(PasteboardSnapshot snapshot,
                                                       Pasteboard& pasteboard,
                                                       int expectedChangeCount,
                                                       platform::Duration delay) {
  settleNow();
  pending_ = PendingRestore{std::move(snapshot), &pasteboard, expectedChangeCount,
                            platform::Runtime::clock().now()};
  std::weak_ptr<PasteboardRestorationCoordinator> weak = weak_from_this();
  restoreTask_ = platform::spawnOnMain([weak, delay]() -> platform::Task<void> {
    try {
      co_await platform::sleepFor(delay);
    } catch (const platform::CancellationError&) {
      co_return;
    }
    if (co_await platform::isCancelled()) co_return;
    if (auto self = weak.lock()) self->restoreIfUnchanged();
  });
}

void PasteboardRestorationCoordinator::restoreIfUnchanged() {
  // The running task is the one that called: forget it without cancelling it.
  restoreTask_ = {};
  settle(std::exchange(pending_, std::nullopt));
}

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
    if (platform::Runtime::clock().now() >= deadline) co_return result;
    try {
      co_await platform::sleepFor(pollInterval);
    } catch (const platform::CancellationError&) {
    }
    if (co_await platform::isCancelled()) co_return result;
  }
}

}  // namespace ondrel
