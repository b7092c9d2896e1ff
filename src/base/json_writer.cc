/*
 * Produces JSON text: string escaping, re-indenting, and a streaming writer. JsonWriter appends to
 * one buffer, and its value and key methods pass through StartValue, which places commas and
 * refuses output after an error. The first error stays in status_, so callers can chain calls and
 * check once, in Finish, which also resets the writer for reuse.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/go_float.h"
#include "base/go_utf8.h"

namespace qv::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that need no escape.
constexpr std::array<bool, 128> kSafe = [] {
  // Starts all false, so control bytes stay unsafe; 0x7F is set true by the loop and is written as
  // it is.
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

// Whether any of 8 bytes needs a closer look: not ASCII, a control byte, or
// one of " \ < > &. The classic zero-byte tests, exact for any byte.
bool WordNeedsLook(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Sets the high bit of a byte that is zero. A borrow can mark a higher byte wrongly, but only
  // when a lower one really is zero, so the answer for the whole word stays right.
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // XOR with the byte repeated eight times turns each match into zero.
  auto has_byte = [&](uint8_t b) { return has_zero(w ^ (kOnes * b)); };
  // Taking 0x20 from 0x1F wraps to 0xFF and sets the high bit, while 0x20 gives 0. The ~w term
  // drops bytes from 0x80 up, which the first test below covers.
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_byte('"') | has_byte('\\') | has_byte('<') |
          has_byte('>') | has_byte('&')) != 0;
}

template <typename Int>
void AppendInt(std::string* out, Int v) {
  // The longest 64-bit values take 20 characters, sign included. to_chars writes no terminator, so
  // the length comes from res.ptr.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s, JsonEscape mode) {
  const bool html = mode == JsonEscape::kHtmlSafe;
  out->push_back('"');
  // Bytes from start to i are known to need no change and are copied in one append when an escape
  // or the end is reached.
  size_t start = 0;  // the first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    if (uint64_t w; i + 8 <= s.size()) {
      // memcpy allows a read at any alignment. Byte order does not matter, as the test only asks
      // whether some byte matches.
      std::memcpy(&w, s.data() + i, 8);
      if (!WordNeedsLook(w)) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // The word test flags <, > and & in both modes, so without HTML escaping they are let
      // through here.
      if (kSafe[b] || (!html && (b == '<' || b == '>' || b == '&'))) {
        ++i;
        continue;
      }
      out->append(s, start, i - start);
      AppendAsciiEscape(out, b);
      start = ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    // A real U+FFFD has size 3 and is copied as it is; only a broken byte is replaced by the
    // escape.
    const bool invalid = d.rune == kRuneError && d.size == 1;
    if (invalid || (html && (d.rune == 0x2028 || d.rune == 0x2029))) {
      out->append(s, start, i - start);
      out->append(invalid ? "\\ufffd" : d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      // Moves only when something was replaced; other runes stay in the pending run.
      start = i + static_cast<size_t>(d.size);
    }
    i += static_cast<size_t>(d.size);
  }
  out->append(s, start, s.size() - start);
  out->push_back('"');
}

// Works on characters without checking the syntax. With a two-space indent and no prefix, {"a":[]}
// becomes three lines, with "a": [] indented in the middle.
std::string IndentJson(std::string_view json, std::string_view prefix, std::string_view indent) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t end = json.size();
  while (end > 0 && is_space(json[end - 1])) --end;
  std::string out;
  out.reserve(json.size() * 2);
  int depth = 0;
  bool need_indent = false;  // after { or [, until we know it is not empty
  auto newline = [&] {
    out.push_back('\n');
    out.append(prefix);
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  for (size_t i = 0; i < end; ++i) {
    const char c = json[i];
    if (is_space(c)) continue;
    // The line break after an opening bracket waits for the first content, so empty {} and [] stay
    // on one line and never raise the depth.
    if (need_indent && c != '}' && c != ']') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included.
        size_t j = i + 1;
        while (j < end && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
        // An unclosed string, or a backslash as the last character, can carry j past the end; the
        // clamp keeps the copy inside the text.
        j = std::min(j, end - 1);
        out.append(json.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        need_indent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  // Puts back the trailing white space that the scan left out.
  out.append(json.substr(end));
  return out;
}

// Tracing {"a":1,"b":2}: the bracket clears need_comma_, the first key adds none, its colon clears
// the flag again, and the value 1 sets it, so the second key gets a comma.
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
  // open_ is a stack of opening brackets, so a wrong or surplus close is caught here and writes
  // nothing.
  if (open_.empty() || open_.back() != bracket) {
    status_ = absl::FailedPreconditionError("json writer: close without matching open");
    return *this;
  }
  open_.pop_back();
  out_.push_back(bracket == '{' ? '}' : ']');
  // A closed container is itself a value of its parent, so whatever follows needs a comma.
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
  // A comma may already be in the buffer when this fails, but the stored error makes Finish
  // discard the text.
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
  // Copied without escaping or checking, so the caller must pass one complete JSON value.
  if (StartValue()) out_.append(json);
  return *this;
}

absl::StatusOr<std::string> JsonWriter::Finish() {
  // An earlier error is kept, as it is the more useful one to report.
  if (status_.ok() && !open_.empty()) {
    status_ = absl::FailedPreconditionError("json writer: document not closed");
  }
  // The text must be moved out before the writer is replaced by a fresh one, which happens on
  // failure too.
  absl::StatusOr<std::string> result =
      status_.ok() ? absl::StatusOr<std::string>(std::move(out_)) : status_;
  *this = JsonWriter();
  return result;
}

}  // namespace qv::base
