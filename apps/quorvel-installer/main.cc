// The installer and upgrade tool of the Quorvel agent.
#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/config.h"
#include "installer/go_flag.h"
#include "installer/installer_args.h"
#include "installer/road/road.h"

namespace {

using qv::installer::FlagSet;

// Parses the command line into the process-wide record; a command line that
// does not parse ends the process as Go's flag package ends it.
void ParseFlags(int argc, char** argv) {
  static FlagSet* flags = new FlagSet();
  qv::installer::DeclareFlags(flags, &qv::installer::Args());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagSet::Result result = flags->Parse(args);
  if (result.outcome == FlagSet::Outcome::kOk) return;
  std::string text;
  if (result.outcome == FlagSet::Outcome::kError) text = absl::StrCat(result.error, "\n");
  text += flags->Usage(argc > 0 ? argv[0] : "quorvel-installer");
  std::fputs(text.c_str(), stderr);
  std::exit(result.outcome == FlagSet::Outcome::kHelp ? 0 : 2);
}

}  // namespace

int main(int argc, char** argv) {
  ParseFlags(argc, argv);
  static qv::config::Config* cfg = new qv::config::Config(qv::config::DefaultConfig());
  return qv::installer::road::RunRoad(qv::installer::Args(), *cfg,
                                      qv::installer::road::DefaultRoadOptions());
}
