/*
 * Keeps the read position in memory and overwrites one small file with it, through a descriptor
 * that is opened on the first write and kept until Close. DumpFile decides when a write is due and
 * DoDumpFile makes it; Reset uses the same write. PosFromFile is the way back and builds a fresh
 * Pos from the bytes. A stored position has to be loaded before the first dump or reset, because
 * opening the file for writing empties it.
 */
#include "diskcache/pos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_format.h"
#include "diskcache/errors.h"

namespace qv::diskcache {

absl::StatusOr<bool> Pos::DumpFile(absl::Time now) {
  ++cnt_;
  // The count runs on through interval writes: with a dump_count_ of 100, calls 100 and 200 write
  // whatever came between. A count of 0 or less leaves only the interval.
  if ((dump_count_ > 0 && cnt_ % dump_count_ == 0) || now - last_dump_ >= dump_interval_) {
    // Set before the write, so a failed write also restarts the interval.
    last_dump_ = now;
    absl::Status s = DoDumpFile();
    if (!s.ok()) return s;
    return true;
  }
  return false;
}

absl::Status Pos::OpenFile(std::string_view details) {
  if (fd_.IsOpen()) return absl::OkStatus();
  absl::StatusOr<File> f = File::Open(fname_, O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (!f.ok()) {
    return WrapFileOperationError(kOpCreate, f.status(), dir_, fname_).WithDetails(details);
  }
  fd_ = std::move(*f);
  return absl::OkStatus();
}

absl::Status Pos::DoDumpFile() {
  absl::Status s = OpenFile("failed_to_open_position_file_for_dump");
  if (!s.ok()) return s;
  buf_ = MarshalBinary();
  // The new name may be shorter than the old one; with no length stored, leftover bytes would be
  // read back as part of the name.
  s = fd_.Truncate(0);
  if (!s.ok()) {
    return WrapFileOperationError(kOpWrite, s, dir_, fname_)
        .WithDetails("failed_to_truncate_position_file");
  }
  // Writing at offset 0 stands for the seek to the start followed by a write.
  size_t done = 0;
  while (done < buf_.size()) {
    // A short write continues from where it stopped, and an interrupted one is repeated.
    ssize_t n =
        ::pwrite(fd_.Fd(), buf_.data() + done, buf_.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return WrapFileOperationError(kOpWrite, SysError("write", fname_, errno), dir_, fname_)
          .WithDetails("failed_to_write_position_data");
    }
    done += static_cast<size_t>(n);
  }
  return absl::OkStatus();
}

absl::Status Pos::Reset() {
  absl::Status s = OpenFile("failed_to_create_position_file_for_reset");
  if (!s.ok()) return s;
  // Checked after the opening, so the file exists even when nothing is written; an empty file also
  // reads as no position.
  if (seek_ == -1 && name_.empty()) return absl::OkStatus();
  seek_ = -1;
  name_.clear();
  return DoDumpFile();
}

absl::Status Pos::Close() {
  absl::Status s = fd_.Close();
  if (!s.ok()) {
    return WrapFileOperationError(kOpClose, s, dir_, fname_)
        .WithDetails("failed_to_close_position_fd");
  }
  return absl::OkStatus();
}

std::string Pos::String() const {
  if (name_.empty()) return absl::StrFormat(":%d", seek_);
  return absl::StrFormat("%s:%d", name_, seek_);
}

std::string Pos::MarshalBinary() const {
  std::string out(8, '\0');
  uint64_t v = static_cast<uint64_t>(seek_);
  // Lowest byte first: 258 gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out += name_;
  return out;
}

absl::Status Pos::UnmarshalBinary(std::string_view data) {
  if (data.size() < 8) {
    return absl::InvalidArgumentError(
        absl::StrFormat("position data of %d bytes, want at least 8", data.size()));
  }
  uint64_t v = 0;
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and set
  // all the higher bits.
  for (int i = 0; i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  seek_ = static_cast<int64_t>(v);
  name_ = std::string(data.substr(8));
  return absl::OkStatus();
}

absl::StatusOr<std::optional<Pos>> PosFromFile(const std::string& dir, const std::string& path) {
  absl::StatusOr<std::string> data = ReadWholeFile(path);
  if (!data.ok()) {
    if (absl::IsNotFound(data.status())) return data.status();
    return WrapFileOperationError(kOpRead, data.status(), dir, path)
        .WithDetails("failed_to_read_position_file");
  }
  // Eight offset bytes and at least one of name, so the length check in UnmarshalBinary cannot
  // fail below.
  if (data->size() < 9) return std::nullopt;
  Pos p;
  absl::Status s = p.UnmarshalBinary(*data);
  if (!s.ok()) return s;
  return std::optional<Pos>(std::move(p));
}

}  // namespace qv::diskcache
