#include "point/lineproto/point.h"

#include <algorithm>
#include <charconv>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "point/lineproto/escape.h"
#include "point/lineproto/scan.h"
#include "point/lineproto/strconv.h"

namespace qv::point::lineproto {
namespace {

// Calls fn for each tag of a series key with a non-empty value; keys and
// values are unescaped only when the key holds a backslash at all.
void WalkTags(std::string_view key,
              absl::FunctionRef<bool(std::string_view, std::string_view)> fn) {
  if (key.empty()) return;
  size_t i = ScanTo(key, 0, ',');
  if (i == 0 || i >= key.size()) return;
  const bool escaped = key.find('\\') != std::string_view::npos;
  ++i;
  while (i < key.size()) {
    size_t eq = ScanTo(key, i, '=');
    std::string_view k = key.substr(i, eq - i);
    size_t value_start = std::min(eq + 1, key.size());
    size_t end = ScanTo(key, value_start, ',');
    std::string_view v = key.substr(value_start, end - value_start);
    i = end + 1;
    if (v.empty()) continue;
    bool more = escaped ? fn(UnescapeTag(k), UnescapeTag(v)) : fn(k, v);
    if (!more) return;
  }
}

template <typename Value, typename Get>
absl::Status Convert(lineproto::Fields& out, std::string_view key, Get get,
                     std::string_view format_prefix) {
  absl::StatusOr<Value> v = get();
  if (!v.ok()) {
    return absl::Status(v.status().code(), absl::StrCat(base::ToAbsl(format_prefix), " ",
                                                        base::ToAbsl(key), ": ",
                                                        v.status().message()));
  }
  out.insert_or_assign(std::string(key), std::move(*v));
  return absl::OkStatus();
}

}  // namespace

std::string Point::Name() const {
  std::string_view key = key_.view();
  return escape::Unescape(key.substr(0, ScanTo(key, 0, ',')));
}

void Point::SetName(std::string_view name) {
  std::string key = MakeKey(name, Tags());
  key_ = Slice::Own(std::move(key));
}

lineproto::Tags& Point::Tags() {
  if (!cached_tags_) {
    lineproto::Tags tags;
    std::string_view key = key_.view();
    tags.reserve(static_cast<size_t>(std::count(key.begin(), key.end(), ',')));
    WalkTags(key, [&](std::string_view k, std::string_view v) {
      tags.push_back(Tag{std::string(k), std::string(v)});
      return true;
    });
    cached_tags_ = std::move(tags);
  }
  return *cached_tags_;
}

void Point::SetTags(lineproto::Tags tags) {
  key_ = Slice::Own(MakeKey(Name(), tags));
  cached_tags_ = std::move(tags);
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

bool Point::HasTag(std::string_view key) const {
  bool found = false;
  WalkTags(key_.view(), [&](std::string_view k, std::string_view) {
    found = k == key;
    return !found;
  });
  return found;
}

absl::StatusOr<lineproto::Fields*> Point::Fields() {
  if (cached_fields_) return &*cached_fields_;
  lineproto::Fields out;
  lineproto::FieldIterator& it = FieldIterator();
  while (it.Next()) {
    std::string_view key = it.FieldKey();
    if (key.empty()) continue;
    absl::Status s;
    constexpr std::string_view kField = "unable to unmarshal field";
    switch (it.Type()) {
      case FieldType::None:
        continue;
      case FieldType::String:
        out.insert_or_assign(std::string(key), it.StringValue());
        continue;
      case FieldType::StringArray:
        out.insert_or_assign(std::string(key), it.StringArrayValue());
        continue;
      case FieldType::Integer:
        s = Convert<int64_t>(out, key, [&] { return it.IntegerValue(); }, kField);
        break;
      case FieldType::Float:
        s = Convert<double>(out, key, [&] { return it.FloatValue(); }, kField);
        break;
      case FieldType::Boolean:
        s = Convert<bool>(out, key, [&] { return it.BooleanValue(); }, kField);
        break;
      case FieldType::Unsigned:
        s = Convert<uint64_t>(out, key, [&] { return it.UnsignedValue(); }, kField);
        break;
      case FieldType::IntegerArray:
        s = Convert<std::vector<int64_t>>(out, key, [&] { return it.IntegerArrayValue(); },
                                          kField);
        break;
      case FieldType::FloatArray:
        s = Convert<std::vector<double>>(out, key, [&] { return it.FloatArrayValue(); }, kField);
        break;
      case FieldType::BooleanArray:
        s = Convert<std::vector<bool>>(out, key, [&] { return it.BooleanArrayValue(); }, kField);
        break;
      case FieldType::UnsignedArray:
        s = Convert<std::vector<uint64_t>>(out, key, [&] { return it.UnsignedArrayValue(); },
                                           kField);
        break;
      case FieldType::Binary:
        s = Convert<Bytes>(out, key, [&] { return it.BinaryValue(); },
                           "unable to unmarshal binary field");
        break;
      case FieldType::BinaryArray:
        s = Convert<std::vector<Bytes>>(out, key, [&] { return it.BinaryArrayValue(); },
                                        "unable to unmarshal binary array field");
        break;
    }
    if (!s.ok()) return s;
  }
  cached_fields_ = std::move(out);
  return &*cached_fields_;
}

lineproto::FieldIterator& Point::FieldIterator() {
  it_.Reset(fields_.view());
  return it_;
}

uint64_t Point::HashID() const {
  uint64_t h = 14695981039346656037ull;
  for (char c : key_.view()) {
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
    strconv::AppendInt(out, UnixNano());
  }
}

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
    strconv::AppendInt(out, UnixNano() / GetPrecisionMultiplier(precision));
  }
  return out;
}

}  // namespace qv::point::lineproto
