#pragma once
// For tests: an environment variable set for the object's lifetime, and
// removed when it goes (programs a test starts inherit it meanwhile).

#include <stdlib.h>

namespace qv::base {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

}  // namespace qv::base
