#pragma once
// One observed field of a panel state object: an `ui::Observable` (views hear of a change only
// when the new value differs from the stored one) with an optional follow-up that its owner
// installs and that runs after every write, changed or not, with the value it replaced. Only the
// owner installs the follow-up, so assigning a field from anywhere keeps the owner's rules.
//
// Main executor only, like the observable it wraps. Not copyable: views observe its identity.
#include <functional>
#include <utility>

#include "ui/Observable.h"

namespace ondrel {

template <typename T>
class ObservedField {
 public:
  using FollowUp = std::function<void(const T& previous)>;

  explicit ObservedField(T initial = T{}) : property_(std::move(initial)) {}
  ObservedField(const ObservedField&) = delete;
  ObservedField& operator=(const ObservedField&) = delete;

  // Registers the reader with the current observation tracker.
  const T& get() const { return property_.get(); }
  const T& peek() const { return property_.peek(); }
  // A part of the value, heard of only when it changes (`ui::Observable::select`).
  template <typename Part>
  auto select(Part part) const {
    return property_.select(std::move(part));
  }

  void set(T value) {
    if (!followUp_) {
      property_.set(std::move(value));
      return;
    }
    T previous = property_.peek();
    property_.set(std::move(value));
    followUp_(previous);
  }
  ObservedField& operator=(T value) {
    set(std::move(value));
    return *this;
  }
  // In place, as `ui::Observable::modify`; the follow-up still runs after it.
  template <typename Change>
  void modify(Change&& change) {
    if (!followUp_) {
      property_.modify(std::forward<Change>(change));
      return;
    }
    T previous = property_.peek();
    property_.modify(std::forward<Change>(change));
    followUp_(previous);
  }

  [[nodiscard]] ui::ObservationToken observe(std::function<void()> handler) const {
    return property_.observe(std::move(handler));
  }
  std::size_t announcementCount() const { return property_.announcementCount(); }
  const ui::ObservedProperty& property() const { return property_; }

  // A binding through `set`, so the follow-up runs; it must not outlive the owner.
  ui::Binding<T> binding() {
    return ui::Binding<T>([this] { return get(); }, [this](T v) { set(std::move(v)); });
  }

  // For the owner only (it is the one that knows the rules).
  void setFollowUp(FollowUp followUp) { followUp_ = std::move(followUp); }

 private:
  ui::Observable<T> property_;
  FollowUp followUp_;
};

}  // namespace ondrel
