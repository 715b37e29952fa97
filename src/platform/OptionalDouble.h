#pragma once
// An optional double in the room of one double: `std::optional<double>`'s interface and value
// semantics (equality compares the values, so a held NaN equals nothing; an empty one equals
// `std::nullopt`), at half its size. For a record kept by the thousand whose optional sizes most
// values leave empty (a view node's fixed width and height, a stack's spacing).
//
// Empty is one NaN of its own: a quiet NaN whose payload no arithmetic makes (operations give the
// default NaN or pass on the payload of a NaN they were given). Every other double, every NaN
// made by arithmetic included, is held as it is; the one pattern that marks empty cannot be held.
#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace ondrel::platform {

class OptionalDouble {
 public:
  using value_type = double;

  constexpr OptionalDouble() = default;
  constexpr OptionalDouble(std::nullopt_t) {}
  constexpr OptionalDouble(double value) : bits_(std::bit_cast<std::uint64_t>(value)) {}
  // Explicit, so that a choice between the two types (`a ? a : b`) has one way to go.
  constexpr explicit OptionalDouble(const std::optional<double>& value)
      : bits_(value ? std::bit_cast<std::uint64_t>(*value) : kEmpty) {}

  constexpr OptionalDouble& operator=(std::nullopt_t) {
    bits_ = kEmpty;
    return *this;
  }
  constexpr OptionalDouble& operator=(double value) {
    bits_ = std::bit_cast<std::uint64_t>(value);
    return *this;
  }
  constexpr OptionalDouble& operator=(const std::optional<double>& value) {
    bits_ = value ? std::bit_cast<std::uint64_t>(*value) : kEmpty;
    return *this;
  }

  constexpr bool has_value() const { return bits_ != kEmpty; }
  constexpr explicit operator bool() const { return has_value(); }
  // As `std::optional`'s: reading an empty one is undefined (it reads as a NaN here).
  constexpr double operator*() const { return std::bit_cast<double>(bits_); }
  double value() const {
    if (!has_value()) throw std::bad_optional_access();
    return **this;
  }
  constexpr double value_or(double fallback) const { return has_value() ? **this : fallback; }
  constexpr void reset() { bits_ = kEmpty; }

  constexpr operator std::optional<double>() const {
    return has_value() ? std::optional<double>(**this) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalDouble& a, const OptionalDouble& b) {
    if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
    return *a == *b;
  }
  friend constexpr bool operator==(const OptionalDouble& a, std::nullopt_t) {
    return !a.has_value();
  }
  friend constexpr bool operator==(const OptionalDouble& a, double b) {
    return a.has_value() && *a == b;
  }
  friend constexpr bool operator==(const OptionalDouble& a, const std::optional<double>& b) {
    return a == OptionalDouble(b);
  }

 private:
  static constexpr std::uint64_t kEmpty = 0x7ff8'0e3b'7d1c'5a29ull;
  std::uint64_t bits_ = kEmpty;
};

}  // namespace ondrel::platform
