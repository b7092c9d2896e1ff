/*
 * Runs exposition text through the parser and a Converter, then compares the resulting points as
 * lines of text. Convert makes the whole trip for one batch, and Render flattens a point so that a
 * failed check shows what differs. Expected lists can be exact because the converter puts families
 * in name order. Name splitting and number texts are checked directly.
 */
#include "prom/convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "point/point.h"

namespace qv::prom {
namespace {

// "measurement k=v,... | f=v,..." with tags sorted, fields in list order.
std::string Render(const point::Point& pt) {
  std::vector<std::string> tags;
  std::string fields;
  for (const auto& kv : pt.KVs()) {
    if (kv->is_tag) {
      tags.push_back(kv->key + "=" + std::get<point::kValS>(kv->val));
      continue;
    }
    if (!fields.empty()) fields += ",";
    fields += kv->key + "=";
    if (const auto* d = std::get_if<point::kValF>(&kv->val)) {
      fields += NumberText(*d);
    } else if (const auto* s = std::get_if<point::kValS>(&kv->val)) {
      fields += "\"" + *s + "\"";
    } else {
      // The "?" makes a field of another type, such as an integer, fail the comparison, so counts
      // are pinned as floating-point.
      fields += "?";
    }
  }
  std::sort(tags.begin(), tags.end());
  std::string out = pt.Name();
  for (size_t i = 0; i < tags.size(); ++i) out += (i ? "," : " ") + tags[i];
  return out + " | " + fields;
}

// Converts in a single batch with a fixed time of 1000 ns. The set callback runs after that
// default, so a test can replace it; out receives the points themselves for what Render leaves
// out, such as timestamps.
std::vector<std::string> Convert(const std::string& text,
                                 const std::function<void(ConvertOptions&)>& set = {},
                                 std::vector<point::PointRef>* out = nullptr) {
  ConvertOptions o;
  o.ptts = 1000;
  if (set) set(o);
  Converter c(o);
  c.BeginScrape();
  auto parser = NewTextParser();
  StringReader r(text);
  auto fams = parser->TextToMetricFamilies(r);
  EXPECT_TRUE(fams.ok()) << fams.status();
  auto pts = c.MetricFamilies2points(*fams);
  EXPECT_EQ(c.pt_count, static_cast<int64_t>(pts.size()));
  std::vector<std::string> res;
  for (const auto& p : pts) res.push_back(Render(*p));
  if (out) *out = pts;
  return res;
}

using V = std::vector<std::string>;

TEST(GetNames, Table) {
  struct Case {
    std::string name, m, f;
    std::function<void(ConvertOptions&)> set;
  };
  auto keep = [](ConvertOptions& o) { o.keep_exist_metric_name = true; };
  auto etcd = [](ConvertOptions& o) {
    // The rule named "never" has an empty prefix and must be passed over. The "_" rule has no
    // name, and its bare underscore is trimmed away, which ends in "prom".
    o.measurements = {{"", "etcd_network_", ""}, {"", "_", ""}, {"", "", "never"}};
  };
  // "x" and "_x" have one character to work with and become "unknown", while "up" has two and
  // names both parts.
  std::vector<Case> cases = {
      {"http_requests_total", "http", "requests_total", {}},
      {"http_requests_total", "http", "http_requests_total", keep},
      {"x", "unknown", "unknown", {}},
      {"_x", "unknown", "unknown", {}},
      {"__", "unknown", "unknown", {}},
      {"up", "up", "up", {}},
      {"abc_", "abc", "abc", {}},
      {"_go_gc", "go", "gc", {}},
      {"etcd_network_peer_sent_bytes_total", "etcd_network", "peer_sent_bytes_total", etcd},
      {"_go_gc", "prom", "go_gc", etcd},
      {"a_b", "m", "a_b", [](ConvertOptions& o) { o.measurement_name = "m"; }},
      {"a_b", "p_a", "b", [](ConvertOptions& o) { o.measurement_prefix = "p_"; }},
      {"etcd_server_x", "srv", "x",
       [](ConvertOptions& o) {
         o.measurement_name = "m";
         o.measurements = {{"", "etcd_server_", "srv"}};
       }},
  };
  for (const auto& c : cases) {
    ConvertOptions o;
    if (c.set) c.set(o);
    Converter conv(o);
    auto [m, f] = conv.GetNames(c.name);
    EXPECT_EQ(m, c.m) << c.name;
    EXPECT_EQ(f, c.f) << c.name;
  }
}

// Exponent form starts at 1e6 and below 1e-4, with a sign and at least two digits, so 1e6 reads
// "1e+06" and not "1000000".
TEST(NumberText, GoShortestForm) {
  EXPECT_EQ(NumberText(0.005), "0.005");
  EXPECT_EQ(NumberText(0.25), "0.25");
  EXPECT_EQ(NumberText(10), "10");
  EXPECT_EQ(NumberText(1e6), "1e+06");
  EXPECT_EQ(NumberText(1e-5), "1e-05");
  EXPECT_EQ(NumberText(INFINITY), "+Inf");
  EXPECT_EQ(NumberText(-INFINITY), "-Inf");
}

// The g and h samples have no TYPE line and count as untyped; their NaN and infinite values make
// no point, so the counter is the sole result.
TEST(Convert, CounterGaugeUntyped) {
  EXPECT_EQ(Convert("# TYPE http_requests_total counter\nhttp_requests_total{code=\"200\"} 5\n"
                    "g NaN\nh +Inf\n"),
            V{"http code=200 | requests_total=5"});
}

// The count and sum point leads, followed by quantiles or buckets in text order; the 0.99 quantile
// is NaN and drops out.
TEST(Convert, SummaryAndHistogramPoints) {
  EXPECT_EQ(Convert("# TYPE rpc_seconds summary\nrpc_seconds{quantile=\"0.5\"} 1\n"
                    "rpc_seconds{quantile=\"0.9\"} 2\nrpc_seconds{quantile=\"0.99\"} NaN\n"
                    "rpc_seconds_sum 10\nrpc_seconds_count 4\n"),
            (V{"rpc | seconds_count=4,seconds_sum=10", "rpc quantile=0.5 | seconds=1",
               "rpc quantile=0.9 | seconds=2"}));
  EXPECT_EQ(Convert("# TYPE req_size histogram\nreq_size_bucket{le=\"0.1\"} 1\n"
                    "req_size_bucket{le=\"1\"} 2\nreq_size_bucket{le=\"+Inf\"} 3\n"
                    "req_size_sum 1.5\nreq_size_count 3\n"),
            (V{"req | size_count=3,size_sum=1.5", "req le=0.1 | size_bucket=1",
               "req le=1 | size_bucket=2", "req le=+Inf | size_bucket=3"}));
}

// a_b sorts before the info family's name, so its version tag shows that info families are handled
// first. The info label also replaces a_b's own version unless disable_info_tag is set.
TEST(Convert, InfoTagsWinButNeverReachBuckets) {
  const std::string text =
      "# TYPE target info\ntarget_info{version=\"1.2\"} 1\n"
      "a_b{version=\"own\"} 1\n"
      "# TYPE h_x histogram\nh_x_bucket{le=\"1\"} 1\nh_x_count 1\nh_x_sum 1\n";
  EXPECT_EQ(Convert(text),
            (V{"a version=1.2 | b=1", "h version=1.2 | x_count=1,x_sum=1", "h le=1 | x_bucket=1"}));
  EXPECT_EQ(Convert(text, [](ConvertOptions& o) { o.disable_info_tag = true; }),
            (V{"a version=own | b=1", "h | x_count=1,x_sum=1", "h le=1 | x_bucket=1"}));
  // Filtered by type, the info family adds nothing.
  EXPECT_EQ(Convert(text, [](ConvertOptions& o) { o.metric_types = {"Untyped"}; }),
            (V{"a version=own | b=1"}));
}

// The label env=b beats the configured env=a on the count and sum point, but GetTagsWithLE adds
// the configured tags first, so the bucket carries env=a.
TEST(Convert, ConfiguredTagsLoseToLabelsExceptOnBuckets) {
  auto env = [](ConvertOptions& o) { o.tags = {{"env", "a"}}; };
  EXPECT_EQ(Convert("# TYPE h_x histogram\nh_x_bucket{env=\"b\",le=\"1\"} 1\nh_x_count{env=\"b\"} "
                    "1\nh_x_sum{env=\"b\"} 1\n",
                    env),
            (V{"h env=b | x_count=1,x_sum=1", "h env=a,le=1 | x_bucket=1"}));
}

TEST(Convert, TagRemovalRenameAndValueFilter) {
  const std::string text = "m_v{a=\"1\",b=\"2\",code=\"503\",drop=\"x\"} 1\n";
  // "drop" goes by name and "code" by value, as 503 matches ^5, so neither shows up below and the
  // cases differ in the rename alone.
  auto base = [](ConvertOptions& o) {
    o.tags_ignore = {"drop"};
    o.ignore_tag_kv.emplace();
    (*o.ignore_tag_kv)["code"] = CompileAll({"^5"});
  };
  EXPECT_EQ(Convert(text,
                    [&](ConvertOptions& o) {
                      base(o);
                      // b exists and may not be overwritten, so the rename is skipped and both
                      // tags stay.
                      o.tags_rename = RenameTags{false, {{"a", "b"}}};
                    }),
            V{"m a=1,b=2 | v=1"});
  EXPECT_EQ(Convert(text,
                    [&](ConvertOptions& o) {
                      base(o);
                      o.tags_rename = RenameTags{true, {{"a", "b"}}};
                    }),
            V{"m b=1 | v=1"});
  EXPECT_EQ(Convert(text,
                    [&](ConvertOptions& o) {
                      base(o);
                      o.tags_rename = RenameTags{false, {{"a", "z"}}};
                    }),
            V{"m b=2,z=1 | v=1"});
}

TEST(Convert, NameAndTypeFilters) {
  const std::string text = "# TYPE a_x counter\na_x 1\n# TYPE b_x gauge\nb_x 2\n";
  EXPECT_EQ(Convert(text, [](ConvertOptions& o) { o.metric_types = {"Counter"}; }), V{"a | x=1"});
  EXPECT_EQ(Convert(text,
                    [](ConvertOptions& o) {
                      o.metric_name_filter = CompileAll({"_x"});
                      o.metric_name_filter_ignore = CompileAll({"^b"});
                    }),
            V{"a | x=1"});
  std::vector<std::pair<std::string, std::string>> bad;
  // "(" fails to compile and is reported with its text; "ok" is kept, hence a size of 1.
  EXPECT_EQ(CompileAll({"(", "ok"}, &bad).size(), 1u);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].first, "(");
}

TEST(Convert, AsLogging) {
  auto on = [](ConvertOptions& o) { o.as_logging = AsLogging{true, ""}; };
  EXPECT_EQ(Convert("m_v{x=\"1\"} 1\nm_w{status=\"warn\"} 2\n", on).size(), 2u);
  auto pts = Convert("m_v{x=\"1\"} 1\n", on);
  EXPECT_EQ(pts, V{"m service=m,x=1 | v=1,status=\"INFO\""});
  // The sample's own status label keeps its place, so no INFO field is added.
  EXPECT_EQ(Convert("m_w{status=\"warn\"} 2\n", on), V{"m service=m,status=warn | w=2"});
}

TEST(Convert, Timestamps) {
  std::vector<point::PointRef> pts;
  auto honor = [](ConvertOptions& o) { o.honor_timestamps = true; };
  // Four points come out: one for each untyped sample, one for count and sum, and one for the
  // quantile. With no sum in the text, sx_sum reads 0.
  Convert("a_b 1 5\na_c 1 0\n# TYPE sx summary\nsx{quantile=\"0.5\"} 1 7\nsx_count 1 7\n", honor,
          &pts);
  ASSERT_EQ(pts.size(), 4u);
  std::map<std::string, int64_t> times;
  // Keyed by the rendered text, so the order of points does not matter; a missing point reads as
  // time 0 and fails the check.
  for (const auto& p : pts) times[Render(*p)] = p->UnixNano();
  EXPECT_EQ(times["a | b=1"], 5000000);
  EXPECT_EQ(times["a | c=1"], 1000) << "0 keeps the conversion time";
  EXPECT_EQ(times["sx | sx_count=1,sx_sum=0"], 1000) << "count/sum points never take it";
  EXPECT_EQ(times["sx quantile=0.5 | sx=1"], 7000000);
  Convert("a_b 1 5\n", {}, &pts);
  EXPECT_EQ(pts[0]->UnixNano(), 1000);
}

}  // namespace
}  // namespace qv::prom
