#pragma once
// A vector in the room of one pointer: its count and room are kept in front of its elements, in
// the one block it allocates, and nothing is allocated while it is empty. For a list field that
// most values of a record kept by the thousand leave empty and that is read on every visit (a view
// node's backgrounds and overlays): it allocates no more often than a `std::vector` (a
// `VectorBox`, a boxed vector, takes a second block).
//
// It reads as a vector of its elements (iterators are pointers) and copies them as one. Unlike
// `std::vector`, `clear()` hands its block back, and a moved-from one is empty.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace ondrel::platform {

template <typename T>
class PackedVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  PackedVector() = default;
  PackedVector(const PackedVector& other) {
    if (other.empty()) return;
    block_ = allocate(other.size());
    for (const T& item : other) {
      std::construct_at(items() + block_->size, item);
      ++block_->size;
    }
  }
  PackedVector(PackedVector&& other) noexcept : block_(std::exchange(other.block_, none())) {}
  PackedVector& operator=(const PackedVector& other) {
    if (this != &other) {
      PackedVector copy(other);
      std::swap(block_, copy.block_);
    }
    return *this;
  }
  PackedVector& operator=(PackedVector&& other) noexcept {
    if (this != &other) {
      clear();
      block_ = std::exchange(other.block_, none());
    }
    return *this;
  }
  ~PackedVector() { clear(); }

  // An empty list points at one shared header of no room (none allocated): reading its range takes
  // no test, as a vector's takes none, in the passes over a tree that loop over every node's lists.
  bool empty() const { return block_->size == 0; }
  std::size_t size() const { return block_->size; }
  T* data() { return items(); }
  const T* data() const { return items(); }
  T* begin() { return items(); }
  T* end() { return items() + block_->size; }
  const T* begin() const { return items(); }
  const T* end() const { return items() + block_->size; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  T& operator[](std::size_t index) { return items()[index]; }
  const T& operator[](std::size_t index) const { return items()[index]; }
  T& at(std::size_t index) { return items()[checked(index)]; }
  const T& at(std::size_t index) const { return items()[checked(index)]; }
  T& front() { return items()[0]; }
  const T& front() const { return items()[0]; }
  T& back() { return items()[block_->size - 1]; }
  const T& back() const { return items()[block_->size - 1]; }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  // Grows as a vector does (1, 2, 4…). The new element is made before the old ones move, so
  // `value` may be one of them.
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    const std::size_t count = size();
    if (count < block_->capacity) {
      T* made = std::construct_at(items() + count, std::forward<Args>(args)...);
      ++block_->size;
      return *made;
    }
    Header* grown = allocate(count ? 2 * count : 1);
    T* made;
    try {
      made = std::construct_at(itemsOf(grown) + count, std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(grown);
      throw;
    }
    if (block_->capacity > 0) {
      T* from = items();
      for (std::size_t i = 0; i < count; ++i) {
        std::construct_at(itemsOf(grown) + i, std::move_if_noexcept(from[i]));
        std::destroy_at(from + i);
      }
      ::operator delete(block_);
    }
    grown->size = static_cast<std::uint32_t>(count + 1);
    block_ = grown;
    return *made;
  }
  // Drops the elements and hands the block back.
  void clear() {
    if (block_->capacity == 0) return;
    std::destroy(items(), items() + block_->size);
    ::operator delete(block_);
    block_ = none();
  }

  friend bool operator==(const PackedVector& a, const PackedVector& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  struct alignas(8) Header {
    std::uint32_t size, capacity;
  };
  static_assert(alignof(T) <= alignof(Header), "elements follow the header in its alignment");

  static Header* allocate(std::size_t capacity) {
    auto* header = static_cast<Header*>(::operator new(sizeof(Header) + capacity * sizeof(T)));
    header->size = 0;
    header->capacity = static_cast<std::uint32_t>(capacity);
    return header;
  }
  // The header of every empty list: no room, so nothing is ever built in it or freed.
  static Header* none() {
    static constinit Header empty{0, 0};
    return &empty;
  }
  static T* itemsOf(Header* header) { return reinterpret_cast<T*>(header + 1); }
  T* items() const { return itemsOf(block_); }
  std::size_t checked(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("PackedVector::at");
    return index;
  }

  Header* block_ = none();
};

}  // namespace ondrel::platform
