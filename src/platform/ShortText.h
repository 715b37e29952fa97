#pragma once
// A text kept inside its record when it is short (up to 38 bytes: an identifier such as a UUID's
// 36 characters) and on the heap only when longer: for a field that nearly every value of a record
// sets to a short text, kept by the thousand (a chat message's identifier), where a `std::string`
// would allocate for each one past its 15 inline bytes. 40 bytes in a record. Reads as a
// `std::string_view` (and as a C string), copies its contents and compares by them.
//
// Thread-safe like a `std::string` value.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ondrel::platform {

class ShortText {
 public:
  static constexpr std::size_t kInlineCapacity = 38;

  ShortText() noexcept = default;
  ShortText(std::string_view text) { set(text); }               // NOLINT: reads as a string
  ShortText(const std::string& text) { set(text); }             // NOLINT: reads as a string
  ShortText(std::string&& text) { set(std::move(text)); }       // NOLINT: reads as a string
  ShortText(const char* text) { set(std::string_view(text)); }  // NOLINT: reads as a string
  ShortText(const ShortText& other) { set(other.view()); }
  ShortText(ShortText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    size_ = std::exchange(other.size_, 0);
    other.bytes_[0] = '\0';
  }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      size_ = std::exchange(other.size_, 0);
      other.bytes_[0] = '\0';
    }
    return *this;
  }
  ShortText& operator=(std::string_view text) { return assign(text); }
  ShortText& operator=(const std::string& text) { return assign(text); }
  ShortText& operator=(std::string&& text) {
    release();
    set(std::move(text));
    return *this;
  }
  ShortText& operator=(const char* text) { return assign(std::string_view(text)); }
  ~ShortText() { release(); }

  std::string_view view() const {
    return isLong() ? std::string_view(*heldLong()) : std::string_view(bytes_, size_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: reads as a string
  std::string str() const { return std::string(view()); }
  // A copy, for what takes a `std::string`.
  explicit operator std::string() const { return str(); }

  bool empty() const { return size() == 0; }
  std::size_t size() const { return isLong() ? heldLong()->size() : size_; }
  std::size_t length() const { return size(); }
  const char* data() const { return c_str(); }
  const char* c_str() const { return isLong() ? heldLong()->c_str() : bytes_; }
  char operator[](std::size_t index) const { return view()[index]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  std::string_view::const_iterator begin() const { return view().begin(); }
  std::string_view::const_iterator end() const { return view().end(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
  std::size_t find(std::string_view part, std::size_t from = 0) const {
    return view().find(part, from);
  }
  std::string substr(std::size_t position = 0, std::size_t count = std::string::npos) const {
    return std::string(view().substr(position, count));
  }
  void clear() { assign(std::string_view()); }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  // Against a literal, a string or a view, as the string compares.
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view> &&
             (!std::is_same_v<std::remove_cvref_t<S>, ShortText>)
  friend bool operator==(const ShortText& a, const S& b) {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) {
    return a.view() <=> b.view();
  }
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view> &&
             (!std::is_same_v<std::remove_cvref_t<S>, ShortText>)
  friend std::strong_ordering operator<=>(const ShortText& a, const S& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const ShortText& a, std::string_view b) {
    std::string joined(a.view());
    joined.append(b);
    return joined;
  }
  friend std::string operator+(std::string_view a, const ShortText& b) {
    std::string joined(a);
    joined.append(b.view());
    return joined;
  }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
    return out << text.view();
  }

 private:
  static constexpr std::uint8_t kLong = 0xFF;
  bool isLong() const { return size_ == kLong; }
  // A longer text's string, whose address the first bytes hold.
  std::string* heldLong() const {
    std::string* held = nullptr;
    std::memcpy(&held, bytes_, sizeof held);
    return held;
  }
  void holdLong(std::unique_ptr<std::string> text) {
    std::string* held = text.release();
    std::memcpy(bytes_, &held, sizeof held);
    size_ = kLong;
  }
  void release() {
    if (isLong()) std::unique_ptr<std::string>(heldLong()).reset();
    size_ = 0;
    bytes_[0] = '\0';
  }
  ShortText& assign(std::string_view text) {
    if (isLong() && text.size() > kInlineCapacity) {
      heldLong()->assign(text);
    } else if (!isLong() && text.size() <= kInlineCapacity) {
      std::memmove(bytes_, text.data(), text.size());
      bytes_[text.size()] = '\0';
      size_ = static_cast<std::uint8_t>(text.size());
    } else {
      // The text may be this one's own characters: take them before letting go of them.
      ShortText copy(text);
      *this = std::move(copy);
    }
    return *this;
  }
  // On an empty text.
  void set(std::string_view text) {
    if (text.size() > kInlineCapacity) return holdLong(std::make_unique<std::string>(text));
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[text.size()] = '\0';
    size_ = static_cast<std::uint8_t>(text.size());
  }
  void set(std::string&& text) {
    if (text.size() > kInlineCapacity)
      return holdLong(std::make_unique<std::string>(std::move(text)));
    set(std::string_view(text));
  }

  // The characters and their terminating zero, or a longer text's address.
  alignas(std::string*) char bytes_[kInlineCapacity + 1] = {};
  std::uint8_t size_ = 0;
};

static_assert(sizeof(ShortText) == 40);

}  // namespace ondrel::platform

template <>
struct std::hash<ondrel::platform::ShortText> {
  std::size_t operator()(const ondrel::platform::ShortText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
