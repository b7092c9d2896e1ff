#pragma once
// The read position of a cache and its ".pos" file.
//
// The file holds the offset of the next record to read (8 bytes, signed,
// little-endian) followed by the full path of the data file being read, with
// no length and no terminator. A file shorter than 9 bytes holds no position;
// a reset position (-1, no name) is written as eight 0xFF bytes. The file is
// rewritten at every dump_count-th consumed record and at the first record
// after dump_interval, never flushed to disk. Used only under the cache's read
// lock (or before and after all other use).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "diskcache/file.h"

namespace qv::diskcache {

class Pos {
 public:
  Pos() = default;
  // dir is the cache directory (for error texts), fname the position file.
  void SetFile(std::string dir, std::string fname) {
    dir_ = std::move(dir);
    fname_ = std::move(fname);
  }
  void SetPolicy(int64_t dump_count, absl::Duration dump_interval) {
    dump_count_ = dump_count;
    dump_interval_ = dump_interval;
  }

  int64_t Seek() const { return seek_; }
  const std::string& Name() const { return name_; }
  void Set(int64_t seek, std::string name) {
    seek_ = seek;
    name_ = std::move(name);
  }
  void SetSeek(int64_t seek) { seek_ = seek; }
  const std::string& FileName() const { return fname_; }
  int64_t DumpCount() const { return dump_count_; }
  absl::Duration DumpInterval() const { return dump_interval_; }

  // Counts one consumed record and writes the file when the policy says so.
  absl::StatusOr<bool> DumpFile(absl::Time now);
  absl::Status DoDumpFile();
  // Sets (-1, no name) and writes the file, unless the position already is that.
  absl::Status Reset();
  absl::Status Close();

  // "<name>:<seek>", or ":<seek>" without a name.
  std::string String() const;
  std::string MarshalBinary() const;
  // Needs at least the 8 offset bytes; the rest is the name.
  absl::Status UnmarshalBinary(std::string_view data);

 private:
  absl::Status OpenFile(std::string_view details);

  int64_t seek_ = -1;
  std::string name_;
  int64_t cnt_ = 0;
  int64_t dump_count_ = 100;
  absl::Duration dump_interval_ = absl::Milliseconds(100);
  absl::Time last_dump_ = absl::InfinitePast();
  File fd_;
  std::string dir_;
  std::string fname_;
  std::string buf_;
};

// Reads a position file; nullopt when it is shorter than 9 bytes. A missing
// file is a kNotFound error.
absl::StatusOr<std::optional<Pos>> PosFromFile(const std::string& dir, const std::string& path);

}  // namespace qv::diskcache
