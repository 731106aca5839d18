#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "common/library_values.h"
#include "platform/result.h"
#include "platform/files/windows_path.h"

namespace kestrel {

// An array of plain values grown with realloc: a refresh gathers hundreds of
// thousands of functions, and a large block grows by remapping its pages
// instead of copying them into new ones.
template <typename T>
class PlainArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PlainArray() = default;
  PlainArray(const PlainArray& other) { append(other.data_, other.size_); }
  PlainArray& operator=(const PlainArray& other) {
    if (this != &other) {
      clear();
      append(other.data_, other.size_);
    }
    return *this;
  }
  PlainArray(PlainArray&& other) noexcept { swap(other); }
  PlainArray& operator=(PlainArray&& other) noexcept {
    PlainArray(std::move(other)).swap(*this);
    return *this;
  }
  ~PlainArray() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    if (capacity_ - size_ < count) grow(size_ + count);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  // Only ever to a smaller size.
  void truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void clear() { size_ = 0; }

 private:
  void grow(size_t needed) {
    size_t capacity = capacity_ ? capacity_ : 64;
    while (capacity < needed) {
      if (capacity > SIZE_MAX / 2 / sizeof(T)) throw LimitExceeded("more values than an array can hold");
      capacity *= 2;
    }
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }
  void swap(PlainArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One public function of a library. Its name, parameters and description lie
// one after the other in the text store of its table (a library may hold a
// million tiny records: one string each would cost many times their bytes).
struct LibraryFunction {
  uint32_t offset = 0;
  uint32_t nameSize = 0;
  uint32_t parametersSize = 0;
  uint32_t descriptionSize = 0;
};

// Functions in file order, with the store of their texts.
struct FunctionTable {
  PlainArray<LibraryFunction> functions;
  PlainArray<char> texts;

  std::string_view name(const LibraryFunction& f) const { return text(f.offset, f.nameSize); }
  std::string_view parameters(const LibraryFunction& f) const {
    return text(size_t{f.offset} + f.nameSize, f.parametersSize);
  }
  std::string_view description(const LibraryFunction& f) const {
    return text(size_t{f.offset} + f.nameSize + f.parametersSize, f.descriptionSize);
  }

 private:
  std::string_view text(size_t offset, size_t size) const {
    if (offset > texts.size() || size > texts.size() - offset) return {};
    return std::string_view(texts.data() + offset, size);
  }
};

// What reading one user library file yields.
struct LibraryInfo {
  LibraryStatus status = LibraryStatus::Enabled;
  std::string usedDlls;   // joined by ", "
  std::string helpFile;
  std::string pbVersion;  // empty until the LIB count was reached, then a label
  std::string usedLibs;   // joined by ", "
  FunctionTable table;    // its functions, unless they went into another table
};

// One installed library in the catalogue.
struct LibraryEntry {
  std::string path;
  std::string usedLibs;
  std::string usedDlls;
  std::string helpFile;
  std::string pbVersion;
  LibraryStatus status = LibraryStatus::Enabled;
  SubsystemSet subsystems;
};

}  // namespace kestrel
