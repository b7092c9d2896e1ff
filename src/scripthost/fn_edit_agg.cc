// The stores that outlive one run: aggregation buckets (agg_create,
// agg_metric) and point windows (point_window, window_hit). Without the
// store attached to the run's point they do nothing.

#include <algorithm>
#include <limits>

#include "absl/strings/str_cat.h"
#include "gotext/go_duration.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/fn_edit_common.h"
#include "scripthost/helpers.h"

namespace qv::scripthost::edit {
namespace {

// The most points one window keeps before a hit: a larger ring would let a
// script reserve memory without bound on every new stream.
constexpr int64_t kMaxWindowBefore = 100000;

// A null node is simply not a literal, so callers may pass an argument or list element without
// testing it first.
bool IsLiteral(const Node* n, NodeType kind) { return n != nullptr && n->Type() == kind; }

// Returns null when the node has the wanted kind, otherwise an error placed at the node; want is
// only the wording for the message.
ErrPtr ExpectLiteral(const Task& t, const Node* n, NodeType kind, absl::string_view param,
                     absl::string_view want) {
  if (IsLiteral(n, kind)) return nullptr;
  return ErrAt(t, n, absl::StrCat("param `", param, "` expect ", want, ", got ", KindName(n)));
}

// Holds a script's 64-bit number at the limits of int instead of letting the cast wrap: with a
// 32-bit int, 3000000000 becomes 2147483647, not a negative number.
int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// The checked literals of one agg_create call, stored in the call's PrivateData so that a run need
// not read or parse them again.
struct AggCreateArgs {
  std::string bucket;
  absl::Duration interval;
  int count = 0;
  bool keep_value = false;
};

// Validates the arguments that must be literals and stores them for AggCreate. Bucket name,
// interval, count and keep_value therefore cannot come from variables; const_tags and category are
// left for the run to evaluate.
ErrPtr AggCreateChecking(Task& t, CallExpr& c) {
  // The parameters are read below by their position in this list, and an optional one that was
  // left out is null. Reordering the names would shift the indexes here and in AggCreate.
  absl::Status st = normalizeFuncArgsDeprecated(
      c, {"bucket", "on_interval", "on_count", "keep_value", "const_tags", "category"}, 1);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  const Node* bucket = c.Param[0];
  if (ErrPtr err = ExpectLiteral(t, bucket, NodeType::kStringLiteral, "bucket", "StringLiteral")) {
    return err;
  }
  AggCreateArgs args;
  args.bucket = bucket->AsStringLiteral().Val;
  args.interval = absl::Seconds(60);
  if (const Node* n = c.Param[1]) {
    if (ErrPtr err = ExpectLiteral(t, n, NodeType::kStringLiteral, "on_interval", "StringLiteral")) {
      return err;
    }
    auto d = gotext::ParseDuration(n->AsStringLiteral().Val);
    if (!d.ok()) return ErrAt(t, n, absl::StrCat("parse on_interval: ", d.status().message()));
    args.interval = *d;
  }
  int64_t count = 0;
  if (const Node* n = c.Param[2]) {
    if (ErrPtr err = ExpectLiteral(t, n, NodeType::kIntLiteral, "on_count", "IntegerLiteral")) {
      return err;
    }
    count = n->AsIntegerLiteral().Val;
  }
  // One of the two triggers must be positive. An interval of "0s" passes with an on_count of 10
  // but fails without one, as the count then stays 0.
  if (args.interval <= absl::ZeroDuration() && count <= 0) {
    return ErrAt(t, bucket,
                 "param `on_interval` and `on_count` cannot be less than or equal to 0 at the "
                 "same time");
  }
  args.count = ClampInt(count);
  if (const Node* n = c.Param[3]) {
    if (ErrPtr err = ExpectLiteral(t, n, NodeType::kBoolLiteral, "keep_value", "BoolLiteral")) {
      return err;
    }
    args.keep_value = n->AsBoolLiteral().Val;
  }
  c.PrivateData = std::make_shared<const AggCreateArgs>(std::move(args));
  return nullptr;
}

// Gives the bucket store of the run's point, or null when there is no point or no store. The
// pointer is borrowed, so use it within the call only.
AggBuckets* Buckets(const Task& t) {
  auto pt = getPoint(t.InData());
  return pt.ok() ? (*pt)->GetAggBuckets().get() : nullptr;
}

// Creates the bucket on the first call for a category and name; later calls find it and change
// nothing, so the settings of the first call stay in force.
ErrPtr AggCreate(Task& t, const CallExpr& c) {
  AggBuckets* buckets = Buckets(t);
  // The pointer form of any_cast gives null on another type or an empty value instead of throwing,
  // so a call without checked arguments ends quietly below.
  const auto* args = std::any_cast<std::shared_ptr<const AggCreateArgs>>(&c.PrivateData);
  if (buckets == nullptr || args == nullptr) return nullptr;
  std::optional<point::Category> category;
  if (ErrPtr err = EvalCategory(t, c.Param[5], &category)) return err;
  if (!category) return nullptr;
  const AggCreateArgs& a = **args;
  // Tested before the tags are evaluated, which spares that work for each later point.
  if (buckets->GetBucket(*category, a.bucket) != nullptr) return nullptr;
  std::map<std::string, std::string> const_tags;
  if (const Node* n = c.Param[4]) {
    Value v;
    // Tags are optional extras: if the expression fails or is not a map, the bucket is made
    // without them. Values that are not str are skipped, so {"a": "x", "b": 1} gives only a.
    if (script::RunStmt(t, n, &v) == nullptr && v.type == DType::kMap) {
      for (const auto& [k, e] : std::get<script::MapPtr>(v.v)->items) {
        if (const auto* s = std::get_if<std::string>(&e)) const_tags[k] = *s;
      }
    }
  }
  buckets->CreateBucket(*category, a.bucket, a.interval, a.count, a.keep_value,
                        std::move(const_tags));
  return nullptr;
}

// The checked literals of one agg_metric call. The names in by keep their script order, which
// AggAddMetric relies on to pair them with their values.
struct AggMetricArgs {
  std::string bucket, new_field, agg_fn, agg_field;
  std::vector<std::string> by;
};

// Every argument but the category must be a literal here, so a wrong type is reported by the check
// and not during a run.
ErrPtr AggAddMetricChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(
      c, {"bucket", "new_field", "agg_fn", "agg_by", "agg_field", "category"}, 5);
  if (!st.ok()) return ErrAtName(t, c, std::string(st.message()));
  AggMetricArgs args;
  // The order matches the first three parameters, because the loop uses its index for both this
  // table and c.Param.
  const std::pair<absl::string_view, std::string*> texts[] = {
      {"bucket", &args.bucket}, {"new_field", &args.new_field}, {"agg_fn", &args.agg_fn}};
  for (size_t i = 0; i < 3; ++i) {
    const Node* n = c.Param[i];
    if (ErrPtr err = ExpectLiteral(t, n, NodeType::kStringLiteral, texts[i].first,
                                   "StringLiteral")) {
      return err;
    }
    *texts[i].second = n->AsStringLiteral().Val;
  }
  const Node* by = c.Param[3];
  if (ErrPtr err = ExpectLiteral(t, by, NodeType::kListLiteral, "agg_by", "StringLiteral")) {
    return err;
  }
  for (const Node* e : by->AsListLiteral().List) {
    if (!IsLiteral(e, NodeType::kStringLiteral)) {
      // The error points at the whole list; the element's kind appears only in the message.
      return ErrAt(t, by, absl::StrCat("agg_by elem expect StringLiteral, got ", KindName(e)));
    }
    args.by.push_back(e->AsStringLiteral().Val);
  }
  // Grouping needs at least one key, so an empty list is rejected here; AggAddMetric tests for it
  // again before it does any work.
  if (args.by.empty()) return ErrAt(t, by, "size of param `agg_by` is 0");
  const Node* field = c.Param[4];
  if (ErrPtr err =
          ExpectLiteral(t, field, NodeType::kStringLiteral, "agg_field", "StringLiteral")) {
    return err;
  }
  args.agg_field = field->AsStringLiteral().Val;
  c.PrivateData = std::make_shared<const AggMetricArgs>(std::move(args));
  return nullptr;
}

// The current str values of `keys` (variables first, then the point); false
// when one is missing or not a str.
bool StrValues(const Task& t, const std::vector<std::string>& keys,
               std::vector<std::string>* values) {
  // Cleared first so that a reused vector holds only this call's values. After a false return it
  // may hold the values found so far, so callers must not use it.
  values->clear();
  for (const std::string& k : keys) {
    auto v = t.GetKey(k);
    if (!v.ok() || v->DType != DType::kStr) return false;
    values->push_back(std::get<std::string>(std::move(v->Value)));
  }
  return true;
}

// Adds one value to an existing bucket. A missing store, category, group key, field or bucket
// skips the point without an error, so agg_create has to run before the first agg_metric that
// should count.
ErrPtr AggAddMetric(Task& t, const CallExpr& c) {
  AggBuckets* buckets = Buckets(t);
  const auto* args = std::any_cast<std::shared_ptr<const AggMetricArgs>>(&c.PrivateData);
  if (buckets == nullptr || args == nullptr || (*args)->by.empty()) return nullptr;
  std::optional<point::Category> category;
  if (ErrPtr err = EvalCategory(t, c.Param[5], &category)) return err;
  if (!category) return nullptr;
  const AggMetricArgs& a = **args;
  std::vector<std::string> by_values;
  // One missing group key leaves the point out: with agg_by ["host", "app"] and no app, nothing is
  // added, not even under host alone.
  if (!StrValues(t, a.by, &by_values)) return nullptr;
  auto value = t.GetKey(a.agg_field);
  if (!value.ok()) return nullptr;
  if (std::shared_ptr<Bucket> b = buckets->GetBucket(*category, a.bucket)) {
    // Names and values go in as two lists of equal length, matched by position.
    b->AddMetric(a.new_field, a.agg_fn, a.by, by_values, value->Value);
  }
  return nullptr;
}

// Only the argument names and number are checked here; types are checked in PtWindow, since
// before, after and stream_tags may be any expression.
ErrPtr PtWindowChecking(Task& t, CallExpr& c) {
  absl::Status st = normalizeFuncArgsDeprecated(c, {"before", "after", "stream_tags"}, 2);
  return st.ok() ? nullptr : ErrAtName(t, c, std::string(st.message()));
}

// Evaluates the node and accepts only an int. On an error out is left untouched, so callers must
// test the result before they read it.
ErrPtr EvalInt(Task& t, const Node* n, int64_t* out) {
  Value v;
  if (ErrPtr err = script::RunStmt(t, n, &v)) return err;
  if (v.type != DType::kInt) return ErrAt(t, n, "param data type expect int");
  *out = std::get<int64_t>(v.v);
  return nullptr;
}

// Registers a window for the point's stream, which is identified by the stream_tags keys together
// with their current values.
ErrPtr PtWindow(Task& t, const CallExpr& c) {
  int64_t before = 0, after = 0;
  if (ErrPtr err = EvalInt(t, c.Param[0], &before)) return err;
  if (ErrPtr err = EvalInt(t, c.Param[1], &after)) return err;
  // Compared in 64 bits before the value is clamped. Exactly 100000 is allowed and 100001 is an
  // error, while after is only clamped to the range of int.
  if (before > kMaxWindowBefore) {
    return ErrAt(t, c.Param[0], absl::StrCat("param before must not exceed ", kMaxWindowBefore));
  }
  std::vector<std::string> keys;
  if (const Node* n = c.Param[2]) {
    Value v;
    if (ErrPtr err = script::RunStmt(t, n, &v)) return err;
    if (v.type != DType::kList) return ErrAt(t, n, "param data type expect array");
    for (const script::Elem& e : std::get<script::ListPtr>(v.v)->items) {
      const auto* s = std::get_if<std::string>(&e);
      // A list with an element that is not a str ends the call without a window and without an
      // error, unlike a value that is no list at all.
      if (s == nullptr) return nullptr;
      keys.push_back(*s);
    }
  }
  // Covers both a missing argument and an empty list.
  if (keys.empty()) keys = {"filepath", "host"};
  std::vector<std::string> values;
  // The stream must be fully known: under the default keys, a point that has filepath but no host
  // gets no window.
  if (!StrValues(t, keys, &values)) return nullptr;
  if (auto pt = getPoint(t.InData()); pt.ok()) {
    (*pt)->PtWinRegister(ClampInt(before), ClampInt(after), keys, values);
  }
  return nullptr;
}

ErrPtr PtWindowHit(Task& t, const CallExpr&) {
  if (auto pt = getPoint(t.InData()); pt.ok()) (*pt)->PtWinHit();
  return nullptr;
}

}  // namespace

// Declares each built-in with its check, its run function, its signature and its English and
// Chinese help. The signature text repeats defaults that live elsewhere, such as the 60 seconds in
// AggCreateChecking, so change them together.
absl::Status RegisterAggBuiltins(Registry& r) {
  Builtin all[] = {
      Declare("agg_create", AggCreateChecking, AggCreate,
              "fn agg_create(bucket: str, on_interval: str = \"60s\", on_count: int = 0, "
              "keep_value: bool = false, const_tags: map[string]string = nil, category: str = "
              "\"M\")",
              "Creates an aggregation bucket that flushes every interval or count.",
              "创建一个按时间间隔或数量输出的聚合桶。", {"Aggregation"}),
      Declare("agg_metric", AggAddMetricChecking, AggAddMetric,
              "fn agg_metric(bucket: str, new_field: str, agg_fn: str, agg_by: []string, "
              "agg_field: str, category: str = \"M\")",
              "Adds the value of a key to a bucket, grouped by the values of other keys.",
              "将 key 的值按其他 key 的值分组加入聚合桶。", {"Aggregation"}),
      Declare("point_window", PtWindowChecking, PtWindow,
              "fn point_window(before: int, after: int, stream_tags = [\"filepath\", \"host\"])",
              "Keeps the dropped points around a hit of the point's stream.",
              "保留同一数据流中命中点前后被丢弃的数据点。", {"Other"}),
      Declare("window_hit", [](Task&, CallExpr&) -> ErrPtr { return nullptr; }, PtWindowHit,
              "fn window_hit()", "Marks the point's window as hit.", "标记当前数据点的窗口被命中。",
              {"Other"}),
  };
  // Taken by reference because each entry is moved into the registry. The first failure ends the
  // loop and is returned.
  for (Builtin& b : all) {
    if (absl::Status st = r.Add(std::move(b)); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace qv::scripthost::edit
