#pragma once
// A list that may be absent, in the room of one pointer: `std::optional<std::vector<T>>`'s value
// semantics (absent, present and empty, or present with elements; a copy copies the elements,
// equality compares presence and then the elements) with nothing allocated while it is absent or
// empty. For a list field that most values of a record keep present but empty, and whose presence
// is part of the value (a sent question's note mentions, written to the history as `[]`), where
// `std::optional<VectorBox<T>>` took 16 bytes.
//
// Reading a present one gives a `const std::vector<T>&`; changing it through `*` or `->` gives it
// a vector of its own first. A moved-from box is absent.
//
// Thread-safe like a `std::optional` value.
#include <optional>
#include <utility>
#include <vector>

namespace ondrel::platform {

template <typename T>
class OptionalVectorBox {
 public:
  using value_type = std::vector<T>;

  OptionalVectorBox() noexcept = default;
  OptionalVectorBox(std::nullopt_t) noexcept {}  // NOLINT: reads as an optional
  OptionalVectorBox(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: as an optional
  OptionalVectorBox(std::optional<std::vector<T>> items) {  // NOLINT: reads as an optional
    if (items) assign(std::move(*items));
  }
  OptionalVectorBox(const OptionalVectorBox& other) {
    if (other.owns()) {
      items_ = new std::vector<T>(*other.items_);
    } else {
      items_ = other.items_;
    }
  }
  OptionalVectorBox(OptionalVectorBox&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)) {}
  OptionalVectorBox& operator=(const OptionalVectorBox& other) {
    if (this != &other) OptionalVectorBox(other).swap(*this);
    return *this;
  }
  OptionalVectorBox& operator=(OptionalVectorBox&& other) noexcept {
    OptionalVectorBox(std::move(other)).swap(*this);
    return *this;
  }
  OptionalVectorBox& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalVectorBox& operator=(std::vector<T> items) {
    reset();
    assign(std::move(items));
    return *this;
  }
  OptionalVectorBox& operator=(std::optional<std::vector<T>> items) {
    reset();
    if (items) assign(std::move(*items));
    return *this;
  }
  ~OptionalVectorBox() { reset(); }

  bool has_value() const { return items_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Only of a present one.
  const std::vector<T>& operator*() const { return *items_; }
  const std::vector<T>* operator->() const { return items_; }
  std::vector<T>& operator*() { return own(); }
  std::vector<T>* operator->() { return &own(); }

  // Present and empty.
  void emplace() {
    reset();
    items_ = emptyItems();
  }
  void reset() noexcept {
    if (owns()) delete items_;
    items_ = nullptr;
  }
  void swap(OptionalVectorBox& other) noexcept { std::swap(items_, other.items_); }

  friend bool operator==(const OptionalVectorBox& a, const OptionalVectorBox& b) {
    if (!a.items_ || !b.items_) return a.items_ == b.items_;
    return *a.items_ == *b.items_;
  }
  friend bool operator==(const OptionalVectorBox& a, std::nullopt_t) { return !a.items_; }

 private:
  // Every present and empty box points here and never changes it.
  static std::vector<T>* emptyItems() {
    static std::vector<T> empty;
    return &empty;
  }
  bool owns() const { return items_ && items_ != emptyItems(); }
  void assign(std::vector<T> items) {
    items_ = items.empty() ? emptyItems() : new std::vector<T>(std::move(items));
  }
  std::vector<T>& own() {
    if (items_ == emptyItems()) items_ = new std::vector<T>();
    return *items_;
  }

  // None: absent; `emptyItems()`: present and empty; else this box's own elements.
  std::vector<T>* items_ = nullptr;
};

}  // namespace ondrel::platform
