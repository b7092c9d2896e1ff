/*
 * Inflates gzip data pulled from another ByteSource, which is borrowed and must outlive this
 * object. Open prepares zlib and checks the first two bytes; Read then alternates between Fill and
 * inflate until it has some output. The State carries unread input between calls, so Open must
 * succeed before Read is used.
 */
#include "installer/gzip_source.h"

#include <zlib.h>

#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace qv::installer {

struct GzipSource::State {
  z_stream z{};
  bool ready = false;
  bool in_member = false;  // between a member's first byte and its end
  bool in_eof = false;
  // The zlib stream points into this buffer, so it must not be resized while input is pending.
  std::vector<unsigned char> in_buf = std::vector<unsigned char>(64 * 1024);
};

GzipSource::GzipSource(ByteSource* in) : in_(in), state_(std::make_unique<State>()) {}

GzipSource::~GzipSource() {
  if (state_->ready) inflateEnd(&state_->z);
}

// Overwrites the buffer from its start, so it may run only once all pending input is used up.
absl::Status GzipSource::Fill() {
  State& s = *state_;
  absl::StatusOr<size_t> got = in_->Read(reinterpret_cast<char*>(s.in_buf.data()), s.in_buf.size());
  if (!got.ok()) return got.status();
  s.z.next_in = s.in_buf.data();
  s.z.avail_in = static_cast<uInt>(*got);
  if (*got == 0) s.in_eof = true;
  return absl::OkStatus();
}

absl::Status GzipSource::Open() {
  State& s = *state_;
  // Adding 16 makes zlib expect a gzip header and verify the trailer's checksum.
  if (inflateInit2(&s.z, 16 + MAX_WBITS) != Z_OK) return absl::InternalError("gzip: inflateInit2");
  s.ready = true;
  while (s.z.avail_in < 2 && !s.in_eof) {
    // Keep what was read: the magic may straddle two reads.
    size_t have = s.z.avail_in;
    // If a read returns only 0x1f, it moves to the front and the next read lands behind it.
    if (have == 1) s.in_buf[0] = s.z.next_in[0];
    absl::StatusOr<size_t> got =
        in_->Read(reinterpret_cast<char*>(s.in_buf.data()) + have, s.in_buf.size() - have);
    if (!got.ok()) return got.status();
    if (*got == 0) s.in_eof = true;
    s.z.next_in = s.in_buf.data();
    s.z.avail_in = static_cast<uInt>(have + *got);
  }
  if (s.z.avail_in < 2 || s.z.next_in[0] != 0x1f || s.z.next_in[1] != 0x8b) {
    return absl::DataLossError(s.z.avail_in == 0 ? "gzip: unexpected EOF" : "gzip: invalid header");
  }
  s.in_member = true;
  return absl::OkStatus();
}

absl::StatusOr<size_t> GzipSource::Read(char* buf, size_t n) {
  State& s = *state_;
  if (!s.ready) return absl::FailedPreconditionError("gzip: not opened");
  s.z.next_out = reinterpret_cast<unsigned char*>(buf);
  const uInt want = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  s.z.avail_out = want;
  // Stops at the first output, so a short count is normal. Zero bytes come back only at the end of
  // the stream.
  while (s.z.avail_out == want) {
    if (s.z.avail_in == 0 && !s.in_eof) {
      if (absl::Status st = Fill(); !st.ok()) return st;
    }
    // The input may end between members but not inside one.
    if (s.z.avail_in == 0) {
      if (s.in_member) return absl::DataLossError("gzip: unexpected EOF");
      break;
    }
    if (!s.in_member) {
      // Another member follows the last one.
      inflateReset(&s.z);
      s.in_member = true;
    }
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.in_member = false;
    } else if (rc == Z_BUF_ERROR && s.z.avail_in == 0) {
      continue;
    } else if (rc != Z_OK) {
      return absl::DataLossError(
          absl::StrCat("gzip: corrupt input: ", s.z.msg ? s.z.msg : "inflate failed"));
    }
  }
  return want - s.z.avail_out;
}

}  // namespace qv::installer
