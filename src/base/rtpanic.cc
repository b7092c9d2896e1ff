/*
 * Runs a body and turns what it throws into a text and a stack; errors go to the callbacks, while
 * other thrown values are only logged.
 */
#include "base/rtpanic.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "base/logger.h"

namespace qv::base {

std::string CurrentStack(size_t max) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  // backtrace_symbols returns one malloc block, so a single free releases the array and its
  // strings.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n && out.size() < max; ++i) {
    out += symbols != nullptr ? symbols.get()[i] : "?";
    out += '\n';
  }
  if (out.size() > max) out.resize(max);
  return out;
}

CaughtPanic DescribeCurrentPanic() {
  CaughtPanic p;
  try {
    // Rethrows the exception being handled; called outside a handler this would end the program.
    throw;
  } catch (const Panic& e) {
    // A Panic brings its own stack; for the others the throw point is already unwound, so the
    // stack is that of this handler.
    p = {true, e.what(), e.stack()};
  } catch (const std::exception& e) {
    p = {true, e.what(), CurrentStack()};
  } catch (const std::string& s) {
    p = {false, s, CurrentStack()};
  } catch (const char* s) {
    p = {false, s != nullptr ? s : "", CurrentStack()};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    p = {false, std::string("unknown panic value of type ") + (type ? type->name() : "?"),
         CurrentStack()};
  }
  return p;
}

void Recover(const std::function<void()>& body, const RecoverCallback& first,
             const RecoverCallback& second) {
  try {
    body();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (...) {
    const CaughtPanic p = DescribeCurrentPanic();
    if (!p.is_error) {
      static const std::shared_ptr<Logger> log = SLogger("rtpanic");
      log->Errorf("recover panic without error: %s", p.value);
      return;
    }
    // `second` runs before `first`, and either may be empty.
    if (second) second(p.stack, p.value);
    if (first) first(p.stack, p.value);
  }
}

}  // namespace qv::base
