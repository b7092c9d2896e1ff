// The write path: bodies built from points and handed to their queue.
#include "absl/strings/str_format.h"
#include "gateway/io_metrics.h"
#include "gateway/log_gate.h"
#include "gateway/tag_header.h"
#include "gateway/wal/grouper.h"
#include "gateway/wal/halvern_wal.h"
#include "gateway/wal/send_body.h"
#include "gateway/wal/wal_log.h"

namespace qv::gateway {
namespace {

void CountDropped(point::Category cat, size_t n) {
  IOMetrics()
      .wal_point_total->WithLabelValues({std::string(point::Alias(cat)), "drop"})
      ->Add(static_cast<double>(n));
}

}  // namespace

absl::Status HalvernWAL::Write(const std::vector<WriteOption>& options) {
  const std::shared_ptr<Halvern> hv = Client();
  std::vector<WriteOption> all = {
      WithHTTPEncoding(hv->Encoding()),
      WithGzip(hv->GZip ? 1 : -1),
      hv->MaxRawBodySize > 0 ? WithMaxBodyCap(hv->MaxRawBodySize) : nullptr,
  };
  all.insert(all.end(), options.begin(), options.end());
  std::unique_ptr<Writer> w = GetWriter(all);
  struct Back {
    std::unique_ptr<Writer>& w;
    ~Back() { PutWriter(std::move(w)); }
  } back{w};

  if (!w->IndexName.empty()) w->HTTPHeaders["X-Storage-Index-Name"] = w->IndexName;
  if (!w->Callback) {
    if (w->NoWAL) {
      if (hv->GetEndpoints().empty()) {
        return absl::FailedPreconditionError("no endpoints on halvern, should not been here");
      }
      w->Callback = [this, hv](Writer& wr, std::unique_ptr<Body> b) {
        return SendDirect(*hv, wr, std::move(b));
      };
    } else {
      if (set_.walq.count(w->Category) == 0) {
        // Refusing up front keeps the loss visible: the body builder would
        // only log each refused body.
        CountDropped(w->Category, w->Points.size());
        std::string msg = absl::StrFormat("WAL on %s not set, should not been here",
                                          point::String(w->Category));
        WALLog()->Warnf("%s", msg);
        return absl::FailedPreconditionError(msg);
      }
      w->Callback = [this, gzip = hv->GZip](Writer& wr, std::unique_ptr<Body> b) {
        return EnqueueBody(gzip, wr, std::move(b));
      };
    }
  }

  const Tags global = hv->GlobalTags();
  const std::vector<std::string>& keys = hv->CustomTagKeys();
  const bool sink = hv->EnableSinker && (!global.empty() || !keys.empty()) &&
                    !hv->GetEndpoints().empty();
  if (!sink) return w->BuildPointsBody();

  WALLog()->Debugf("under sinker...");
  PtGrouper grouper(hv->SinkerHeaderVersion == "v2");
  GroupedPoints groups = grouper.Group(w->Category, w->Points, global, keys);
  const std::string header = SinkHeaderKey(hv->SinkerHeaderVersion);
  for (const auto& [value, pts] : groups) {
    w->HTTPHeaders[header] = value;
    WithPoints(pts)(*w);
    if (absl::Status s = w->BuildPointsBody(); !s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::Status HalvernWAL::EnqueueBody(bool gzip, Writer& w, std::unique_ptr<Body> body) {
  auto it = set_.walq.find(w.Category);
  if (it == set_.walq.end()) {
    PutBody(std::move(body));
    return absl::FailedPreconditionError(
        absl::StrFormat("WAL on %s not set, should not been here", point::String(w.Category)));
  }
  WALQueue& q = *it->second;
  // Before the put: a no-drop put on a full disk waits for the workers.
  StartWorkers(w.Category);
  // Compressed on the writing task: the category's writers compress side by
  // side, where one flush worker would compress every body in turn.
  if (gzip && body->Gzon != 1) {
    if (absl::Status s = GzipPayload(*body); !s.ok()) {
      CountDropped(w.Category, body->Npts());
      PutBody(std::move(body));
      return s;
    }
  }
  // The queue's text takes the disk cache's lock that rotation holds: only a
  // debug line pays for it.
  if (auto log = WALLog(); log->Enabled(base::LogLevel::kDebug)) {
    log->Debugf("walq pub %s to %s(q: %s)", body->String(), point::String(w.Category), q.String());
  }
  absl::Status s = w.Durable ? q.PutOnDisk(std::move(body)) : q.Put(std::move(body));
  const std::string alias(point::Alias(w.Category));
  IOMetrics().wal_mem_len->WithLabelValues({alias})->Set(static_cast<double>(q.MemLen()));
  IOMetrics().wal_put_failing->WithLabelValues({alias})->Set(s.ok() ? 0 : 1);
  if (s.ok()) return s;
  // Every body meets a full disk alike: one line per interval.
  static LogGate gate(kFaultLogInterval);
  if (gate.Pass()) {
    WALLog()->Errorf("WAL on %s cannot keep bodies, writes are refused until it can: %s",
                     point::String(w.Category), s.message());
  }
  return absl::UnavailableError(absl::StrFormat("WAL on %s cannot keep the points: %s",
                                                point::String(w.Category), s.message()));
}

absl::Status HalvernWAL::SendDirect(const Halvern& hv, Writer& w, std::unique_ptr<Body> body) {
  // The request is marked gzip-encoded when gzip is on, so the body must be.
  absl::Status s = w.Gzip == 1 ? GzipPayload(*body) : absl::OkStatus();
  if (s.ok()) s = hv.GetEndpoints().front()->WritePointData(w, *body);
  PutBody(std::move(body));
  return s;
}

}  // namespace qv::gateway
