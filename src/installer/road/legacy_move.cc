/*
 * Moves a directory tree to a new place, merging it when the destination already exists. Merge
 * recurses only where both sides hold real directories and otherwise clears the target before
 * MoveEntry puts the entry there. The first error stops the work, leaving entries already moved in
 * their new place.
 */
#include "installer/road/legacy_move.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "absl/strings/str_cat.h"

namespace qv::installer::road {

namespace fs = std::filesystem;

namespace {

absl::Status Failed(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return absl::InternalError(absl::StrCat(what, " ", path.string(), ": ", ec.message()));
}

// Moves `from` onto the absent path `to`, copying when they lie on
// different file systems.
absl::Status MoveEntry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return absl::OkStatus();
  // Only a move across file systems falls back to copying. The source is removed after the copy
  // succeeds, so a failed copy leaves it whole.
  if (ec.value() != EXDEV) return Failed("rename", from, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return Failed("copy", from, ec);
  fs::remove_all(from, ec);
  if (ec) return Failed("remove", from, ec);
  return absl::OkStatus();
}

absl::Status Merge(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
    const fs::path target = to / entry.path().filename();
    std::error_code missing;
    const fs::file_status have = fs::symlink_status(target, missing);
    // Links to directories do not count as directories, so a link is replaced and never descended
    // into.
    const bool both_dirs = fs::is_directory(have) && entry.is_directory() && !entry.is_symlink();
    if (both_dirs) {
      if (absl::Status s = Merge(entry.path(), target); !s.ok()) return s;
      continue;
    }
    if (fs::exists(have)) {
      std::error_code removed;
      fs::remove_all(target, removed);
      if (removed) return Failed("remove", target, removed);
    }
    if (absl::Status s = MoveEntry(entry.path(), target); !s.ok()) return s;
  }
  // A directory that cannot be opened gives an empty loop, so that error shows up here.
  if (ec) return Failed("read", from, ec);
  // Not recursive: it succeeds only if the loop has emptied the directory.
  fs::remove(from, ec);
  if (ec) return Failed("remove", from, ec);
  return absl::OkStatus();
}

}  // namespace

absl::Status MoveInstallTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(to, ec))) return MoveEntry(from, to);
  return Merge(from, to);
}

}  // namespace qv::installer::road
