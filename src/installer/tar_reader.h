#pragma once
// A streaming reader of tar archives: ustar (with its name prefix), GNU long
// names and link names ('L', 'K') and PAX extended headers ('x': path,
// linkpath, size), numbers in octal or GNU base-256. Header checksums are
// checked. Extended-header records are bounded to 1 MiB.

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "installer/byte_source.h"

namespace qv::installer {

struct TarEntry {
  std::string name;
  std::string linkname;
  char type = '0';  // '0' file, '5' directory, '2' symlink, ...; '\0' reads as '0'
  int64_t mode = 0;
  int64_t size = 0;
};

class TarReader {
 public:
  explicit TarReader(ByteSource* in) : in_(in) {}

  // The next entry; false at the end of the archive (end marker or end of
  // stream). The rest of the previous entry's content is skipped.
  absl::StatusOr<bool> Next(TarEntry* entry);
  // The current entry's content; 0 at its end. A stream that ends early is
  // "unexpected EOF".
  absl::StatusOr<size_t> Read(char* buf, size_t n);

 private:
  absl::Status ReadFull(char* buf, size_t n, bool* clean_eof);
  absl::Status Skip(int64_t n);
  absl::StatusOr<std::string> ReadSpecial(int64_t size);

  ByteSource* in_;
  int64_t remaining_ = 0;  // content bytes left in the current entry
  int64_t padding_ = 0;    // then this many bytes up to the next block
};

}  // namespace qv::installer
