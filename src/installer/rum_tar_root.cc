/*
 * Finds an archive's top-level directory by streaming it: the descriptor, the gzip layer and the
 * tar reader are stacked, and nothing is unpacked to disk. Entries are taken in archive order
 * until one names something inside a directory. Whether reading then goes on to the end depends on
 * the caller asking for a containment answer.
 */
#include "installer/rum_tar_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/install_paths.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/byte_source.h"
#include "installer/gzip_source.h"
#include "installer/tar_reader.h"

namespace qv::installer::rum {
namespace {

std::string_view StripDotsAndSlashes(std::string_view name) {
  size_t i = name.find_first_not_of("./");
  return i == std::string_view::npos ? std::string_view() : name.substr(i);
}

// Closes the descriptor on every way out.
struct Fd {
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace

std::string RootDir(std::string_view name) {
  std::string clean = base::CleanPath(name);
  return clean.substr(0, clean.find('/'));
}

absl::StatusOr<std::string> ReadTgzRootDir(const std::string& path, bool* all_under_root) {
  // Declared before the readers stacked on it, so it is closed after they are gone.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return absl::NotFoundError(absl::StrCat("open tar.gz file [", path, "] fail: open ", path, ": ",
                                            std::strerror(errno)));
  }
  FdSource raw(file.fd);
  GzipSource gz(&raw);
  if (absl::Status st = gz.Open(); !st.ok()) {
    return base::Wrap(absl::StrCat("read gzip file [", path, "] fail"), st);
  }
  TarReader tar(&gz);
  std::string root;
  bool under = true;
  for (;;) {
    TarEntry entry;
    absl::StatusOr<bool> more = tar.Next(&entry);
    if (!more.ok())
      return base::Wrap(absl::StrCat("read tar file [", path, "] fail"), more.status());
    if (!*more) break;
    std::string_view name = StripDotsAndSlashes(entry.name);
    if (name.empty()) continue;  // "./" itself
    if (root.empty()) {
      if (name.find('/') == std::string_view::npos) {
        // A bare "README" ahead of the root settles containment but cannot name the root.
        under = false;
        continue;
      }
      root = RootDir(name);
      if (all_under_root == nullptr) return root;
      continue;
    }
    // RootDir cleans the name first, so "jdk/../bin/x" gives "bin" and counts as outside "jdk".
    if (RootDir(name) != root) under = false;
  }
  if (root.empty())
    return absl::NotFoundError(absl::StrCat("read tar file [", path, "] fail: EOF"));
  *all_under_root = under;
  return root;
}

}  // namespace qv::installer::rum
