/*
 * Selects the points that aggregation rules apply to and packs them into batches keyed by hash.
 * Select filters by measurement, condition and field, then emits a new point per matching field
 * with the rule's group-by keys appended. RoutingKey and PickKey read such a point: the first
 * mixes in group-by values and the metric field, the second only the measurement and key names, so
 * PickPoints can gather many batches under one pick key. PtWrap lets filter conditions read either
 * a live point or a decoded record.
 */
#include <cmath>
#include <limits>

#include "base/saturate.h"
#include "base/status.h"
#include "feed/aggregate/ptwrap.h"
#include "feed/aggregate/rules.h"
#include "filter/ast.h"

namespace qv::feed::aggregate {

// ---- PtWrap ----

absl::Status PtWrap::Reset(std::string_view pb_bytes) {
  // Dropping the point pointer makes Get read pb_ from here on; a pointer left set would hide the
  // decoded record.
  pt_ = nullptr;
  pb_.Reset();
  // Empty input is no error: it leaves a record without fields, so every later Get finds nothing.
  if (pb_bytes.empty()) return absl::OkStatus();
  return base::Wrap("unmarshal pb point", pb_.Unmarshal(pb_bytes));
}

// Kinds without a filter counterpart, arrays among them, become Nil, which Get reports differently
// from a missing key.
filter::Value FilterValue(const point::Field& f) {
  switch (f.Kind()) {
    case point::kValI:
      return filter::Value::Int(std::get<point::kValI>(f.val));
    case point::kValU:
      return filter::Value::Uint(std::get<point::kValU>(f.val));
    case point::kValF:
      return filter::Value::Float(std::get<point::kValF>(f.val));
    case point::kValB:
      return filter::Value::Bool(std::get<point::kValB>(f.val));
    case point::kValD: {
      const auto& d = std::get<point::kValD>(f.val);
      return filter::Value::Bytes(d ? std::string_view(*d) : std::string_view());
    }
    case point::kValS:
      return filter::Value::Text(std::get<point::kValS>(f.val));
    default:
      return filter::Value::Nil();
  }
}

// Linear search where the first field with the key wins. nullopt means the key is absent; a
// present field of an unsupported kind gives a Nil value instead.
std::optional<filter::Value> PtWrap::Get(std::string_view key) const {
  const point::KVs& kvs = pt_ != nullptr ? pt_->KVs() : pb_.fields;
  for (const auto& f : kvs) {
    if (f != nullptr && f->key == key) return FilterValue(*f);
  }
  return std::nullopt;
}

// ---- keys ----

namespace {

const point::Field* First(const point::Point& pt, std::string_view key) {
  return pt.KVs().Get(key);
}

// Accepts string fields and string tags alike. The pointer aims into the field, so it is valid
// only while that field lives unchanged.
const std::string* StringValue(const point::Field* f) {
  return f != nullptr && f->Kind() == point::kValS ? &std::get<point::kValS>(f->val) : nullptr;
}

// The static empty list gives an unset optional something to refer to. The result otherwise refers
// into the argument, which must outlive it.
const std::vector<std::string>& Keys(const std::optional<std::vector<std::string>>& v) {
  static const std::vector<std::string> kNone;
  return v ? *v : kNone;
}

}  // namespace

// Hashes the name, then key and value of each group-by entry holding a string, then the first
// non-tag key. Entries that are absent or not strings are skipped. The result depends on the order
// of group_by, so that order must be the same wherever keys are compared.
uint64_t AggregateRule::RoutingKey(const point::Point& pt) const {
  uint64_t h = HashCombine(kHashSeed, XXH(pt.Name()));
  for (const std::string& key : Keys(group_by)) {
    if (const std::string* v = StringValue(First(pt, key))) {
      h = HashCombine(h, XXH(key));
      h = HashCombine(h, XXH(*v));
    }
  }
  for (const auto& f : pt.KVs()) {
    // Select puts the metric field first and appends group-by fields behind it, so the first
    // non-tag is the metric. Changing that order would change the key.
    if (f != nullptr && !f->is_tag) return HashCombine(h, XXH(f->key));
  }
  return h;
}

// Mixes in the group-by names even where the point lacks them, and no values. Points for host a
// and host b therefore share a pick key while their routing keys differ.
uint64_t AggregateRule::PickKey(const point::Point& pt) const {
  uint64_t h = HashCombine(kHashSeed, XXH(pt.Name()));
  for (const std::string& key : Keys(group_by)) h = HashCombine(h, XXH(key));
  return h;
}

// ---- selection ----

namespace {

// The new point of one selected value; null for kinds that are not taken.
point::PointRef SelectedPoint(const point::Point& src, const point::Field& f, size_t extra) {
  point::KVs kvs;
  kvs.reserve(1 + extra);  // room for the group-by keys
  switch (f.Kind()) {
    case point::kValI:
      // Integers become doubles, so magnitudes above 2^53 can lose their low digits.
      kvs.Add(f.key, static_cast<double>(std::get<point::kValI>(f.val)));
      break;
    case point::kValU:
      kvs.Add(f.key, static_cast<double>(std::get<point::kValU>(f.val)));
      break;
    case point::kValF:
    case point::kValB:
    case point::kValD:
    case point::kValS: {
      // A fresh field is built rather than sharing the source's pointer, so later changes to the
      // new point's field entry don't reach the source point.
      auto copy = std::make_shared<point::Field>();
      copy->key = f.key;
      copy->val = f.val;
      kvs.push_back(std::move(copy));
      break;
    }
    default:
      return nullptr;
  }
  return point::NewPoint(src.Name(), std::move(kvs), {point::WithTimestamp(src.UnixNano())});
}

void Select(const AggregateRule& rule, const std::vector<point::PointRef>& pts,
            std::vector<point::PointRef>* out) {
  const RuleSelector* sel = rule.selector.get();
  // An empty field list selects nothing, whereas an empty measurement list below lets every
  // measurement through.
  if (sel == nullptr || sel->fields_whitelist.empty()) return;
  PtWrap wrap;
  const std::vector<std::string>& group_by = Keys(rule.group_by);
  for (const point::PointRef& p : pts) {
    if (p == nullptr) continue;
    if (!sel->measurements_whitelist.empty() &&
        !base::WhiteListMatched(sel->measurements_whitelist, p->Name())) {
      continue;
    }
    if (sel->conds != nullptr) {
      wrap.SetPoint(p.get());
      // A negative result means no match; zero and above count as a match.
      if (sel->conds->Eval(wrap) < 0) continue;
    }
    // out already holds the results of earlier points. If it has 2 entries and this point adds 2,
    // the group-by loop touches only indexes 2 and 3.
    const size_t first = out->size();
    for (const auto& f : p->KVs()) {
      if (f == nullptr || f->is_tag || !base::WhiteListMatched(sel->fields_whitelist, f->key)) {
        continue;
      }
      // Null comes back for kinds that can't be taken, such as arrays, so out never receives a
      // null from here.
      if (point::PointRef np = SelectedPoint(*p, *f, group_by.size()))
        out->push_back(std::move(np));
    }
    for (const std::string& key : group_by) {
      std::string tag = p->KVs().GetTag(key);
      const point::Field* any = First(*p, key);
      for (size_t i = first; i < out->size(); i++) {
        point::KVs& kvs = (*out)[i]->KVs();
        if (!tag.empty()) kvs.SetTag(key, tag);
        // Has is tested after SetTag, so a key just set as a tag isn't added again as a field. It
        // also keeps a group-by key that is itself the selected metric from appearing twice.
        if (any != nullptr && !kvs.Has(key)) {
          auto copy = std::make_shared<point::Field>();
          copy->key = any->key;
          copy->val = any->val;
          // A string tag arrives as a tag; everything else as a field.
          copy->is_tag = false;
          kvs.push_back(std::move(copy));
        }
      }
    }
  }
}

}  // namespace

std::vector<point::PointRef> AggregateRule::SelectPoints(
    const std::vector<point::PointRef>& pts) const {
  std::vector<point::PointRef> out;
  Select(*this, pts, &out);
  return out;
}

std::map<uint64_t, std::vector<point::PointRef>> AggregateRule::GroupbyPoints(
    const std::vector<point::PointRef>& pts) const {
  std::map<uint64_t, std::vector<point::PointRef>> out;
  for (const point::PointRef& p : pts) {
    // Points keep their input order within a group, and a point listed twice is stored twice.
    if (p != nullptr) out[RoutingKey(*p)].push_back(p);
  }
  return out;
}

namespace {
// Fills a batch with exactly one point. Only the configuration's hash is recorded, not its text.
void Batch(const AggregateRule& rule, const AggregatorConfigure& conf, const point::Point& p,
           AggregationBatch* b) {
  b->routing_key = rule.RoutingKey(p);
  b->config_hash = conf.hash;
  b->pick_key = rule.PickKey(p);
  b->aggregation_opts = rule.aggregation_opts;
  b->points = std::make_shared<point::PBPoints>();
  b->points->arr.push_back(p.PB());
}
}  // namespace

std::vector<AggregationBatch> AggregateRule::GroupbyBatch(
    const AggregatorConfigure& conf, const std::vector<point::PointRef>& selected) const {
  std::vector<AggregationBatch> out;
  out.reserve(selected.size());
  for (const point::PointRef& p : selected) {
    if (p != nullptr) Batch(*this, conf, *p, &out.emplace_back());
  }
  return out;
}

std::vector<std::vector<point::PointRef>> AggregatorConfigure::SelectPoints(
    const std::vector<point::PointRef>& pts) const {
  std::vector<std::vector<point::PointRef>> out;
  if (!aggregate_rules) return out;
  for (const auto& rule : *aggregate_rules) {
    // The entry is added before the null check so that result index i always belongs to rule i.
    out.emplace_back();
    if (rule != nullptr) Select(*rule, pts, &out.back());
  }
  return out;
}

std::map<uint64_t, Batchs> AggregatorConfigure::PickPoints(
    std::string_view category, const std::vector<point::PointRef>& pts) const {
  std::map<uint64_t, Batchs> out;
  if (!aggregate_rules) return out;
  std::vector<point::PointRef> selected;
  for (const auto& rule : *aggregate_rules) {
    // The category must match exactly, including case.
    if (rule == nullptr || rule->selector == nullptr || rule->selector->category != category) {
      continue;
    }
    selected.clear();
    Select(*rule, pts, &selected);
    // The pick key depends on the measurement alone: one lookup per run of
    // points of the same measurement.
    Batchs* group = nullptr;
    for (const point::PointRef& p : selected) {
      uint64_t pick = rule->PickKey(*p);
      if (group == nullptr || group->pick_key != pick) {
        // References to std::map elements survive later insertions, so group stays usable while
        // other keys are added. Rules with equal pick keys append to the same group.
        group = &out[pick];
        group->pick_key = pick;
      }
      Batch(*rule, *this, *p, &group->batchs.emplace_back());
    }
  }
  return out;
}

// ---- span times ----

namespace {
// Reads signed integers and floats only; a missing field or any other kind, unsigned and string
// included, counts as 0. Floats lose their fraction, so 2.9 gives 2.
int64_t Micros(const point::Field* f) {
  if (f == nullptr) return 0;
  if (f->Kind() == point::kValI) return std::get<point::kValI>(f->val);
  if (f->Kind() == point::kValF) {
    return base::SaturatingTruncToInt64(std::get<point::kValF>(f->val));
  }
  return 0;
}
// Microseconds to nanoseconds, saturating where the product leaves int64.
int64_t Nanos(int64_t us) {
  int64_t ns;
  if (__builtin_mul_overflow(us, int64_t{1000}, &ns)) {
    // The factor is positive, so the sign of us alone tells which end was passed: 2^62 * 1000
    // yields the int64 maximum.
    return us < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ns;
}
}  // namespace

// Returns start and duration in nanoseconds, each converted independently, so one missing field
// leaves the other intact.
std::pair<int64_t, int64_t> GetTime(const point::Point& pt) {
  return {Nanos(Micros(First(pt, "start_time"))), Nanos(Micros(First(pt, "duration")))};
}

}  // namespace qv::feed::aggregate
