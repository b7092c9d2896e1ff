// Process, the feed's first step, and the selections it is made of. The
// held documents are copied under the read lock; everything else works on
// the copies and on records that belong to the call.

#include "feed/aggr/aggregator.h"

namespace qv::feed::aggr {

namespace {

struct PacketCounts {
  int64_t points = 0;
  int64_t packets = 0;  // with points and a payload
};

// Null entries are skipped. The two totals can differ: a packet with 3 points but an empty payload
// adds 3 to points and nothing to packets.
PacketCounts Count(const PacketTable& table) {
  PacketCounts c;
  for (const auto& [key, p] : table) {
    if (!p) continue;
    c.points += p->point_count;
    if (p->point_count > 0 && p->points_payload && !p->points_payload->empty()) c.packets++;
  }
  return c;
}

}  // namespace

// The group hash seeds the chain, then token, data type and group key are mixed in, so equal group
// hashes under two group keys do not land on one table entry. A null packet gives 0.
uint64_t TailSamplingPacketPickKey(const aggregate::DataPacket* packet) {
  if (packet == nullptr) return 0;
  uint64_t h = aggregate::HashToken(packet->token, packet->group_id_hash);
  h = aggregate::HashCombine(h, aggregate::XXH(packet->data_type));
  return aggregate::HashCombine(h, aggregate::XXH(packet->group_key));
}

// Runs the dimensions in their configured order, each seeing just the points the earlier ones
// left. With dimensions user then session, a log carrying both fields goes into the user packet
// alone, so no point is taken twice.
aggregate::GroupPick Aggregator::PickGroups(const aggregate::GroupTailSampling& section,
                                            point::Category cat, std::string_view source,
                                            const std::vector<point::PointRef>& pts,
                                            int64_t version) const {
  aggregate::GroupPick out;
  // Starting from all points means a section without dimensions passes everything through.
  out.rest = pts;
  std::string token = DefaultToken();
  for (const auto& dim : section.GroupDimensions) {
    if (!dim) continue;
    aggregate::GroupPick picked = aggregate::PickByGroupKey(dim->GroupKey, source, out.rest, cat);
    for (auto& [hash, packet] : picked.packets) {
      // The token has to be set before the pick key is computed below, because the key hashes it.
      packet->token = token;
      packet->config_version = version;
      out.packets[TailSamplingPacketPickKey(packet.get())] = std::move(packet);
    }
    out.rest = std::move(picked.rest);
  }
  return out;
}

MetricTable Aggregator::PickMetric(std::string_view category,
                                   const std::vector<point::PointRef>& pts) {
  State st = Snapshot();
  // A reload sets metric_enabled only when a metric set is held and ready, so the pointer needs no
  // null check after this.
  if (!st.metric_enabled) return {};
  return st.metric->PickPoints(category, pts);
}

// Asks just for a held configuration, where Process also wants its Tracing section. No list for
// unplaced spans is passed, so the caller does not learn which spans found no trace.
PacketTable Aggregator::PickTrace(std::string_view source,
                                  const std::vector<point::PointRef>& pts) {
  State st = Snapshot();
  if (!st.tail_sampling) return {};
  PacketTable table = aggregate::PickTrace(source, pts, st.tail_sampling->Version);
  std::string token = DefaultToken();
  for (auto& [hash, packet] : table) packet->token = token;
  return table;
}

aggregate::GroupPick Aggregator::PickLogging(std::string_view source,
                                             const std::vector<point::PointRef>& pts) {
  State st = Snapshot();
  // Without a section there are no packets and every point comes back in rest.
  if (!st.tail_sampling || !st.tail_sampling->Logging) return {{}, pts};
  return PickGroups(*st.tail_sampling->Logging, point::Category::kLogging, source, pts,
                    st.tail_sampling->Version);
}

aggregate::GroupPick Aggregator::PickRUM(std::string_view source,
                                         const std::vector<point::PointRef>& pts) {
  State st = Snapshot();
  if (!st.tail_sampling || !st.tail_sampling->RUM) return {{}, pts};
  return PickGroups(*st.tail_sampling->RUM, point::Category::kRUM, source, pts,
                    st.tail_sampling->Version);
}

// Metric selection comes first and takes nothing away from the points; tail sampling then splits
// the same points into packets and a remainder. At most one sampling branch runs, as it depends on
// the category.
absl::StatusOr<feed::ProcessResult> Aggregator::Process(point::Category cat,
                                                        std::string_view source,
                                                        const std::vector<point::PointRef>& pts) {
  feed::ProcessResult res;
  // Points starts as the full input, so each early return below that yields res forwards
  // everything.
  res.Points = pts;
  // One snapshot serves the whole call, so a reload in the middle cannot mix two configurations.
  State st = Snapshot();

  if (st.metric_enabled) {
    std::string_view name = point::String(cat);
    MetricTable table = st.metric->PickPoints(name, pts);
    if (!table.empty()) {
      Log()->Debugf("PickMetric batch=%d category is %s  from pts len=%d", table.size(), name,
                    pts.size());
    }
    for (const auto& [key, batchs] : table) {
      // Counted before sending, so the totals tell what was selected, not what arrived.
      res.BatchPackages += static_cast<int64_t>(batchs.batchs.size());
      for (const auto& b : batchs.batchs) {
        if (b.points) res.SelectedPoints += static_cast<int64_t>(b.points->arr.size());
      }
    }
    if (!table.empty()) {
      Log()->Debugf("metric enable,pick metric batch len=%d for category =%s", table.size(), name);
    }
    // A failure here is logged and not returned: the points themselves still go on, and sampling
    // still runs.
    absl::Status s = SendMetricBatches(table);
    if (!s.ok()) Log()->Errorf("send metric batches failed: %s", s.message());
  }

  if (!st.tail_sampling_enabled || !st.tail_sampling) return res;
  // The reference stays valid because st keeps its own hold on the configuration until the call
  // returns.
  const aggregate::TailSamplingConfigs& ts = *st.tail_sampling;

  if (cat == point::Category::kTracing && ts.Tracing) {
    // Spans no trace takes go on unsampled rather than nowhere.
    std::vector<point::PointRef> unplaced;
    PacketTable table = aggregate::PickTrace(source, pts, ts.Version, &unplaced);
    std::string token = DefaultToken();
    for (auto& [hash, packet] : table) packet->token = token;
    Log()->Debugf("PickTrace packages=%d", table.size());
    PacketCounts counts = Count(table);
    res.SelectedPoints += counts.points;
    res.TailSamplingPackages = counts.packets;
    // On an error the status replaces the whole result, including the metric counts gathered
    // above.
    absl::Status s = SendTailSamplingPackages(table);
    if (!s.ok()) {
      Log()->Errorf("process tracing points failed: %s", s.message());
      return s;
    }
    // Must be read before unplaced is moved out below. Four spans of which one fits no trace give
    // Consumed false and one entry in Points.
    res.Consumed = unplaced.empty();
    Log()->Debugf("process tracing points done: input=%s pts=%d packages=%d consumed=%s", source,
                  pts.size(), table.size(), res.Consumed ? "true" : "false");
    res.Points = std::move(unplaced);
    return res;
  }

  const bool logging = cat == point::Category::kLogging && ts.Logging;
  const bool rum = cat == point::Category::kRUM && ts.RUM;
  // Other categories, and those whose section is absent, leave with their points untouched.
  if (!logging && !rum) return res;
  const char* what = logging ? "logging" : "rum";
  aggregate::GroupPick picked =
      PickGroups(logging ? *ts.Logging : *ts.RUM, cat, source, pts, ts.Version);
  Log()->Debugf("%s packages=%d passthrough=%d", logging ? "PickLogging" : "PickRUM",
                picked.packets.size(), picked.rest.size());
  PacketCounts counts = Count(picked.packets);
  res.SelectedPoints += counts.points;
  res.TailSamplingPackages = counts.packets;
  absl::Status s = SendTailSamplingPackages(picked.packets);
  if (!s.ok()) {
    Log()->Errorf("process %s points failed: %s", what, s.message());
    return s;
  }
  Log()->Debugf("process %s points done: input=%s pts=%d packages=%d passthrough=%d", what, source,
                pts.size(), picked.packets.size(), picked.rest.size());
  // Points no dimension took go on. Consumed is not set in this branch, even when nothing remains.
  res.Points = std::move(picked.rest);
  return res;
}

}  // namespace qv::feed::aggr
