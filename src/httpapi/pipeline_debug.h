#pragma once
// POST /v1/pipeline/debug: compiles the scripts a request sends for one
// category, turns its base64 samples into points, runs the chosen script on
// each point under a per-point stop signal (15 s), adds the points the
// request's own aggregation buckets hand over, optionally benchmarks, and
// answers one result per point. Nothing is fed. A compile error of the chosen
// script is a 200 reply holding only "pl_errors". Limits: 1 MiB per script
// and 32 MiB per sample, after base64 decoding; 1000 points across the
// samples and the points their runs create; 60 s for all the runs of one
// request and its benchmark, after which the request fails. The runs also end
// when the process exits. At most two requests run at once, so that debug
// runs never take the workers the data routes need: another waits up to a
// second for its turn, then gets 503.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "httpapi/handler.h"
#include "point/category.h"
#include "point/point.h"
#include "scripthost/debug_run.h"

namespace qv::httpapi {

inline constexpr size_t kMaxDebugScriptSize = 1 << 20;
inline constexpr size_t kMaxDebugSampleSize = 32 << 20;
inline constexpr size_t kMaxDebugPoints = 1000;
inline constexpr absl::Duration kDebugTotalTimeout = absl::Seconds(60);
inline constexpr int kMaxDebugRunsAtOnce = 2;
inline constexpr absl::Duration kDebugTurnWait = absl::Seconds(1);

struct pipelineDebugRequest {
  std::map<std::string, std::map<std::string, std::string>> pipeline;
  std::string script_name;
  std::string category;
  std::vector<std::string> data;
  std::string data_type;
  std::string multiline;  // accepted, not used
  std::string encode;
  bool benchmark = false;
  std::string timezone;  // accepted, not used
};

// The body as the request record, or the JSON decoding error.
absl::StatusOr<pipelineDebugRequest> ParsePipelineDebugRequest(std::string_view body);

// name -> base64 text to "<name>.p" -> text; the first failing script's error
// ("script size exceeds 1MB limit" over the limit).
absl::StatusOr<std::map<std::string, std::string>> decodePipeline(
    const std::map<std::string, std::string>& scripts);

// The samples as points; `name` names the raw-text points.
absl::StatusOr<std::vector<point::PointRef>> decodeDataAndConv2Point(
    point::Category category, const std::string& name, const pipelineDebugRequest& req);

// GBK or GB18030 (the encoding's name in any case) to UTF-8; else unchanged.
std::string iconv(std::string_view data, std::string_view encoding);

// The route's handler with stop signals from `new_signal` (one per point),
// all runs of a request together within `total`.
APIHandler PipelineDebugHandler(scripthost::SignalFactory new_signal,
                                absl::Duration total = kDebugTotalTimeout);
ApiResult apiPipelineDebugHandler(Context& c, const Extras& extras);

}  // namespace qv::httpapi
