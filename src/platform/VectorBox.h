#pragma once
// A vector kept on the heap: `std::vector<T>`'s interface and value semantics (a copy copies the
// elements, equality compares them, it reads as a `const std::vector<T>&`) in the room of one
// pointer, with nothing allocated while it is empty. For a list field that most values of a record
// leave empty: a record kept by the hundred (a chat's messages) then pays the list's 24 bytes only
// where it has elements.
//
// Unlike `std::vector`, a moved-from box is empty, and the first element allocates the box as well
// as the elements. Iterators of an empty box are value-initialised ones (an empty range).
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace ondrel::platform {

template <typename T>
class VectorBox {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;
  using reverse_iterator = typename std::vector<T>::reverse_iterator;
  using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;

  VectorBox() = default;
  VectorBox(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: reads as a vector
  VectorBox(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  template <typename Iterator>
  VectorBox(Iterator first, Iterator last) {
    assign(std::vector<T>(first, last));
  }
  VectorBox(const VectorBox& other) {
    if (other.box_) assign(std::vector<T>(*other.box_));
  }
  VectorBox(VectorBox&&) noexcept = default;
  VectorBox& operator=(const VectorBox& other) {
    if (this == &other) return *this;
    if (!other.box_ || other.box_->empty())
      box_.reset();
    else if (box_)
      *box_ = *other.box_;
    else
      box_ = std::make_unique<std::vector<T>>(*other.box_);
    return *this;
  }
  VectorBox& operator=(VectorBox&&) noexcept = default;
  VectorBox& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  VectorBox& operator=(std::initializer_list<T> items) {
    assign(std::vector<T>(items));
    return *this;
  }

  const std::vector<T>& items() const { return box_ ? *box_ : none(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT: reads as a vector

  bool empty() const { return !box_ || box_->empty(); }
  std::size_t size() const { return box_ ? box_->size() : 0; }
  T& operator[](std::size_t index) { return (*box_)[index]; }
  const T& operator[](std::size_t index) const { return (*box_)[index]; }
  T& front() { return box_->front(); }
  const T& front() const { return box_->front(); }
  T& back() { return box_->back(); }
  const T& back() const { return box_->back(); }
  T* data() { return box_ ? box_->data() : nullptr; }
  const T* data() const { return box_ ? box_->data() : nullptr; }

  iterator begin() { return box_ ? box_->begin() : iterator{}; }
  iterator end() { return box_ ? box_->end() : iterator{}; }
  const_iterator begin() const { return box_ ? box_->cbegin() : const_iterator{}; }
  const_iterator end() const { return box_ ? box_->cend() : const_iterator{}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(const T& value) { own().push_back(value); }
  void push_back(T&& value) { own().push_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    return own().emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() { box_->pop_back(); }
  // `place` is one of this box's iterators; an empty box's `end()` is its start.
  template <typename... Args>
  iterator insert(const_iterator place, Args&&... args) {
    if (!box_) {
      own();
      place = box_->cbegin();
    }
    return box_->insert(place, std::forward<Args>(args)...);
  }
  iterator erase(const_iterator place) { return box_->erase(place); }
  iterator erase(const_iterator first, const_iterator last) {
    if (!box_) return iterator{};
    return box_->erase(first, last);
  }
  void clear() { box_.reset(); }
  void reserve(std::size_t count) {
    if (count) own().reserve(count);
  }
  void resize(std::size_t count) {
    if (count || box_) own().resize(count);
  }

  friend bool operator==(const VectorBox& a, const VectorBox& b) { return a.items() == b.items(); }
  friend bool operator==(const VectorBox& a, const std::vector<T>& b) { return a.items() == b; }

 private:
  void assign(std::vector<T> items) {
    if (items.empty())
      box_.reset();
    else if (box_)
      *box_ = std::move(items);
    else
      box_ = std::make_unique<std::vector<T>>(std::move(items));
  }
  std::vector<T>& own() {
    if (!box_) box_ = std::make_unique<std::vector<T>>();
    return *box_;
  }
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }

  std::unique_ptr<std::vector<T>> box_;
};

// `std::erase_if` of a box: removes the elements for which `remove` holds; how many it removed.
template <typename T, typename Remove>
std::size_t erase_if(VectorBox<T>& box, Remove&& remove) {
  const auto removed = static_cast<std::size_t>(
      box.end() - std::remove_if(box.begin(), box.end(), std::forward<Remove>(remove)));
  box.erase(box.end() - static_cast<std::ptrdiff_t>(removed), box.end());
  return removed;
}

}  // namespace ondrel::platform
