/*
 * Encodes, decodes, compares and prints the aggregation records in the Protocol Buffers wire
 * format. Encoding is a pair: Size adds up the bytes, and WriteBack emits the fields from the
 * highest number down because BackWriter fills its buffer from the end, so both must skip the same
 * fields. Unmarshal loops over tags, hands nested bytes to the nested record's own Unmarshal, and
 * adds to what the object already holds, without clearing it first. String and LiteralString
 * render Go-style text, the second as Go source with quoted strings. Batches own algorithm records
 * and points through shared pointers that may be null, and each step has a rule for that.
 */
#include "feed/aggregate/aggrbatch.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "gotext/go_duration.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotime/go_time_layout.h"
#include "base/strview.h"
#include "feed/aggregate/wire_util.h"
#include "point/text.h"

namespace qv::feed::aggregate {

using internal::ReadTag;
using internal::Schema;
using wire::BackWriter;
using wire::Reader;
using wire::Tag;

namespace {

// Handed to the read helpers and to the error macro used around direct Reader calls. Helpers that
// already receive it return finished errors, so those go through the plain macro instead.
constexpr Schema kSchema = Schema::kAggrbatch;

std::string Bool(bool b) { return b ? "true" : "false"; }

// An empty vector prints as a nil slice, not as empty braces. With 1 and 2.5 the result is
// []float64{1, 2.5}.
std::string DoublesLiteral(const std::vector<double>& v) {
  if (v.empty()) return "[]float64(nil)";
  std::string out = "[]float64{";
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) out += ", ";
    base::AppendFloat(&out, v[i], 'g', -1);
  }
  return out + "}";
}

// Decodes one map entry: its key (field 1) and the raw value (field 2), in
// any order; other entry fields are skipped.
absl::Status ReadEntry(std::string_view entry, const char* message, std::string* key,
                       std::optional<std::string_view>* value) {
  Reader r(entry);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, entry, message, &t));
    if (t.field == 1 || t.field == 2) {
      std::string_view b;
      QV_AGG_RETURN_IF_ERROR(kSchema, r.ReadBytes(&b));
      if (t.field == 1) {
        // The key is copied, but the value stays a view into the entry, so the caller has to use
        // it while the input buffer is alive. If either field is repeated, the last one wins.
        key->assign(b);
      } else {
        *value = b;
      }
    } else {
      QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

// The record at the end of a length-delimited member, framed with its key.
template <typename M>
size_t NestedSize(const M& m) {
  return wire::SizeBytesField(m.Size());
}

template <typename M>
std::string RefString(const std::shared_ptr<M>& m) {
  // A null record prints as nil without angle brackets, unlike an unset options choice, which
  // OptionsString prints as <nil>.
  return m ? m->String() : "nil";
}
template <typename M>
std::string RefLiteral(const std::shared_ptr<M>& m) {
  return m ? m->LiteralString() : "nil";
}

template <typename M>
bool RefEqual(const std::shared_ptr<M>& a, const std::shared_ptr<M>& b) {
  return point::EqualRef(a.get(), b.get());
}

// Map equality: same size, and each value of a's keys equal to b's value
// under that key (a missing key reading as the zero value).
template <typename V, typename Eq>
bool MapEqual(const std::map<std::string, V>& a, const std::map<std::string, V>& b, Eq&& eq) {
  // With equal sizes a walk over a's keys is taken as enough. Because a missing key reads as the
  // zero value, {"x": ""} and {"y": ""} compare equal.
  if (a.size() != b.size()) return false;
  static const V kZero{};
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (!eq(v, it == b.end() ? kZero : it->second)) return false;
  }
  return true;
}

// The options records that hold one list of doubles as field 1.
absl::Status DecodeDoublesRecord(std::string_view data, const char* message, const char* member,
                                 std::vector<double>* out) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, message, &t));
    if (t.field == 1) {
      QV_RETURN_IF_ERROR(internal::ReadDoubles(kSchema, r, t, member, out));
    } else {
      QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

}  // namespace

// ---- HistogramOptions ----

size_t HistogramOptions::Size() const { return internal::PackedDoublesSize(buckets); }
void HistogramOptions::WriteBack(BackWriter& w) const {
  // 0x0a is the key byte of field 1 with a length-delimited payload: 1 << 3 | 2.
  internal::WritePackedDoubles(w, 0x0a, buckets);
}
absl::Status HistogramOptions::Unmarshal(std::string_view data) {
  return DecodeDoublesRecord(data, "HistogramOptions", "Buckets", &buckets);
}
bool HistogramOptions::Equal(const HistogramOptions& o) const {
  return internal::DoublesEqual(buckets, o.buckets);
}
std::string HistogramOptions::String() const {
  return absl::StrCat("&HistogramOptions{Buckets:", internal::DoublesList(buckets), ",}");
}
std::string HistogramOptions::LiteralString() const {
  return absl::StrCat("&aggregate.HistogramOptions{Buckets: ", DoublesLiteral(buckets), ",\n}");
}

// ---- ExpoHistogramOptions ----

size_t ExpoHistogramOptions::Size() const {
  size_t n = 0;
  // Widening through int64_t sign-extends, as the wire format wants for int32. A max_scale of -1
  // becomes 64 set bits and takes ten varint bytes, where an unextended value would take five.
  if (max_scale != 0) n += internal::VarintFieldSize(static_cast<uint64_t>(int64_t{max_scale}));
  if (max_buckets != 0) n += internal::VarintFieldSize(static_cast<uint64_t>(int64_t{max_buckets}));
  // One key byte plus one value byte; false is the default and takes no space.
  if (record_min_max) n += 2;
  return n;
}
void ExpoHistogramOptions::WriteBack(BackWriter& w) const {
  // The value goes in before its key, since writing runs backwards: the bytes end up as 0x18 0x01,
  // where 0x18 is 3 << 3 with varint type 0.
  if (record_min_max) {
    w.Byte(1);
    w.Byte(0x18);
  }
  // Size counts nothing for a zero here, so the call has to write nothing for one. The cast must
  // match the one in Size, or negative numbers would get a different length.
  internal::WriteVarintField(w, 0x10, static_cast<uint64_t>(int64_t{max_buckets}));
  internal::WriteVarintField(w, 0x08, static_cast<uint64_t>(int64_t{max_scale}));
}
absl::Status ExpoHistogramOptions::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "ExpoHistogramOptions", &t));
    uint64_t v;
    switch (t.field) {
      case 1:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "MaxScale", &v));
        // Keeps the low 32 bits, which undoes the sign extension: the ten-byte form of -1 gives
        // 0xFFFFFFFF and then -1. Larger values are cut down, not rejected.
        max_scale = static_cast<int32_t>(static_cast<uint32_t>(v));
        break;
      case 2:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "MaxBuckets", &v));
        max_buckets = static_cast<int32_t>(static_cast<uint32_t>(v));
        break;
      case 3:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "RecordMinMax", &v));
        // Any non-zero varint counts as true, though WriteBack emits just 1.
        record_min_max = v != 0;
        break;
      default:
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}
bool ExpoHistogramOptions::Equal(const ExpoHistogramOptions& o) const {
  return max_scale == o.max_scale && max_buckets == o.max_buckets &&
         record_min_max == o.record_min_max;
}
std::string ExpoHistogramOptions::String() const {
  return absl::StrCat("&ExpoHistogramOptions{MaxScale:", max_scale, ",MaxBuckets:", max_buckets,
                      ",RecordMinMax:", Bool(record_min_max), ",}");
}
std::string ExpoHistogramOptions::LiteralString() const {
  return absl::StrCat("&aggregate.ExpoHistogramOptions{MaxScale: ", max_scale,
                      ",\nMaxBuckets: ", max_buckets, ",\nRecordMinMax: ", Bool(record_min_max),
                      ",\n}");
}

// ---- QuantileOptions ----

size_t QuantileOptions::Size() const { return internal::PackedDoublesSize(percentiles); }
void QuantileOptions::WriteBack(BackWriter& w) const {
  internal::WritePackedDoubles(w, 0x0a, percentiles);
}
absl::Status QuantileOptions::Unmarshal(std::string_view data) {
  return DecodeDoublesRecord(data, "QuantileOptions", "Percentiles", &percentiles);
}
bool QuantileOptions::Equal(const QuantileOptions& o) const {
  return internal::DoublesEqual(percentiles, o.percentiles);
}
std::string QuantileOptions::String() const {
  return absl::StrCat("&QuantileOptions{Percentiles:", internal::DoublesList(percentiles), ",}");
}
std::string QuantileOptions::LiteralString() const {
  return absl::StrCat("&aggregate.QuantileOptions{Percentiles: ", DoublesLiteral(percentiles),
                      ",\n}");
}

// ---- AggregationAlgo ----

namespace {

// Key byte and record of the set choice; a null record when none is set or
// the choice holds none.
struct ChoiceRef {
  // Stays 0 when no alternative is set. It may be non-zero while the record is null, so Present
  // looks at the pointers and not at the key.
  uint8_t key = 0;
  // The three pointers are borrowed from the AlgoOptions given to Choice, which must outlive this
  // object. Choice sets at most one of them.
  const HistogramOptions* h = nullptr;
  const ExpoHistogramOptions* e = nullptr;
  const QuantileOptions* q = nullptr;
  size_t Size() const { return h ? h->Size() : e ? e->Size() : q ? q->Size() : 0; }
  bool Present() const { return h || e || q; }
  // Together with Size this gives the struct the same shape as a record, so wire::NestedField can
  // frame whichever choice is set without knowing its type.
  void WriteBack(BackWriter& w) const {
    if (h) h->WriteBack(w);
    if (e) e->WriteBack(w);
    if (q) q->WriteBack(w);
  }
};

ChoiceRef Choice(const AlgoOptions& o) {
  ChoiceRef c;
  if (const auto* x = std::get_if<AggregationAlgo_HistogramOpts>(&o)) {
    // The keys are fields 10, 11 and 12, length-delimited: 10 << 3 | 2 is 0x52, and each next
    // field adds 8. They must agree with the case numbers in AggregationAlgo::Unmarshal.
    c.key = 0x52;
    c.h = x->histogram_opts.get();
  } else if (const auto* x = std::get_if<AggregationAlgo_ExpoOpts>(&o)) {
    c.key = 0x5a;
    c.e = x->expo_opts.get();
  } else if (const auto* x = std::get_if<AggregationAlgo_QuantileOpts>(&o)) {
    c.key = 0x62;
    c.q = x->quantile_opts.get();
  }
  return c;
}

// Both parts are counted even when empty, as WriteBack writes both. For "host" and "a" that is 6 +
// 3 = 9 bytes, before the entry's own key and length.
size_t TagEntrySize(const std::string& k, const std::string& v) {
  return wire::SizeBytesField(k.size()) + wire::SizeBytesField(v.size());
}

bool OptionsEqual(const AlgoOptions& a, const AlgoOptions& b) {
  // Different alternatives are unequal even if both records are null, and a choice with a null
  // record differs from no choice at all. The numbered cases below follow the order of
  // alternatives in the variant.
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case 1:
      return RefEqual(std::get<1>(a).histogram_opts, std::get<1>(b).histogram_opts);
    case 2:
      return RefEqual(std::get<2>(a).expo_opts, std::get<2>(b).expo_opts);
    case 3:
      return RefEqual(std::get<3>(a).quantile_opts, std::get<3>(b).quantile_opts);
    default:
      return true;
  }
}

std::string TagsString(const std::map<std::string, std::string>& tags) {
  std::string out = "map[string]string{";
  // The map iterates in key order, so the text is stable for equal maps. Keys and values are not
  // quoted here, unlike in LiteralString.
  for (const auto& [k, v] : tags) absl::StrAppend(&out, k, ": ", v, ",");
  return out + "}";
}

}  // namespace

std::string OptionsString(const AlgoOptions& o) {
  switch (o.index()) {
    case 1:
      return absl::StrCat("&AggregationAlgo_HistogramOpts{HistogramOpts:",
                          RefString(std::get<1>(o).histogram_opts), ",}");
    case 2:
      return absl::StrCat(
          "&AggregationAlgo_ExpoOpts{ExpoOpts:", RefString(std::get<2>(o).expo_opts), ",}");
    case 3:
      return absl::StrCat("&AggregationAlgo_QuantileOpts{QuantileOpts:",
                          RefString(std::get<3>(o).quantile_opts), ",}");
    default:
      return "<nil>";
  }
}

// The three getters return null both when another choice is set and when the chosen record is
// null. The pointer is borrowed, and decoding another options field into this object can leave it
// dangling.
const HistogramOptions* AggregationAlgo::GetHistogramOpts() const {
  const auto* x = std::get_if<AggregationAlgo_HistogramOpts>(&options);
  return x ? x->histogram_opts.get() : nullptr;
}
const ExpoHistogramOptions* AggregationAlgo::GetExpoOpts() const {
  const auto* x = std::get_if<AggregationAlgo_ExpoOpts>(&options);
  return x ? x->expo_opts.get() : nullptr;
}
const QuantileOptions* AggregationAlgo::GetQuantileOpts() const {
  const auto* x = std::get_if<AggregationAlgo_QuantileOpts>(&options);
  return x ? x->quantile_opts.get() : nullptr;
}

size_t AggregationAlgo::Size() const {
  size_t n = internal::StringFieldSize(method) + internal::StringFieldSize(source_field);
  // The cast keeps the sign bit, so a negative window is counted as a ten-byte varint.
  if (window != 0) n += internal::VarintFieldSize(static_cast<uint64_t>(window));
  // The inner size is the entry body; the outer call adds the key byte and length that WriteBack
  // puts in front of it.
  for (const auto& [k, v] : add_tags) n += wire::SizeBytesField(TagEntrySize(k, v));
  ChoiceRef c = Choice(options);
  if (c.Present()) n += wire::SizeBytesField(c.Size());
  return n;
}

void AggregationAlgo::WriteBack(BackWriter& w) const {
  ChoiceRef c = Choice(options);
  // A choice whose record is null is left out, so it decodes as no choice. An empty but present
  // record is still written, with length 0, and keeps the choice.
  if (c.Present()) wire::NestedField(w, c.key, c);
  // Reverse iteration makes the entries appear in ascending key order in the finished buffer.
  for (auto it = add_tags.rbegin(); it != add_tags.rend(); ++it) {
    // The body length is known only after the body is written, so it is taken as the growth of the
    // written count. Value, key, length and 0x42 (8 << 3 | 2) then read in the opposite order on
    // the wire.
    size_t before = w.Written();
    w.BytesField(0x12, it->second);
    w.BytesField(0x0a, it->first);
    w.Varint(w.Written() - before);
    w.Byte(0x42);
  }
  internal::WriteVarintField(w, 0x18, static_cast<uint64_t>(window));
  internal::WriteStringField(w, 0x12, source_field);
  internal::WriteStringField(w, 0x0a, method);
}

namespace {
// Rec and Choice are both deduced from the member pointer, so a call site names just the slot to
// fill.
template <typename Rec, typename Choice>
absl::Status ReadChoice(Reader& r, const Tag& t, const char* member, AlgoOptions* options,
                        std::shared_ptr<Rec> Choice::*slot) {
  std::string_view b;
  QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, member, &b));
  auto rec = std::make_shared<Rec>();
  Choice c;
  c.*slot = rec;
  *options = std::move(c);  // a second options field replaces the first
  // Decoding goes through rec, which shares ownership with the choice already stored in options.
  // On an error the new choice therefore stays there, partly filled, and the earlier one is gone.
  return rec->Unmarshal(b);
}
}  // namespace

// Fields missing from the input keep their old values, and a repeated scalar takes the last one.
// On an error the fields read so far remain changed, so callers should not use the object as if it
// were untouched.
absl::Status AggregationAlgo::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "AggregationAlgo", &t));
    std::string_view b;
    uint64_t v;
    switch (t.field) {
      case 1:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "Method", &b));
        method.assign(b);
        break;
      case 2:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "SourceField", &b));
        source_field.assign(b);
        break;
      case 3:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "Window", &v));
        window = static_cast<int64_t>(v);
        break;
      case 8: {
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "AddTags", &b));
        std::string key;
        std::optional<std::string_view> value;
        QV_RETURN_IF_ERROR(ReadEntry(b, "AggregationAlgo", &key, &value));
        // A repeated key overwrites the earlier tag, and an entry without a value is stored as an
        // empty string, the proto3 default.
        add_tags.insert_or_assign(std::move(key), std::string(value.value_or("")));
        break;
      }
      case 10:
        QV_RETURN_IF_ERROR(ReadChoice(r, t, "HistogramOpts", &options,
                                      &AggregationAlgo_HistogramOpts::histogram_opts));
        break;
      case 11:
        QV_RETURN_IF_ERROR(
            ReadChoice(r, t, "ExpoOpts", &options, &AggregationAlgo_ExpoOpts::expo_opts));
        break;
      case 12:
        QV_RETURN_IF_ERROR(ReadChoice(r, t, "QuantileOpts", &options,
                                      &AggregationAlgo_QuantileOpts::quantile_opts));
        break;
      default:
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

bool AggregationAlgo::Equal(const AggregationAlgo& o) const {
  return method == o.method && source_field == o.source_field && window == o.window &&
         MapEqual(add_tags, o.add_tags,
                  [](const std::string& a, const std::string& b) { return a == b; }) &&
         OptionsEqual(options, o.options);
}

std::string AggregationAlgo::String() const {
  return absl::StrCat("&AggregationAlgo{Method:", method, ",SourceField:", source_field,
                      ",Window:", window, ",AddTags:", TagsString(add_tags),
                      ",Options:", OptionsString(options), ",}");
}

std::string AggregationAlgo::LiteralString() const {
  std::string out =
      absl::StrCat("&aggregate.AggregationAlgo{Method: ", base::Quote(method),
                   ",\nSourceField: ", base::Quote(source_field), ",\nWindow: ", window, ",\n");
  // Empty tags and an unset choice are left out of the literal, while String prints both.
  if (!add_tags.empty()) {
    out += "AddTags: map[string]string{";
    for (const auto& [k, v] : add_tags)
      absl::StrAppend(&out, base::Quote(k), ": ", base::Quote(v), ",");
    out += "},\n";
  }
  switch (options.index()) {
    case 1:
      absl::StrAppend(&out, "Options: &aggregate.AggregationAlgo_HistogramOpts{HistogramOpts: ",
                      RefLiteral(std::get<1>(options).histogram_opts), "},\n");
      break;
    case 2:
      absl::StrAppend(&out, "Options: &aggregate.AggregationAlgo_ExpoOpts{ExpoOpts: ",
                      RefLiteral(std::get<2>(options).expo_opts), "},\n");
      break;
    case 3:
      absl::StrAppend(&out, "Options: &aggregate.AggregationAlgo_QuantileOpts{QuantileOpts: ",
                      RefLiteral(std::get<3>(options).quantile_opts), "},\n");
      break;
    default:
      break;
  }
  return out + "}";
}

// ---- AggregationBatch ----

namespace {
size_t OptsEntrySize(const std::string& k, const AggregationAlgoRef& v) {
  // A null algorithm leaves an entry with just its key. Unmarshal turns the missing value back
  // into null, whereas an empty record is sent as a zero-length value and comes back as an object.
  return wire::SizeBytesField(k.size()) + (v ? NestedSize(*v) : 0);
}
}  // namespace

size_t AggregationBatch::Size() const {
  size_t n = 0;
  if (routing_key != 0) n += internal::VarintFieldSize(routing_key);
  if (config_hash != 0) n += internal::VarintFieldSize(config_hash);
  if (raw_config) n += internal::StringFieldSize(*raw_config);
  for (const auto& [k, v] : aggregation_opts) n += wire::SizeBytesField(OptsEntrySize(k, v));
  // Tests the pointer, not the content: a present but empty points record still costs its key and
  // length.
  if (points) n += NestedSize(*points);
  if (pick_key != 0) n += internal::VarintFieldSize(pick_key);
  return n;
}

void AggregationBatch::WriteBack(BackWriter& w) const {
  // Starts with field 6, the highest, so that the finished bytes run from field 1 upwards; 0x30 is
  // 6 << 3 with varint type 0.
  internal::WriteVarintField(w, 0x30, pick_key);
  if (points) wire::NestedField(w, 0x2a, *points);
  for (auto it = aggregation_opts.rbegin(); it != aggregation_opts.rend(); ++it) {
    size_t before = w.Written();
    // The null check has to match OptsEntrySize, or the entry would not have the size counted for
    // it. The value precedes the key here so that the key comes first on the wire.
    if (it->second) wire::NestedField(w, 0x12, *it->second);
    w.BytesField(0x0a, it->first);
    w.Varint(w.Written() - before);
    w.Byte(0x22);
  }
  if (raw_config) internal::WriteStringField(w, 0x1a, *raw_config);
  internal::WriteVarintField(w, 0x10, config_hash);
  internal::WriteVarintField(w, 0x08, routing_key);
}

absl::Status AggregationBatch::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "AggregationBatch", &t));
    std::string_view b;
    switch (t.field) {
      case 1:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "RoutingKey", &routing_key));
        break;
      case 2:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "ConfigHash", &config_hash));
        break;
      case 3:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "RawConfig", &b));
        // Marks the config as set even when the bytes are empty, so presence is kept apart from
        // content.
        raw_config.emplace(b);
        break;
      case 4: {
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "AggregationOpts", &b));
        std::string key;
        std::optional<std::string_view> value;
        QV_RETURN_IF_ERROR(ReadEntry(b, "AggregationBatch", &key, &value));
        AggregationAlgoRef algo;
        // A null reference stands for an entry without a value. The record is decoded before it
        // enters the map, so a failure here adds no entry.
        if (value) {
          algo = std::make_shared<AggregationAlgo>();
          QV_RETURN_IF_ERROR(algo->Unmarshal(*value));
        }
        // A repeated key replaces the whole earlier algorithm; the two are not merged.
        aggregation_opts.insert_or_assign(std::move(key), std::move(algo));
        break;
      }
      case 5:
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "Points", &b));
        // Reuses an existing object, so a repeated Points field is decoded into the same record.
        // Other holders of that shared pointer see the change too.
        if (!points) points = std::make_shared<point::PBPoints>();
        QV_RETURN_IF_ERROR(points->Unmarshal(b));  // the point schema's errors as they are
        break;
      case 6:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "PickKey", &pick_key));
        break;
      default:
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

// An unset raw config equals an empty one here, although LiteralString passes the two on
// differently. Algorithms and points are compared by reference helpers that receive the raw
// pointers, null included.
bool AggregationBatch::Equal(const AggregationBatch& o) const {
  return routing_key == o.routing_key && config_hash == o.config_hash &&
         raw_config.value_or("") == o.raw_config.value_or("") &&
         MapEqual(aggregation_opts, o.aggregation_opts, RefEqual<AggregationAlgo>) &&
         RefEqual(points, o.points) && pick_key == o.pick_key;
}

namespace {
std::string PointsString(const std::shared_ptr<point::PBPoints>& p) {
  if (!p) return "nil";
  std::string s = p->String();
  // Puts the package name before the first occurrence of the type name; 8 is the length of
  // "PBPoints". Text starting with &PBPoints{ becomes &point.PBPoints{, and later occurrences stay
  // as they are.
  if (auto at = s.find("PBPoints"); at != std::string::npos) s.replace(at, 8, "point.PBPoints");
  return s;
}
}  // namespace

std::string AggregationBatch::String() const {
  std::string out =
      absl::StrCat("&AggregationBatch{RoutingKey:", routing_key, ",ConfigHash:", config_hash,
                   ",RawConfig:", point::text::BytesList(raw_config.value_or("")),
                   ",AggregationOpts:map[string]*AggregationAlgo{");
  for (const auto& [k, v] : aggregation_opts) absl::StrAppend(&out, k, ": ", RefString(v), ",");
  absl::StrAppend(&out, "},Points:", PointsString(points), ",PickKey:", pick_key, ",}");
  return out;
}

std::string AggregationBatch::LiteralString() const {
  std::string out = absl::StrCat(
      "&aggregate.AggregationBatch{RoutingKey: ", routing_key, ",\nConfigHash: ", config_hash,
      ",\nRawConfig: ", point::text::BytesLiteral(raw_config ? &*raw_config : nullptr), ",\n");
  if (!aggregation_opts.empty()) {
    out += "AggregationOpts: map[string]*aggregate.AggregationAlgo{";
    for (const auto& [k, v] : aggregation_opts) {
      absl::StrAppend(&out, base::Quote(k), ": ", RefLiteral(v), ",");
    }
    out += "},\n";
  }
  // A null points record is omitted, whereas String prints it as nil.
  if (points) absl::StrAppend(&out, "Points: ", points->LiteralString(), ",\n");
  absl::StrAppend(&out, "PickKey: ", pick_key, ",\n}");
  return out;
}

// ---- Batchs ----

size_t Batchs::Size() const {
  size_t n = 0;
  // An empty batch still takes a key and a zero length, so the number of batches survives
  // encoding.
  for (const auto& b : batchs) n += NestedSize(b);
  if (pick_key != 0) n += internal::VarintFieldSize(pick_key);
  return n;
}

void Batchs::WriteBack(BackWriter& w) const {
  internal::WriteVarintField(w, 0x10, pick_key);
  // Walking backwards keeps the list order: for A, B the writer emits B and then A in front of it,
  // which reads as A, B.
  for (auto it = batchs.rbegin(); it != batchs.rend(); ++it) wire::NestedField(w, 0x0a, *it);
}

absl::Status Batchs::Unmarshal(std::string_view data) {
  Reader r(data);
  while (!r.AtEnd()) {
    Tag t;
    QV_RETURN_IF_ERROR(ReadTag(kSchema, r, data, "Batchs", &t));
    switch (t.field) {
      case 1: {
        std::string_view b;
        QV_RETURN_IF_ERROR(internal::ReadBytesMember(kSchema, r, t, "Batchs", &b));
        // Adds to the batches already in the vector and decodes in place. If decoding fails, the
        // partly filled element stays at the end.
        batchs.emplace_back();
        QV_RETURN_IF_ERROR(batchs.back().Unmarshal(b));
        break;
      }
      case 2:
        QV_RETURN_IF_ERROR(internal::ReadVarintMember(kSchema, r, t, "PickKey", &pick_key));
        break;
      default:
        QV_AGG_RETURN_IF_ERROR(kSchema, r.Skip(t));
    }
  }
  return r.Finish();
}

// Order matters: the same batches in another sequence are not equal.
bool Batchs::Equal(const Batchs& o) const {
  if (batchs.size() != o.batchs.size()) return false;
  for (size_t i = 0; i < batchs.size(); i++) {
    if (!batchs[i].Equal(o.batchs[i])) return false;
  }
  return pick_key == o.pick_key;
}

std::string Batchs::String() const {
  std::string out = point::text::List("&Batchs{Batchs:[]*AggregationBatch{", batchs,
                                      [](const AggregationBatch& b) { return b.String(); });
  absl::StrAppend(&out, ",PickKey:", pick_key, ",}");
  return out;
}

std::string Batchs::LiteralString() const {
  std::string out = "&aggregate.Batchs{";
  // An empty list is left out here, while String always prints the Batchs member.
  if (!batchs.empty()) {
    out += point::text::List("Batchs: []*aggregate.AggregationBatch{", batchs,
                             [](const AggregationBatch& b) { return b.LiteralString(); });
    out += ",\n";
  }
  absl::StrAppend(&out, "PickKey: ", pick_key, ",\n}");
  return out;
}

// ---- methods and MetricBase ----

AlgoMethod NormalizeAlgoMethod(std::string_view text) {
  // Trimming and lowering come first, so the comparisons below need just one spelling: "
  // Merge_Histogram " becomes "merge_histogram" and then the plain histogram method.
  std::string m = absl::AsciiStrToLower(absl::StripAsciiWhitespace(base::ToAbsl(text)));
  if (m == "merge_histogram") return std::string(kMethodHistogram);
  // The unspecified name maps to an empty string, so it cannot be told from empty input.
  if (m == "method_unspecified") return "";
  // Unknown names are returned trimmed and lowercased, not rejected; a caller that needs a known
  // method has to check for it.
  return m;
}

std::string MetricBase::String(absl::TimeZone local) const {
  // No tags print as a nil slice. One pair of "host" and "a" prints as
  // [][2]string{[2]string{"host", "a"}}, in the vector's own order.
  std::string tags = "[][2]string(nil)";
  if (!aggr_tags.empty()) {
    tags = "[][2]string{";
    for (size_t i = 0; i < aggr_tags.size(); i++) {
      if (i > 0) tags += ", ";
      absl::StrAppend(&tags, "[2]string{", base::Quote(aggr_tags[i].first), ", ",
                      base::Quote(aggr_tags[i].second), "}");
    }
    tags += "}";
  }
  // Both window and next_wall_time are in nanoseconds, the second counted from the Unix epoch, so
  // a window of 90000000000 stands for 1m30s. The zone argument affects just the wall time.
  return absl::StrCat(
      "aggrTags: ", tags, "\nkey: ", key, "\nname: ", name, "\nhash: ", hash,
      "\nwindow: ", gotext::DurationString(absl::Nanoseconds(window)), "\nnextWallTime: ",
      gotime::FormatTimeLayout(absl::FromUnixNanos(next_wall_time), gotime::kLayoutTimeString, local),
      "\nheap index: ", heap_idx);
}

}  // namespace qv::feed::aggregate
