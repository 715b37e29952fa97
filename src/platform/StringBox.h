#pragma once
// A string kept on the heap, in the room of one pointer: for a field that most values of a record
// leave empty (a view node's title), kept by the hundred, where the inline room of a `std::string`
// (32 bytes) would be carried by every one. It reads as the string it replaces (an unset box reads
// as ""), copies its contents and compares by them; emptied, it hands its room back.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ondrel::platform {

class StringBox {
 public:
  StringBox() = default;
  StringBox(std::string value) { assign(std::move(value)); }
  StringBox(const char* value) { assign(std::string(value)); }
  StringBox(const StringBox& other) : value_(other.value_ ? copyOf(*other.value_) : nullptr) {}
  StringBox(StringBox&&) noexcept = default;
  StringBox& operator=(const StringBox& other) {
    if (this != &other) assign(other.value_ ? *other.value_ : std::string());
    return *this;
  }
  StringBox& operator=(StringBox&&) noexcept = default;
  StringBox& operator=(std::string value) {
    assign(std::move(value));
    return *this;
  }
  StringBox& operator=(const char* value) {
    assign(std::string(value));
    return *this;
  }

  const std::string& str() const { return value_ ? *value_ : empty_(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !value_; }
  std::size_t size() const { return value_ ? value_->size() : 0; }
  const char* c_str() const { return str().c_str(); }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return str().ends_with(suffix); }
  void clear() { value_.reset(); }

  friend bool operator==(const StringBox& a, const StringBox& b) { return a.str() == b.str(); }
  // Against a literal, a string or a view, as the string compares (a literal's length is known
  // where it is written).
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  friend bool operator==(const StringBox& a, const S& b) {
    return std::string_view(a.str()) == std::string_view(b);
  }

 private:
  static std::unique_ptr<std::string> copyOf(const std::string& s) {
    return std::make_unique<std::string>(s);
  }
  static const std::string& empty_() {
    static const std::string kEmpty;
    return kEmpty;
  }
  void assign(std::string value) {
    if (value.empty())
      value_.reset();
    else if (value_)
      *value_ = std::move(value);
    else
      value_ = std::make_unique<std::string>(std::move(value));
  }
  std::unique_ptr<std::string> value_;  // never an empty string
};

}  // namespace ondrel::platform
