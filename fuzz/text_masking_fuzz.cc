// libFuzzer entry for the SQL obfuscator and the Go-verb formatter that the
// masking and formatting built-ins run on every point. The input up to the
// first NUL is a format, the rest its text arguments (split at further NULs)
// and, whole, a statement to obfuscate. An obfuscated statement must itself
// obfuscate to the same text (every literal is already "?").

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gotext/go_fmt.h"
#include "textproc/sql_obfuscate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  absl::StatusOr<std::string> once = qv::textproc::ObfuscateSQL(in);
  if (once.ok()) {
    absl::StatusOr<std::string> twice = qv::textproc::ObfuscateSQL(*once);
    if (!twice.ok() || *twice != *once) {
      std::fprintf(stderr, "obfuscation is not stable: %s\n", once->c_str());
      std::abort();
    }
  }

  size_t nul = in.find('\0');
  std::string_view format = in.substr(0, nul);
  std::vector<qv::gotext::FmtValue> args;
  if (nul != std::string_view::npos) {
    std::string_view rest = in.substr(nul + 1);
    for (size_t i = 0; i < rest.size() && args.size() < 8; ++i) {
      args.push_back(qv::gotext::FmtValue::Int(static_cast<unsigned char>(rest[i]) - 64));
      args.push_back(qv::gotext::FmtValue::String(std::string(rest.substr(i, 3))));
    }
  }
  std::string out = qv::gotext::GoSprintf(format, args);
  if (out.size() > format.size() * 10000000 + 4096 * (args.size() + 1)) std::abort();
  return 0;
}
