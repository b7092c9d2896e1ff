#pragma once
// The point checker: holds a point against the limits and switches of an
// option record, repairs what can be repaired (cuts, renames, conversions),
// drops what cannot stay, adds missing required keys, and records every
// decision as a Warn. It never fails and changes the point in place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "point/kvs.h"
#include "point/options.h"
#include "point/pb.h"

namespace qv::point {

class Point;

// The name given to points without one.
inline constexpr std::string_view kDefaultMeasurement = "__default";

class Checker {
 public:
  explicit Checker(const Cfg& cfg) : cfg_(cfg) {}
  // Lists longer than counting_from are checked with per-key counts instead of
  // scans (the same results; tests compare the two).
  Checker(const Cfg& cfg, size_t counting_from) : cfg_(cfg), counting_from_(counting_from) {}

  // Checks the point and appends the warnings collected for it to its own.
  void Check(Point& pt);
  // A caller that reuses the checker for many points empties it in between.
  void ResetWarns() { warns_.clear(); }
  const std::vector<Warn>& Warns() const { return warns_; }
  // Whether checking the list the last check left once more under the same
  // options would do no more than CheckPassed does. A pass leaves such a list
  // unless it met a field without a value (warned on every pass), cut a tag
  // value to a trailing backslash, or added required key-values the rules
  // refuse.
  bool Settled() const { return settled_; }

  std::string CheckMeasurement(std::string name);
  void CheckKVs(KVs& kvs);

 private:
  void FixMeasurement(std::string& name);
  bool CheckTag(Field& f, const KVs& kvs);
  bool CheckField(Field& f, const KVs& kvs);
  // Gives f the key `to` unless a key-value already bears it (then warns and
  // returns false); kind and after fill "<kind> key %q exist after <after>".
  bool Rename(Field& f, std::string to, const KVs& kvs, const char* kind, const char* after);
  bool KeyDisabled(const std::string& key);
  bool KeyConflict(const std::string& key, const KVs& kvs);
  void KeyMiss(KVs& kvs);
  void AddWarn(std::string type, std::string msg);

  // Lookups over the slots of the list as they stand. Long lists keep a count
  // per key, updated on every rename and overwrite, so the pass stays linear;
  // short ones are scanned. Both give the same answers.
  size_t CountKey(const std::string& key, const KVs& kvs, size_t enough) const;
  void SetKey(Field& f, std::string key);
  void Overwrite(KVs& kvs, size_t to, size_t from);

  const Cfg& cfg_;
  std::vector<Warn> warns_;
  absl::flat_hash_map<std::string, size_t> counts_;
  bool counting_ = false;
  size_t counting_from_ = 64;
  // While the walk has neither dropped nor renamed an entry of a list whose
  // keys were unique, no key can have a second entry: conflicts need no scan.
  bool untouched_unique_ = false;
  bool settled_ = true;
};

// Whether Check under cfg would raise no warning on the point. Such a check
// leaves the point as it stands but for the unsigned fields that cfg turns
// signed, which is all CheckPassed does: a point that passes is walked once,
// read-only, and a second check under the same options would change nothing.
bool PassesCheck(const Point& pt, const Cfg& cfg);
// What a producer knows of a list before its check, so that the check need
// not find it out again: that no two entries share a key, and which entries
// pass on their own under the check's options (an earlier check under them
// kept the very record unwarned, and nothing changed it since), and whether
// the name passes (an earlier check under them kept the same name unwarned),
// and how many of the entries are tags. A producer leaves out what it has
// not proved; the check then tests it.
struct KnownList {
  static constexpr size_t kEntries = 64;  // the entries `passing` can speak for
  bool keys_unique = false;
  uint64_t passing = 0;  // bit i: entry i passes
  // No name, key or tag value that line protocol would need adjusted
  // (NeedsAdjustKV), as in points read from lines without escapes.
  bool line_texts = false;
  bool name_passes = false;
  int tags = -1;  // the list's tag entries; below 0 when not known
};
// PassesCheck, taking what `known` says of the point's list as true.
bool PassesCheck(const Point& pt, const Cfg& cfg, const KnownList& known);
// What Check does to a point PassesCheck accepts under cfg.
void CheckPassed(Point& pt, const Cfg& cfg);
// Whether every point that passes a check under strict passes one under loose.
bool PassingImplies(const Cfg& strict, const Cfg& loose);

// The check construction owes a point built without it, under built; when a
// check under next would then change no more than CheckPassed, does that too
// and returns true: the point stands as the check under next leaves it. A
// point that passes both is walked once instead of checked twice. Sets
// FlagChecked. keys_unique: the producer knows no two entries share a key.
bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, bool keys_unique = false);
// The same, taking what `known` says of the point's list (keys_unique and
// line_texts) as true.
bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, const KnownList& known);
// The same, `chained` being PassingImplies(next, built), which a caller that
// checks many points under the same two records works out once.
bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, const KnownList& known,
                bool chained);

}  // namespace qv::point
