// Outcomes that carry their reason: a failure holds the system's error text
// (or one of ours), so whoever tells the user can say why.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace kestrel {

struct Error {
  int code = 0;        // errno, 0 for a reason of our own
  std::string reason;  // "Permission denied", "is a symbolic link"

  // The error of the system call that just failed.
  static Error FromErrno(int code = errno) {
    return {code == 0 ? EIO : code, std::strerror(code == 0 ? EIO : code)};
  }
  static Error Because(std::string reason) { return {0, std::move(reason)}; }
  // Nothing was there to act on or to find.
  bool missing() const { return code == ENOENT; }
};

// More than the program's compact records can count or hold: a size or a
// number past their limit. Thrown where a table fills deep inside a reading,
// and caught where the reading is judged, apart from a lack of memory.
struct LimitExceeded : std::length_error {
  using std::length_error::length_error;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: a value is a success
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: as is an error a failure

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }
  // The value, or fallback where the reason of a failure is not wanted.
  T valueOr(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }
  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kestrel
