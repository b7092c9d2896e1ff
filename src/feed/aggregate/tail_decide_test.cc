/*
 * Checks which verdict sampling pipelines give for a packet: undecided, kept or dropped. Packet
 * builds a one-trace packet with a chosen hash, Pipe builds a prepared pipeline, and Of folds the
 * returned pair into one outcome. A table runs through EvaluatePipelines and, for single
 * pipelines, through DoAction as well. A second test damages the payload in two ways and expects
 * the packet back undecided, with a log line naming the step that failed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "feed/aggregate/tail_sampling.h"
#include "feed/aggregate/test_log.h"
#include "point/point.h"

namespace qv::feed::aggregate {
namespace tail_decide_test {

// Makes one point per status, in the given order, all with the same trace id so they end up in one
// packet. At least one status is needed, because the first packet is dereferenced.
std::shared_ptr<DataPacket> Packet(std::vector<std::string> statuses, uint64_t hash = 0) {
  std::vector<point::PointRef> pts;
  for (auto& s : statuses) {
    auto p = std::make_shared<point::Point>();
    p->SetName("span");
    p->KVs().push_back(point::NewKV("trace_id", "t"));
    p->KVs().push_back(point::NewKV("status", s, {point::WithKVTagSet(true)}));
    pts.push_back(p);
  }
  auto packet = PickTrace("src", pts, 0).begin()->second;
  // Overwriting the hash lets a case choose its bucket directly, since probabilistic pipelines
  // look at the hash modulo 10000.
  packet->group_id_hash = hash;
  return packet;
}

SamplingPipelineRef Pipe(std::string type, std::string cond, std::string action, double rate = 0) {
  auto p = std::make_shared<SamplingPipeline>(
      SamplingPipeline{"p", std::move(type), std::move(cond), std::move(action), rate});
  // Apply prepares the pipeline, condition included, before it can be evaluated.
  EXPECT_TRUE(p->Apply().ok());
  return p;
}

enum Outcome { kUndecided, kKept, kDropped };
// The flag is checked first because an undecided result may still carry the packet; a null packet
// means dropped only once a decision was made.
Outcome Of(const std::pair<bool, std::shared_ptr<DataPacket>>& r) {
  return !r.first ? kUndecided : r.second ? kKept : kDropped;
}

TEST(TailDecide, Pipelines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct DecideCase {
    const char* name;
    std::vector<SamplingPipelineRef> pipes;
    std::vector<std::string> statuses;
    uint64_t hash;
    Outcome want;
  };
  // At rate 0.25, buckets 0 to 2499 are kept: 12499 % 10000 = 2499 stays and 2500 goes. Rate
  // 0.00005 gives floor(0.5) = 0 buckets, so even hash 0 is dropped.
  std::vector<DecideCase> cases = {
      {"second point drops",
       {Pipe("condition", "{status='error'}", "drop")},
       {"ok", "error"},
       0,
       kDropped},
      {"first point keeps first",
       {Pipe("condition", "{status='ok'}", "keep"), Pipe("condition", "{status='error'}", "drop")},
       {"ok", "error"},
       0,
       kKept},
      {"list order within a point",
       {Pipe("condition", "{status='error'}", "drop"),
        Pipe("condition", "{status='error'}", "keep")},
       {"error"},
       0,
       kDropped},
      {"no match", {Pipe("condition", "{status='x'}", "drop")}, {"ok"}, 0, kUndecided},
      {"empty condition never applies", {Pipe("condition", "", "drop")}, {"ok"}, 0, kUndecided},
      {"rate 1 keeps", {Pipe("probabilistic", "", "", 1)}, {"ok"}, 9999, kKept},
      {"rate 0.00005 drops", {Pipe("probabilistic", "", "", 0.00005)}, {"ok"}, 0, kDropped},
      {"2499 kept at 0.25", {Pipe("probabilistic", "", "", 0.25)}, {"ok"}, 12499, kKept},
      {"2500 dropped at 0.25", {Pipe("probabilistic", "", "", 0.25)}, {"ok"}, 2500, kDropped},
      {"rate 0 passed over",
       {Pipe("probabilistic", "", "", 0), Pipe("condition", "{status='ok'}", "drop")},
       {"ok"},
       0,
       kDropped},
      {"NaN with condition drops",
       {Pipe("probabilistic", "{status='ok'}", "", nan)},
       {"ok"},
       0,
       kDropped},
      {"NaN without condition never applies",
       {Pipe("probabilistic", "", "", nan)},
       {"ok"},
       0,
       kUndecided},
      {"huge rate keeps", {Pipe("probabilistic", "", "", 1e300)}, {"ok"}, 9999, kKept},
      {"other type keeps", {Pipe("sample", "{status='ok'}", "drop")}, {"ok"}, 0, kKept},
      {"null entries passed over",
       {nullptr, Pipe("condition", "{status='ok'}", "drop")},
       {"ok"},
       0,
       kDropped},
  };
  for (const auto& tc : cases) {
    // Each evaluation gets a newly built packet, so no case depends on what an earlier call did to
    // it.
    EXPECT_EQ(Of(EvaluatePipelines(tc.pipes, Packet(tc.statuses, tc.hash))), tc.want) << tc.name;
    // DoAction on a lone pipeline must agree with the list form.
    if (tc.pipes.size() == 1) {
      EXPECT_EQ(Of(tc.pipes[0]->DoAction(Packet(tc.statuses, tc.hash))), tc.want) << tc.name;
    }
  }
  // The pipeline has a condition, so the call gets past the early return for pipelines that can't
  // apply and reaches the null check.
  EXPECT_EQ(Of(Pipe("condition", "{status='ok'}", "drop")->DoAction(nullptr)), kUndecided);
}

TEST(TailDecide, UnreadablePayloadIsUndecided) {
  testing::LibLogCapture log;
  // This pipeline would drop the packet if its point could be read, so an undecided result can
  // only come from the error path.
  auto pipe = Pipe("condition", "{status='ok'}", "drop");
  auto walk_fails = Packet({"ok"});
  walk_fails->points_payload = std::string("\x0a\x7f", 2);  // element longer than the payload
  // The pointer is passed by copy, so the test can check below that the very same packet comes
  // back.
  auto r = pipe->DoAction(walk_fails);
  EXPECT_EQ(Of(r), kUndecided);
  EXPECT_EQ(r.second, walk_fails);
  EXPECT_TRUE(log.Has("walk datapacket payload failed"));

  auto decode_fails = Packet({"ok"});
  // Here the outer element is complete and the walk hands it over, but its two bytes don't decode
  // as a point.
  decode_fails->points_payload = std::string("\x0a\x02\xff\xff", 4);
  EXPECT_EQ(Of(pipe->DoAction(decode_fails)), kUndecided);
  EXPECT_TRUE(log.Has("decode datapacket point failed"));
}

}  // namespace tail_decide_test
}  // namespace qv::feed::aggregate
