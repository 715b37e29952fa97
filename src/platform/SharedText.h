#pragma once
// A text that copies share: reads as a `const std::string&` (and a `std::string_view`), compares by
// its characters, and takes one pointer in a record. A copy only counts one more holder; an edit
// of a text that others hold copies it first, so holders never see each other's edits. For a text
// kept in two places of one record (a chat's question, which its turn's request repeats) or in
// many copies of a record (a chat's messages in its saves).
//
// Thread-safe like a `std::string` value: copies may be read, changed and dropped on different
// threads, each on its own.
#include <atomic>
#include <compare>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ondrel::platform {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) { assign(std::move(text)); }  // NOLINT: reads as a string
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT: reads as a string
  SharedText(const SharedText& other) : held_(other.held_) {
    if (held_) held_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  SharedText& operator=(const SharedText& other) {
    SharedText(other).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText(std::move(other)).swap(*this);
    return *this;
  }
  SharedText& operator=(std::string text) {
    assign(std::move(text));
    return *this;
  }
  SharedText& operator=(std::string_view text) { return *this = std::string(text); }
  SharedText& operator=(const char* text) { return *this = std::string(text); }
  ~SharedText() { release(); }

  const std::string& str() const { return held_ ? held_->text : none(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a string
  operator std::string_view() const { return str(); }    // NOLINT: reads as a string
  // Whether `other` holds the very same characters (a copy of this text, not an equal one).
  bool sharesWith(const SharedText& other) const { return held_ && held_ == other.held_; }

  bool empty() const { return !held_ || held_->text.empty(); }
  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  char operator[](std::size_t index) const { return str()[index]; }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  template <typename... Args>
  std::size_t find(Args&&... args) const {
    return str().find(std::forward<Args>(args)...);
  }
  template <typename... Args>
  std::size_t rfind(Args&&... args) const {
    return str().rfind(std::forward<Args>(args)...);
  }
  std::string substr(std::size_t position = 0, std::size_t count = std::string::npos) const {
    return str().substr(position, count);
  }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return str().ends_with(suffix); }
  bool contains(std::string_view part) const { return str().find(part) != std::string::npos; }

  // Edits: the text's own characters, copied first when another copy holds them. The reference
  // holds until the text is next copied.
  std::string& edit() {
    if (!held_) {
      held_ = new Held{std::string()};
    } else if (held_->holders.load(std::memory_order_acquire) != 1) {
      Held* own = new Held{held_->text};
      release();
      held_ = own;
    }
    return held_->text;
  }
  SharedText& operator+=(std::string_view more) {
    edit().append(more);
    return *this;
  }
  SharedText& operator+=(char more) {
    edit().push_back(more);
    return *this;
  }
  SharedText& append(std::string_view more) { return *this += more; }
  void push_back(char more) { edit().push_back(more); }
  void clear() { release(); }
  // Gives back the room the text grew beyond its length (an answer streamed in pieces); a text
  // that others hold is copied to its length instead, as they may be reading it.
  void shrink_to_fit() {
    if (!held_ || held_->text.capacity() == held_->text.size()) return;
    if (held_->holders.load(std::memory_order_acquire) == 1) {
      held_->text.shrink_to_fit();
    } else {
      Held* own = new Held{std::string(held_->text)};
      release();
      held_ = own;
    }
  }
  void swap(SharedText& other) noexcept { std::swap(held_, other.held_); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.held_ == b.held_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    return a.str() <=> b.str();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) {
    return std::string_view(a.str()) <=> b;
  }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string joined = a.str();
    joined.append(b);
    return joined;
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string joined(a);
    joined.append(b.str());
    return joined;
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
  }

 private:
  struct Held {
    std::string text;
    std::atomic<std::size_t> holders{1};
  };
  void assign(std::string text) {
    if (text.empty()) {
      release();
    } else if (held_ && held_->holders.load(std::memory_order_acquire) == 1) {
      held_->text = std::move(text);
    } else {
      release();
      held_ = new Held{std::move(text)};
    }
  }
  void release() {
    if (Held* held = std::exchange(held_, nullptr);
        held && held->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete held;
  }
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }

  Held* held_ = nullptr;
};

}  // namespace ondrel::platform
