/*
 * Reads one JSON text from front to back and reports what it finds as calls on a handler, with
 * error texts worded like those of Go's encoding/json. Run alternates between reading a value and
 * deciding what may follow it, keeping the open containers in a vector instead of recursing. The
 * helpers share one position, i_, which on a syntax error stands on the byte the message quotes.
 * Calls are made while reading, so a handler may already hold part of a text that later proves
 * invalid. With a null handler the same code only checks syntax.
 */
#include "gotext/go_json_reader.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/go_utf8.h"
#include "base/strview.h"

namespace qv::gotext {
namespace gojson {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One Reader serves one text: i_ starts at zero and Run does not reset it. The text is viewed, not
// copied, so it must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, GoJsonHandler* handler) : s_(text), h_(handler) {}

  absl::Status Run() {
    // Each frame is one open container: '{' or '['.
    std::vector<char> open;
    for (;;) {
      SkipBlanks();
      // A value.
      if (i_ >= s_.size()) return End();
      char c = s_[i_];
      if (c == '{' || c == '[') {
        // Tested before the push, so kMaxJsonDepth containers may be open at once and the next one
        // fails.
        if (static_cast<int>(open.size()) >= kMaxJsonDepth) {
          return absl::InvalidArgumentError("exceeded max depth");
        }
        ++i_;
        open.push_back(c);
        SkipBlanks();
        if (c == '{') {
          if (h_) h_->BeginObject();
          if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            open.pop_back();
            if (h_) h_->EndObject();
          } else if (absl::Status st = ReadKey(); !st.ok()) {
            return st;
          } else {
            // The key and its colon are read, so the outer loop now reads the member's value.
            continue;
          }
        } else {
          if (h_) h_->BeginArray();
          // An array may close here only straight after its '['. After a comma the outer loop
          // wants a value, so "[1,]" fails on the bracket.
          if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            open.pop_back();
            if (h_) h_->EndArray();
          } else {
            continue;
          }
        }
      } else if (absl::Status st = ReadScalar(); !st.ok()) {
        return st;
      }
      // After a value: close containers or go on to the next member.
      for (;;) {
        SkipBlanks();
        if (open.empty()) {
          if (i_ < s_.size()) return Unexpected("after top-level value");
          return absl::OkStatus();
        }
        if (i_ >= s_.size()) return End();
        char d = s_[i_];
        char close = open.back() == '{' ? '}' : ']';
        if (d == close) {
          ++i_;
          open.pop_back();
          if (h_) (close == '}') ? h_->EndObject() : h_->EndArray();
          // The container just closed is itself a value of the one around it, so the same checks
          // run again for its parent.
          continue;
        }
        if (d != ',') {
          return Unexpected(close == '}' ? "after object key:value pair" : "after array element");
        }
        ++i_;
        if (close == '}') {
          // After a comma an object needs another key, so {"a":1,} fails on the brace.
          SkipBlanks();
          if (absl::Status st = ReadKey(); !st.ok()) return st;
        }
        break;
      }
    }
  }

 private:
  void SkipBlanks() {
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
  }

  absl::Status End() const { return absl::InvalidArgumentError("unexpected end of JSON input"); }

  absl::Status Unexpected(std::string_view context) const {
    // Callers need not test for the end of the text first: there is no byte to quote there, so the
    // error becomes the one for truncated input.
    if (i_ >= s_.size()) return End();
    return absl::InvalidArgumentError(absl::StrCat(
        "invalid character ", base::QuoteRune(static_cast<unsigned char>(s_[i_])), " ", base::ToAbsl(context)));
  }

  // A key, its colon; the value follows.
  absl::Status ReadKey() {
    if (i_ >= s_.size()) return End();
    if (s_[i_] != '"') return Unexpected("looking for beginning of object key string");
    std::string key;
    if (absl::Status st = ReadString(&key); !st.ok()) return st;
    SkipBlanks();
    if (i_ >= s_.size()) return End();
    if (s_[i_] != ':') return Unexpected("after object key");
    ++i_;
    if (h_) h_->Key(std::move(key));
    return absl::OkStatus();
  }

  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  absl::Status ReadScalar() {
    char c = s_[i_];
    if (c == '"') {
      std::string v;
      if (absl::Status st = ReadString(&v); !st.ok()) return st;
      if (h_) h_->String(std::move(v));
      return absl::OkStatus();
    }
    if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!Literal(word)) {
        // Move to the first byte that differs so that the message names it: "trux" stops at 'x'
        // with 'e' expected. A word cut short, such as "tr", runs to the end and gives the
        // end-of-input error.
        size_t k = 0;
        while (k < word.size() && i_ + k < s_.size() && s_[i_ + k] == word[k]) ++k;
        i_ += k;
        return Unexpected(absl::StrCat("in literal ", base::ToAbsl(word), " (expecting ",
                                       base::QuoteRune(static_cast<unsigned char>(word[k])), ")"));
      }
      if (h_) (c == 'n') ? h_->Null() : h_->Bool(c == 't');
      return absl::OkStatus();
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
    return Unexpected("looking for beginning of value");
  }

  absl::Status ReadNumber() {
    size_t start = i_;
    auto digits = [&] {
      size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') {
      ++i_;
      if (i_ >= s_.size()) return End();
      if (s_[i_] < '0' || s_[i_] > '9') return Unexpected("in numeric literal");
    }
    // A leading zero ends the integer part. In "01" the number is just 0, and Run then refuses the
    // '1' as something after a complete value.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      digits();
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return End();
      if (!digits()) return Unexpected("after decimal point in numeric literal");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return End();
      if (!digits()) return Unexpected("in exponent of numeric literal");
    }
    // Without a handler the value is not computed, so a number too large for a double, such as
    // 1e999, passes ValidGoJson but fails in ReadGoJson when a handler is given.
    if (h_ == nullptr) return absl::OkStatus();
    std::string_view token = s_.substr(start, i_ - start);
    // The token is plain JSON number syntax, which strtod reads alike in
    // every locale; only an overflow fails (an underflow reads as zero).
    double v = std::strtod(std::string(token).c_str(), nullptr);
    if (std::isinf(v)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "json: cannot unmarshal number ", base::ToAbsl(token), " into Go value of type float64"));
    }
    h_->Number(v);
    return absl::OkStatus();
  }

  absl::Status ReadHex4(char32_t* out) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return End();
    }
    char32_t v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      int d = HexDigit(s_[i_]);
      if (d < 0) return Unexpected("in \\u hexadecimal character escape");
      v = v << 4 | static_cast<char32_t>(d);
    }
    *out = v;
    return absl::OkStatus();
  }

  absl::Status ReadString(std::string* out) {
    ++i_;  // the opening quote
    for (;;) {
      size_t run = i_;
      // Copies plain ASCII in one run; quotes, backslashes, control bytes below 0x20 and bytes
      // from 0x80 up are handled one at a time below.
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' &&
             static_cast<unsigned char>(s_[i_]) >= 0x20 &&
             static_cast<unsigned char>(s_[i_]) < 0x80) {
        ++i_;
      }
      out->append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) return End();
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return absl::OkStatus();
      }
      if (c < 0x20) return Unexpected("in string literal");
      if (c >= 0x80) {
        base::DecodedRune r = base::DecodeRune(s_.substr(i_));
        // Each byte that is not valid UTF-8 becomes a U+FFFD of its own. A U+FFFD properly written
        // in the text takes three bytes and is copied as it is.
        if (r.rune == base::kRuneError && r.size == 1) {
          base::AppendRune(out, base::kRuneError);
        } else {
          out->append(s_.substr(i_, r.size));
        }
        i_ += r.size;
        continue;
      }
      // A backslash escape.
      ++i_;
      if (i_ >= s_.size()) return End();
      char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          char32_t r = 0;
          if (absl::Status st = ReadHex4(&r); !st.ok()) return st;
          if (r >= 0xD800 && r < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            size_t back = i_;
            i_ += 2;
            char32_t low = 0;
            if (absl::Status st = ReadHex4(&low); !st.ok()) return st;
            if (low >= 0xDC00 && low < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = back;  // the second escape stands on its own
              r = base::kRuneError;
            }
          } else if (r >= 0xD800 && r < 0xE000) {
            r = base::kRuneError;
          }
          base::AppendRune(out, r);
          break;
        }
        default:
          // Step back onto the escape letter, already consumed above, so that Unexpected quotes
          // it.
          --i_;
          return Unexpected("in string escape code");
      }
    }
  }

  std::string_view s_;
  GoJsonHandler* h_;
  size_t i_ = 0;
};

}  // namespace
}  // namespace gojson

absl::Status ReadGoJson(std::string_view text, GoJsonHandler* handler) {
  return gojson::Reader(text, handler).Run();
}

bool ValidGoJson(std::string_view text) { return gojson::Reader(text, nullptr).Run().ok(); }

}  // namespace qv::gotext
