#include "base/json_writer.h"

#include <array>
#include <charconv>

#include "base/go_float.h"
#include "base/go_utf8.h"

namespace qv::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that need no escape.
constexpr std::array<bool, 128> kSafe = [] {
  std::array<bool, 128> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
  for (const char c : {'"', '\\', '<', '>', '&'}) safe[static_cast<unsigned char>(c)] = false;
  return safe;
}();

void AppendAsciiEscape(std::string* out, unsigned char c) {
  out->push_back('\\');
  switch (c) {
    case '"':
    case '\\':
      out->push_back(static_cast<char>(c));
      return;
    case '\n':
      out->push_back('n');
      return;
    case '\r':
      out->push_back('r');
      return;
    case '\t':
      out->push_back('t');
      return;
  }
  out->append("u00");
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

template <typename Int>
void AppendInt(std::string* out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t start = 0;  // the first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kSafe[b]) {
        ++i;
        continue;
      }
      out->append(s, start, i - start);
      AppendAsciiEscape(out, b);
      start = ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    const bool invalid = d.rune == kRuneError && d.size == 1;
    if (invalid || d.rune == 0x2028 || d.rune == 0x2029) {
      out->append(s, start, i - start);
      out->append(invalid ? "\\ufffd" : d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      start = i + static_cast<size_t>(d.size);
    }
    i += static_cast<size_t>(d.size);
  }
  out->append(s, start, s.size() - start);
  out->push_back('"');
}

bool JsonWriter::StartValue() {
  if (!status_.ok()) return false;
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
  return true;
}

JsonWriter& JsonWriter::Open(char bracket) {
  if (StartValue()) {
    out_.push_back(bracket);
    open_.push_back(bracket);
    need_comma_ = false;
  }
  return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
  if (!status_.ok()) return *this;
  if (open_.empty() || open_.back() != bracket) {
    status_ = absl::FailedPreconditionError("json writer: close without matching open");
    return *this;
  }
  open_.pop_back();
  out_.push_back(bracket == '{' ? '}' : ']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{'); }
JsonWriter& JsonWriter::EndObject() { return Close('{'); }
JsonWriter& JsonWriter::BeginArray() { return Open('['); }
JsonWriter& JsonWriter::EndArray() { return Close('['); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  if (StartValue()) {
    AppendJsonString(&out_, key);
    out_.push_back(':');
    need_comma_ = false;
  }
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view v) {
  if (StartValue()) AppendJsonString(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  if (StartValue()) AppendInt(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  if (StartValue()) AppendInt(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  if (StartValue()) status_ = AppendJsonFloat(&out_, v);
  return *this;
}

JsonWriter& JsonWriter::Float(float v) {
  if (StartValue()) status_ = AppendJsonFloat(&out_, v, 32);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) { return Raw(v ? "true" : "false"); }
JsonWriter& JsonWriter::Null() { return Raw("null"); }

JsonWriter& JsonWriter::Raw(std::string_view json) {
  if (StartValue()) out_.append(json);
  return *this;
}

absl::StatusOr<std::string> JsonWriter::Finish() {
  if (status_.ok() && !open_.empty()) {
    status_ = absl::FailedPreconditionError("json writer: document not closed");
  }
  absl::StatusOr<std::string> result =
      status_.ok() ? absl::StatusOr<std::string>(std::move(out_)) : status_;
  *this = JsonWriter();
  return result;
}

}  // namespace qv::base
