/*
 * Applies an option record's limits to a point in two ways that must agree. Checker changes the
 * point: it repairs the measurement, trims surplus entries, walks the key-values to rename, cut,
 * convert or drop them, then adds missing required keys, collecting warnings on the way. The
 * read-only predicates tell beforehand whether that would raise no warning, and CheckPassed then
 * does what is left of the work. CheckBuilt joins both for two records in a row. A rule changed in
 * one half has to change in the other, or a point could skip a check it needs.
 */
#include "point/checker.h"

#include <cfloat>
#include <limits>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "base/strview.h"
#include "point/line_names.h"
#include "point/new_kv.h"
#include "point/point.h"

namespace qv::point {

namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// A limit of zero or below means no limit, and a length equal to the limit is within it: Over(4,
// 4) is false, Over(4, 5) true, Over(0, 5) false.
bool Over(int limit, size_t n) { return limit > 0 && n > static_cast<size_t>(limit); }

std::string DotsToUnderscores(std::string_view key) {
  std::string out(key);
  for (auto& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

// Length of a string or bytes value (0 for an absent byte string).
std::string* TextValue(Field& f) {
  if (auto* s = std::get_if<kValS>(&f.val)) return s;
  if (auto* d = std::get_if<kValD>(&f.val)) return d->has_value() ? &**d : nullptr;
  return nullptr;
}

std::string DefaultText(const PlainValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.v)) return base::Quote(*s);
  FieldVal fv = NewValPlain(v);
  return base::Quote(ValString(fv));
}

// Lists up to this length are scanned by pairs rather than hashed.
constexpr size_t kScanUpTo = 64;

// A digest equal keys share: the length and three bytes (first, middle,
// last), so that most pairs of different keys differ in it.
uint64_t KeyDigest(const std::string& key) {
  // The length fills the low bits and the bytes start at bit 40. For "host" the parts are 4, h, s
  // and t. "abcd" and "axcd" share a digest, which is why KeysUnique still compares the keys. The
  // empty key returns early because it has no last byte to read.
  const size_t n = key.size();
  if (n == 0) return 0;
  const auto byte = [&key](size_t i) {
    return static_cast<uint64_t>(static_cast<uint8_t>(key[i]));
  };
  return n | byte(0) << 40 | byte(n / 2) << 48 | byte(n - 1) << 56;
}

// Whether no two entries share a key: short lists compare the digests of all
// pairs and the keys only where digests match; longer ones are hashed.
bool KeysUnique(const KVs& kvs) {
  const size_t n = kvs.Len();
  if (n > kScanUpTo) {
    absl::flat_hash_set<std::string_view> seen;
    seen.reserve(n);
    for (const auto& f : kvs) {
      if (!seen.insert(f->key).second) return false;
    }
    return true;
  }
  uint64_t digests[kScanUpTo];
  for (size_t i = 0; i < n; i++) digests[i] = KeyDigest(kvs[i]->key);
  for (size_t i = 0; i < n; i++) {
    for (size_t k = i + 1; k < n; k++) {
      if (digests[i] == digests[k] && kvs[i]->key == kvs[k]->key) return false;
    }
  }
  return true;
}

bool Disabled(const std::string& key, const Cfg& cfg) {
  for (const auto& k : cfg.disabled_keys) {
    if (k->Name() == key) return true;
  }
  return false;
}

// NeedsAdjustKV, unless the producer knows the texts of its list need none.
bool NeedsAdjust(std::string_view s, LineSection where, const KnownList& known) {
  return !known.line_texts && NeedsAdjustKV(s, where);
}

// The key rules of tags and fields alike, without the conflict test.
bool KeyPasses(const std::string& key, LineSection where, int max_len, const Cfg& cfg,
               const KnownList& known) {
  return !key.empty() && !Over(max_len, key.size()) && !NeedsAdjust(key, where, known) &&
         (cfg.enable_dot_in_key || key.find('.') == std::string::npos) && !Disabled(key, cfg);
}

bool TagValuePasses(const Field& f, const Cfg& cfg, const KnownList& known) {
  const auto* v = std::get_if<kValS>(&f.val);
  return v == nullptr || (!NeedsAdjust(*v, LineSection::kTagValue, known) &&
                          !Over(cfg.max_tag_val_len, v->size()));
}

bool FieldValuePasses(const Field& f, const Cfg& cfg) {
  switch (f.Kind()) {
    // The check keeps a field without a value but warns about it, so it does not count as passing.
    case kValNone:
      return false;
    case kValS:
      return cfg.enable_str_field && !Over(cfg.max_field_val_len, std::get<kValS>(f.val).size());
    case kValD: {
      const auto& d = std::get<kValD>(f.val);
      return cfg.enable_str_field && (!d.has_value() || !Over(cfg.max_field_val_len, d->size()));
    }
    case kValU:
      // Passing does not mean unchanged: with unsigned fields off, a value up to
      // 9223372036854775807 passes and CheckPassed then turns it signed.
      return cfg.enable_u64_field || std::get<kValU>(f.val) <= static_cast<uint64_t>(kMaxInt64);
    case kValF: {
      double v = std::get<kValF>(f.val);
      // Just the infinities lie beyond DBL_MAX; NaN compares false both ways and so passes, as it
      // does in CheckField.
      return !(v > DBL_MAX || v < -DBL_MAX);
    }
    default:
      return true;
  }
}

// Whether the check keeps the entry as it stands (conflicts aside).
bool EntryPasses(const Field& f, const Cfg& cfg, const KnownList& known) {
  const int max_key_len = f.is_tag ? cfg.max_tag_key_len : cfg.max_field_key_len;
  const LineSection where = f.is_tag ? LineSection::kTagKey : LineSection::kFieldKey;
  return KeyPasses(f.key, where, max_key_len, cfg, known) &&
         (f.is_tag ? TagValuePasses(f, cfg, known) : FieldValuePasses(f, cfg));
}

bool NamePasses(const std::string& name, const Cfg& cfg, const KnownList& known) {
  return !name.empty() && !Over(cfg.max_measurement_len, name.size()) &&
         !NeedsAdjust(name, LineSection::kMeasurement, known);
}

// The counts and required keys of a list of `tags` tags.
bool CountsPass(const KVs& kvs, size_t tags, const Cfg& cfg) {
  if (Over(cfg.max_tags, tags) || Over(cfg.max_fields, kvs.Len() - tags)) return false;
  for (const auto& k : cfg.required_keys) {
    // As in KeyMiss, a required key without a default is not missed.
    if (k->Default() && !kvs.Has(k->Name())) return false;
  }
  return true;
}

// A limit every value within strict's is within: loose sets none, or strict
// sets one no larger.
bool LimitImplies(int strict, int loose) { return loose <= 0 || (strict > 0 && strict <= loose); }

}  // namespace

namespace {

// The first of the option records, each looser than the one before it
// (PassingImplies), under which a check would pass the point; their count
// when none would. Of `known`, keys_unique and line_texts are taken. One walk
// answers for all: an entry that passes a record passes every later one, so
// the walk only ever moves on to looser records.
size_t FirstPassing(const Point& pt, std::initializer_list<const Cfg*> chain,
                    const KnownList& known) {
  const Cfg* const* at = chain.begin();
  // Moves at past the records that fail a rule and returns false when none is left, so at stays on
  // the strictest record not yet ruled out.
  const auto holds = [&](const auto& rule) {
    while (at != chain.end() && !rule(**at)) ++at;
    return at != chain.end();
  };
  const std::string& name = pt.PB()->name;
  if (!holds([&](const Cfg& c) { return NamePasses(name, c, known); })) return chain.size();
  // Each entry is counted once, when it passes.
  const KVs& kvs = pt.KVs();
  size_t tags = 0;
  // A failing entry ends the inner loop with i unchanged, and ++at retries that same entry under
  // the next record. If entries 0 and 1 pass the first record and 2 does not, the walk resumes at
  // 2 without counting tags twice.
  for (size_t i = 0; i < kvs.Len(); ++at) {
    if (at == chain.end()) return chain.size();
    const Cfg& c = **at;
    for (; i < kvs.Len(); i++) {
      const Field& f = *kvs[i];
      if (!EntryPasses(f, c, known)) break;
      tags += f.is_tag ? 1 : 0;
    }
    if (i == kvs.Len()) break;
  }
  const bool within = holds([&](const Cfg& c) { return CountsPass(kvs, tags, c); });
  // KeysUnique does not depend on the record, so a shared key rules out the whole chain.
  if (!within || !(known.keys_unique || KeysUnique(kvs))) return chain.size();
  return static_cast<size_t>(at - chain.begin());
}

}  // namespace

bool PassesCheck(const Point& pt, const Cfg& cfg) { return FirstPassing(pt, {&cfg}, {}) == 0; }

// What known says must be true of this point and cfg: entries it vouches for are not read again,
// so a wrong claim would let one through unchecked.
bool PassesCheck(const Point& pt, const Cfg& cfg, const KnownList& known) {
  if (!known.name_passes && !NamePasses(pt.PB()->name, cfg, known)) return false;
  const KVs& kvs = pt.KVs();
  // The mask compared below has one bit per entry, so 3 entries need passing to be 7. A full list
  // takes ~0 instead, as shifting a 64-bit value by 64 is undefined.
  const size_t n = kvs.Len();
  // Every entry vouched for and the tags counted: nothing to read of them.
  if (known.tags >= 0 && n <= KnownList::kEntries &&
      known.passing == (n == KnownList::kEntries ? ~uint64_t{0} : (uint64_t{1} << n) - 1)) {
    return CountsPass(kvs, static_cast<size_t>(known.tags), cfg) &&
           (known.keys_unique || KeysUnique(kvs));
  }
  size_t tags = 0;
  for (size_t i = 0; i < n; i++) {
    const Field& f = *kvs[i];
    const bool vouched = i < KnownList::kEntries && (known.passing >> i & 1) != 0;
    if (!vouched && !EntryPasses(f, cfg, known)) return false;
    tags += f.is_tag ? 1 : 0;
  }
  return CountsPass(kvs, tags, cfg) && (known.keys_unique || KeysUnique(kvs));
}

// Does what Check would do to a point that passes: turn unsigned fields signed where the record
// forbids them, so 5u becomes 5i. The cast relies on the point having passed, which bounds the
// values by the int64 maximum. Tags are skipped because CheckTag does not convert them.
void CheckPassed(Point& pt, const Cfg& cfg) {
  if (cfg.enable_u64_field) return;
  for (const auto& f : pt.KVs()) {
    if (const auto* u = std::get_if<kValU>(&f->val); u != nullptr && !f->is_tag) {
      f->val = static_cast<int64_t>(*u);
    }
  }
}

// True means that a point passing strict passes loose too. False proves nothing, since a loose
// record with disabled or required keys is refused even when strict has the same ones; CheckBuilt
// then tests the two records separately.
bool PassingImplies(const Cfg& strict, const Cfg& loose) {
  return loose.disabled_keys.empty() && loose.required_keys.empty() &&
         (loose.enable_dot_in_key || !strict.enable_dot_in_key) &&
         (loose.enable_str_field || !strict.enable_str_field) &&
         (loose.enable_u64_field || !strict.enable_u64_field) &&
         LimitImplies(strict.max_measurement_len, loose.max_measurement_len) &&
         LimitImplies(strict.max_tags, loose.max_tags) &&
         LimitImplies(strict.max_fields, loose.max_fields) &&
         LimitImplies(strict.max_tag_key_len, loose.max_tag_key_len) &&
         LimitImplies(strict.max_field_key_len, loose.max_field_key_len) &&
         LimitImplies(strict.max_tag_val_len, loose.max_tag_val_len) &&
         LimitImplies(strict.max_field_val_len, loose.max_field_val_len);
}

bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, bool keys_unique) {
  return CheckBuilt(pt, built, next, KnownList{.keys_unique = keys_unique});
}

// Compares the two records on each call; the overload below takes the answer as chained, so a
// caller with many points under the same records can work it out once.
bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, const KnownList& list) {
  return CheckBuilt(pt, built, next, list, PassingImplies(next, built));
}

// The argument chained must be what PassingImplies(next, built) gives. The result tells whether
// the check under next is already done; on false the caller still has to run a Checker with next.
bool CheckBuilt(Point& pt, const Cfg& built, const Cfg& next, const KnownList& list,
                bool chained) {
  // Which entries pass is not known for either record.
  const KnownList known{.keys_unique = list.keys_unique, .line_texts = list.line_texts};
  pt.SetFlag(FlagChecked);
  // 0: the point passes both; 1: it passes built (and next, when chained,
  // does not); 2: it does not pass built. With next the stricter of the two,
  // one walk tells.
  const size_t passing =
      chained ? FirstPassing(pt, {&next, &built}, known) : (PassesCheck(pt, built, known) ? 1 : 2);
  bool passes_next;
  if (passing == 2) {
    Checker(built).Check(pt);
    // The check just made can rename keys, cut texts and add entries, so what known says may no
    // longer hold and next is tested without it.
    passes_next = PassesCheck(pt, next);
  } else {
    CheckPassed(pt, built);
    // Unsigned values turned signed pass or fail next alike.
    passes_next = chained ? passing == 0 : PassesCheck(pt, next, known);
  }
  if (passes_next) CheckPassed(pt, next);
  return passes_next;
}

bool Checker::Rename(Field& f, std::string to, const KVs& kvs, const char* kind,
                     const char* after) {
  // An entry that already has the new key makes the rename fail; f stays as it was and the caller
  // drops it. With dots off, a.b is dropped if a_b is in the list.
  if (CountKey(to, kvs, 1) > 0) {
    AddWarn("invalid_tag_key",
            absl::StrFormat("%s key %s exist after %s", kind, base::Quote(to), after));
    return false;
  }
  SetKey(f, std::move(to));
  return true;
}

// A scan stops at enough, so its result is exact just below that, while the counted path gives the
// full number. Callers compare with the same figure they pass.
size_t Checker::CountKey(const std::string& key, const KVs& kvs, size_t enough) const {
  if (counting_) {
    auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  }
  size_t n = 0;
  for (const auto& f : kvs) {
    if (f->key == key && ++n >= enough) break;
  }
  return n;
}

// Renames during the walk go through here to keep counts_ in step. The counts move first, while
// f.key still holds the old key. After a rename the uniqueness found before the walk is no longer
// relied on.
void Checker::SetKey(Field& f, std::string key) {
  untouched_unique_ = false;
  if (counting_) {
    counts_[f.key]--;
    counts_[key]++;
  }
  f.key = std::move(key);
}

// Slot from keeps its record too, so its key gains one occurrence while the replaced key loses
// one.
void Checker::Overwrite(KVs& kvs, size_t to, size_t from) {
  if (counting_) {
    counts_[kvs[to]->key]--;
    counts_[kvs[from]->key]++;
  }
  kvs[to] = kvs[from];
}

void Checker::AddWarn(std::string type, std::string msg) {
  warns_.push_back(Warn{{}, std::move(type), std::move(msg)});
}

// Copies warns_ to the point without clearing it, so a checker used for several points needs
// ResetWarns between them, or the earlier warnings would be appended again.
void Checker::Check(Point& pt) {
  FixMeasurement(pt.PB()->name);
  CheckKVs(pt.KVs());
  auto& warns = pt.Warns();
  warns.insert(warns.end(), warns_.begin(), warns_.end());
}

std::string Checker::CheckMeasurement(std::string name) {
  FixMeasurement(name);
  return name;
}

void Checker::FixMeasurement(std::string& name) {
  const auto default_if_empty = [&] {
    if (!name.empty()) return;
    name = kDefaultMeasurement;
    AddWarn("invalid_measurement", absl::StrFormat("empty measurement, use %s", name));
  };
  default_if_empty();
  if (Over(cfg_.max_measurement_len, name.size())) {
    AddWarn("invalid_measurement",
            absl::StrFormat("exceed max measurement length(%d), got length %d, trimmed",
                            cfg_.max_measurement_len, name.size()));
    name.resize(cfg_.max_measurement_len);
  }
  // Last, since trimming can leave a backslash at the end.
  if (NeedsAdjustKV(name, LineSection::kMeasurement)) {
    AddWarn(
        "invalid_measurement",
        absl::StrFormat("invalid measurement %s, adjusted for line protocol", base::Quote(name)));
    name = AdjustKV(name, LineSection::kMeasurement);
    default_if_empty();
  }
}

// Order matters: surplus entries go first, then the walk, and required keys come last, so that one
// dropped on the way is put back with its default.
void Checker::CheckKVs(KVs& kvs) {
  settled_ = true;
  size_t tags = kvs.TagCount(), fields = kvs.Len() - tags;
  if (Over(cfg_.max_fields, fields)) {
    AddWarn("exceed_max_fields",
            absl::StrFormat("exceed max field count(%d), got %d fields, extra fields deleted",
                            cfg_.max_fields, fields));
    kvs.TrimFields(cfg_.max_fields);
  }
  if (Over(cfg_.max_tags, tags)) {
    AddWarn("exceed_max_fields",
            absl::StrFormat("exceed max tag count(%d), got %d tags, extra tags deleted",
                            cfg_.max_tags, tags));
    kvs.TrimTags(cfg_.max_tags);
  }

  // Compacts in place: lookups during the walk see the slots as they stand
  // (kept entries in front of the write position, the rest as before).
  counting_ = kvs.Len() > counting_from_;
  counts_.clear();
  if (counting_) {
    // A record held in two slots would change two counts on a rename: scan then.
    absl::flat_hash_set<const Field*> seen;
    for (const auto& f : kvs) {
      counts_[f->key]++;
      if (!seen.insert(f.get()).second) counting_ = false;
    }
  }
  untouched_unique_ = !counting_ && KeysUnique(kvs);
  // The write position. With keys x, y, x the first x is dropped as a conflict, y moves over it
  // into slot 0, and the last x then finds itself alone and stays. With x, x, y both x are
  // dropped, as nothing has overwritten the first when the second is tested.
  size_t j = 0;
  for (size_t i = 0; i < kvs.Len(); i++) {
    Field& f = *kvs[i];
    bool keep = f.is_tag ? CheckTag(f, kvs) : CheckField(f, kvs);
    if (keep) {
      if (j != i) Overwrite(kvs, j, i);
      j++;
    } else {
      untouched_unique_ = false;
    }
  }
  kvs.resize(j);
  // From here lookups must scan, as counts_ still describes the slots cut off by the resize.
  counting_ = false;
  untouched_unique_ = false;
  KeyMiss(kvs);
}

bool Checker::CheckTag(Field& f, const KVs& kvs) {
  if (Over(cfg_.max_tag_key_len, f.key.size())) {
    AddWarn("exceed_max_tag_key_len",
            absl::StrFormat("exceed max tag key length(%d), got %d, key truncated",
                            cfg_.max_tag_key_len, f.key.size()));
    std::string cut = f.key.substr(0, cfg_.max_tag_key_len);
    if (!Rename(f, std::move(cut), kvs, "tag", "truncate")) return false;
  }
  if (NeedsAdjustKV(f.key, LineSection::kTagKey)) {
    AddWarn("invalid_tag_key",
            absl::StrFormat("invalid tag key %s, replace \\ or \\n with ''", base::Quote(f.key)));
    if (!Rename(f, AdjustKV(f.key, LineSection::kTagKey), kvs, "tag", "adjust")) return false;
  }
  if (!cfg_.enable_dot_in_key && f.key.find('.') != std::string::npos) {
    AddWarn("invalid_tag_key", absl::StrFormat("invalid tag key `%s': found `.'", f.key));
    std::string renamed = DotsToUnderscores(f.key);
    if (!Rename(f, std::move(renamed), kvs, "tag", "adjust")) return false;
  }
  if (KeyDisabled(f.key) || KeyConflict(f.key, kvs)) return false;

  // Tags are built with string values; any other value is left as it is.
  if (auto* v = std::get_if<kValS>(&f.val)) {
    if (NeedsAdjustKV(*v, LineSection::kTagValue)) {
      AddWarn("found_new_line_or_tail_espace",
              absl::StrFormat("invalid tag value %s, found \\n or tail \\", base::Quote(*v)));
      *v = AdjustKV(*v, LineSection::kTagValue);
    }
    if (Over(cfg_.max_tag_val_len, v->size())) {
      AddWarn("exceed_max_tag_value_len",
              absl::StrFormat("exceed max tag value length(%d), got %d, value truncated",
                              cfg_.max_tag_val_len, v->size()));
      v->resize(cfg_.max_tag_val_len);
      if (NeedsAdjustKV(*v, LineSection::kTagValue)) settled_ = false;
    }
  }
  return true;
}

// Returns false to drop the field. Unlike CheckTag, it replaces dots before adjusting for line
// protocol, so the warnings come in another order.
bool Checker::CheckField(Field& f, const KVs& kvs) {
  if (Over(cfg_.max_field_key_len, f.key.size())) {
    AddWarn("exceed_max_field_key_len",
            absl::StrFormat("exceed max field key length(%d), got length %d, key truncated",
                            cfg_.max_field_key_len, f.key.size()));
    std::string cut = f.key.substr(0, cfg_.max_field_key_len);
    if (!Rename(f, std::move(cut), kvs, "field", "truncate")) return false;
  }
  if (!cfg_.enable_dot_in_key && f.key.find('.') != std::string::npos) {
    AddWarn("dot_in_key", absl::StrFormat("invalid field key `%s': found `.'", f.key));
    std::string renamed = DotsToUnderscores(f.key);
    if (!Rename(f, std::move(renamed), kvs, "field", "adjust")) return false;
  }
  if (NeedsAdjustKV(f.key, LineSection::kFieldKey)) {
    AddWarn(
        "found_new_line_or_tail_espace",
        absl::StrFormat("invalid field key %s: found \\n, replaced with ' '", base::Quote(f.key)));
    if (!Rename(f, AdjustKV(f.key, LineSection::kFieldKey), kvs, "field", "adjust")) return false;
  }
  if (KeyDisabled(f.key) || KeyConflict(f.key, kvs)) return false;

  switch (f.Kind()) {
    case kValNone:
      AddWarn("nil_field", absl::StrFormat("nil field(%s)", f.key));
      // A second check would warn about the same field again.
      settled_ = false;
      return true;
    case kValB:
    case kValI:
    case kValA:
      return true;
    case kValS:
    case kValD: {
      if (!cfg_.enable_str_field) {
        AddWarn("invalid_field_value_type",
                absl::StrFormat("field(%s) dropped with string value, when [DisableStringField] "
                                "enabled",
                                f.key));
        return false;
      }
      std::string* v = TextValue(f);
      if (v != nullptr && Over(cfg_.max_field_val_len, v->size())) {
        AddWarn("exceed_max_field_value_len",
                absl::StrFormat("field (%s) exceed max field value length(%d), got %d, value "
                                "truncated",
                                f.key, cfg_.max_field_val_len, v->size()));
        v->resize(cfg_.max_field_val_len);
      }
      return true;
    }
    case kValU: {
      if (cfg_.enable_u64_field) return true;
      uint64_t u = std::get<kValU>(f.val);
      // 5u becomes 5i below, while 18446744073709551615 does not fit a signed value and the field
      // is dropped.
      if (u > static_cast<uint64_t>(kMaxInt64)) {
        AddWarn(
            "exceed_max_field_value_int",
            absl::StrFormat("too large int field: key=%s, value=%d(> %d)", f.key, u, kMaxInt64));
        return false;
      }
      f.val = static_cast<int64_t>(u);
      return true;
    }
    case kValF: {
      double& v = std::get<kValF>(f.val);
      // The replacements, 2 to the 64th and minus 2 to the 63rd, are finite, so a second check
      // leaves them as they are.
      if (v > DBL_MAX) {
        AddWarn("convert_inf_to_max_value",
                absl::StrFormat("+inf value from %s convert to max-uint64", base::Quote(f.key)));
        v = 18446744073709551616.0;
      } else if (v < -DBL_MAX) {
        AddWarn("convert_inf_to_min_value",
                absl::StrFormat("-inf value from %s convert to min-int64", base::Quote(f.key)));
        v = -9223372036854775808.0;
      }
      return true;
    }
  }
  return true;
}

bool Checker::KeyDisabled(const std::string& key) {
  // Serves fields as well as tags, and also catches a key that adjusting has emptied.
  if (key.empty()) {
    AddWarn("tag_disabled", "empty tag key disabled");
    return true;
  }
  if (!Disabled(key, cfg_)) return false;
  AddWarn("tag_disabled", absl::StrFormat("tag key %s disabled", base::Quote(key)));
  return true;
}

bool Checker::KeyConflict(const std::string& key, const KVs& kvs) {
  // The entry's own slot is counted, so a conflict takes two.
  if (untouched_unique_ || CountKey(key, kvs, 2) < 2) return false;
  AddWarn("key_name_conflict", absl::StrFormat("same key (%s)", base::Quote(key)));
  return true;
}

void Checker::KeyMiss(KVs& kvs) {
  bool added = false;
  for (const auto& k : cfg_.required_keys) {
    // A missing key without a default gets neither an entry nor a warning.
    if (kvs.Has(k->Name()) || !k->Default()) continue;
    kvs.SetKV(NewKV(k->Name(), *k->Default()));
    added = true;
    const Field* f = kvs.Get(k->Name());
    // The default goes in without the key and value rules applied: with dots off, a required r.k
    // is added as it is, and a second check would rename it.
    if (f != nullptr && !EntryPasses(*f, cfg_, KnownList{})) settled_ = false;
    AddWarn("add_required_kv", absl::StrFormat("add required key-value %s: %s",
                                               base::Quote(k->Name()), DefaultText(*k->Default())));
  }
  // Trimming is over by now, so additions can pass the limit: with max_fields 1 and one field
  // kept, an added status field makes two, and a second check would trim.
  if (added && Over(cfg_.max_fields, kvs.Len() - kvs.TagCount())) settled_ = false;
}

}  // namespace qv::point
