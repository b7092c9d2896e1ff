/*
 * Keeps a point as its line-protocol text and works out tags, fields and the hash from that text
 * on demand. Reads of tags walk the key with WalkTags, and reads of fields go through the one
 * FieldIterator. Tags() and Fields() store what they decode, while the setters write a new key
 * through MakeKey. Text output joins key, fields and time, Split cuts the field section at field
 * boundaries, and the binary form carries both texts unchanged ahead of a fixed-size time.
 */
#include "point/lineproto/point.h"

#include <algorithm>
#include <charconv>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "point/lineproto/errors.h"
#include "point/lineproto/escape.h"
#include "point/lineproto/scan.h"
#include "base/go_float.h"
#include "base/go_quote.h"
#include "gotext/go_strconv.h"

namespace qv::point::lineproto {
namespace {

// Calls fn for each tag of a series key with a non-empty value; keys and
// values are unescaped only when they hold a backslash.
void WalkTags(std::string_view key,
              absl::FunctionRef<bool(std::string_view, std::string_view)> fn) {
  // An empty measurement (a key starting with a comma) or a key without tags yields no tags.
  if (key.empty()) return;
  size_t i = ScanTo(key, 0, ',');
  if (i == 0 || i >= key.size()) return;
  // The search starts after the measurement, so an escape in the name alone does not send the tags
  // through the slower unescaping path.
  const bool escaped = key.find('\\', i) != std::string_view::npos;
  // The copies are reused for each tag, so an unescaped view given to fn holds only until fn
  // returns; a caller that keeps it must copy it.
  std::string key_copy, value_copy;
  auto unescaped = [](std::string_view s, std::string& copy) {
    if (s.find('\\') == std::string_view::npos) return s;
    copy = UnescapeTag(s);
    return std::string_view(copy);
  };
  ++i;
  while (i < key.size()) {
    // Each scan ends at or after where it starts, within the key.
    size_t eq = ScanTo(key, i, '=');
    std::string_view k(key.data() + i, eq - i);
    // Without an equals sign the scan ends at the key's end; the clamp then gives an empty value,
    // which is skipped below, instead of a start past the end.
    size_t value_start = std::min(eq + 1, key.size());
    size_t end = ScanTo(key, value_start, ',');
    std::string_view v(key.data() + value_start, end - value_start);
    // Steps over the comma; after the last tag this passes key.size() and ends the loop.
    i = end + 1;
    if (v.empty()) continue;
    bool more =
        escaped ? fn(unescaped(k, key_copy), unescaped(v, value_copy)) : fn(k, v);
    if (!more) return;
  }
}

// Makes a separate object for the copied point, so filling or changing one point's cache does not
// touch the other's. Null stays null and is filled on first use.
template <typename T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

// The cached tags are copied, not rebuilt, because after SetTags they can hold a tag with an empty
// value that the key text lacks.
Point::Point(const Point& other)
    : time_(other.time_),
      key_(other.key_),
      fields_(other.fields_),
      ts_(other.ts_),
      cached_fields_(CopyOf(other.cached_fields_)),
      cached_tags_(CopyOf(other.cached_tags_)),
      it_(CopyOf(other.it_)) {}

Point& Point::operator=(const Point& other) {
  // Builds the full copy first and then moves it in, so one list of members serves both copying
  // operations.
  if (this != &other) *this = Point(other);
  return *this;
}

std::string Point::Name() const {
  std::string_view key = key_.view();
  return escape::Unescape(key.substr(0, ScanTo(key, 0, ',')));
}

void Point::SetName(std::string_view name) {
  // Tags() must read the old key before it is replaced. The cached tags stay valid, as only the
  // name changes.
  std::string key = MakeKey(name, Tags());
  key_ = Slice::Own(std::move(key));
}

lineproto::Tags& Point::Tags() {
  if (!cached_tags_) {
    lineproto::Tags tags;
    std::string_view key = key_.view();
    // The comma count is an upper bound: escaped commas and tags with empty values count too.
    tags.reserve(static_cast<size_t>(std::count(key.begin(), key.end(), ',')));
    WalkTags(key, [&](std::string_view k, std::string_view v) {
      tags.push_back(Tag{std::string(k), std::string(v)});
      return true;
    });
    cached_tags_ = std::make_unique<lineproto::Tags>(std::move(tags));
  }
  return *cached_tags_;
}

void Point::SetTags(lineproto::Tags tags) {
  // The key is built before the tags are moved into the cache; the other order would build it from
  // an emptied list.
  key_ = Slice::Own(MakeKey(Name(), tags));
  cached_tags_ = std::make_unique<lineproto::Tags>(std::move(tags));
}

void Point::AddTag(std::string_view key, std::string_view value) {
  lineproto::Tags tags = Tags();
  tags.push_back(Tag{std::string(key), std::string(value)});
  SortTags(tags);
  SetTags(std::move(tags));
}

void Point::ForEachTag(absl::FunctionRef<bool(std::string_view, std::string_view)> fn) const {
  WalkTags(key_.view(), fn);
}

void Point::VisitTags(absl::FunctionRef<void(std::string_view, std::string_view)> fn) const {
  // The cache comes first because it may hold tags with empty values, which a walk of the key
  // would miss.
  if (cached_tags_) {
    for (const Tag& t : *cached_tags_) fn(t.key, t.value);
    return;
  }
  WalkTags(key_.view(), [&fn](std::string_view k, std::string_view v) {
    fn(k, v);
    return true;
  });
}

// Looks at the key text, not at the cache, so a tag set with an empty value is not found. The walk
// stops at the first match.
bool Point::HasTag(std::string_view key) const {
  bool found = false;
  WalkTags(key_.view(), [&](std::string_view k, std::string_view) {
    found = k == key;
    return !found;
  });
  return found;
}

absl::StatusOr<lineproto::Fields*> Point::Fields() {
  if (cached_fields_) return cached_fields_.get();
  // Collected in a local map, so a value that fails to convert leaves nothing half-filled in the
  // cache and the next call decodes again.
  lineproto::Fields out;
  absl::Status s = ForEachField([&out](std::string_view key, FieldValue&& v) {
    out.insert_or_assign(std::string(key), std::move(v));
  });
  if (!s.ok()) return s;
  cached_fields_ = std::make_unique<lineproto::Fields>(std::move(out));
  return cached_fields_.get();
}

absl::Status Point::ForEachField(absl::FunctionRef<void(std::string_view, FieldValue&&)> fn) {
  lineproto::FieldIterator& it = FieldIterator();
  while (it.Next()) {
    if (it.FieldKey().empty() || it.Type() == FieldType::None) continue;
    FieldValue v;
    if (absl::Status s = it.Decode(&v); !s.ok()) return s;
    fn(it.FieldKey(), std::move(v));
  }
  return absl::OkStatus();
}

// Each call rewinds the same iterator, so a reference obtained earlier starts over as well.
lineproto::FieldIterator& Point::FieldIterator() {
  if (!it_) it_ = std::make_unique<lineproto::FieldIterator>();
  it_->Reset(fields_.view());
  return *it_;
}

uint64_t Point::HashID() const {
  uint64_t h = 14695981039346656037ull;
  for (char c : key_.view()) {
    // The cast keeps bytes above 127 from being sign-extended, which would change the upper bits
    // of the hash where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string Point::String() const {
  std::string out;
  out.reserve(static_cast<size_t>(StringSize()));
  AppendString(out);
  return out;
}

void Point::AppendString(std::string& out) const {
  out.append(key_.view());
  out.push_back(' ');
  out.append(fields_.view());
  if (!time_.IsZero()) {
    out.push_back(' ');
    gotext::AppendInt(out, UnixNano());
  }
}

// Adds up the lengths without building the text: "m" with "f=1i" and no time gives 1 + 1 + 4 = 6.
// The 24-byte buffer holds the longest int64, 20 characters with its sign.
int64_t Point::StringSize() const {
  size_t n = key_.view().size() + 1 + fields_.view().size();
  if (!time_.IsZero()) {
    char buf[24];
    n += 1 + static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, UnixNano()).ptr - buf);
  }
  return static_cast<int64_t>(n);
}

std::string Point::PrecisionString(std::string_view precision) const {
  std::string out = absl::StrCat(base::ToAbsl(key_.view()), " ", base::ToAbsl(fields_.view()));
  if (!time_.IsZero()) {
    out.push_back(' ');
    // Integer division drops the fraction toward zero, so -1900000000 ns in seconds becomes -1.
    gotext::AppendInt(out, UnixNano() / GetPrecisionMultiplier(precision));
  }
  return out;
}

void Point::Round(absl::Duration d) {
  if (d <= absl::ZeroDuration()) return;
  absl::Duration since = time_.instant - ZeroInstant();
  absl::Duration r;
  absl::IDivDuration(since, d, &r);
  // The remainder takes the sign of the dividend; for times before the zero time this brings it
  // into 0 to d.
  if (r < absl::ZeroDuration()) r += d;
  // For 1.5 s and d = 1 s, r is 0.5 s; r + r is not below d, so 0.5 s is added and the result is 2
  // s.
  time_.instant += r + r < d ? -r : d - r;
}

std::string Point::RoundedString(absl::Duration d) const {
  // Borrows the texts instead of copying them; the temporary point ends before this one can
  // change.
  Point rounded(Slice::Ref(key_.view()), Slice::Ref(fields_.view()), {}, time_);
  rounded.Round(d);
  return rounded.String();
}

std::vector<Point> Point::Split(int64_t size) const {
  if (time_.IsZero() || StringSize() <= size) return {*this};
  std::string_view fields = fields_.view();
  std::string_view key = key_.view();
  char digits[24];
  const int64_t time_len = std::to_chars(digits, digits + sizeof digits, UnixNano()).ptr - digits;
  // The 2 stands for the two spaces. The result stays signed because a long key can push it below
  // zero, and then each field gets a point of its own.
  const int64_t budget = size - static_cast<int64_t>(key.size()) - time_len - 2;
  std::vector<Point> out;
  auto emit = [&](size_t from, size_t to) {
    out.emplace_back(Slice::Own(std::string(key)),
                     Slice::Own(std::string(fields.substr(from, to - from))), std::string_view(),
                     time_);
  };
  size_t chunk_start = 0, chunk_end = 0;
  bool chunk_has_field = false;
  for (size_t start = 0; start < fields.size();) {
    size_t eq = ScanTo(fields, start, '=');
    // Scans the value as a whole, so commas inside strings and arrays do not end a field.
    size_t end = ScanFieldValue(fields, std::min(eq + 1, fields.size()));
    // The length includes the commas between fields. With budget 16, a=1i,b="x,y" takes 12 bytes;
    // adding c=[1i,2i] would make 22, so the run is emitted first. A lone field is accepted at any
    // length.
    if (chunk_has_field && static_cast<int64_t>(end - chunk_start) > budget) {
      emit(chunk_start, chunk_end);
      chunk_start = start;
    }
    chunk_end = end;
    chunk_has_field = true;
    start = end + 1;
  }
  if (chunk_has_field) emit(chunk_start, chunk_end);
  return out;
}

namespace {

// Writes the low bytes of v, highest first: 5 in 4 bytes becomes 00 00 00 05.
void PutBig(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads what PutBig wrote. The caller must make sure that at least that many bytes are present.
uint64_t GetBig(std::string_view in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(in[i]);
  return v;
}

constexpr int64_t kNanosPerSecond = 1000000000;

}  // namespace

absl::StatusOr<std::string> Point::MarshalBinary() const {
  std::string_view key = key_.view();
  std::string_view fields = fields_.view();
  if (fields.empty()) return ErrPointWithoutFields();
  uint8_t version = 1;
  int32_t offset_min = -1;
  int8_t offset_sec = 0;
  if (time_.zone_offset) {
    int32_t offset = *time_.zone_offset;
    if (offset % 60 != 0) {
      version = 2;
      offset_sec = static_cast<int8_t>(offset % 60);
    }
    offset /= 60;
    // Besides values outside 16 bits, -1 is refused because it marks a time without a zone offset.
    if (offset < -32768 || offset == -1 || offset > 32767) {
      return absl::InvalidArgumentError("Time.MarshalBinary: unexpected zone offset");
    }
    offset_min = offset;
  }
  absl::Duration rem;
  int64_t sec = absl::IDivDuration(time_.instant - ZeroInstant(), absl::Seconds(1), &rem);
  int64_t nsec = absl::ToInt64Nanoseconds(rem);
  // Borrows a second so that nanoseconds are never negative: -1.5 s becomes -2 s and 500000000 ns.
  if (nsec < 0) {
    --sec;
    nsec += kNanosPerSecond;
  }
  std::string out;
  out.reserve(8 + key.size() + fields.size() + 16);
  PutBig(out, key.size(), 4);
  out.append(key);
  PutBig(out, fields.size(), 4);
  out.append(fields);
  out.push_back(static_cast<char>(version));
  PutBig(out, static_cast<uint64_t>(sec), 8);
  PutBig(out, static_cast<uint64_t>(nsec), 4);
  PutBig(out, static_cast<uint16_t>(offset_min), 2);
  if (version == 2) out.push_back(static_cast<char>(offset_sec));
  return out;
}

absl::Status Point::UnmarshalBinary(std::string_view data) {
  // Cuts one length-prefixed part off the front of data, checking the remaining size before each
  // read.
  auto take = [&](std::string_view* part) {
    if (data.size() < 4) return false;
    uint64_t n = GetBig(data, 4);
    data.remove_prefix(4);
    if (data.size() < n) return false;
    *part = data.substr(0, n);
    data.remove_prefix(n);
    return true;
  };
  std::string_view key, fields;
  if (!take(&key) || !take(&fields)) return ErrShortBuffer();
  if (data.empty()) return absl::InvalidArgumentError("Time.UnmarshalBinary: no data");
  const uint8_t version = static_cast<uint8_t>(data[0]);
  if (version != 1 && version != 2) {
    return absl::InvalidArgumentError("Time.UnmarshalBinary: unsupported version");
  }
  // The exact length rules out trailing bytes and makes the fixed positions below, up to data[15],
  // valid.
  if (data.size() != (version == 2 ? 16u : 15u)) {
    return absl::InvalidArgumentError("Time.UnmarshalBinary: invalid length");
  }
  const int64_t sec = static_cast<int64_t>(GetBig(data.substr(1), 8));
  const int64_t nsec = static_cast<int32_t>(GetBig(data.substr(9), 4));
  int32_t offset = static_cast<int16_t>(GetBig(data.substr(13), 2)) * 60;
  if (version == 2) offset += static_cast<int8_t>(data[15]);
  lineproto::Time t;
  t.instant = ZeroInstant() + absl::Seconds(sec) + absl::Nanoseconds(nsec);
  // The stored -1 minutes comes back as -60 seconds, which means no offset.
  if (offset != -60) t.zone_offset = offset;
  // Members are assigned only after each check has passed, so a failed read leaves the point as it
  // was.
  key_ = Slice::Own(std::string(key));
  fields_ = Slice::Own(std::string(fields));
  time_ = t;
  return absl::OkStatus();
}

}  // namespace qv::point::lineproto
