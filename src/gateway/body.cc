#include "gateway/body.h"

#include <libdeflate.h>

#include <stdexcept>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/free_list.h"
#include "base/logger.h"
#include "gateway/compact_metrics.h"
#include "gateway/log_gate.h"
#include "gateway/logs.h"

namespace qv::gateway {
namespace {

// Idle bodies each hold two buffers of about the body limit, so the pool
// keeps a bounded number and lets the rest go.
constexpr size_t kMaxIdleBodies = 256;

class BodyPool {
 public:
  std::unique_ptr<Body> Get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<Body> b = std::move(idle_.back());
    idle_.pop_back();
    return b;
  }
  void Put(std::unique_ptr<Body> b) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdleBodies) idle_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Body>> idle_;
};

BodyPool& Bodies() {
  static BodyPool* pool = new BodyPool;
  return *pool;
}

base::FreeList<GzipWriter>& Zippers() {
  static auto* pool = new base::FreeList<GzipWriter>;
  return *pool;
}

}  // namespace

std::string_view String(WalFrom from) { return from == WalFrom::kMem ? "M" : "D"; }

BodyOpt WithCaller(std::string caller) {
  return [caller = std::move(caller)](Body& b) { b.caller_ = caller; };
}

BodyOpt WithNewBuffer(int64_t n) {
  return [n](Body& b) {
    if (n <= 0 || !b.SendBuf.empty() || !b.MarshalBuf.empty()) return;
    b.send_size_ = static_cast<size_t>(n);
    b.SendBuf.resize(b.send_size_);
    b.MarshalBuf.resize(static_cast<size_t>(n + static_cast<int64_t>(static_cast<double>(n) * 0.1)));
  };
}

std::unique_ptr<Body> GetNewBufferBody(const std::vector<BodyOpt>& options) {
  std::unique_ptr<Body> b = Bodies().Get();
  const char* from = "pool";
  if (b == nullptr) {
    b = std::make_unique<Body>();
    from = "malloc";
  }
  for (const BodyOpt& o : options) {
    if (o) o(*b);
  }
  CompactMetrics().body_total->WithLabelValues({b->caller_, from, "get", "new"})->Inc();
  if (b->SendBuf.empty() || b->MarshalBuf.empty()) {
    throw std::logic_error("no buffer set for new-buffer-body");
  }
  return b;
}

void Body::ResetForPool() {
  // A send buffer that grew past its size (gzip output larger than its
  // input) goes back to the allocator rather than stay idle in the pool.
  if (send_size_ > 0 && SendBuf.capacity() > send_size_) {
    std::vector<char>(send_size_).swap(SendBuf);
  }
  caller_ = "-";
  Reset();
  PayloadType = -1;
  Gzon = -1;
  From = WalFrom::kReset;
}

void PutBody(std::unique_ptr<Body> body) {
  if (body == nullptr) return;
  std::string caller = body->caller_;
  body->ResetForPool();
  CompactMetrics().body_total->WithLabelValues({caller, "pool", "put", "new"})->Inc();
  Bodies().Put(std::move(body));
}

absl::StatusOr<std::string_view> Body::Dump() {
  size_t size = Size();
  if (MarshalBuf.size() < size) {
    return absl::ResourceExhaustedError(
        absl::StrFormat("too small(%d) marshal buffer, need %d", MarshalBuf.size(), size));
  }
  absl::StatusOr<size_t> n = MarshalTo(std::span<char>(MarshalBuf.data(), MarshalBuf.size()));
  if (!n.ok()) return absl::InternalError(absl::StrCat("MarshalTo: ", n.status().message()));
  return std::string_view(MarshalBuf.data(), *n);
}

absl::Status Body::LoadCache(std::string_view data) {
  // A stored record leaves out its zero fields (line protocol is payload
  // type 0), so it is read over a cleared record, not over a pooled body's.
  CacheData::Reset();
  if (absl::Status s = Unmarshal(data); !s.ok()) {
    return absl::Status(s.code(), absl::StrCat("Unmarshal: ", s.message()));
  }
  static LogGate gate(kFaultLogInterval);
  if (Category == 0 && gate.Pass()) CompactLog()->Warnf("invalid body: %s", Pretty());
  return absl::OkStatus();
}

bool Body::Expired(absl::Duration d, absl::Time now) const {
  if (d <= absl::ZeroDuration() || PkgTime == 0) return false;
  return now - absl::FromUnixSeconds(PkgTime) > d;
}

std::string Body::String() const {
  return absl::StrFormat(
      "from: %s, enc: %s, cat: %s, gzon: %d, headers: %d, pts: %d, buf bytes: %d, chksum: %s, "
      "rawLen: %d, cap: %d",
      gateway::String(From), point::String(Enc()), point::String(Cat()), Gzon, Headers.size(),
      Pts, Buf().size(), chksum_, RawLen, SendBuf.capacity());
}

std::string Body::Pretty() const {
  std::string out = absl::StrFormat(
      "\n%p from: %s\nenc: %d/%s\ncat: %d/%s\ngzon: %d\n#buf: %d\n#send-buf: %d\n#mars-buf: "
      "%d\nurl: %s\nraw-len: %d\npts: %d\nheaders(%d):\n",
      static_cast<const void*>(this), gateway::String(From), PayloadType, point::String(Enc()),
      Category, point::String(Cat()), Gzon, Buf().size(), SendBuf.size(), MarshalBuf.size(),
      DynURL, RawLen, Pts, Headers.size());
  for (const HTTPHeader& h : Headers) absl::StrAppend(&out, "  ", h.Key, ": ", h.Value, "\n");
  return out;
}

GzipFlag IsGzip(std::string_view data) {
  if (data.size() < 2) return -1;
  return static_cast<uint8_t>(data[0]) == 0x1F && static_cast<uint8_t>(data[1]) == 0x8B ? 1 : 0;
}

// libdeflate compresses a whole body at once, at zlib's default level, in
// about two thirds of zlib's time; the gateway reads the same gzip either way.
constexpr int kDefaultLevel = 6;

GzipWriter::GzipWriter() : compressor_(libdeflate_alloc_compressor(kDefaultLevel)) {}

GzipWriter::~GzipWriter() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

absl::StatusOr<std::string_view> GzipWriter::Zip(std::string_view data) {
  if (compressor_ == nullptr) return absl::InternalError("gzip: stream not initialised");
  size_t start = buf_.size();
  buf_.resize(start + libdeflate_gzip_compress_bound(compressor_, data.size()));
  size_t written = libdeflate_gzip_compress(compressor_, data.data(), data.size(),
                                            buf_.data() + start, buf_.size() - start);
  if (written == 0) {
    buf_.resize(start);
    return absl::InternalError("gzip: deflate failed (output bound too small)");
  }
  buf_.resize(start + written);
  return std::string_view(buf_);
}

std::unique_ptr<GzipWriter> GetZipper() {
  std::unique_ptr<GzipWriter> z = Zippers().Get();
  return z != nullptr ? std::move(z) : std::make_unique<GzipWriter>();
}

void PutZipper(std::unique_ptr<GzipWriter> z) {
  // One whose compressor could not be allocated is not kept: the next take
  // tries again.
  if (z == nullptr || z->compressor_ == nullptr) return;
  z->buf_.clear();
  Zippers().Put(std::move(z));
}

}  // namespace qv::gateway
