// The installer and upgrade tool of the Quorvel agent.
#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/color_print.h"
#include "base/strview.h"
#include "installer/download_urls.h"
#include "installer/go_flag.h"
#include "installer/installer_args.h"

namespace {

namespace cp = qv::base::colorprint;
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
  qv::installer::InstallerArgs& args = qv::installer::Args();
  qv::installer::SetBuildValues(&args);
  if (absl::Status s = qv::installer::UpdateDownloadURLs(&args); !s.ok()) {
    cp::Errorf("applyFlags: options.UpdateDownloadURLs(): %s\n", qv::base::ToStd(s.message()));
    return -1;
  }
  if (args.FlagInfo) {
    std::fputs(qv::installer::InfoText(args).c_str(), stdout);
    return 0;
  }
  cp::Errorf("the install road of %s is not built yet\n", args.QuorvelVersion);
  return 2;
}
