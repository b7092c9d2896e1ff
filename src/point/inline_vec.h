#pragma once
// InlineVec<T, N>: a vector that holds up to N elements in itself and moves
// them to the heap when it outgrows that room. Iterators are pointers and
// stay valid until the vector grows; clearing and shrinking keep the storage.
// Moving a vector whose elements are inline moves them one by one.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

namespace qv::point {

template <typename T, size_t N>
class InlineVec {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  InlineVec() noexcept {}  // the room stays raw until used
  InlineVec(std::initializer_list<T> items) { Append(items.begin(), items.size()); }
  InlineVec(const InlineVec& o) { Append(o.data_, o.size_); }
  InlineVec(InlineVec&& o) noexcept { Take(o); }
  InlineVec& operator=(const InlineVec& o) {
    if (this != &o) {
      clear();
      Append(o.data_, o.size_);
    }
    return *this;
  }
  InlineVec& operator=(InlineVec&& o) noexcept {
    if (this != &o) {
      clear();
      Free();
      Take(o);
    }
    return *this;
  }
  ~InlineVec() {
    clear();
    Free();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_t n) {
    if (n > cap_) Grow(n);
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == cap_) return GrowAndEmplace(std::forward<Args>(args)...);
    T* slot = new (data_ + size_) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& x) { emplace_back(x); }
  void push_back(T&& x) { emplace_back(std::move(x)); }
  void pop_back() { data_[--size_].~T(); }
  void resize(size_t n) {
    if (n < size_) {
      Truncate(n);
      return;
    }
    reserve(n);
    while (size_ < n) new (data_ + size_++) T();
  }
  // Removes [first, last), moving the elements behind it forward.
  T* erase(T* first, T* last) {
    if (first == last) return first;
    T* out = first;
    for (T* in = last; in != end(); ++in, ++out) *out = std::move(*in);
    Truncate(static_cast<size_t>(out - data_));
    return first;
  }
  T* erase(T* at) { return erase(at, at + 1); }
  void clear() { Truncate(0); }

 private:
  T* Inline() { return std::launder(reinterpret_cast<T*>(room_)); }
  bool IsInline() const { return data_ == reinterpret_cast<const T*>(room_); }

  void Truncate(size_t n) {
    while (size_ > n) data_[--size_].~T();
  }
  void Append(const T* from, size_t n) {
    reserve(size_ + n);
    for (size_t i = 0; i < n; ++i) new (data_ + size_++) T(from[i]);
  }
  static T* Allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  // Moves the elements to `room`, heap room for n.
  void MoveTo(T* room, size_t n) {
    for (uint32_t i = 0; i < size_; ++i) {
      new (room + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    Free();
    data_ = room;
    cap_ = static_cast<uint32_t>(n);
  }
  void Grow(size_t n) { MoveTo(Allocate(n), n); }
  // The new element is made before the others move: the arguments may be
  // one of them.
  template <typename... Args>
  T& GrowAndEmplace(Args&&... args) {
    const size_t n = 2 * static_cast<size_t>(cap_);
    T* room = Allocate(n);
    T* slot = new (room + size_) T(std::forward<Args>(args)...);
    MoveTo(room, n);
    ++size_;
    return *slot;
  }
  // Returns heap room; the vector holds no elements.
  void Free() {
    if (IsInline()) return;
    ::operator delete(data_);
    data_ = Inline();
    cap_ = N;
  }
  // Takes o's elements into this empty, inline vector; o is left empty.
  void Take(InlineVec& o) {
    if (o.IsInline()) {
      for (uint32_t i = 0; i < o.size_; ++i) {
        new (data_ + i) T(std::move(o.data_[i]));
        o.data_[i].~T();
      }
    } else {
      data_ = o.data_;
      cap_ = o.cap_;
      o.data_ = o.Inline();
      o.cap_ = N;
    }
    size_ = o.size_;
    o.size_ = 0;
  }

  alignas(T) unsigned char room_[N * sizeof(T)];
  T* data_ = Inline();
  uint32_t size_ = 0;
  uint32_t cap_ = N;
};

}  // namespace qv::point
