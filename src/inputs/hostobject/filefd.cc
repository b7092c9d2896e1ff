/*
 * Reads the kernel's file handle counts. GetFileFdInfo fetches the text and ParseFileNr takes the
 * first and third tab-separated fields from it; unlike the conntrack reader, either step reports a
 * failure as a status.
 */
#include "inputs/hostobject/filefd.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"

namespace qv::inputs::hostobject {

absl::StatusOr<FileFdInfo> ParseFileNr(std::string_view text, std::string_view path) {
  std::vector<std::string_view> parts;
  std::string_view rest = TrimSpace(text);
  for (;;) {
    size_t tab = rest.find('\t');
    parts.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest = rest.substr(tab + 1);
  }
  // Makes sure that parts[2] exists. Only tabs separate, so numbers set apart by blanks count as
  // one part and are refused.
  if (parts.size() < 3) {
    return absl::InvalidArgumentError(
        absl::StrFormat("couldn't get file-nr: unexpected number of file stats in %s",
                        base::Quote(path)));
  }
  int64_t values[2];
  // The middle field is left out and not checked, so whatever it holds cannot fail the call.
  std::string_view wanted[2] = {parts[0], parts[2]};
  for (int i = 0; i < 2; ++i) {
    auto v = gotext::ParseInt(wanted[i]);
    if (!v.ok()) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "invalid value %s in file-nr: %s", std::string(wanted[i]), v.status().message()));
    }
    values[i] = *v;
  }
  FileFdInfo info;
  info.Allocated = values[0];
  info.Maximum = values[1];
  // Splitting into whole millions and a remainder keeps both parts small enough to convert to
  // double exactly. A maximum of 1048576 gives 1 + 48576 / 1e6 = 1.048576.
  info.MaximumMega = static_cast<double>(info.Maximum / 1000000) +
                     static_cast<double>(info.Maximum % 1000000) / 1e6;
  return info;
}

absl::StatusOr<FileFdInfo> GetFileFdInfo(const HostPaths& paths) {
  std::string path = paths.Proc("sys/fs/file-nr");
  auto text = ReadWholeFile(path);
  if (!text) {
    return absl::NotFoundError(
        absl::StrFormat("couldn't get file-nr: open %s: cannot read file", path));
  }
  return ParseFileNr(*text, path);
}

}  // namespace qv::inputs::hostobject
