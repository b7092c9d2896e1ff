/*
 * Checks how an election record is read from metric families, how a status is handed over, and how
 * status texts convert. Most record tests build families by hand to control labels and values; one
 * sets a gauge in the process-wide registry and reads it back through a gather.
 */
#include "metrics/election.h"

#include <gtest/gtest.h>

#include <thread>

#include "metrics.pb.h"

namespace qv::election {
namespace {

using Family = metrics::MetricFamily;

// Adds the four labels in name order, because MetricElectionInfo reads them by position and not by
// name.
void AddStatus(Family* f, const std::string& elected, double value, const std::string& ns = "ns") {
  auto* m = f->add_metric();
  for (auto [k, v] : {std::pair{"elected_id", elected},
                      {"id", std::string("me")},
                      {"namespace", ns},
                      {"status", std::string("success")}}) {
    auto* l = m->add_label();
    l->set_name(k);
    l->set_value(v);
  }
  m->mutable_gauge()->set_value(value);
}

Family StatusFamily() {
  Family f;
  f.set_name("quorvel_election_status");
  return f;
}

// A later metric replaces the result only when its time is strictly greater, so with a and b both
// at 300 the first stays. Times are truncated, 1700000000.9 to 1700000000, and NaN fails the range
// check and becomes 0.
TEST(ElectionInfo, LatestElectionWinsAndTiesKeepTheFirst) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, double>> metrics;
    std::string want_who;
    int64_t want_time;
  } cases[] = {
      {"later second", {{"a", 100}, {"b", 200}}, "b", 200},
      {"later first", {{"b", 200}, {"a", 100}}, "b", 200},
      {"tie", {{"a", 300}, {"b", 300}}, "a", 300},
      {"not elected", {{"a", 0}}, "a", 0},
      {"truncated", {{"a", 1700000000.9}}, "a", 1700000000},
      {"nan", {{"a", std::nan("")}}, "a", 0},
  };
  for (const Case& c : cases) {
    Family f = StatusFamily();
    for (const auto& [who, v] : c.metrics) AddStatus(&f, who, v);
    auto info = MetricElectionInfo(f);
    // A time of 0 still yields a record; the result is empty only when no metric has four labels.
    ASSERT_TRUE(info.has_value()) << c.label;
    EXPECT_EQ(info->WhoElected, c.want_who) << c.label;
    EXPECT_EQ(info->UpdateTime, c.want_time) << c.label;
    EXPECT_EQ(info->Namespace, "ns");
    EXPECT_EQ(info->Status, "success");
  }
}

TEST(ElectionInfo, FamiliesAndLabelCounts) {
  Family prefixed;
  prefixed.set_name("quorvel_election_status_extra");
  // Placed first in the list below, so matching by prefix would return "x" instead of "y".
  AddStatus(&prefixed, "x", 5);
  Family exact = StatusFamily();
  AddStatus(&exact, "y", 6);
  auto* short_metric = exact.add_metric();
  // With one label instead of four this metric is skipped, and "y" remains the result.
  short_metric->add_label()->set_name("namespace");
  auto info = GetElectionInfo({prefixed, exact});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->WhoElected, "y");
  EXPECT_FALSE(GetElectionInfo({prefixed}).has_value());
  EXPECT_FALSE(GetElectionInfo({}).has_value());
  Family only_bad = StatusFamily();
  only_bad.add_metric();
  EXPECT_FALSE(MetricElectionInfo(only_bad).has_value());
  EXPECT_EQ(info->ToJson(),
            R"({"namespace":"ns","elected_hostname":"y","elected_time":6,"status":"success"})");
}

TEST(ElectionInfo, ReadBackThroughTheRegistry) {
  // The read-back returns the latest election in the whole family, so this time must exceed that
  // of any other child in the registry.
  Metrics().status->WithLabelValues({"host-1", "id-1", "ns-r", "success"})->Set(1700000001);
  std::vector<metrics::MetricFamily> fams;
  ASSERT_TRUE(metrics::Gather(&fams).ok());
  auto info = GetElectionInfo(fams);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (ElectionInfo{"ns-r", "host-1", 1700000001, "success"}));
}

TEST(SetStatus, OnlyAWaitingLoopTakesAStatus) {
  // Nothing is receiving yet, so the hand-over fails at once instead of blocking.
  EXPECT_EQ(SetStatus(ElectionStatus::kBanned).message(), "busy or election not enabled");
  std::optional<ElectionStatus> got;
  // The thread writes `got` and the test reads it only after the join, which orders the two
  // accesses.
  std::thread loop([&] { got = StatusChan().Recv(); });
  absl::Status s;
  // Up to 10000 tries with pauses of 1 ms give the thread at least ten seconds to start.
  for (int i = 0; i < 10000; ++i) {  // until the loop is parked in Recv
    s = SetStatus(ElectionStatus::kImpeached);
    if (s.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loop.join();
  EXPECT_TRUE(s.ok()) << s;
  EXPECT_EQ(got, ElectionStatus::kImpeached);
}

TEST(ElectionStatusText, RoundTrips) {
  // 0 to 4 covers all five enumerators.
  for (int i = 0; i <= 4; ++i) {
    auto s = static_cast<ElectionStatus>(i);
    EXPECT_EQ(ParseStatus(StatusText(s)), s);
  }
  EXPECT_EQ(StatusText(ElectionStatus::kDefeat), "defeat");
  EXPECT_FALSE(ParseStatus("won").has_value());
}

}  // namespace
}  // namespace qv::election
