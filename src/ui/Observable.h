#pragma once
// Observable state for views.
//
// An `Observable<T>` is one stored property of an observable object (a state object of a panel,
// or the view-local state of a view). Reading it with `get()` while an `ObservationTracker` is
// active on the thread (the hosting view evaluating its views) registers that tracker for this one
// property; `set()` announces a change to the registered trackers and to persistent observers only
// when the new value differs from the stored one (equal values are stored silently), unless the
// property was declared `NotifyPolicy::everyAssignment`. Trackers are one-shot: a tracker hears of
// the first change after its evaluation and must read again to hear of the next. A reader that
// needs only a part of a large value reads it with `select`, and hears only of a change to that
// part (a view that shows whether a chat is empty is not made again for each streamed word).
//
// Main executor only: no locks. Properties are not copyable (their identity is what views observe).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ondrel::ui {

enum class NotifyPolicy { onChange, everyAssignment };

namespace detail {
class PropertyCore;
}

// Records the properties read while it is the thread's current tracker; `onChange` runs (once) when
// any of them changes. Trackers nest: the previous one is restored on destruction.
class ObservationTracker {
 public:
  explicit ObservationTracker(std::shared_ptr<std::function<void()>> onChange);
  ~ObservationTracker();
  ObservationTracker(const ObservationTracker&) = delete;
  ObservationTracker& operator=(const ObservationTracker&) = delete;
  const std::shared_ptr<std::function<void()>>& callback() const { return onChange_; }
  static ObservationTracker* current();

 private:
  std::shared_ptr<std::function<void()>> onChange_;
  ObservationTracker* previous_;
};

// Ends a persistent observation when dropped.
class ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::shared_ptr<std::function<void()>> handler)
      : handler_(std::move(handler)) {}
  void cancel() { handler_.reset(); }
  bool isActive() const { return handler_ != nullptr; }

 private:
  std::shared_ptr<std::function<void()>> handler_;
};

// Untyped part of a property: its registrar.
class ObservedProperty {
 public:
  ObservedProperty();
  ~ObservedProperty();
  ObservedProperty(const ObservedProperty&) = delete;
  ObservedProperty& operator=(const ObservedProperty&) = delete;

  // Calls `handler` after every announced change until the token is dropped.
  [[nodiscard]] ObservationToken observe(std::function<void()> handler) const;
  // Number of changes announced so far (tests use it to check change-only notification).
  std::size_t announcementCount() const;
  // Changes announced on this thread so far, by every property (the screen tells a job that
  // changed some view's state from one that only drew the next frame of an animation).
  static std::uint64_t announcementsOnThisThread();
  // Evaluations waiting for the next change, live or not yet dropped (tests check it stays
  // bounded while a component that reads the property is evaluated again and again).
  std::size_t trackerCount() const;

 protected:
  void registerAccess() const;
  // Registers the current tracker for the changes after which `unchanged` answers false (it is
  // asked at each announcement, after the value changed; a plain read by the same tracker wins).
  void registerPartialAccess(std::function<bool()> unchanged) const;
  bool isTracked() const;
  void announce();

 private:
  std::shared_ptr<detail::PropertyCore> core_;
};

// A two-way connection to a value that lives elsewhere.
template <typename T>
class Binding {
 public:
  Binding() = default;
  Binding(std::function<T()> get, std::function<void(T)> set)
      : get_(std::move(get)), set_(std::move(set)) {}
  static Binding constant(T value) {
    return Binding([value] { return value; }, [](T) {});
  }
  T get() const { return get_ ? get_() : T{}; }
  void set(T value) const {
    if (set_) set_(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(get_); }

 private:
  std::function<T()> get_;
  std::function<void(T)> set_;
};

template <typename T>
class Observable : public ObservedProperty {
 public:
  explicit Observable(T initial = T{}, NotifyPolicy policy = NotifyPolicy::onChange)
      : value_(std::move(initial)), policy_(policy) {}

  const T& get() const {
    registerAccess();
    return value_;
  }
  // The value without registering the reader (for code that must not be re-evaluated by it).
  const T& peek() const { return value_; }
  // A part of the value (`part` of it, compared with `==`): the reader hears of a change only
  // when the part differs from what it was at this read. `part` must be a plain function of the
  // value; it is asked again at every change while the reader waits.
  template <typename Part>
  std::decay_t<std::invoke_result_t<Part&, const T&>> select(Part part) const {
    auto result = part(value_);
    if (isTracked()) {
      registerPartialAccess(
          [this, part = std::move(part), result] { return part(value_) == result; });
    }
    return result;
  }

  void set(T value) {
    bool changed = policy_ == NotifyPolicy::everyAssignment || !(value == value_);
    value_ = std::move(value);
    if (changed) announce();
  }
  Observable& operator=(T value) {
    set(std::move(value));
    return *this;
  }
  // Changes the value in place; `change` answers whether it changed anything, and readers hear
  // of it only then. For a large value changed a little at a time (a long chat's messages), where
  // copying and comparing the whole would cost more than the change.
  template <typename Change>
  void modify(Change&& change) {
    const bool changed = std::forward<Change>(change)(value_);
    if (changed || policy_ == NotifyPolicy::everyAssignment) announce();
  }

  // A binding that reads and writes this property; it must not outlive the property's owner.
  Binding<T> binding() {
    return Binding<T>([this] { return get(); }, [this](T v) { set(std::move(v)); });
  }

 private:
  T value_;
  NotifyPolicy policy_;
};

}  // namespace ondrel::ui
