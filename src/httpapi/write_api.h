#pragma once
// POST /v1/write/:category: the category from the path, point options (time
// unit, receive time, category defaults) and feed options from the query, the
// body undone from its compression (query "encoding", else Content-Encoding:
// gzip, deflate, br, zstd) and decoded in the encoding Content-Type names;
// then strict, echo and dry, and one synchronous IAPIWrite::Feed call. The
// building blocks are public so that other receivers decode bodies the same
// way.
//
// Bounds: the server refuses raw bodies over its limit before reading them;
// a compressed body that expands past `max_body` is cut there and answered
// 413 "request body too large". The plain body and the points decoded from
// it are taken from the body budget (base/body_budget.h) before they are
// made: the points as kDecodedBytesPerBodyByte per body byte, at most half
// the budget, so large bodies decode a few at a time. A request that finds
// no room within web::kBodyBudgetWait gets 503 "server busy" with
// Retry-After.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "web/body_budget.h"
#include "web/body_limit.h"
#include "web/http_error.h"
#include "httpapi/handler.h"
#include "httpapi/write_feed.h"
#include "point/category.h"
#include "point/encoding.h"
#include "point/options.h"

namespace qv::httpapi {

// A client's location as an IP database reports it.
struct IPdbRecord {
  std::string Country, Region, City, Isp;
  float Latitude = 0, Longitude = 0;
  std::string Timezone, Areacode;
};

// Client-IP and location lookup of rum writes, set by callers of APIV1Write.
class IIPQuerier {
 public:
  virtual ~IIPQuerier() = default;
  // The client IP and a status text.
  virtual std::pair<std::string, std::string> GetSourceIP(const Request& r) = 0;
  // No record (nullopt) when the database knows nothing of the address.
  virtual absl::StatusOr<std::optional<IPdbRecord>> Query(const std::string& ip) = 0;
};

struct APIWriteResult {
  point::Category Category = point::Category::kUnknown;
  std::vector<point::PointRef> Points;  // left empty by dry
  WriteFeedOptions FeedOptions;
  std::string RespBody;  // the echo text
  std::optional<IPdbRecord> IPInfo;
  point::Callback PointCallback;  // set by a caller; handed to the decoder
  std::string CustomeURL;         // set by a caller: lets any path through
  std::string inputVersion;
  std::string plName;
  std::string SrcIP;
  std::string APPID;
  std::string IPStatus;
  std::string LocateStatus;  // "success", "failure", "nil", "" when no lookup ran
  std::shared_ptr<IIPQuerier> IPQuerier;
  bool globalElectionTags = false;
  bool ignoreGlobalTags = false;
  size_t MaxBody = web::kDefaultMaxBodySize;  // bound of a decompressed body
  // The budget share of the plain body and the decoded points, until they
  // are fed.
  web::BudgetHold BodyHold;

  // Fills the record from the request.
  std::optional<web::Error> APIV1Write(const Request& r);
  absl::Status getIPInfo(const Request& r);
  std::map<std::string, std::string> ipTags() const;
  // Every field but RespBody and MaxBody cleared; list storage kept.
  void reset();
};

std::unique_ptr<APIWriteResult> GetAPIWriteResult();
void PutAPIWriteResult(std::unique_ptr<APIWriteResult> r);

// What the points decoded from one byte of body hold at most, about.
inline constexpr int64_t kDecodedBytesPerBodyByte = 16;

// Decodes one body; the error is the encoding's API error with the decoder's
// text (its first 4096 bytes, then "...") as message.
std::optional<web::Error> HandleWriteBody(std::string_view body, point::Encoding enc,
                                           const std::vector<point::Option>& opts,
                                           std::vector<point::PointRef>* out);

point::Encoding GetPointEncoding(const Request& r);

// The decompressed body for a known encoding name; "unsupported
// content-encoding: %s" for any other (the empty name is the caller's: the
// body is used as it is). With a hold, the plain body is taken from the body
// budget as it grows.
absl::StatusOr<std::string> DecodeBody(std::string_view body, std::string_view encoding,
                                       size_t max_out, web::BudgetHold* hold = nullptr);

// The echo the query asks for; empty for none. Changes the points'
// protobuf-form flag for the JSON forms.
std::string GetEchoOption(const std::vector<point::PointRef>& points, const Request& r);

// The route handler; its one extra is a std::shared_ptr<IAPIWrite>.
ApiResult APIWrite(Context& c, const Extras& extras, size_t max_body = web::kDefaultMaxBodySize);

}  // namespace qv::httpapi
