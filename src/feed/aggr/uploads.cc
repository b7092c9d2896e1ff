// Uploads of metric batches and tail-sampling packets: split by the body
// limit, encoded into pooled buffers, one POST each: batches on the call's
// senders, packets on the background queue's.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "feed/aggr/aggregator.h"
#include "feed/aggr/marshal_pool.h"
#include "feed/aggr/send_pool.h"
#include "feed/aggr/send_stats.h"
#include "feed/aggr/split.h"
#include "feed/feed.h"
#include "net/cli.h"
#include "point/decoder.h"
#include "web/url.h"

namespace qv::feed::aggr {

// What differs between the two kinds of upload up to the answer.
struct UploadKind {
  std::string_view route;
  std::string_view type;
  const char* no_url;
  // This prefix and send_failed end in a colon and a space because the underlying error text is
  // appended to them; the other two messages stand alone.
  const char* create_failed;
  const char* no_transport;
  const char* send_failed;
  // Metric batches also send their pick key as a routing key. The flag turns on the debug line
  // with the URL and batch count as well.
  bool routing_key;
};

constexpr UploadKind kMetricUpload = {kRouteAggregate,
                                      "metric",
                                      "aggregate endpoint is empty",
                                      "create metric batch request failed: ",
                                      "aggregate transport is nil",
                                      "send metric batches failed: ",
                                      true};
constexpr UploadKind kPacketUpload = {kRouteTailSampling,
                                      "tail_sampling",
                                      "tail sampling endpoint is empty",
                                      "create tail sampling request failed: ",
                                      "tail sampling transport is nil",
                                      "send tail sampling package failed: ",
                                      false};

namespace {

net::Headers PayloadHeaders(size_t body_len, uint64_t pick_key, bool routing_key) {
  std::string len = absl::StrCat(body_len);
  std::string key = absl::StrCat(pick_key);
  net::Headers h = {{"Content-Length", len},
                    {"Content-Type", "application/x-protobuf"},
                    {"Content-Encoding", "identity"},
                    {"X-Payload-Size", len},
                    {"Orlume-Pick-Key", key}};
  if (routing_key) h.emplace_back("Orlume-Routing-Key", key);
  return h;
}

// A packet the gateway did not take goes on as the plain points it holds, as
// the points of a write whose upload failed always did.
void DeliverUnsampled(const aggregate::DataPacket& packet, base::Logger& log) {
  // Without a gateway output there is nowhere to deliver to, and the packet's points end here.
  feed::FeederOutputer* out = feed::GetIO().foHalvern.get();
  if (out == nullptr) return;
  feed::FeedDataPtr fd = feed::GetFeedData();
  std::unique_ptr<point::Decoder> dec =
      point::GetDecoder({point::WithDecEncoding(point::Encoding::kProtobuf)});
  // The payload is dereferenced without a check. SendTailSamplingPackages queues only packets that
  // have a payload, and a new caller must keep to that.
  absl::Status s = dec->Decode(*packet.points_payload, &fd->pts);
  // Handed back before the status is looked at, so the decoder returns on the failure path too.
  point::PutDecoder(std::move(dec));
  if (!s.ok()) {
    log.Errorf("decode tail sampling package failed: %s", s.message());
    return;
  }
  fd->input = packet.source;
  fd->cat = point::CatString(packet.data_type);
  if (s = out->Write(std::move(fd)); !s.ok()) {
    log.Warnf("deliver unsampled %s points failed: %s", packet.data_type, s.message());
  }
}

}  // namespace

absl::StatusOr<net::Response> Aggregator::Exchange(const std::string& url, std::string* body,
                                                   net::Headers headers) const {
  net::Request req;
  req.method = "POST";
  req.url = url;
  // The body is moved into the request rather than copied and is moved back after the round trip,
  // whatever the result. The caller's string therefore gets its buffer again and can return it to
  // the pool.
  req.body = std::move(*body);
  req.headers = std::move(headers);
  req.max_body_size = kMaxAnswerBody;
  // A Timeout of zero or less means the default, so an exchange has a deadline in either case.
  req.deadline = absl::Now() + (Timeout > absl::ZeroDuration() ? Timeout : kDefaultExchangeTimeout);
  // Lets a stop request on uploads_stop_ reach an exchange in progress, so shutdown need not wait
  // for the full deadline.
  req.stop = uploads_stop_.get_token();
  absl::StatusOr<net::Response> resp = Transport->RoundTrip(req);
  *body = std::move(req.body);
  return resp;
}

// The stages both uploads share, from the URL to the answer. The buffer goes
// back to the pool on every way out. Failures are logged and counted here.
absl::StatusOr<net::Response> Aggregator::Upload(const UploadKind& k, uint64_t pick_key,
                                                 std::string body, std::string_view category,
                                                 int64_t n, absl::Time start, size_t batches) {
  // Refers to the body by pointer, so at scope exit it returns whatever buffer the string holds
  // then. Exchange has put the buffer back by that time.
  struct GiveBack {
    std::string* buf;
    ~GiveBack() { PutMarshalBody(std::move(*buf)); }
  };
  std::string url = GetEndpoint(pick_key, k.route);
  GiveBack give_back{&body};
  // Logs, counts one failed upload with its n points under the same reason, and passes the error
  // through so that each stage can return in one line.
  auto fail = [&](std::string_view reason, absl::Status err) {
    Log()->Errorf("%s", err.message());
    RecordFailure(k.type, category, reason, n);
    return err;
  };
  if (url.empty()) return fail("transport", absl::UnavailableError(k.no_url));
  // Parsed to reject a malformed URL before sending and to get a printable form. The request
  // itself uses the original string.
  absl::StatusOr<web::URL> parsed = web::ParseURL(url);
  if (!parsed.ok()) {
    return fail("other", absl::InvalidArgumentError(
                             absl::StrCat(k.create_failed, parsed.status().message())));
  }
  if (k.routing_key) {
    web::URL bare = *parsed;
    // The query carries the token, so it is cleared on a copy and only the bare URL reaches the
    // log.
    bare.raw_query.clear();
    bare.force_query = false;
    Log()->Debugf("send metric batches: url=%s pick_key=%d batches=%d body_size=%d",
                  bare.Redacted(), pick_key, batches, body.size());
  }
  if (!Transport) return fail("transport", absl::UnavailableError(k.no_transport));
  absl::StatusOr<net::Response> resp =
      Exchange(url, &body, PayloadHeaders(body.size(), pick_key, k.routing_key));
  // Measured from the caller's start, so the time spent encoding is included. A failed exchange is
  // measured too, while the earlier exits are not.
  RecordSendLatency(k.type, category, absl::Now() - start);
  if (!resp.ok()) {
    return fail("network",
                absl::UnavailableError(absl::StrCat(k.send_failed, resp.status().message())));
  }
  // An answer with any status counts as an answer here. The two callers judge the status, since
  // they accept different ones.
  return resp;
}

absl::Status Aggregator::SendMetricBatch(uint64_t pick_key, const aggregate::Batchs& batch) {
  const absl::Time start = absl::Now();
  int64_t n = 0;
  // Counted before encoding, so that a marshal failure can report how many points were lost. A
  // batch without points adds 0.
  for (const auto& b : batch.batchs) n += b.points ? static_cast<int64_t>(b.points->arr.size()) : 0;
  absl::StatusOr<std::string> body = MarshalBatchsWithPool(&batch);
  if (!body.ok()) {
    Log()->Errorf("marshal metric batches failed: %s", body.status().message());
    RecordFailure("metric", "unknown", "marshal", n);
    return body.status();
  }
  absl::StatusOr<net::Response> resp =
      Upload(kMetricUpload, pick_key, std::move(*body), "unknown", n, start, batch.batchs.size());
  if (!resp.ok()) return resp.status();
  // Any 2xx will do for metric batches, while a packet needs 200 or 412.
  if (resp->status_code < 200 || resp->status_code > 299) {
    RecordFailure("metric", "unknown", "other", n);
    return absl::UnavailableError(
        absl::StrFormat("metric batches got unexpected status=%d", resp->status_code));
  }
  Log()->Debugf("send metric batches success: status=%d", resp->status_code);
  RecordSendSuccess("metric", "unknown");
  RecordSendPoints("metric", "unknown", n);
  // The answer is cut to kMaxLoggedAnswer bytes for the log. A shorter one is printed whole, since
  // substr clamps the length.
  Log()->Debugf("metric batch response body=%s",
                std::string_view(resp->body).substr(0, kMaxLoggedAnswer));
  return absl::OkStatus();
}

// Flattens the table into one task per piece and sends them through RunAsyncSend, whose status is
// returned to the caller. Packets take another way: they are queued and reported later.
absl::Status Aggregator::SendMetricBatches(const MetricTable& table) {
  if (table.empty()) {
    Log()->Debugf("skip sending metric batches: no batches");
    return absl::OkStatus();
  }
  const int64_t limit = MaxRawBodySizeLimit();
  struct Task {
    uint64_t pick_key;
    aggregate::Batchs batch;
  };
  std::vector<Task> tasks;
  for (const auto& [key, batchs] : table) {
    // An entry without batches would otherwise come back from the splitter as one piece and be
    // posted empty.
    if (batchs.batchs.empty()) continue;
    std::vector<aggregate::Batchs> pieces = SplitBatchsBySize(batchs, limit, *Log());
    if (pieces.size() > 1) {
      Log()->Debugf("split metric batches: pick_key=%d batches=%d split=%d max_raw_body_size=%d",
                    key, batchs.batchs.size(), pieces.size(), limit);
    }
    // Each piece goes out under the table's key, which decides endpoint and headers; the pick_key
    // inside the record is not consulted. With key 77 and a record holding 9, the headers say 77.
    for (auto& p : pieces) tasks.push_back({key, std::move(p)});
  }
  if (tasks.empty()) {
    Log()->Debugf("skip sending metric batches: no valid batches");
    return absl::OkStatus();
  }
  // The callback refers to the local tasks, so the sends have to be finished before this function
  // returns.
  absl::Status s = RunAsyncSend(
      tasks.size(), [&](size_t i) { return SendMetricBatch(tasks[i].pick_key, tasks[i].batch); });
  if (!s.ok()) Log()->Errorf("send metric batches failed: %s", s.message());
  return s;
}

// Runs on a worker of the background queue. An error returned from here makes the job deliver the
// packet's points unsampled, so the status decides where they go next.
absl::Status Aggregator::SendTailSamplingPackage(uint64_t pick_key,
                                                 const aggregate::DataPacket& packet) {
  const absl::Time start = absl::Now();
  const int64_t n = packet.point_count;
  const std::string& category = packet.data_type;
  absl::StatusOr<std::string> body = MarshalDataPacketWithPool(&packet);
  if (!body.ok()) {
    Log()->Errorf("marshal tail sampling package failed: %s", body.status().message());
    RecordFailure("tail_sampling", category, "marshal", n);
    return body.status();
  }
  absl::StatusOr<net::Response> resp =
      Upload(kPacketUpload, pick_key, std::move(*body), category, n, start, 0);
  if (!resp.ok()) return resp.status();
  // 412 means the gateway wants the sampling configuration, which is uploaded again from this
  // worker. Its own throttle keeps a burst of such answers from causing a burst of uploads.
  if (resp->status_code == 412) {
    SendTSConfigToHV();
    Log()->Infof("send tail sampling package got status=%d, resend tail sampling config",
                 resp->status_code);
  } else if (resp->status_code != 200) {
    Log()->Errorf("send tail sampling package got unexpected status=%d", resp->status_code);
    RecordFailure("tail_sampling", category, "server", n);
    return absl::UnavailableError(absl::StrFormat("unexpected status code: %d", resp->status_code));
  }
  RecordSendSuccess("tail_sampling", category);
  RecordSendPoints("tail_sampling", category, n);
  return absl::OkStatus();
}

absl::Status Aggregator::SendTailSamplingPackages(const PacketTable& table) {
  if (table.empty()) {
    Log()->Debugf("skip sending tail sampling packages: no packages");
    return absl::OkStatus();
  }
  const int64_t limit = MaxRawBodySizeLimit();
  // Holding the shared pointer keeps this configuration alive even if a reload replaces it
  // meanwhile. With none held the version is 0 and packets are left as they are.
  std::shared_ptr<const aggregate::TailSamplingConfigs> held = TailSamplingConfig();
  const int64_t version = held ? held->Version : 0;
  struct Task {
    uint64_t pick_key;
    aggregate::DataPacket packet;
  };
  std::vector<Task> tasks;
  for (const auto& [key, packet] : table) {
    // Passes over null entries and packets without points or payload. The code below depends on
    // it: the job's size and the unsampled delivery both dereference the payload.
    if (!packet || packet->point_count <= 0 || !packet->points_payload ||
        packet->points_payload->empty()) {
      continue;
    }
    std::vector<aggregate::DataPacket> pieces;
    // Version 0 marks a packet that was not stamped. With version 5 held, a packet at 0 goes out
    // as 5, while one already at 3 keeps 3. The stamp goes on a copy made before splitting, so the
    // table's packet is unchanged and each piece carries the version.
    if (packet->config_version == 0 && version != 0) {
      aggregate::DataPacket versioned = *packet;
      versioned.config_version = version;
      pieces = SplitDataPacketBySize(versioned, limit, *Log());
    } else {
      pieces = SplitDataPacketBySize(*packet, limit, *Log());
    }
    if (pieces.size() > 1) {
      Log()->Debugf(
          "split tail sampling package: pick_key=%d points=%d split=%d max_raw_body_size=%d", key,
          packet->point_count, pieces.size(), limit);
    }
    for (auto& p : pieces) tasks.push_back({key, std::move(p)});
  }
  if (tasks.empty()) {
    Log()->Debugf("skip sending tail sampling packages: no valid packages");
    return absl::OkStatus();
  }
  size_t refused = 0;
  for (Task& t : tasks) {
    // Shared because std::function needs copyable captures, and because both callbacks of the job
    // use the packet. It lives until the last of them is gone.
    auto packet = std::make_shared<const aggregate::DataPacket>(std::move(t.packet));
    auto lost = [packet](std::string_view reason) {
      RecordFailure("tail_sampling", packet->data_type, reason, packet->point_count);
    };
    UploadQueue::Job job{
        .run =
            [this, key = t.pick_key, packet] {
              if (!SendTailSamplingPackage(key, *packet).ok()) DeliverUnsampled(*packet, *Log());
            },
        .dropped = [lost] { lost("stopped"); },
        .bytes = static_cast<int64_t>(packet->points_payload->size())};
    if (!ts_uploads_.Push(std::move(job))) {
      // A refused job is destroyed without its dropped callback being called, so the loss is
      // counted here, once.
      lost("queue_full");
      ++refused;
    }
  }
  if (refused > 0) {
    Log()->Warnf("tail sampling upload queue full, %d of %d packages dropped", refused,
                 tasks.size());
  }
  // Success means only that the packets were handled here. Refusals and later upload failures show
  // in the log and the counters, not in this status.
  return absl::OkStatus();
}

}  // namespace qv::feed::aggr
