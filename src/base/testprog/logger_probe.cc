// Runs one logger scenario in a fresh process, so that the start-up
// environment, the once-only root and the exit status can be observed
// (logger_test.cc drives it).
//
//   logger_probe lines                    lines at every level through SLogger("probe")
//   logger_probe stat <path>              mode and size of <path> before the first line
//   logger_probe init <path> <error_path> <level> <flags>
//                                         InitRoot, print its result and the record, then lines
//   logger_probe before <path>            a logger taken before InitRoot and one after
//   logger_probe rotate <path> <lines>    RotateMaxSizeMB = 1, InitRoot, <lines> lines of 1 KiB
//   logger_probe panic | fatal            the panic and fatal families
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logger.h"

namespace {

using qv::base::InitRoot;
using qv::base::Logger;
using qv::base::LoggerPanic;
using qv::base::Option;
using qv::base::SLogger;

void Lines(Logger& log) {
  log.Debugf("debug-line %d", 1);
  log.Infof("info-line %s %d", "world", 42);
  log.Warn("warn-line ", 1, 2, " end");
  log.Errorw("error-line", "k", 1, "s", "v\"q");
  log.RLInfof(2.5, "rl-line %d", 7);
}

int Init(int argc, char** argv) {
  if (argc < 6) return 2;
  Option opt;
  opt.path = argv[2];
  opt.error_path = argv[3];
  opt.level = argv[4];
  opt.flags = std::atoi(argv[5]);
  absl::Status st = InitRoot(&opt);
  std::printf("result=%s\n", st.ok() ? "ok" : std::string(st.message()).c_str());
  std::printf("record=%s|%s|%d\n", opt.path.c_str(), opt.level.c_str(), opt.flags);
  std::fflush(stdout);
  Lines(*SLogger("probe"));
  return 0;
}

int Before(int argc, char** argv) {
  if (argc < 3) return 2;
  auto early = SLogger("early");
  Option opt;
  opt.path = argv[2];
  absl::Status st = InitRoot(&opt);
  std::printf("result=%s\n", st.ok() ? "ok" : std::string(st.message()).c_str());
  auto late = SLogger("late");
  std::printf("shared=%d\n", SLogger("late")->Sugar() == late->Sugar() ? 1 : 0);
  std::fflush(stdout);
  early->Info("from early");
  late->Info("from late");
  return 0;
}

int Rotate(int argc, char** argv) {
  if (argc < 4) return 2;
  qv::base::RotateMaxSizeMB = 1;
  Option opt;
  opt.path = argv[2];
  if (absl::Status st = InitRoot(&opt); !st.ok()) return 3;
  auto log = SLogger("probe");
  std::string pad(1024, 'x');
  for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) log->Infof("%d %s", i, pad);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "lines") {
    Lines(*SLogger("probe"));
  } else if (scenario == "stat" && argc > 2) {
    auto log = SLogger("probe");
    struct stat st;
    if (stat(argv[2], &st) != 0) {
      std::printf("missing\n");
    } else {
      std::printf("mode=%o size=%lld\n", st.st_mode & 0777, static_cast<long long>(st.st_size));
    }
    std::fflush(stdout);
    log->Info("first line");
  } else if (scenario == "init") {
    return Init(argc, argv);
  } else if (scenario == "before") {
    return Before(argc, argv);
  } else if (scenario == "rotate") {
    return Rotate(argc, argv);
  } else if (scenario == "panic") {
    try {
      SLogger("probe")->Panicf("boom %d", 3);
    } catch (const LoggerPanic& p) {
      std::printf("caught=%s\n", p.what());
    }
  } else if (scenario == "fatal") {
    SLogger("probe")->Fatalf("bye %d", 1);
  } else {
    return 2;
  }
  return 0;
}
