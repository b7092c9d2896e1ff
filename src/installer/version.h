#pragma once
// Release versions: v?MAJOR.MINOR.MIN[-rcN][-BUILD-COMMIT][_TAG], e.g.
// "1.92.0" or "v1.4.2-rc3-123-g4f2a9c1_testing". Minor and min are at most
// 1024. Versions order by major, minor and min, then the rc text (bytes; no
// rc is older than any rc), then the build number; tag and commit never count.
// A minor of 1024 reaches the next major: 1.1024.0 equals 2.0.0.

#include <cstdint>
#include <string>

#include "absl/status/status.h"

namespace qv::installer {

struct VerInfo {
  std::string VersionString;  // JSON "version"
  std::string Commit;         // JSON "commit"; the version's commit part when it has one
  std::string ReleaseDate;    // JSON "date_utc"
  std::string DownloadURL;    // JSON "download_url"; after an online check, the base queried
  std::string DownloadURLTesting;

  // Fills the parsed parts from VersionString; on failure the parts read so
  // far stay.
  absl::Status Parse();
  // 1 when this version is newer than `other`, -1 when older, 0 when equal.
  int Compare(const VerInfo& other) const;
  // "quorvel <VersionString>/<Commit>".
  std::string String() const;
  // Stable releases have an even minor number.
  bool IsStable() const { return minor_ % 2 == 0; }

  uint64_t GetMajor() const { return major_; }
  uint64_t GetMinor() const { return minor_; }
  uint64_t GetMin() const { return min_; }
  const std::string& tag() const { return tag_; }
  const std::string& rc() const { return rc_; }
  uint64_t build() const { return build_; }

 private:
  absl::Status ParseNumbers(std::string_view part);

  std::string tag_, rc_;
  uint64_t major_ = 0, minor_ = 0, min_ = 0, build_ = 0;
};

}  // namespace qv::installer
