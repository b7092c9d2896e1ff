/*
 * Turns a set of points into encoded bodies through a reusable job object. Options are closures
 * that GetWriter applies in order to a writer taken from a shared pool, so a later option
 * overrides an earlier one on the same field. BuildPointsBody then pulls encoded parts one at a
 * time into fresh buffers and passes each body on before asking for the next, which keeps the
 * whole encoded output from piling up here. PutWriter ends the cycle by clearing the writer before
 * it goes back to the pool.
 */
#include "gateway/writer.h"

#include <stdexcept>

#include "absl/strings/str_cat.h"
#include "base/free_list.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/strview.h"
#include "gateway/compact_metrics.h"
#include "gateway/logs.h"
#include "point/encoder.h"

namespace qv::gateway {
namespace {

// The pool is allocated once and never deleted, so no static destructor can take it away from code
// that still returns writers while the process exits.
base::FreeList<Writer>& Writers() {
  static auto* pool = new base::FreeList<Writer>;
  return *pool;
}

// The text of a programming error carries the points, bounded so that an
// error path never builds a message of megabytes.
constexpr size_t kMaxDumpBytes = 64 * 1024;

// Null points are skipped. The result is at most 65539 bytes: 65536 of text plus the three dots
// that mark the cut, which may fall in the middle of a point.
std::string DumpPoints(std::span<const point::PointRef> pts) {
  std::string out;
  for (const point::PointRef& p : pts) {
    if (p == nullptr) continue;
    absl::StrAppend(&out, p->Pretty(), "\n");
    if (out.size() > kMaxDumpBytes) {
      out.resize(kMaxDumpBytes);
      absl::StrAppend(&out, "...");
      break;
    }
  }
  return out;
}

}  // namespace

WriteOption WithCategory(point::Category c) {
  return [c](Writer& w) { w.Category = c; };
}
// The option captures a view, not the points, so their storage must already outlive the option as
// well as the writer it is applied to.
WriteOption WithPoints(std::span<const point::PointRef> pts) {
  return [pts](Writer& w) { w.Points = pts; };
}
WriteOption WithHTTPEncoding(point::Encoding e) {
  return [e](Writer& w) { w.HTTPEncoding = e; };
}
WriteOption WithGzip(GzipFlag on) {
  return [on](Writer& w) { w.Gzip = on; };
}
WriteOption WithMaxBodyCap(int64_t n) {
  return [n](Writer& w) {
    // Zero or a negative size leaves the current limit in place, which is 1048576 on a fresh or
    // reset writer. The limit sizes every buffer in BuildPointsBody.
    if (n > 0) w.set_batch_bytes_size(n);
  };
}
WriteOption WithHTTPHeader(std::string key, std::string value) {
  // Options with different keys add up; with the same key the last one applied wins. The closure
  // copies its strings into the map, so one option can serve several writers.
  return [key = std::move(key), value = std::move(value)](Writer& w) { w.HTTPHeaders[key] = value; };
}
WriteOption WithCacheAll(bool on) {
  return [on](Writer& w) { w.CacheAll = on; };
}
WriteOption WithCacheClean(bool on) {
  return [on](Writer& w) { w.CacheClean = on; };
}
WriteOption WithIndexName(std::string name) {
  return [name = std::move(name)](Writer& w) { w.IndexName = name; };
}
WriteOption WithDynamicURL(std::string url) {
  return [url = std::move(url)](Writer& w) { w.DynamicURL = url; };
}
WriteOption WithNoWAL(bool on) {
  return [on](Writer& w) { w.NoWAL = on; };
}
WriteOption WithDurable(bool on) {
  return [on](Writer& w) { w.Durable = on; };
}

std::unique_ptr<Writer> GetWriter(const std::vector<WriteOption>& options) {
  std::unique_ptr<Writer> w = Writers().Get();
  // The pool hands back null when it has nothing to reuse.
  if (w == nullptr) w = std::make_unique<Writer>();
  for (const WriteOption& o : options) {
    if (o) o(*w);
  }
  return w;
}

// Must restore the same values as the member initializers in the class. A field added there and
// forgotten here would carry one job's setting into the next job that draws this writer.
void Writer::Reset() {
  Category = point::Category::kUnknown;
  IndexName.clear();
  DynamicURL.clear();
  Callback = nullptr;
  HTTPEncoding = static_cast<point::Encoding>(-1);
  Gzip = -1;
  CacheClean = CacheAll = NoWAL = Durable = false;
  HTTPHeaders.clear();
  Points = {};
  batch_bytes_size_ = kDefaultBatchBytesSize;
}

void PutWriter(std::unique_ptr<Writer> w) {
  if (w == nullptr) return;
  // Resetting before the put also drops the callback with whatever it captured and the view of the
  // caller's points, so a pooled writer holds on to neither.
  w->Reset();
  Writers().Put(std::move(w));
}

absl::Status Writer::BuildPointsBody() {
  const CompactMetricVecs& m = CompactMetrics();
  const std::string cat(point::String(Category));
  const std::string enc(point::String(HTTPEncoding));
  // Filled by the encoder's callback with the point count of each part; entry i belongs to the
  // body built in round i of the loop below.
  std::vector<int> parts;
  std::unique_ptr<point::Encoder> encoder = point::GetEncoder({
      point::WithEncEncoding(HTTPEncoding),
      point::WithEncFn([&parts](int n, std::string_view) {
        parts.push_back(n);
        return absl::OkStatus();
      }),
      point::WithIgnoreLargePoint(true),
  });
  encoder->EncodeV2(Points);
  m.build_body_points->WithLabelValues({cat, enc})->Observe(static_cast<double>(Points.size()));

  size_t i = 0;
  std::unique_ptr<Body> last;
  absl::Status put_err;
  try {
    for (;; ++i) {
      absl::Time start = absl::Now();
      // Each round needs its buffer before it knows whether a part is left, so the round that
      // finds none has a spare body, which goes to last and back to the pool after the loop.
      std::unique_ptr<Body> b = GetNewBufferBody(
          {WithNewBuffer(batch_bytes_size_), WithCaller("buildPointsBody")});
      std::optional<std::string_view> part =
          encoder->Next(std::span<char>(b->SendBuf.data(), b->SendBuf.size()));
      if (!part) {
        last = std::move(b);
        break;
      }
      b->From = WalFrom::kMem;
      b->SetPayloadView(*part);
      b->Category = static_cast<int32_t>(Category);
      b->Pts = i < parts.size() ? parts[i] : 0;
      b->RawLen = static_cast<int32_t>(part->size());
      b->PayloadType = static_cast<int32_t>(HTTPEncoding);
      b->DynURL = DynamicURL;
      b->PkgTime = static_cast<uint32_t>(absl::ToUnixSeconds(start));
      for (const auto& [k, v] : HTTPHeaders) b->Headers.push_back({k, v});
      m.build_body_cost->WithLabelValues({cat, enc, "enc"})
          ->Observe(absl::ToDoubleSeconds(absl::Now() - start));
      m.batch_bytes->WithLabelValues({cat, enc, "raw"})->Observe(b->RawLen);
      m.batch_points->WithLabelValues({cat, enc})->Observe(b->Pts);
      if (Callback) {
        // A body that could not be kept fails the whole write: the caller
        // keeps or refuses the points, and nothing is acknowledged as stored.
        if (absl::Status s = Callback(*this, std::move(b)); !s.ok()) {
          // Leaving here skips the increment, so i stays the index of the refused body, and last
          // stays empty.
          put_err = s;
          break;
        }
      } else {
        PutBody(std::move(b));
      }
    }
  } catch (const std::exception& e) {
    CompactLog()->Errorf("panic: %s\n", e.what());
    CompactLog()->Errorf("encode: %s, total points: %d, current part: %d, body cap: %d", e.what(),
                  Points.size(), i, batch_bytes_size_);
    point::PutEncoder(std::move(encoder));
    throw std::logic_error(absl::StrCat("dump points: ", DumpPoints(Points)));
  }

  // Read before the body is given away, because the error log below still reports it.
  const size_t cap = last ? last->SendBuf.capacity() : 0;
  PutBody(std::move(last));
  if (!put_err.ok()) {
    point::PutEncoder(std::move(encoder));
    return put_err;
  }
  // Next ends the loop in the same way for exhausted input and for a failure, so the error is what
  // tells them apart. It and the skip count must be read before the encoder returns to its pool.
  absl::Status err = encoder->LastErr();
  int skipped = encoder->SkippedPoints();
  point::PutEncoder(std::move(encoder));
  if (!err.ok()) {
    CompactLog()->Errorf("encode: %s, cat: %s, total points: %d, current part: %d, body cap: %d",
                  err.message(), point::Alias(Category), Points.size(), i, cap);
    return err;
  }
  CompactLog()->Debugf("last body: %d bodies built", i);
  m.skipped_points->WithLabelValues({cat})->Add(skipped);
  m.batches->WithLabelValues({cat, enc})->Observe(static_cast<double>(i));
  return absl::OkStatus();
}

}  // namespace qv::gateway
