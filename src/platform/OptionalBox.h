#pragma once
// An optional value kept on the heap: `std::optional<T>`'s interface and value semantics (a copy
// copies the value, equality compares the values, an empty box equals `std::nullopt`) in the room
// of one pointer. For a large field that most values of a record leave empty: a record kept by the
// hundred (a chat's messages) then pays the field's size only where it is set.
//
// Unlike `std::optional`, setting a value allocates, and a moved-from box is empty.
#include <compare>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ondrel::platform {

template <typename T>
class OptionalBox {
  // What makes a value, as `std::optional<T>`'s converting constructor takes it.
  template <typename U>
  static constexpr bool ValueFrom =
      std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, OptionalBox> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>;

 public:
  using value_type = T;

  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  template <typename U = T>
    requires ValueFrom<U>
  OptionalBox(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
  OptionalBox(const std::optional<T>& value) {
    if (value) value_ = std::make_unique<T>(*value);
  }
  OptionalBox(std::optional<T>&& value) {
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) assign(other.value_.get());
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  template <typename U = T>
    requires ValueFrom<U>
  OptionalBox& operator=(U&& value) {
    if (value_)
      *value_ = std::forward<U>(value);
    else
      value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }
  OptionalBox& operator=(const std::optional<T>& value) {
    assign(value ? &*value : nullptr);
    return *this;
  }
  OptionalBox& operator=(std::optional<T>&& value) {
    if (value) return *this = std::move(*value);
    reset();
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  T& value() {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  template <typename U>
  T value_or(U&& fallback) const {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  void reset() { value_.reset(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.value_; }
  template <typename U>
    requires(!std::is_same_v<U, OptionalBox> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<T>>)
  friend bool operator==(const OptionalBox& a, const U& b) {
    return a.value_ && *a.value_ == b;
  }
  friend bool operator==(const OptionalBox& a, const std::optional<T>& b) {
    if (!a.value_ || !b) return !a.value_ && !b;
    return *a.value_ == *b;
  }

 private:
  void assign(const T* value) {
    if (!value)
      value_.reset();
    else if (value_)
      *value_ = *value;
    else
      value_ = std::make_unique<T>(*value);
  }

  std::unique_ptr<T> value_;
};

}  // namespace ondrel::platform
