#pragma once
// An optional one-byte enumeration (or bool) in one byte: `std::optional<T>`'s interface and
// value semantics, at half its size. For a record kept by the thousand with many such fields that
// most values leave empty (a view node's declared styles).
//
// Empty is the byte 0xFF, which no value of the enumerations it holds takes (they count up from
// 0, and a bool is 0 or 1).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace ondrel::platform {

template <typename T>
class OptionalByte {
  static_assert(sizeof(T) == 1 && (std::is_enum_v<T> || std::is_same_v<T, bool>),
                "a one-byte enumeration or a bool");

 public:
  using value_type = T;

  constexpr OptionalByte() = default;
  constexpr OptionalByte(std::nullopt_t) {}
  constexpr OptionalByte(T value) : byte_(static_cast<std::uint8_t>(value)) {}
  constexpr OptionalByte(const std::optional<T>& value)
      : byte_(value ? static_cast<std::uint8_t>(*value) : kEmpty) {}

  constexpr OptionalByte& operator=(std::nullopt_t) {
    byte_ = kEmpty;
    return *this;
  }
  constexpr OptionalByte& operator=(T value) {
    byte_ = static_cast<std::uint8_t>(value);
    return *this;
  }
  constexpr OptionalByte& operator=(const std::optional<T>& value) {
    byte_ = value ? static_cast<std::uint8_t>(*value) : kEmpty;
    return *this;
  }

  constexpr bool has_value() const { return byte_ != kEmpty; }
  constexpr explicit operator bool() const { return has_value(); }
  // As `std::optional`'s: reading an empty one is undefined.
  constexpr T operator*() const { return static_cast<T>(byte_); }
  T value() const {
    if (!has_value()) throw std::bad_optional_access();
    return **this;
  }
  constexpr T value_or(T fallback) const { return has_value() ? **this : fallback; }
  constexpr void reset() { byte_ = kEmpty; }

  // A bool one converts by copy (`std::optional<bool> b = held;`): direct initialisation
  // (`std::optional<bool>(held)`) would take `operator bool`, as for any type that tests as one.
  constexpr operator std::optional<T>() const {
    return has_value() ? std::optional<T>(**this) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalByte& a, const OptionalByte& b) {
    return a.byte_ == b.byte_;
  }
  friend constexpr bool operator==(const OptionalByte& a, std::nullopt_t) { return !a.has_value(); }
  friend constexpr bool operator==(const OptionalByte& a, T b) { return a.has_value() && *a == b; }
  friend constexpr bool operator==(const OptionalByte& a, const std::optional<T>& b) {
    return a == OptionalByte(b);
  }

 private:
  static constexpr std::uint8_t kEmpty = 0xFF;
  std::uint8_t byte_ = kEmpty;
};

}  // namespace ondrel::platform
