#pragma once
// Body: one upload body, the stored record CacheData plus the two buffers it
// is built and sent from. A built body's payload is a view of its own
// SendBuf; Dump encodes the record into its own MarshalBuf (one tenth larger,
// so the other fields fit beside a full payload). Bodies come from a pool:
// GetNewBufferBody hands one out, PutBody resets it and takes it back; after
// PutBody neither the body nor its views may be used.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "gateway/cache_data.h"
#include "point/category.h"
#include "point/encoding.h"

struct libdeflate_compressor;

namespace qv::gateway {

// Tri-state: 1 yes, 0 no, -1 not known.
using GzipFlag = int8_t;

// Where a body came from: 0 built in memory, 1 read back from a disk queue,
// -1 after reset.
enum class WalFrom : int8_t { kReset = -1, kMem = 0, kDisk = 1 };
std::string_view String(WalFrom from);  // "M" for memory, else "D"

class Body;
using BodyOpt = std::function<void(Body&)>;
BodyOpt WithCaller(std::string caller);
// Gives a body that has neither buffer a SendBuf of n bytes and a MarshalBuf
// of n + n/10 bytes; nothing when n <= 0 or the body has buffers already.
BodyOpt WithNewBuffer(int64_t n);

class Body : public CacheData {
 public:
  std::vector<char> MarshalBuf;
  std::vector<char> SendBuf;
  GzipFlag Gzon = 0;
  WalFrom From = WalFrom::kMem;

  std::string_view Buf() const { return GetPayload(); }
  point::Category Cat() const { return static_cast<point::Category>(Category); }
  point::Encoding Enc() const { return static_cast<point::Encoding>(PayloadType); }
  int32_t Npts() const { return Pts; }
  int32_t RawLength() const { return RawLen; }
  const std::string& caller() const { return caller_; }

  // The record's encoding, a view of MarshalBuf valid until the body is reset.
  absl::StatusOr<std::string_view> Dump();
  // Decodes a stored record into the body, replacing its record fields; a
  // record without a category is only warned about (once per interval).
  absl::Status LoadCache(std::string_view data);
  // More than `d` has passed since PkgTime; never for d <= 0 or PkgTime 0.
  bool Expired(absl::Duration d, absl::Time now = absl::Now()) const;

  std::string String() const;
  std::string Pretty() const;

 private:
  friend BodyOpt WithCaller(std::string caller);
  friend BodyOpt WithNewBuffer(int64_t n);
  friend void PutBody(std::unique_ptr<Body> body);
  friend std::unique_ptr<Body> GetNewBufferBody(const std::vector<BodyOpt>& options);
  void ResetForPool();

  std::string caller_;
  std::string chksum_;
  size_t send_size_ = 0;  // SendBuf's size as WithNewBuffer gave it
};

// A pooled body (reset state) or a new one, then the options. A body that
// ends up without both buffers is a programming error (std::logic_error
// "no buffer set for new-buffer-body").
std::unique_ptr<Body> GetNewBufferBody(const std::vector<BodyOpt>& options);
void PutBody(std::unique_ptr<Body> body);

// -1 for fewer than 2 bytes, 1 when the data begins with the gzip magic.
GzipFlag IsGzip(std::string_view data);

// A pooled gzip compressor (the default level) over its own growing buffer.
// Zip returns a view of the buffer, valid until the zipper goes back with
// PutZipper; one Zip per take.
class GzipWriter {
 public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;
  absl::StatusOr<std::string_view> Zip(std::string_view data);

 private:
  friend void PutZipper(std::unique_ptr<GzipWriter> z);
  libdeflate_compressor* const compressor_;  // null when it could not be allocated
  std::string buf_;
};

std::unique_ptr<GzipWriter> GetZipper();
void PutZipper(std::unique_ptr<GzipWriter> z);

}  // namespace qv::gateway
