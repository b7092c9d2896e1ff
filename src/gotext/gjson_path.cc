/*
 * Answers a dotted path query by moving a byte range through the raw JSON text. GJsonGet splits
 * the path into components, finds the extent of the top-level value, and lets Step narrow the
 * range by one component at a time; Classify then turns the final range into a typed result. The
 * scanner only finds where tokens end and keeps no position of its own, so callers carry the
 * offsets. Failure at any stage gives a default result of kind kMissing. The raw text in a result
 * points into the caller's document, which must outlive it.
 */
#include "gotext/gjson_path.h"

#include <cstdlib>
#include <vector>

#include "gotext/go_json_reader.h"
#include "base/go_utf8.h"

namespace qv::gotext {
namespace gjsonpath {
namespace {

// One path segment with its escapes removed. The wild flag is set by an unescaped "*" or "?", so a
// segment without one is compared byte for byte.
struct Component {
  std::string name;
  bool wild = false;
};

// False for syntax this engine does not take.
bool ParsePath(std::string_view path, std::vector<Component>* out) {
  // These characters are refused at the very start of the path only. A leading backslash gets past
  // the test, so "\@this" looks up a member named "@this".
  if (path.empty() || path[0] == '@' || path[0] == '[' || path[0] == '{') return false;
  Component cur;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '\\') {
      // The escaped character skips all the tests below, so an escaped dot does not split and an
      // escaped "|" does not reject the path. A lone backslash at the end is dropped.
      if (++i < path.size()) cur.name.push_back(path[i]);
      continue;
    }
    if (c == '|') return false;
    if (c == '#' && cur.name.empty() && i + 1 < path.size() && path[i + 1] == '(') return false;
    if (c == '.') {
      out->push_back(std::move(cur));
      // A move leaves the wild flag as it was, so without a fresh component it would leak into the
      // next segment.
      cur = Component();
      continue;
    }
    if (c == '*' || c == '?') cur.wild = true;
    cur.name.push_back(c);
  }
  // The last segment has no dot after it, so it is added here. It may be empty, and a successful
  // parse therefore yields at least one component.
  out->push_back(std::move(cur));
  return true;
}

// Wildcard match: "*" any run of characters, "?" one character.
bool WildMatch(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, star_p = std::string_view::npos, star_s = 0;
  auto rune_len = [&](size_t at) { return static_cast<size_t>(base::DecodeRune(s.substr(at)).size); };
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = pi++;
      star_s = si;
    } else if (pi < p.size() && p[pi] == '?') {
      ++pi;
      si += rune_len(si);
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (star_p != std::string_view::npos) {
      pi = star_p + 1;
      star_s += rune_len(star_s);
      si = star_s;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  size_t SkipBlanks(size_t i) const {
    while (i < s_.size() && IsBlank(s_[i])) ++i;
    return i;
  }

  // The end of the string token starting at i (its opening quote), or npos.
  size_t StringEnd(size_t i) const {
    for (++i; i < s_.size(); ++i) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string.
      if (s_[i] == '\\') {
        ++i;
      } else if (s_[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }

  // The end of the value starting at i, or npos.
  size_t ValueEnd(size_t i) const {
    if (i >= s_.size()) return std::string_view::npos;
    char c = s_[i];
    if (c == '"') return StringEnd(i);
    if (c == '{' || c == '[') {
      // A counter instead of recursion, so deeply nested text costs no stack.
      int depth = 0;
      for (; i < s_.size(); ++i) {
        char d = s_[i];
        if (d == '"') {
          i = StringEnd(i);
          if (i == std::string_view::npos) return i;
          // StringEnd gives the offset after the closing quote and the loop adds one more, so step
          // back or the next byte is missed. In ["a"] the string ends at 4, which is the closing
          // bracket itself.
          --i;
        } else if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return i + 1;
        }
      }
      return std::string_view::npos;
    }
    size_t from = i;
    while (i < s_.size() && !IsBlank(s_[i]) && s_[i] != ',' && s_[i] != '}' && s_[i] != ']') ++i;
    // An empty run, as after the colon in {"a":}, is an error. A value found is therefore never
    // empty, which lets Classify read its first byte and keeps the loops in Step advancing.
    return i > from ? i : std::string_view::npos;
  }

  std::string_view Text(size_t from, size_t to) const { return s_.substr(from, to - from); }

 private:
  std::string_view s_;
};

// A string token's text: its bytes when it has no escape, else decoded.
std::string StringText(std::string_view token) {
  // The token comes from StringEnd, so it has both quotes and at least two bytes.
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  struct One : GoJsonHandler {
    void Null() override {}
    void Bool(bool) override {}
    void Number(double) override {}
    void String(std::string v) override { text = std::move(v); }
    void BeginObject() override {}
    void Key(std::string) override {}
    void EndObject() override {}
    void BeginArray() override {}
    void EndArray() override {}
    std::string text;
  } one;
  // If the escapes cannot be decoded, the text between the quotes is used as written.
  if (!ReadGoJson(token, &one).ok()) return std::string(inner);
  return std::move(one.text);
}

bool AllDigits(std::string_view s) {
  // Without this an empty segment, as in "list.", would be converted to position 0.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value under one component of the container at `at`, as [begin, end).
bool Step(const Scanner& sc, std::string_view json, size_t at, const Component& comp, bool last,
          size_t* begin, size_t* end, GJsonResult* count) {
  char open = json[at];
  size_t i = sc.SkipBlanks(at + 1);
  if (open == '{') {
    while (i < json.size() && json[i] != '}') {
      if (json[i] != '"') return false;
      size_t key_end = sc.StringEnd(i);
      if (key_end == std::string_view::npos) return false;
      // Keys are compared after decoding, so the document's "k\"q" matches a path segment k"q.
      std::string key = StringText(sc.Text(i, key_end));
      i = sc.SkipBlanks(key_end);
      if (i >= json.size() || json[i] != ':') return false;
      i = sc.SkipBlanks(i + 1);
      size_t v_end = sc.ValueEnd(i);
      if (v_end == std::string_view::npos) return false;
      if (comp.wild ? WildMatch(key, comp.name) : key == comp.name) {
        *begin = i;
        *end = v_end;
        return true;
      }
      i = sc.SkipBlanks(v_end);
      if (i < json.size() && json[i] == ',') i = sc.SkipBlanks(i + 1);
    }
    return false;
  }
  if (open != '[') return false;
  bool want_count = comp.name == "#" && !comp.wild;
  // Wildcards are not applied to arrays: a segment such as "*" is not all digits and finds
  // nothing. In an object, by contrast, "0" and "#" are ordinary member names.
  if (!want_count && !AllDigits(comp.name)) return false;
  if (want_count && !last) return false;
  size_t want = want_count ? 0 : std::strtoull(comp.name.c_str(), nullptr, 10);
  size_t n = 0;
  while (i < json.size() && json[i] != ']') {
    size_t v_end = sc.ValueEnd(i);
    if (v_end == std::string_view::npos) return false;
    if (!want_count && n == want) {
      *begin = i;
      *end = v_end;
      return true;
    }
    ++n;
    i = sc.SkipBlanks(v_end);
    if (i < json.size() && json[i] == ',') i = sc.SkipBlanks(i + 1);
  }
  if (!want_count || i >= json.size()) return false;
  count->kind = GJsonResult::Kind::kNumber;
  count->num = static_cast<double>(n);
  return true;
}

GJsonResult Classify(std::string_view raw) {
  GJsonResult r;
  r.raw = raw;
  switch (raw[0]) {
    case '{':
    case '[':
      r.kind = GJsonResult::Kind::kJSON;
      break;
    case '"':
      r.kind = GJsonResult::Kind::kString;
      r.str = StringText(raw);
      break;
    case 't':
      r.kind = raw == "true" ? GJsonResult::Kind::kTrue : GJsonResult::Kind::kMissing;
      break;
    case 'f':
      r.kind = raw == "false" ? GJsonResult::Kind::kFalse : GJsonResult::Kind::kMissing;
      break;
    case 'n':
      r.kind = raw == "null" ? GJsonResult::Kind::kNull : GJsonResult::Kind::kMissing;
      break;
    default: {
      char* stop = nullptr;
      std::string text(raw);
      // strtod needs a terminated string and the view has no terminator, hence the copy.
      double v = std::strtod(text.c_str(), &stop);
      if (stop == text.c_str()) {
        r.kind = GJsonResult::Kind::kMissing;
      } else {
        r.kind = GJsonResult::Kind::kNumber;
        r.num = v;
      }
    }
  }
  if (r.kind == GJsonResult::Kind::kMissing) r.raw = {};
  return r;
}

}  // namespace
}  // namespace gjsonpath

GJsonResult GJsonGet(std::string_view json, std::string_view path) {
  using namespace gjsonpath;
  std::vector<Component> comps;
  if (!ParsePath(path, &comps)) return {};
  Scanner sc(json);
  size_t at = sc.SkipBlanks(0);
  size_t end = sc.ValueEnd(at);
  if (end == std::string_view::npos) return {};
  for (size_t k = 0; k < comps.size(); ++k) {
    if (json[at] != '{' && json[at] != '[') return {};
    GJsonResult count;
    size_t b = 0, e = 0;
    if (!Step(sc, json, at, comps[k], k + 1 == comps.size(), &b, &e, &count)) return {};
    // Step accepts "#" on the last component only, so no path is left to walk here.
    if (count.kind == GJsonResult::Kind::kNumber) return count;
    at = b;
    end = e;
  }
  return Classify(sc.Text(at, end));
}

}  // namespace qv::gotext
