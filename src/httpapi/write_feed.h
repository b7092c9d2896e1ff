#pragma once
// Where POST /v1/write/<category> hands the points of an accepted request:
// one synchronous call per request, after decoding and before the reply. The
// points belong to the callee from the call on. A call that fails with an
// Unavailable error (the points could not be stored: a full disk, a
// stopping agent) is answered 503 with a Retry-After and the error's text;
// other failed calls are logged by the route. A request that fails (bad body,
// strict warning, dry run) makes no call.
//
// The agent's start-up installs the process-wide feed with SetWriteFeed; the
// route's default implementation (APIWriteImpl) forwards to it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/category.h"

namespace qv::point {
class Point;
using PointRef = std::shared_ptr<Point>;
}  // namespace qv::point

namespace qv::httpapi {

// The Retry-After, in seconds, of a write whose points could not be stored.
inline constexpr std::string_view kStoreRetryAfter = "5";

// The feed switches one write request carries, parsed from its query.
struct WriteFeedOptions {
  // The input the points are counted under: "v1-write.<input>", with
  // ".<storage_index>" appended for a logging write that names an index.
  std::string source;
  std::string storage_index;  // logging only; "": none
  std::string input_version;  // the "version" query value; "": none
  // The "source" query value and the script it maps to ("<source>.p");
  // both empty when the query names no source.
  std::string pipeline_source;
  std::string pipeline_script;
  bool election = false;             // attach the election tags, not the host tags
  bool disable_global_tags = false;  // attach no global tags
};

class IAPIWrite {
 public:
  virtual ~IAPIWrite() = default;
  virtual absl::Status Feed(point::Category category, std::vector<point::PointRef> points,
                            const WriteFeedOptions& options) = 0;
};

// The process-wide feed; nullptr (the default) until the start-up sets one.
void SetWriteFeed(std::shared_ptr<IAPIWrite> feed);
std::shared_ptr<IAPIWrite> WriteFeed();

// Stateless: forwards each call to WriteFeed(), failing with "feed not set"
// while there is none.
std::shared_ptr<IAPIWrite> APIWriteImpl();

}  // namespace qv::httpapi
