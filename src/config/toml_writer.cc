/*
 * Builds TOML text piece by piece in one output string. The key stack filled by Push and Pop gives
 * the indentation, the dotted header names and the path a masker sees, so it has to match the
 * table being written at the time of the call. A plain line is made by BeginKey, one Value
 * overload and EndLine in that order, since none of them checks what came before. Strings,
 * durations and keys that are not bare share one quoting routine.
 */
#include "config/toml_writer.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_float.h"
#include "base/go_utf8.h"

namespace qv::config::toml_writer {
namespace {

bool IsBareKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    if (c >= 0x80) {
      // Decoding and encoding again turns bytes that are not UTF-8 into valid text, while a
      // well-formed character comes out unchanged.
      base::DecodedRune r = base::DecodeRune(s);
      base::AppendRune(out, r.rune);
      s.remove_prefix(r.size);
      continue;
    }
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          absl::StrAppend(out, "\\u00", absl::Hex(c, absl::kZeroPad2));
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    s.remove_prefix(1);
  }
  out->push_back('"');
}

void AppendKey(std::string* out, std::string_view key) {
  if (IsBareKey(key)) {
    out->append(key);
  } else {
    AppendQuoted(out, key);
  }
}

constexpr size_t kLongestPlainFloat = 32;

void AppendFloat(std::string* out, double v) {
  if (std::isnan(v)) {
    *out += "nan";
  } else if (std::isinf(v)) {
    *out += v < 0 ? "-inf" : "inf";
  } else {
    // Plain digits read best, but far from 1 they run to hundreds of digits,
    // which readers refuse (toml++ stops at about 128): there the shortest
    // exponent form is written, still with its decimal point ("1.0e+127").
    std::string text = base::FormatFloat(v, 'f', -1);
    // The length counts sign and point too: 1e31 has 32 characters and stays plain, 1e32 has 33
    // and becomes 1.0e+32.
    if (text.size() > kLongestPlainFloat) {
      text = base::FormatFloat(v, 'e', -1);
      const size_t e = text.find('e');
      if (text.find('.') == std::string::npos) text.insert(e, ".0");
    } else if (text.find('.') == std::string::npos) {
      text += ".0";
    }
    *out += text;
  }
}

}  // namespace

void Emitter::Push(std::string_view key) { keys_.emplace_back(key); }
void Emitter::Pop() { keys_.pop_back(); }

void Emitter::BeginKey(std::string_view key) {
  out_.append(2 * keys_.size(), ' ');
  AppendKey(&out_, key);
  out_ += " = ";
}

void Emitter::Header(bool array) {
  // A sub-table header follows its parent's keys without an empty line, and at the very start of
  // the text none is written either.
  if (!out_.empty() && (array || keys_.size() == 1)) out_ += '\n';
  // At least one key must be on the stack, or the unsigned subtraction wraps around.
  out_.append(2 * (keys_.size() - 1), ' ');
  out_ += array ? "[[" : "[";
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out_ += '.';
    AppendKey(&out_, keys_[i]);
  }
  out_ += array ? "]]\n" : "]\n";
}

bool Emitter::FreshMapKey(std::string_view key) {
  // Compares the written form and not the raw bytes, so two keys that quoting makes equal count as
  // one.
  std::string text;
  AppendKey(&text, key);
  return map_keys_.insert(std::move(text)).second;
}

void Emitter::TableHeader() { Header(false); }
void Emitter::ArrayEntryHeader() { Header(true); }

void Emitter::Text(std::string_view key, std::string_view v) {
  // A null pointer and an empty function both mean no masking. Without keys on the stack the path
  // is the key alone, with no leading dot.
  if (masker_ != nullptr && *masker_) {
    std::string path = absl::StrJoin(keys_, ".");
    if (!path.empty()) path += '.';
    path.append(key);
    if (std::optional<std::string> masked = (*masker_)(path, v)) {
      AppendQuoted(&out_, *masked);
      return;
    }
  }
  AppendQuoted(&out_, v);
}

void Emitter::Value(std::string_view key, const std::string& v) { Text(key, v); }
void Emitter::Value(std::string_view, bool v) { out_ += v ? "true" : "false"; }
void Emitter::Value(std::string_view, int64_t v) { absl::StrAppend(&out_, v); }
void Emitter::Value(std::string_view, uint64_t v) { absl::StrAppend(&out_, v); }
void Emitter::Value(std::string_view, double v) { AppendFloat(&out_, v); }

void Emitter::Value(std::string_view, absl::Duration v) {
  AppendQuoted(&out_, gotext::DurationString(v));
}

void Emitter::Value(std::string_view key, const StringList& v) {
  out_ += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out_ += ", ";
    Text(key, v[i]);
  }
  out_ += ']';
}

void Emitter::Value(std::string_view key, const TomlScalar& v) {
  std::visit([&](const auto& x) { Value(key, x); }, v);
}

}  // namespace qv::config::toml_writer
