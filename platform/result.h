// Outcomes that carry their reason: a failure holds the system's error text
// (or one of ours), so whoever tells the user can say why.
#pragma once

#include <cerrno>
#include <cstring>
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
  // Why a write that put down put of count bytes fell short: the system's
  // error when it failed, else a disk that took only part.
  static Error OfWrite(int64_t put) { return put < 0 ? FromErrno() : FromErrno(EIO); }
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
