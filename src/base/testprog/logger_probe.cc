// Runs one logger scenario in a fresh process (see logger_test.cc).
#include <cstdio>
#include <cstring>

#include "base/logger.h"

int main(int argc, char** argv) {
  using qv::base::SLogger;
  std::string scenario = argc > 1 ? argv[1] : "";
  auto log = SLogger("probe");
  log->Infof("hello %s %d", "world", 42);
  log->Info("a", 1, 2, "b");
  log->Infow("with", "k", 1, "s", "v");
  return 0;
}
