#pragma once
// Panics are C++ exceptions that escape a piece of work. An exception derived
// from std::exception is a panic "with an error" (its what() is the error
// text); a thrown std::string or const char* is a panic with a text value;
// anything else is a panic with an unknown value. Signals (SIGSEGV, abort) are
// not panics and are never caught.
//
// Stack traces: Panic records the stack where it is thrown; other exceptions
// only give the stack of the thread at the point they are caught. Traces are
// cut to kMaxStackBytes.

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::base {

inline constexpr size_t kMaxStackBytes = 4096;

// The calling thread's stack, one frame a line, at most `max` bytes.
std::string CurrentStack(size_t max = kMaxStackBytes);

// An error thrown on purpose as a panic; keeps the stack it was thrown from.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message)
      : std::runtime_error(message), stack_(CurrentStack()) {}
  const std::string& stack() const { return stack_; }

 private:
  std::string stack_;
};

// What a caught panic carried.
struct CaughtPanic {
  bool is_error = false;  // derived from std::exception
  std::string value;      // error text, text value, or "unknown panic value"
  std::string stack;
};
// Describes the exception being handled; call it only inside a catch block.
CaughtPanic DescribeCurrentPanic();

// Recover runs `body` and stops a panic that escapes it. A panic with an error
// gives the stack and the error text to `second`, then to `first` (either may
// be empty). A panic with any other value is stopped and only logged at error
// level by the "rtpanic" logger: it is still a failure, and silence would hide
// it.
using RecoverCallback = std::function<void(std::string_view trace, std::string_view err)>;
void Recover(const std::function<void()>& body, const RecoverCallback& first,
             const RecoverCallback& second);

}  // namespace qv::base
