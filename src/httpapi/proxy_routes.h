#pragma once
// Gateway proxies and reports. POST /v1/query/raw and POST/DELETE
// /v1/object/labels forward to the gateway with the agent's workspace token
// and pass the gateway's body through as raw JSON with status 200 (also when
// the gateway answered 4xx); POST /v1/lasterror records an outside
// collector's error as a last error of the feed; POST /v1/election?status=
// offers a status to the election loop without waiting.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "httpapi/handler.h"
#include "metrics/runtime.h"

namespace qv::gateway {
class Halvern;
}

namespace qv::httpapi {

// What the proxy routes use of the gateway client. A reply carries the
// gateway's body, or the error of a request that did not get one through.
struct GatewayReply {
  std::string body;
  absl::Status err;
};
class IAPIGateway {
 public:
  virtual ~IAPIGateway() = default;
  virtual std::vector<std::string> GetTokens() const = 0;
  virtual GatewayReply HQSQuery(std::string body) = 0;
  virtual GatewayReply UpsertObjectLabels(const std::string& token, std::string body) = 0;
  virtual GatewayReply DeleteObjectLabels(const std::string& token, std::string body) = 0;
};
// Over a live client, kept alive by the result; nullptr for none.
std::shared_ptr<IAPIGateway> HalvernGateway(std::shared_ptr<const gateway::Halvern> hv);

// Where POST /v1/lasterror hands a reported error.
class IAPIPutLastError {
 public:
  virtual ~IAPIPutLastError() = default;
  virtual void FeedLastError(const std::string& err, const metrics::LastError& info) = 0;
};
// The process-wide feeder of last errors; the default counts the error in
// the process's last-error metrics.
void SetLastErrorFeeder(std::shared_ptr<IAPIPutLastError> feeder);
std::shared_ptr<IAPIPutLastError> LastErrorFeeder();

struct SingleQuery {
  std::optional<std::vector<int64_t>> TimeRange;  // time_range
  // search_after: each element re-encoded as JSON (numbers through a double)
  std::optional<std::vector<std::string>> SearchAfter;
  std::optional<std::vector<std::optional<std::map<std::string, std::string>>>> OrderBy;
  std::string Query, Conditions, MaxDuration;
  int64_t MaxPoint = 0, Limit = 0, SLimit = 0, Offset = 0, SOffset = 0;
  bool DisableSlimit = false, DisableMultipleField = false, Highlight = false;
};

struct QueryRaw {
  std::string Token;
  std::optional<std::vector<SingleQuery>> Queries;
  bool EchoExplain = false;

  // Every member, zero values included; an absent list as null.
  absl::StatusOr<std::string> JSON() const;
  std::string String() const;  // "" when encoding fails
};
// Members outside the two records are dropped; keys match without regard to
// case; a value of the wrong type fails.
absl::StatusOr<QueryRaw> ParseQueryRaw(std::string_view body);

// The route handlers. The proxies take one std::shared_ptr<IAPIGateway>, the
// last-error route one std::shared_ptr<IAPIPutLastError>; the election route
// ignores its extras.
ApiResult APIQueryRaw(Context& c, const Extras& extras);
ApiResult APICreateOrUpdateObjectLabel(Context& c, const Extras& extras);
ApiResult APIDeleteObjectLabel(Context& c, const Extras& extras);
ApiResult APIPutLastError(Context& c, const Extras& extras);
ApiResult APIElectionStatus(Context& c, const Extras& extras);

}  // namespace qv::httpapi
