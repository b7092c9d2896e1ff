/*
 * Builds points from a name and list, a filled record, or tag and field maps. These routes all end
 * in FinishPoint, which applies the options in a fixed order: extra tags, encoding flag, sorting,
 * check, time.
 */
#include "point/point.h"

#include "absl/time/clock.h"
#include "point/checker.h"
#include "point/errors.h"
#include "point/new_kv.h"

namespace qv::point {

PointRef NewPoint(std::string name, KVs kvs, const Cfg& cfg) {
  auto record = std::make_shared<PBPoint>();
  record->name = std::move(name);
  record->fields = std::move(kvs);
  return NewPoint(std::move(record), cfg);
}

PointRef NewPoint(PBPointRef record, const Cfg& cfg) {
  auto pt = std::make_shared<Point>(std::move(record));
  FinishPoint(*pt, cfg, KnownList{});
  return pt;
}

void FinishPoint(Point& pt, const Cfg& cfg, const KnownList& known) {
  for (const auto& t : cfg.extra_tags) {
    // An extra tag whose value is not a string is still added, with an empty value.
    const auto* s = std::get_if<kValS>(&t->val);
    pt.KVs().AddTag(t->key, s ? *s : std::string());
  }
  if (cfg.enc == Encoding::kProtobuf) pt.SetFlag(FlagProtobuf);
  if (cfg.key_sorted) pt.KVs().Sort();
  if (cfg.precheck) {
    // Knowing nothing, the read-only walk would only come before the check.
    const bool knows = known.keys_unique || known.passing != 0 || known.name_passes;
    // What is known describes the list as handed in, so added tags or a sort force the full check.
    if (knows && cfg.extra_tags.empty() && !cfg.key_sorted && PassesCheck(pt, cfg, known)) {
      CheckPassed(pt, cfg);
    } else {
      Checker c(cfg);
      c.Check(pt);
    }
    pt.SetFlag(FlagChecked);
  }
  // Sorted again so that key order holds for the list as the check leaves it.
  if (cfg.key_sorted) pt.KVs().Sort();
  // A timestamp of 0 is kept as the epoch; only negative ones take the clock.
  pt.SetUnixNano(cfg.timestamp >= 0 ? cfg.timestamp : absl::GetCurrentTimeNanos());
}

PointRef NewPoint(std::string name, KVs kvs, const std::vector<Option>& opts) {
  auto cfg = GetCfg(opts);
  PointRef pt = NewPoint(std::move(name), std::move(kvs), *cfg);
  // Handed back only after the point is built, since NewPoint reads the options by reference.
  PutCfg(std::move(cfg));
  return pt;
}

absl::StatusOr<PointRef> NewPointDeprecated(std::string name,
                                            const std::map<std::string, std::string>& tags,
                                            const std::map<std::string, PlainValue>& fields,
                                            const std::vector<Option>& opts) {
  if (fields.empty()) return ErrNoFields();
  KVs kvs = NewKVs(fields);
  // Tags go in after the fields so that a tag wins over a field of the same key.
  for (const auto& [k, v] : tags) kvs.SetTag(k, v);
  return NewPoint(std::move(name), std::move(kvs), opts);
}

}  // namespace qv::point
