// A value, or why there is none: how every function of the command that can
// fail says so. The reason names what is wrong; the command's edge (main.cpp,
// and the option parser) tells it, with the command's name, and chooses the
// exit status by its kind.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace shiftmask {

struct Error {
  enum class Kind {
    usage,    // found before any run: a bad option or value, a program or file that cannot be used
    failed,   // something the command had to do could not be done
    stopped,  // a stop signal ended it
  };
  Kind kind = Kind::usage;
  std::string why;  // what is wrong, naming what it is about; stopped: while doing what

  static Error usage(std::string why) { return {Kind::usage, std::move(why)}; }
  static Error failed(std::string why) { return {Kind::failed, std::move(why)}; }
  // The signal is the one noted (platform.h's stop_signal).
  static Error stopped(std::string while_doing) { return {Kind::stopped, std::move(while_doing)}; }
  // The same, with `context` before the reason: "--threads: " and the like.
  Error within(const std::string& context) const { return {kind, context + why}; }
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Done, or why not.
using Status = Expected<std::monostate>;
inline Status done() { return std::monostate{}; }

}  // namespace shiftmask
