/*
 * Unpacks in two steps: the archive first goes into a staging directory, and the finished tree is
 * then moved to the target. Extract reads entries through GzipSource and TarReader, has Components
 * check their names, and writes with OpenDirs and WriteFile, which work relative to an open
 * descriptor of the stage. A missing target is made by one rename; an existing one gets two passes
 * of Merge, the first of which only looks for conflicts. Stage removes what is left, on success
 * and on failure.
 */
#include "installer/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/gzip_source.h"
#include "installer/tar_reader.h"

namespace qv::installer {
namespace {

// Matched byte by byte, so control characters, quotes, backslashes and the bytes of non-ASCII
// UTF-8 characters are refused.
constexpr std::string_view kNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._+@,=~:/-";

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Swaps instead of closing: the old descriptor moves to `o` and is closed when that object goes.
  // OpenDirs uses this to drop each parent as it steps down.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Takes the error number as an argument, so errno is read before a destructor's close() can change
// it.
absl::Status Errno(std::string_view step, const std::string& path, int err) {
  return base::Errorf(absl::StatusCode::kInternal, "%s %s: %s", step, path, std::strerror(err));
}

// The name's components, or the reason it is refused.
absl::StatusOr<std::vector<std::string>> Components(const std::string& name) {
  auto refuse = [&name](std::string_view why) {
    return base::Errorf(absl::StatusCode::kPermissionDenied, "refused archive entry %s: %s",
                        base::Quote(name), why);
  };
  if (name.find_first_not_of(kNameChars) != std::string::npos) {
    return refuse("characters outside [A-Za-z0-9 ._+@,=~:/-]");
  }
  // Has to come before the split: SkipEmpty drops the leading slash, and "/etc/x" would pass as
  // "etc/x".
  if (!name.empty() && name[0] == '/') return refuse("absolute path");
  std::vector<std::string> parts;
  // Only a whole ".." component is refused; "a..b" passes. "./a//b" gives a and b, while "./"
  // gives an empty list, which stands for the root itself.
  for (absl::string_view p : absl::StrSplit(name, '/', absl::SkipEmpty())) {
    if (p == "..") return refuse("\"..\" in path");
    if (p != ".") parts.emplace_back(p);
  }
  return parts;
}

// Opens (making when missing) the directories parts[0..n) below root, never
// following a link.
absl::StatusOr<Fd> OpenDirs(int root, const std::vector<std::string>& parts, size_t n,
                            const std::string& dir) {
  Fd cur(::dup(root));
  if (cur.get() < 0) return Errno("open directory", dir, errno);
  std::string path = dir;
  for (size_t i = 0; i < n; ++i) {
    path = absl::StrCat(path, "/", parts[i]);
    // A name that exists already is no error here. The open below decides, and fails when the name
    // is a file or a link.
    if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return Errno("create directory", path, errno);
    }
    Fd next(::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Errno("open directory", path, errno);
    cur = std::move(next);
  }
  return cur;
}

// Needs at least one component: the last is the file name, and `parts.size() - 1` would wrap
// around on an empty list.
absl::Status WriteFile(int root, const std::vector<std::string>& parts, const std::string& target,
                       int64_t mode, TarReader* tar, const std::string& dir) {
  absl::StatusOr<Fd> parent = OpenDirs(root, parts, parts.size() - 1, dir);
  if (!parent.ok()) return parent.status();
  const char* leaf = parts.back().c_str();
  // An archive may name a path twice; the later entry wins. Clearing the name first lets O_EXCL
  // below insist on a fresh file. On Linux unlinkat reports EISDIR for a directory, and
  // AT_REMOVEDIR then takes it only if it is empty.
  if (::unlinkat(parent->get(), leaf, 0) != 0 && errno != ENOENT) {
    if (errno != EISDIR || ::unlinkat(parent->get(), leaf, AT_REMOVEDIR) != 0) {
      return Errno("remove", target, errno);
    }
  }
  // The mask keeps the nine permission bits, so 04755 becomes 0755; the umask may clear more.
  Fd out(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0777)));
  if (out.get() < 0) return Errno("open file", target, errno);
  std::array<char, 64 * 1024> buf;
  for (;;) {
    absl::StatusOr<size_t> got = tar->Read(buf.data(), buf.size());
    if (!got.ok()) return base::Wrap(absl::StrCat("copy to ", target), got.status());
    if (*got == 0) break;
    if (!WriteAll(out.get(), std::string_view(buf.data(), *got))) {
      return Errno("copy to", target, errno);
    }
  }
  // Some write errors show up only at close, so its result counts. release() keeps the destructor
  // from closing the same number again.
  if (::close(out.release()) != 0) return Errno("close", target, errno);
  return absl::OkStatus();
}

// Moves the staged tree below `src` into `dst`, entry by entry: a file
// replaces what stands at its name (an empty directory included), a
// directory missing at the target moves whole, an existing one is merged.
// With `dry_run` only the conflicts are looked for, so the real pass does
// not stop half-way over a name that cannot take the entry.
absl::Status Merge(int src, int dst, const std::string& path, bool dry_run) {
  // closedir also closes the descriptor under it, and `src` is still needed for the moves below,
  // so a duplicate is walked.
  Fd walk(::dup(src));
  if (walk.get() < 0) return Errno("open directory", path, errno);
  DIR* d = ::fdopendir(walk.get());
  if (d == nullptr) return Errno("open directory", path, errno);
  walk.release();
  ::rewinddir(d);  // the duplicate shares its offset with `src`
  // The names are collected before the first move, since POSIX leaves open what readdir returns
  // for entries that change during the walk.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string target = absl::StrCat(path, "/", name);
    struct stat from, to;
    if (::fstatat(src, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) {
      return Errno("stat", target, errno);
    }
    const bool exists = ::fstatat(dst, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Errno("stat", target, errno);
    // Neither fstatat follows links, so a link to a directory in the target does not count as a
    // directory and ends in ENOTDIR below.
    if (S_ISDIR(from.st_mode) && exists && S_ISDIR(to.st_mode)) {
      Fd inner_src(::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      Fd inner_dst(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner_src.get() < 0 || inner_dst.get() < 0) return Errno("open directory", target, errno);
      if (absl::Status s = Merge(inner_src.get(), inner_dst.get(), target, dry_run); !s.ok()) {
        return s;
      }
      continue;
    }
    if (S_ISDIR(from.st_mode) && exists) {
      return Errno("open directory", target, ENOTDIR);
    }
    if (exists && S_ISDIR(to.st_mode)) {
      // Only an empty directory gives way to a file.
      Fd inner(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      DIR* sub = inner.get() < 0 ? nullptr : ::fdopendir(inner.get());
      if (sub == nullptr) return Errno("remove", target, errno);
      inner.release();
      bool empty = true;
      while (dirent* e = ::readdir(sub)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") empty = false;
      }
      ::closedir(sub);
      if (!empty) return Errno("remove", target, ENOTEMPTY);
      if (!dry_run && ::unlinkat(dst, name.c_str(), AT_REMOVEDIR) != 0) {
        return Errno("remove", target, errno);
      }
    }
    // Replaces an existing file, or a link itself, in one step; what the link points to stays
    // untouched.
    if (!dry_run && ::renameat(src, name.c_str(), dst, name.c_str()) != 0) {
      return Errno("move into place", target, errno);
    }
  }
  return absl::OkStatus();
}

// The staging directory: removed with whatever is left in it.
class Stage {
 public:
  // An empty path means there is nothing to remove: before mkdtemp has succeeded, and after the
  // stage itself became the target. The error_code overload reports failures without throwing.
  ~Stage() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

absl::Status Extract(ByteSource* gzip_stream, std::string_view dir_text) {
  const std::string dir = base::CleanPath(dir_text.empty() ? "." : dir_text);
  GzipSource gz(gzip_stream);
  if (absl::Status s = gz.Open(); !s.ok()) return base::Wrap("open gzip stream", s);
  std::error_code ec;
  // For "." in /w this gives "/w/", whose filename() is empty; canonical() below makes it "/w"
  // with the leaf "w".
  std::filesystem::path abs = std::filesystem::absolute(dir).lexically_normal();
  struct stat st;
  const bool exists = ::stat(abs.c_str(), &st) == 0;
  // A target that is a link to a directory is staged beside where it leads.
  if (exists) abs = std::filesystem::canonical(abs, ec);
  if (ec) return base::Errorf(absl::StatusCode::kInternal, "resolve %s: %s", dir, ec.message());
  std::filesystem::path parent = abs.parent_path(), leaf = abs.filename();
  if (leaf.empty()) {
    return base::Errorf(absl::StatusCode::kInvalidArgument, "extract into %s: not a directory name",
                        dir);
  }
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return base::Errorf(absl::StatusCode::kInternal, "create directory %s: %s", parent.string(),
                        ec.message());
  }
  // On the target's file system, so that moving into place is a rename and
  // a refused archive never reaches the target: inside an existing target
  // (which may be a mount point of its own), else beside it.
  Stage stage;
  std::string tmpl =
      ((exists ? abs : parent) / ("." + leaf.string() + ".extract-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return Errno("create directory", tmpl, errno);
  stage.path = tmpl;
  Fd root(::open(stage.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return Errno("open directory", stage.path, errno);
  TarReader tar(&gz);
  for (;;) {
    TarEntry e;
    absl::StatusOr<bool> more = tar.Next(&e);
    if (!more.ok()) return base::Wrap("read next tar entry", more.status());
    if (!*more) break;
    absl::StatusOr<std::vector<std::string>> parts = Components(e.name);
    if (!parts.ok()) return parts.status();
    std::string target = absl::StrJoin(*parts, "/");
    target = target.empty() ? dir : absl::StrCat(dir, "/", target);
    // Directories are made with 0755 less the umask; the mode in their entry is not used. For "./"
    // the list is empty and this only reopens the root.
    if (e.type == '5') {
      absl::StatusOr<Fd> d = OpenDirs(root.get(), *parts, parts->size(), dir);
      if (!d.ok()) return d.status();
    } else if (e.type == '0' && !parts->empty()) {
      if (absl::Status s = WriteFile(root.get(), *parts, target, e.mode, &tar, dir); !s.ok()) {
        return s;
      }
    } else {
      return base::Errorf(absl::StatusCode::kFailedPrecondition, "unexpected file %s", target);
    }
  }
  // mkdtemp makes its directory with mode 0700, which would stay with the target when the stage is
  // renamed to it.
  if (::fchmod(root.get(), 0755) != 0) return Errno("chmod", stage.path, errno);
  if (!exists) {
    if (::rename(stage.path.c_str(), abs.c_str()) != 0) return Errno("move into place", dir, errno);
    stage.path.clear();
    return absl::OkStatus();
  }
  Fd target_dir(::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target_dir.get() < 0) return Errno("open directory", dir, errno);
  if (absl::Status s = Merge(root.get(), target_dir.get(), dir, true); !s.ok()) return s;
  return Merge(root.get(), target_dir.get(), dir, false);
}

}  // namespace qv::installer
