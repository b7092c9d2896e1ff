// Deciding over a tail-sampling packet with its pipelines. The packet's
// points are decoded one at a time into one wrapper, and the walk stops at
// the first point a pipeline applies to.

#include <cmath>

#include "feed/aggregate/logger.h"
#include "feed/aggregate/ptwrap.h"
#include "feed/aggregate/tail_sampling.h"
#include "filter/ast.h"
#include "point/compact.h"

namespace qv::feed::aggregate {

namespace {

bool EveryPoint(const SamplingPipeline& p) {
  return p.Type == kPipelineProbabilistic && p.Condition.empty() && p.Rate > 0;
}

bool AppliesTo(const SamplingPipeline& p, const PtWrap& pt) {
  // A probabilistic pipeline that can keep nothing never decides; NaN is not
  // "0 or less" and so goes on to drop what it applies to.
  if (p.Type == kPipelineProbabilistic && p.Rate <= 0) return false;
  if (p.conds) return p.conds->Eval(pt) >= 0;
  return EveryPoint(p);
}

// The share of the 10000 hash buckets kept, without leaving the integer
// range for rates above 1 or not a number.
uint64_t KeptBuckets(double rate) {
  if (std::isnan(rate)) return 0;
  if (rate >= 1) return 10000;
  return static_cast<uint64_t>(std::floor(rate * 10000));
}

std::shared_ptr<DataPacket> Verdict(const SamplingPipeline& p, std::shared_ptr<DataPacket> packet) {
  if (p.Type == kPipelineCondition) return p.Action == "drop" ? nullptr : packet;
  if (p.Type == kPipelineProbabilistic) {
    if (p.Rate <= 0) return packet;
    return packet->group_id_hash % 10000 < KeptBuckets(p.Rate) ? packet : nullptr;
  }
  Log()->Warnf("unsupported pipeline-type %s", p.Type);
  return packet;
}

std::pair<bool, std::shared_ptr<DataPacket>> Evaluate(
    const std::vector<const SamplingPipeline*>& pipelines, std::shared_ptr<DataPacket> packet) {
  if (!packet) return {false, nullptr};
  PtWrap wrap;
  const SamplingPipeline* decider = nullptr;
  absl::Status decode_error;
  const std::string_view payload =
      packet->points_payload ? std::string_view(*packet->points_payload) : std::string_view();
  absl::Status walked = point::WalkPBPointsPayload(payload, [&](std::string_view pb) {
    decode_error = wrap.Reset(pb);
    if (!decode_error.ok()) return false;
    for (const SamplingPipeline* p : pipelines) {
      if (p && AppliesTo(*p, wrap)) {
        decider = p;
        return false;
      }
    }
    return true;
  });
  if (!decode_error.ok()) {
    Log()->Errorf("decode datapacket point failed: %s", decode_error.message());
    return {false, packet};
  }
  if (!walked.ok()) {
    Log()->Errorf("walk datapacket payload failed: %s", walked.message());
    return {false, packet};
  }
  if (decider == nullptr) return {false, packet};
  return {true, Verdict(*decider, std::move(packet))};
}

}  // namespace

std::pair<bool, std::shared_ptr<DataPacket>> EvaluatePipelines(
    const std::vector<SamplingPipelineRef>& pipelines, std::shared_ptr<DataPacket> packet) {
  std::vector<const SamplingPipeline*> list;
  list.reserve(pipelines.size());
  for (const auto& p : pipelines) list.push_back(p.get());
  return Evaluate(list, std::move(packet));
}

std::pair<bool, std::shared_ptr<DataPacket>> SamplingPipeline::DoAction(
    std::shared_ptr<DataPacket> packet) const {
  if (!conds && !EveryPoint(*this)) return {false, packet};
  if (!packet) return {false, nullptr};
  return Evaluate({this}, std::move(packet));
}

}  // namespace qv::feed::aggregate
