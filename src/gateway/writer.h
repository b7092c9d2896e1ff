#pragma once
// Writer: one body-building job. BuildPointsBody cuts the writer's points
// into bodies of at most the body limit (encoded payload, before any
// compression) with the streaming point encoder and hands every body to the
// callback, which owns it from then on; the first body the callback fails
// ends the build with its error. Writers come from a pool
// (GetWriter / PutWriter); the points stay the caller's and must outlive the
// build.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gateway/body.h"
#include "point/category.h"
#include "point/encoding.h"
#include "point/options.h"

namespace qv::gateway {

class Writer;
using BodyCallback = std::function<absl::Status(Writer&, std::unique_ptr<Body>)>;

inline constexpr int64_t kDefaultBatchBytesSize = 1048576;

class Writer {
 public:
  point::Category Category = point::Category::kUnknown;
  std::string IndexName;
  std::string DynamicURL;
  BodyCallback Callback;
  point::Encoding HTTPEncoding = static_cast<point::Encoding>(-1);
  GzipFlag Gzip = -1;
  bool CacheClean = false;
  bool CacheAll = false;
  bool NoWAL = false;
  // The bodies skip the queue's memory and are stored on disk before Write
  // returns, so they survive a crash of the process.
  bool Durable = false;
  std::map<std::string, std::string> HTTPHeaders;
  std::span<const point::PointRef> Points;

  int64_t batch_bytes_size() const { return batch_bytes_size_; }
  void set_batch_bytes_size(int64_t n) { batch_bytes_size_ = n; }

  // Encoder errors are logged and returned (bodies handed over before stay
  // handed over); a callback error is a warning and building goes on.
  absl::Status BuildPointsBody();

 private:
  friend void PutWriter(std::unique_ptr<Writer> w);
  void Reset();

  int64_t batch_bytes_size_ = kDefaultBatchBytesSize;
};

using WriteOption = std::function<void(Writer&)>;

WriteOption WithCategory(point::Category c);
WriteOption WithPoints(std::span<const point::PointRef> pts);
WriteOption WithHTTPEncoding(point::Encoding e);
WriteOption WithGzip(GzipFlag on);
WriteOption WithMaxBodyCap(int64_t n);  // kept when n <= 0
WriteOption WithHTTPHeader(std::string key, std::string value);
WriteOption WithCacheAll(bool on);
WriteOption WithCacheClean(bool on);
WriteOption WithIndexName(std::string name);
WriteOption WithDynamicURL(std::string url);
WriteOption WithNoWAL(bool on);
WriteOption WithDurable(bool on);

// Null options are skipped.
std::unique_ptr<Writer> GetWriter(const std::vector<WriteOption>& options = {});
void PutWriter(std::unique_ptr<Writer> w);

}  // namespace qv::gateway
