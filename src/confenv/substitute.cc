/*
 * Rewrites references in a configuration text with one shared engine. FeedEnvs and DecodeEncs each
 * give ReplaceEach a pattern and a callback; the engine copies the text between matches and puts
 * in whatever the callback supplies, or the match itself. For an encrypted reference the callback
 * parses the URL, joins its decoded host and path, and picks FileValue or AesValue by scheme. Both
 * return nullopt for a failure or an empty value, which keeps the reference.
 */
#include "confenv/substitute.h"

#include <cstdlib>

#include "absl/strings/match.h"
#include "base/go_quote.h"
#include "confenv/aes_decrypt.h"
#include "confenv/read_file.h"
#include "confenv/secret_log.h"
#include "web/url.h"
#include "re2/re2.h"

namespace qv::confenv {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string_view DropBOM(std::string_view text) {
  if (text.substr(0, kBOM.size()) == kBOM) text.remove_prefix(kBOM.size());
  return text;
}

std::string_view View(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// Calls `on_match(full, groups)` for every match of `re` in `text`, left to
// right; `on_match` returns false to stop. Returns the text with each match
// replaced by what `on_match` put in *replacement (the match itself when it
// left the replacement unset).
template <typename F>
std::string ReplaceEach(std::string_view text, const RE2& re, F on_match) {
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(groups + 1);
  re2::StringPiece subject(text.data(), text.size());
  std::string out;
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(subject, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) {
    const size_t start = static_cast<size_t>(sub[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::optional<std::string> replacement;
    const bool go_on = on_match(sub, &replacement);
    out.append(replacement ? *replacement : std::string(View(sub[0])));
    // Continues behind the match in the source, not in the output, so inserted text is not
    // scanned. A pattern must match at least one character, or pos would not advance.
    pos = start + sub[0].size();
    if (!go_on) break;
  }
  // After an early stop this copies everything behind the last match unchanged.
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string EscapeBasicString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// In "${USER-x}" neither branch matches: the first needs "}" right after the word characters, the
// second a word character right after "$".
const RE2& EnvPattern() {
  static const RE2 re(R"(\$\{(\w+)\}|\$(\w+))");
  return re;
}

// The lazy group ends at the first "]", and "." does not match a line feed, so a reference cannot
// span lines.
const RE2& EncPattern() {
  static const RE2 re(R"(ENC\[(.*?)\])");
  return re;
}

// Expects a hex digit and checks nothing. Setting bit 0x20 turns "F" into "f", which gives 102 -
// 97 + 10 = 15.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The URL parser keeps host and path as written and has checked that every
// "%" starts a two-digit escape; the named file or ciphertext is the decoded
// form.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      // For "%20" this gives 2 * 16 + 0 = 32, a space.
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Only line feeds are stripped, so "v\r\n" gives "v\r", and a file of nothing but line feeds
// counts as empty.
std::optional<std::string> FileValue(const std::string& path) {
  std::string content = ReadFromFile(path);
  while (!content.empty() && content.back() == '\n') content.pop_back();
  if (content.empty()) return std::nullopt;
  ConfEnvLogger().Infof("ENC read from file,value=%s", kSecretMask);
  return content;
}

std::optional<std::string> AesValue(std::string_view key, const std::string& ciphertext) {
  ConfEnvLogger().Infof("aes decrypt key=%s text=%s", kSecretMask, ciphertext);
  absl::StatusOr<std::string> plain = AESDecrypt(key, ciphertext);
  if (!plain.ok()) {
    ConfEnvLogger().Errorf("aes decrypt err=%s", plain.status().message());
    return std::nullopt;
  }
  ConfEnvLogger().Infof("ENC from aes decrypt password= %s", kSecretMask);
  if (plain->empty()) return std::nullopt;
  return *std::move(plain);
}

}  // namespace

EnvLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // The value is copied into a string at once, as a later change to the environment may
    // overwrite what getenv points to.
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string FeedEnvs(std::string_view text, const EnvLookup& env) {
  return ReplaceEach(
      DropBOM(text), EnvPattern(),
      [&](const std::vector<re2::StringPiece>& sub, std::optional<std::string>* out) {
        // RE2 gives a group that took no part a null data pointer, so "$USER" falls to group 2.
        const std::string name(View(sub[1].data() ? sub[1] : sub[2]));
        std::optional<std::string> value = env(name);
        if (!value) {
          ConfEnvLogger().Infof("load ENV %s failed, ignored", base::Quote(name));
          return true;
        }
        ConfEnvLogger().Infof("load ENV %s:%s ok", base::Quote(name), base::Quote(kSecretMask));
        *out = EscapeBasicString(*value);
        return true;
      });
}

std::string DecodeEncs(std::string_view text, std::string_view key) {
  return ReplaceEach(
      DropBOM(text), EncPattern(),
      [&](const std::vector<re2::StringPiece>& sub, std::optional<std::string>* out) {
        const std::string_view inner = View(sub[1]);
        ConfEnvLogger().Infof("envvar=%s", inner);
        absl::StatusOr<web::URL> url = web::ParseURL(inner);
        if (!url.ok()) {
          ConfEnvLogger().Errorf("%s can not parse to url", View(sub[0]));
          return false;
        }
        ConfEnvLogger().Infof("url scheme=%s host=<%s> path=<%s>", url->scheme, url->host,
                              url->path);
        const std::string location = PercentDecode(url->host) + PercentDecode(url->path);
        if (url->scheme == "file") {
          *out = FileValue(location);
        } else if (url->scheme == "aes") {
          *out = AesValue(key, location);
        } else {
          ConfEnvLogger().Infof("unknown ENC scheme:%s,and enc=%s", url->scheme, inner);
        }
        return true;
      });
}

}  // namespace qv::confenv
