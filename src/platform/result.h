#pragma once
// Errors are values: a fallible operation returns either its value or one message text for the user.

#include <cassert>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vexto {

// What kind of failure an Error is, for callers and tests that must tell one from another without reading
// the text.
enum class ErrorKind {
  Other,
  NotFound,  // a file, folder or version that is not there
  Busy,      // another program or run holds what we need; trying later may work
  Locked,    // another installer holds the folder's lock; trying later works, and nothing was changed
  Running,   // the program we install into runs and must end first; nothing was changed
  Damaged,   // a package or answer that is not what it claims to be
  Unsafe,    // refused because acting on it could reach outside what we own
  Network,   // the connection, the server's answer, or the transfer
  NoSpace,   // the disk is full or too small
  Usage,     // the caller asked for something that cannot be done as asked
};

// The failure side of a Result: the message exactly as the user will read it, its kind, and the facts it
// was made from where the system said no (platform::osError makes such errors).
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  int osCode = 0;                   // the system's own error code (errno, Win32); 0: none
  std::filesystem::path path = {};  // the file or folder it was about; empty: none

  // The same failure said after lead, as the step that met it words it; its kind and facts stay.
  Error after(std::string_view lead) && {
    message.insert(0, lead);
    return std::move(*this);
  }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).message;
  }
  ErrorKind errorKind() const {
    assert(!ok());
    return std::get<1>(state_).kind;
  }
  // Hands the failure on to a caller whose Result has another value type.
  Error takeError() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_.message;
  }
  ErrorKind errorKind() const {
    assert(failed_);
    return error_.kind;
  }
  Error takeError() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vexto
