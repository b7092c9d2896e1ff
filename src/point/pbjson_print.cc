/*
 * Turns the encoded bytes of a message into JSON text in one forward pass, without building the
 * message in memory. AppendMembers wraps the bytes in a Stream and lets a Printer walk them:
 * Message reads keys, looks each one up in the schema table and hands the payload to Field, Map or
 * Any, which come back to Message for nested messages. The Stream's limit bounds the message being
 * read, while the Printer's stack of scopes decides where commas and names go. Text goes straight
 * to the caller's string, so what was written before an error stays there.
 */
#include "point/pbjson_print.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/base64.h"
#include "point/wire.h"

namespace qv::point::pbjson {

namespace {

// Reads encoded bytes as protobuf's own stream reader does, including what
// it does with bytes that break off: a number that breaks off reads as zero
// (a length as "none"), a text or payload that breaks off reads as the part
// that is there, and a key that cannot be read ends the message without
// being a proper end.
class Stream {
 public:
  explicit Stream(std::string_view bytes) : data_(bytes), limit_(bytes.size()) {}

  // The next key, or 0 at the limit (a proper end) or on a key that cannot be read.
  uint32_t ReadTag() {
    // Only this branch marks a proper end. A key that breaks off, or one whose value is 0, also
    // returns 0 but leaves the mark unset, which is how Field tells a finished message from a
    // damaged one.
    if (pos_ >= limit_) {
      proper_end_ = true;
      return 0;
    }
    uint64_t v = 0;
    if (!ReadVarint(&v)) return 0;
    return static_cast<uint32_t>(v);
  }
  bool ReadVarint64(uint64_t* v) { return ReadVarint(v); }
  // A length or 32-bit number; all ones when it cannot be read.
  bool ReadVarint32(uint32_t* v) {
    // A length keeps its low 32 bits. All ones becomes -1 in the signed casts of ReadString, Skip
    // and PushLimit, so a failed length moves nothing there.
    uint64_t wide = 0;
    bool ok = ReadVarint(&wide);
    *v = ok ? static_cast<uint32_t>(wide) : UINT32_MAX;
    return ok;
  }
  // Eight bytes, little-endian; false (and *v untouched) when fewer remain.
  bool ReadFixed(size_t n, uint64_t* v) {
    if (limit_ - pos_ < n) {
      pos_ = limit_;
      return false;
    }
    uint64_t r = 0;
    for (size_t i = 0; i < n; i++) r |= uint64_t{static_cast<uint8_t>(data_[pos_ + i])} << (8 * i);
    pos_ += n;
    *v = r;
    return true;
  }
  // A payload of `size` bytes (as a signed count, so "none" reads nothing):
  // the bytes up to the limit when fewer remain.
  bool ReadString(std::string* out, uint32_t size) {
    const int n = static_cast<int>(size);
    if (n < 0) return false;
    const size_t left = limit_ - pos_;
    const size_t take = static_cast<size_t>(n) <= left ? static_cast<size_t>(n) : left;
    out->assign(data_.data() + pos_, take);
    pos_ += take;
    return take == static_cast<size_t>(n);
  }
  bool Skip(uint32_t size) {
    const int n = static_cast<int>(size);
    if (n < 0) return false;
    if (static_cast<size_t>(n) > limit_ - pos_) {
      pos_ = limit_;
      return false;
    }
    pos_ += static_cast<size_t>(n);
    return true;
  }

  // Narrows reading to a nested message and returns the old limit, which the caller must give back
  // to PopLimit. A length that is negative as an int or runs past the current limit changes
  // nothing, so the nested message then reads up to the end of the enclosing one.
  size_t PushLimit(uint32_t size) {
    const size_t old = limit_;
    const int n = static_cast<int>(size);
    if (n >= 0 && static_cast<size_t>(n) <= limit_ - pos_) limit_ = pos_ + static_cast<size_t>(n);
    return old;
  }
  // The mark is cleared because it belongs to the nested message; left set, it would pass for the
  // end of the enclosing one.
  void PopLimit(size_t old) {
    limit_ = old;
    proper_end_ = false;
  }
  bool ConsumedEntireMessage() const { return proper_end_; }

 private:
  // Up to ten bytes, upper bits dropped. A number running past ten bytes
  // fails where it stands; one running past the limit consumes up to it.
  bool ReadVarint(uint64_t* v) {
    const size_t left = limit_ - pos_;
    uint64_t r = 0;
    for (size_t i = 0; i < 10; i++) {
      if (i == left) {
        pos_ = limit_;
        *v = 0;
        return false;
      }
      const uint8_t b = static_cast<uint8_t>(data_[pos_ + i]);
      // Seven bits per byte, lowest group first: AC 02 gives 0x2c | 2 << 7 = 300. The tenth byte
      // is shifted by 63, so just its lowest bit survives.
      r |= uint64_t{b & 0x7fu} << (7 * i);
      if ((b & 0x80) == 0) {
        pos_ += i + 1;
        *v = r;
        return true;
      }
    }
    *v = 0;
    // The position has not moved, so the next ReadTag meets the same ten bytes, fails as well and
    // ends the message.
    return false;
  }

  std::string_view data_;
  size_t limit_;
  size_t pos_ = 0;
  bool proper_end_ = false;
};

int WireTypeOf(Kind k) {
  switch (k) {
    case Kind::kString:
    case Kind::kBytes:
    case Kind::kMessage:
      return 2;
    case Kind::kDouble:
      return 1;
    default:
      return 0;
  }
}

// Skips one member of any wire type, groups included; false when the bytes
// do not hold it.
bool SkipField(Stream& in, uint32_t tag, int depth = 0) {
  uint64_t v;
  uint32_t len;
  if ((tag >> 3) == 0) return false;  // no member has number 0: nothing is skipped
  switch (tag & 7) {
    case 0:
      return in.ReadVarint64(&v);
    case 1:
      return in.ReadFixed(8, &v);
    case 2:
      if (!in.ReadVarint32(&len)) return false;
      return in.Skip(len);
    case 3: {
      // Groups nest by recursion, so without this cap a long run of start keys would deepen the
      // call stack with each key.
      if (depth >= 100) return false;
      uint32_t t;
      while ((t = in.ReadTag()) != 0 && (t & 7) != 4) {
        if (!SkipField(in, t, depth + 1)) return false;
      }
      // The end key must carry the number of the start key: 0x0b (number 1, type 3) is closed by
      // 0x0c alone. A t of 0 means the bytes ended inside the group, and fails too.
      return t == ((tag & ~7u) | 4u);  // the group's own end
    }
    case 5:
      return in.ReadFixed(4, &v);
    default:
      return false;
  }
}

// Shortest of 15 and 17 significant digits that reads back, as %g writes them.
void AppendDouble(double d, std::string* out) {
  // 0.1 reads back from 15 digits and stays "0.1", while 0.1 + 0.2 comes out as "0.3", differs,
  // and is written again as 0.30000000000000004. NaN never equals itself and infinities need
  // quotes, so Scalar deals with both before calling this.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17g", d);
  out->append(buf);
}

class Printer {
 public:
  explicit Printer(std::string* out) : out_(out) {
    // The bottom scope stands for the object the caller has already begun. After {"name":"a" the
    // last character is a quote, so the first member gets a comma; an empty *out counts as a fresh
    // object.
    char last = out->empty() ? '{' : out->back();
    scopes_.push_back({true, last != '{' && last != '['});
  }

  absl::Status Message(Stream& in, const MessageType& type, std::string_view name, bool braces);

 private:
  struct Scope {
    bool object;
    bool has_element;
  };

  // The comma and the member name (in an object) in front of a value.
  void Prefix(std::string_view name) {
    Scope& s = scopes_.back();
    if (s.has_element) *out_ += ',';
    s.has_element = true;
    if (s.object) {
      AppendQuoted(name, out_);
      *out_ += ':';
    }
  }
  void Open(std::string_view name, bool object) {
    Prefix(name);
    *out_ += object ? '{' : '[';
    scopes_.push_back({object, false});
  }
  void Close() {
    *out_ += scopes_.back().object ? '}' : ']';
    scopes_.pop_back();
  }

  absl::Status Field(Stream& in, const Member& m, std::string_view name);
  void Scalar(Stream& in, const Member& m, std::string_view name);
  absl::Status Any(Stream& in, std::string_view name);
  absl::StatusOr<uint32_t> Map(Stream& in, const Member& m, uint32_t list_tag);

  std::string* out_;
  std::vector<Scope> scopes_;
};

absl::Status Printer::Message(Stream& in, const MessageType& type, std::string_view name,
                              bool braces) {
  // An Any writes its own object whatever `braces` says. Packed in another Any, it therefore
  // becomes the member "value", the name that Any() passes in.
  if (type.is_any) return Any(in, name);
  uint32_t tag = in.ReadTag();
  if (braces) Open(name, true);
  while (tag != 0) {
    const Member* m = type.ByNumber(static_cast<int>(tag >> 3));
    if (m != nullptr && static_cast<int>(tag & 7) != WireTypeOf(m->kind)) m = nullptr;
    if (m == nullptr) {
      // The result is not needed: if the member could not be skipped, the next ReadTag goes on
      // from where the skip stopped, and at the limit it ends the loop.
      SkipField(in, tag);
      tag = in.ReadTag();
      continue;
    }
    if (!m->repeated) {
      QV_RETURN_IF_ERROR(Field(in, *m, m->print_name));
      tag = in.ReadTag();
    } else if (m->type->is_map_entry) {
      Open(m->print_name, true);
      absl::StatusOr<uint32_t> next = Map(in, *m, tag);
      if (!next.ok()) return next.status();
      Close();
      tag = *next;
    } else {
      Open(m->print_name, false);
      const uint32_t list_tag = tag;
      // The first key of the run is already read, hence the test at the end. The key that breaks
      // the run belongs to the next member and is kept in tag for the outer loop.
      do {
        QV_RETURN_IF_ERROR(Field(in, *m, ""));
      } while ((tag = in.ReadTag()) == list_tag);
      Close();
    }
  }
  if (braces) Close();
  return absl::OkStatus();
}

absl::Status Printer::Field(Stream& in, const Member& m, std::string_view name) {
  if (m.kind != Kind::kMessage) {
    Scalar(in, m, name);
    return absl::OkStatus();
  }
  uint32_t len;
  in.ReadVarint32(&len);
  const size_t old = in.PushLimit(len);
  QV_RETURN_IF_ERROR(Message(in, *m.type, name, true));
  // The key loop stops on any 0, so this check separates reaching the limit from an unreadable
  // key. It has to come before PopLimit, which clears the mark.
  if (!in.ConsumedEntireMessage()) {
    return absl::InvalidArgumentError("Nested protocol message not parsed in its entirety.");
  }
  in.PopLimit(old);
  return absl::OkStatus();
}

void Printer::Scalar(Stream& in, const Member& m, std::string_view name) {
  // ReadFixed leaves v alone when fewer than eight bytes remain, so this zero is what a double
  // that breaks off prints as.
  uint64_t v = 0;
  uint32_t len;
  std::string text;
  switch (m.kind) {
    case Kind::kBool:
      in.ReadVarint64(&v);
      Prefix(name);
      *out_ += v != 0 ? "true" : "false";
      return;
    case Kind::kInt64:
    case Kind::kUint64:
      in.ReadVarint64(&v);
      Prefix(name);
      absl::StrAppend(
          out_, "\"",
          m.kind == Kind::kInt64 ? absl::StrCat(static_cast<int64_t>(v)) : absl::StrCat(v), "\"");
      return;
    case Kind::kEnum: {
      uint32_t n;
      in.ReadVarint32(&n);
      Prefix(name);
      if (MetricTypeName(static_cast<int32_t>(n), &text)) {
        AppendQuoted(text, out_);
      } else {
        absl::StrAppend(out_, static_cast<int32_t>(n));
      }
      return;
    }
    case Kind::kDouble: {
      in.ReadFixed(8, &v);
      double d;
      std::memcpy(&d, &v, sizeof d);
      Prefix(name);
      if (std::isnan(d)) {
        *out_ += "\"NaN\"";
      } else if (std::isinf(d)) {
        *out_ += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else {
        AppendDouble(d, out_);
      }
      return;
    }
    case Kind::kString:
    case Kind::kBytes:
      in.ReadVarint32(&len);
      in.ReadString(&text, len);
      Prefix(name);
      if (m.kind == Kind::kString) {
        AppendQuoted(text, out_);
      } else {
        *out_ += '"';
        base::base64::Append(*out_, text);
        *out_ += '"';
      }
      return;
    case Kind::kMessage:
      return;
  }
}

// Both members are collected before anything is written, because they may come in either order,
// while "@type" has to be printed first and its type is needed to read the payload. Without a
// payload the type is not looked up, so an unknown type_url is then printed as it stands.
absl::Status Printer::Any(Stream& in, std::string_view name) {
  std::string type_url, value;
  for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    const int number = static_cast<int>(tag >> 3);
    if ((number != 1 && number != 2) || (tag & 7) != 2) {
      SkipField(in, tag);
      continue;
    }
    uint32_t len;
    in.ReadVarint32(&len);
    in.ReadString(number == 1 ? &type_url : &value, len);
  }
  if (value.empty()) {
    Open(name, true);
    if (!type_url.empty()) {
      Prefix("@type");
      AppendQuoted(type_url, out_);
    }
    Close();
    return absl::OkStatus();
  }
  if (type_url.empty()) return absl::InternalError("Invalid Any, the type_url is missing.");
  const MessageType* type = TypeOfUrl(type_url);
  if (type == nullptr) {
    if (type_url.substr(0, kTypeUrlPrefix.size()) != kTypeUrlPrefix) {
      return absl::InternalError("Invalid type URL, type URLs must be of the form '" +
                                 std::string(kTypeUrlPrefix.substr(0, kTypeUrlPrefix.size() - 1)) +
                                 "/<typename>', got: " + type_url);
    }
    return absl::InternalError("Invalid type URL, unknown type: " +
                               type_url.substr(kTypeUrlPrefix.size()));
  }
  Stream nested(value);
  Open(name, true);
  Prefix("@type");
  AppendQuoted(type_url, out_);
  // The payload's members join the object opened above, hence no braces. Close runs before the
  // status is returned, which keeps the scopes paired even on an error.
  absl::Status st = Message(nested, *type, "value", false);
  Close();
  return st;
}

absl::StatusOr<uint32_t> Printer::Map(Stream& in, const Member& m, uint32_t list_tag) {
  const Member& value_member = *m.type->ByNumber(2);
  uint32_t next;
  do {
    uint32_t len;
    in.ReadVarint32(&len);
    const size_t old = in.PushLimit(len);
    std::string key;
    for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
      const int number = static_cast<int>(tag >> 3);
      if ((number != 1 && number != 2) || (tag & 7) != 2) {
        SkipField(in, tag);
        continue;
      }
      if (number == 1) {
        in.ReadVarint32(&len);
        key.clear();
        in.ReadString(&key, len);
      } else {
        // The value is written as soon as it is met, under the key read so far in this entry, so
        // the key is expected in front of it. An entry without a value writes nothing.
        QV_RETURN_IF_ERROR(Field(in, value_member, key));
      }
    }
    in.PopLimit(old);
    next = in.ReadTag();
  } while (next == list_tag);
  return next;
}

// Code points shown as escapes although they need none in JSON: invisible
// format characters and line separators.
bool EscapedAbove9F(uint32_t cp) {
  return cp == 0xad || (cp >= 0x600 && cp <= 0x603) || cp == 0x6dd || cp == 0x70f || cp == 0x17b4 ||
         cp == 0x17b5 || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x206a && cp <= 0x206f) || cp == 0xfeff ||
         (cp >= 0xfff9 && cp <= 0xfffb) || cp == 0xe0001 || (cp >= 0xe0020 && cp <= 0xe007f);
}

void AppendU(uint32_t unit, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char esc[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out->append(esc, 6);
}

}  // namespace

void AppendQuoted(std::string_view text, std::string* out) {
  *out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // One code point; the bytes of a broken one are left out, up to and
    // including the byte that breaks it.
    const size_t start = i;
    uint32_t cp = static_cast<uint8_t>(text[i++]);
    if ((cp >= 0x80 && cp < 0xc0) || cp >= 0xf8) continue;
    size_t more = cp < 0x80 ? 0 : cp < 0xe0 ? 1 : cp < 0xf0 ? 2 : 3;
    // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for one, two or
    // three more bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20ac.
    if (more > 0) cp &= 0x3fu >> more;
    bool broken = false;
    for (; more > 0 && i < text.size(); more--) {
      const uint8_t b = static_cast<uint8_t>(text[i++]);
      cp = (cp << 6) | (b & 0x3f);
      if (b < 0x80 || b > 0xbf) {
        broken = true;
        break;
      }
    }
    if (broken || more > 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) continue;
    switch (cp) {
      case '"':
        *out += "\\\"";
        continue;
      case '\\':
        *out += "\\\\";
        continue;
      case '\b':
        *out += "\\b";
        continue;
      case '\t':
        *out += "\\t";
        continue;
      case '\n':
        *out += "\\n";
        continue;
      case '\f':
        *out += "\\f";
        continue;
      case '\r':
        *out += "\\r";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || cp == '<' || cp == '>' || (cp >= 0x7f && cp < 0xa0) || EscapedAbove9F(cp)) {
      if (cp > 0xffff) {
        cp -= 0x10000;
        AppendU(0xd800 + (cp >> 10), out);
        AppendU(0xdc00 + (cp & 0x3ff), out);
      } else {
        AppendU(cp, out);
      }
    } else {
      out->append(text.substr(start, i - start));
    }
  }
  *out += '"';
}

// Field checks nested messages for a proper end, but at this level bytes that stop on an
// unreadable key still give OK, with the members printed so far.
absl::Status AppendMembers(const MessageType& type, std::string_view bytes, std::string* out) {
  Stream in(bytes);
  Printer p(out);
  return p.Message(in, type, "", false);
}

}  // namespace qv::point::pbjson
