#include "web/decompress.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "absl/strings/str_cat.h"
#include "base/free_list.h"
#include "base/strview.h"

namespace qv::web {
namespace {

constexpr size_t kFirstChunk = 16 << 10;

absl::Status UnexpectedEof() { return absl::DataLossError("unexpected EOF"); }

// The plain body under construction. It grows geometrically but never past
// max + 1 bytes: producing that last byte is how a body over the bound shows.
// A size hint read from the body (it may lie) only sets the first allocation,
// and only as far as the compressed size could really expand. Each growth is
// taken from the body budget first when a hold is given.
class BoundedOutput {
 public:
  BoundedOutput(size_t max, BudgetHold* hold, size_t in_size = 0, uint64_t size_hint = 0)
      : limit_(max == SIZE_MAX ? max : max + 1), max_(max), hold_(hold) {
    const uint64_t plausible = std::min<uint64_t>(size_hint, uint64_t{in_size} * kMaxRatio);
    // One byte over the hint, so a right hint ends without a further growth.
    if (plausible > 0)
      first_ = std::min<uint64_t>(limit_, std::max<uint64_t>(plausible + 1, kFirstChunk));
  }

  bool Over() const { return used_ > max_; }
  bool OutOfBudget() const { return out_of_budget_; }

  // Free space for the decoder to write into; empty once the bound is passed
  // or the budget is spent.
  std::pair<char*, size_t> Room() {
    if (Over() || out_of_budget_) return {nullptr, 0};
    if (used_ == out_.size()) {
      const size_t next =
          out_.empty() ? first_ : std::min(limit_, std::max(kFirstChunk, out_.size() * 2));
      if (hold_ != nullptr &&
          !hold_->Grow(static_cast<int64_t>(next - out_.size()), kBodyBudgetWait)) {
        out_of_budget_ = true;
        return {nullptr, 0};
      }
      out_.resize(next);
    }
    return {out_.data() + used_, out_.size() - used_};
  }
  void Commit(size_t n) { used_ += n; }

  absl::StatusOr<std::string> Finish() {
    if (out_of_budget_) return BudgetExhaustedError();
    if (Over()) return BodyTooLargeError();
    out_.resize(used_);
    if (out_.capacity() > 2 * used_ + kFirstChunk) out_.shrink_to_fit();  // a hint that lied
    return std::move(out_);
  }

 private:
  // No deflate, zstd or brotli stream expands its input much more than this.
  static constexpr uint64_t kMaxRatio = 1032;

  const size_t limit_;
  const size_t max_;
  BudgetHold* const hold_;
  size_t first_ = kFirstChunk;
  std::string out_;
  size_t used_ = 0;
  bool out_of_budget_ = false;
};

struct ZStreamDeleter {
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};
using ZStreamPool = base::FreeList<z_stream, ZStreamDeleter>;

constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr int kRawWindowBits = -MAX_WBITS;

// A pooled inflate state, reset onto a new body; a fresh one when the pool is
// empty or the reset fails.
absl::StatusOr<ZStreamPool::Ptr> GetInflater(ZStreamPool& pool, int window_bits) {
  ZStreamPool::Ptr s = pool.Get();
  if (s != nullptr && inflateReset2(s.get(), window_bits) == Z_OK) return s;
  s = ZStreamPool::Ptr(new z_stream{}, ZStreamDeleter());
  if (inflateInit2(s.get(), window_bits) != Z_OK) {
    // inflateEnd of a state that failed to initialise is harmless.
    return absl::ResourceExhaustedError("zlib: cannot initialise inflate state");
  }
  return s;
}

absl::StatusOr<std::string> Inflate(z_stream* s, std::string_view in, size_t max_out,
                                    BudgetHold* hold, bool multi_member, std::string_view name,
                                    uint64_t size_hint) {
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s->avail_in = static_cast<uInt>(in.size());
  BoundedOutput out(max_out, hold, in.size(), size_hint);
  for (;;) {
    auto [room, room_size] = out.Room();
    if (room == nullptr) break;
    const uInt offered = static_cast<uInt>(std::min<size_t>(room_size, UINT32_MAX));
    s->next_out = reinterpret_cast<Bytef*>(room);
    s->avail_out = offered;
    const int rc = inflate(s, Z_NO_FLUSH);
    out.Commit(offered - s->avail_out);
    if (rc == Z_STREAM_END) {
      if (multi_member && s->avail_in > 0) {
        inflateReset(s);
        continue;
      }
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      if (s->avail_in == 0) return UnexpectedEof();
      continue;  // the output was full
    }
    return absl::DataLossError(
        absl::StrCat(base::ToAbsl(name), ": ", s->msg != nullptr ? s->msg : "corrupt input"));
  }
  return out.Finish();
}

absl::StatusOr<std::string> InflatePooled(ZStreamPool& pool, int window_bits, std::string_view body,
                                          size_t max_out, BudgetHold* hold, bool multi_member,
                                          std::string_view name, uint64_t size_hint) {
  if (body.size() > UINT32_MAX) return BodyTooLargeError();
  auto s = GetInflater(pool, window_bits);
  if (!s.ok()) return s.status();
  auto result = Inflate(s->get(), body, max_out, hold, multi_member, name, size_hint);
  pool.Put(std::move(*s));
  return result;
}

struct ZstdDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using ZstdPool = base::FreeList<ZSTD_DCtx, ZstdDeleter>;

absl::Status ZstdError(size_t code) {
  return absl::DataLossError(absl::StrCat("zstd: ", ZSTD_getErrorName(code)));
}

absl::StatusOr<std::string> Unzstd(ZSTD_DCtx* d, std::string_view body, size_t max_out,
                                   BudgetHold* hold) {
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  const unsigned long long declared = ZSTD_getFrameContentSize(body.data(), body.size());
  BoundedOutput out(max_out, hold, body.size(), declared >= ZSTD_CONTENTSIZE_ERROR ? 0 : declared);
  for (;;) {
    auto [room, room_size] = out.Room();
    if (room == nullptr) break;
    ZSTD_outBuffer o{room, room_size, 0};
    const size_t rc = ZSTD_decompressStream(d, &o, &in);
    out.Commit(o.pos);
    if (ZSTD_isError(rc)) return ZstdError(rc);
    // A frame's end with all input taken is the end of the body, even when it
    // filled the output exactly.
    if (rc == 0 && in.pos == in.size) break;
    if (in.pos < in.size || o.pos == o.size) continue;
    // All input taken, room to spare and no progress: the body was cut short.
    if (o.pos == 0) return UnexpectedEof();
  }
  return out.Finish();
}

struct BrotliDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

bool HasZlibHeader(std::string_view body) {
  if (body.size() <= 2) return false;
  const auto b0 = static_cast<unsigned char>(body[0]);
  const auto b1 = static_cast<unsigned char>(body[1]);
  return (b0 & 0x0f) == 8 && b0 < 0x80 && (b0 * 256 + b1) % 31 == 0;
}

absl::StatusOr<std::string> UnGZip(std::string_view body, size_t max_out, BudgetHold* hold) {
  static ZStreamPool* pool = new ZStreamPool();
  // A gzip member ends with its plain size modulo 2^32.
  uint64_t size_hint = 0;
  if (body.size() >= 18) {
    for (int i = 1; i <= 4; ++i) {
      size_hint = size_hint << 8 | static_cast<unsigned char>(body[body.size() - i]);
    }
  }
  return InflatePooled(*pool, kGzipWindowBits, body, max_out, hold, /*multi_member=*/true, "gzip",
                       size_hint);
}

absl::StatusOr<std::string> UnDeflateZip(std::string_view body, size_t max_out, BudgetHold* hold) {
  static ZStreamPool* pool = new ZStreamPool();
  if (HasZlibHeader(body)) body.remove_prefix(2);
  return InflatePooled(*pool, kRawWindowBits, body, max_out, hold, /*multi_member=*/false, "flate",
                       /*size_hint=*/0);
}

absl::StatusOr<std::string> UnZstdZip(std::string_view body, size_t max_out, BudgetHold* hold) {
  static ZstdPool* pool = new ZstdPool();
  if (body.empty()) return std::string();
  ZstdPool::Ptr d = pool->Get();
  if (d == nullptr || ZSTD_isError(ZSTD_DCtx_reset(d.get(), ZSTD_reset_session_only))) {
    d = ZstdPool::Ptr(ZSTD_createDCtx(), ZstdDeleter());
    if (d == nullptr) return absl::ResourceExhaustedError("zstd: cannot create decoder");
  }
  auto result = Unzstd(d.get(), body, max_out, hold);
  pool->Put(std::move(d));
  return result;
}

// The brotli decoder has no reset, so each body gets a fresh state; it
// allocates its window only as the stream asks for it.
absl::StatusOr<std::string> UnBrotliZip(std::string_view body, size_t max_out, BudgetHold* hold) {
  std::unique_ptr<BrotliDecoderState, BrotliDeleter> s(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (s == nullptr) return absl::ResourceExhaustedError("brotli: cannot create decoder");
  size_t avail_in = body.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(body.data());
  BoundedOutput out(max_out, hold);
  for (;;) {
    auto [room, room_size] = out.Room();
    if (room == nullptr) break;
    size_t avail_out = room_size;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(room);
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(s.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.Commit(room_size - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return UnexpectedEof();
    return absl::DataLossError(
        absl::StrCat("brotli: ", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s.get()))));
  }
  return out.Finish();
}

}  // namespace qv::web
