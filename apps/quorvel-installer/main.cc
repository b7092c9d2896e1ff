// The installer and upgrade tool of the Quorvel agent.
#include <cstdio>
#include <cstring>

#include "base/status.h"

namespace {
constexpr const char* kVersion = "1.92.0";
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-info") == 0 || std::strcmp(argv[i], "--info") == 0) {
      std::printf("Version: %s\n", kVersion);
      return 0;
    }
  }
  absl::Status status =
      qv::base::Errorf(absl::StatusCode::kUnimplemented, "install road of %s is not built yet", kVersion);
  std::fprintf(stderr, "quorvel-installer: %s\n", std::string(status.message()).c_str());
  return 2;
}
