#include "ui/Observable.h"

#include <algorithm>
#include <vector>

namespace ondrel::ui {
namespace {
thread_local std::uint64_t threadAnnouncements = 0;
}  // namespace
namespace detail {

class PropertyCore {
 public:
  struct Entry {
    std::weak_ptr<std::function<void()>> tracker;
    // Empty: every change is heard; else whether a change leaves what was read as it was.
    std::function<bool()> unchanged;
  };

  void access(std::function<bool()> unchanged = {}) {
    auto* tracker = ObservationTracker::current();
    if (!tracker) return;
    const auto& callback = tracker->callback();
    // Compared by owner, without locking, newest first: a view reads the same property once per
    // row of a long list, and each lock is two atomic operations. The same owner is the same
    // callback, expired or not, since the owner lives as long as the weak pointer does.
    const auto sameOwner = [&](const Entry& entry) {
      return !entry.tracker.owner_before(callback) && !callback.owner_before(entry.tracker);
    };
    auto found = std::find_if(trackers_.rbegin(), trackers_.rend(), sameOwner);
    if (found != trackers_.rend()) {
      if (!found->unchanged) return;
      if (!unchanged) {
        found->unchanged = nullptr;
      } else {
        found->unchanged = [first = std::move(found->unchanged), second = std::move(unchanged)] {
          return first() && second();
        };
      }
      return;
    }
    // A component evaluated again makes a new callback and drops the old one; a property that
    // never changes would keep one for every evaluation of each component that reads it, and
    // each new read would search them all. The expired ones go once the list doubles.
    if (trackers_.size() >= pruneAt_) {
      std::erase_if(trackers_, [](const Entry& entry) { return entry.tracker.expired(); });
      pruneAt_ = std::max<std::size_t>(kFirstPrune, 2 * trackers_.size());
    }
    trackers_.push_back({callback, std::move(unchanged)});
  }

  void announce() {
    ++announcements_;
    ++threadAnnouncements;
    auto trackers = std::exchange(trackers_, {});
    std::vector<std::shared_ptr<std::function<void()>>> toRun;
    for (auto& entry : trackers) {
      auto callback = entry.tracker.lock();
      if (!callback) continue;
      // A reader of a part the change left as it was waits for the next change.
      if (entry.unchanged && entry.unchanged()) {
        trackers_.push_back(std::move(entry));
        continue;
      }
      toRun.push_back(std::move(callback));
    }
    std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
    auto observers = observers_;
    for (auto& callback : toRun) (*callback)();
    for (auto& weak : observers) {
      if (auto handler = weak.lock()) (*handler)();
    }
  }

  static constexpr std::size_t kFirstPrune = 8;
  std::vector<Entry> trackers_;
  std::size_t pruneAt_ = kFirstPrune;
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
  std::size_t announcements_ = 0;
};

}  // namespace detail

namespace {
thread_local ObservationTracker* currentTracker = nullptr;
}

ObservationTracker::ObservationTracker(std::shared_ptr<std::function<void()>> onChange)
    : onChange_(std::move(onChange)), previous_(currentTracker) {
  currentTracker = this;
}

ObservationTracker::~ObservationTracker() { currentTracker = previous_; }

ObservationTracker* ObservationTracker::current() { return currentTracker; }

ObservedProperty::ObservedProperty() : core_(std::make_shared<detail::PropertyCore>()) {}
ObservedProperty::~ObservedProperty() = default;

ObservationToken ObservedProperty::observe(std::function<void()> handler) const {
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  core_->observers_.push_back(shared);
  return ObservationToken(shared);
}

std::size_t ObservedProperty::announcementCount() const { return core_->announcements_; }
std::uint64_t ObservedProperty::announcementsOnThisThread() { return threadAnnouncements; }
std::size_t ObservedProperty::trackerCount() const { return core_->trackers_.size(); }

void ObservedProperty::registerAccess() const { core_->access(); }
void ObservedProperty::registerPartialAccess(std::function<bool()> unchanged) const {
  core_->access(std::move(unchanged));
}
bool ObservedProperty::isTracked() const { return ObservationTracker::current() != nullptr; }
void ObservedProperty::announce() { core_->announce(); }

}  // namespace ondrel::ui
