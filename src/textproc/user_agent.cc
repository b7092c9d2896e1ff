/*
 * Turns a User-Agent text into a UserAgent in two stages: Sections cuts the text into products
 * with their comment items, then the Read functions search that list and fill in the fields.
 * ParseUserAgent sets the order, which matters because ReadBrowser looks at the engine found by
 * ReadEngine, and Mobile looks at the platform and system found by ReadSystem. The sections are
 * views into the caller's text and live only during the call, while the result holds its own
 * strings. No error is reported: a field for which no rule matches stays empty.
 */
#include "textproc/user_agent.h"

#include <algorithm>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "base/strview.h"

namespace qv::textproc {
namespace {

// Texts longer than any real client's are read only this far.
constexpr size_t kMaxSections = 64;

// One product and the comments that follow it. The views point into the parsed text, which must
// outlive the section. A text that opens with a comment gets a section whose token, name and
// version are empty.
struct Section {
  std::string_view token;  // "name/version"
  std::string_view name, version;
  std::vector<std::string_view> comment;  // the items between ";", trimmed
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Cuts the inside of a comment at each ";" and drops blank items, so "a; ;b" gives "a" and "b".
std::vector<std::string_view> SplitItems(std::string_view s) {
  std::vector<std::string_view> items;
  while (!s.empty()) {
    size_t semi = s.find(';');
    std::string_view item = Trim(s.substr(0, semi));
    if (!item.empty()) items.push_back(item);
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
  }
  return items;
}

// Walks the text once with i. Each round takes a token, a comment or both, so i moves on every
// time and the loop ends even on malformed text.
std::vector<Section> Sections(std::string_view s) {
  std::vector<Section> out;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  while (out.size() < kMaxSections) {
    skip_blanks();
    if (i >= s.size()) break;
    if (s[i] != '(') {
      size_t start = i;
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '(') ++i;
      std::string_view token = s.substr(start, i - start);
      size_t slash = token.find('/');
      Section sec;
      sec.token = token;
      // The first slash divides the token: "Chrome/36.0" gives the name "Chrome" and the version
      // "36.0". Without a slash the name is the whole token and the version stays empty.
      sec.name = token.substr(0, slash);
      if (slash != std::string_view::npos) sec.version = token.substr(slash + 1);
      out.push_back(std::move(sec));
      skip_blanks();
    }
    if (i < s.size() && s[i] == '(') {
      size_t start = ++i;
      // The depth lets a comment hold parentheses of its own: in "(a (b) c)" the first ")" takes
      // it from 2 to 1 and the second ends the comment. An unclosed comment runs to the end of the
      // text.
      int depth = 1;
      for (; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
      }
      if (out.empty()) out.emplace_back();
      std::vector<std::string_view> items = SplitItems(s.substr(start, i - start));
      // Several comments in a row add their items to the same section.
      std::vector<std::string_view>& comment = out.back().comment;
      comment.insert(comment.end(), items.begin(), items.end());
      if (i < s.size()) ++i;
    }
  }
  return out;
}

// Gives the first section with exactly this name, case included, or null. The result points into
// secs.
const Section* Find(const std::vector<Section>& secs, std::string_view name) {
  for (const Section& s : secs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whole items are compared, so the order of the table does not matter. An item it lacks, such as
// "Windows Phone 8.0", comes back unchanged, and Mobile relies on that.
std::string WindowsName(std::string_view item) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Windows NT 10.0", "Windows 10"},
      {"Windows NT 6.3", "Windows 8.1"},
      {"Windows NT 6.2", "Windows 8"},
      {"Windows NT 6.1", "Windows 7"},
      {"Windows NT 6.0", "Windows Vista"},
      {"Windows NT 5.2", "Windows XP x64 Edition"},
      {"Windows NT 5.1", "Windows XP"},
      {"Windows NT 5.01", "Windows 2000, Service Pack 1 (SP1)"},
      {"Windows NT 5.0", "Windows 2000"},
      {"Windows NT 4.0", "Windows NT 4.0"},
  };
  for (const auto& [nt, name] : kNames) {
    if (item == nt) return std::string(name);
  }
  return std::string(item);
}

void ReadSystem(const std::vector<Section>& secs, UserAgent* ua) {
  if (secs.empty() || secs[0].comment.empty()) return;
  const std::vector<std::string_view>& items = secs[0].comment;
  // In "(compatible; MSIE 9.0; Windows NT 6.1)" the platform stays empty here and the Windows item
  // sets it in the loop.
  if (items[0] != "compatible") ua->platform = std::string(items[0]);
  for (std::string_view item : items) {
    if (StartsWith(item, "Windows")) {
      // Shortens a platform of "Windows NT 6.1" to "Windows" but leaves one such as "X11" alone.
      if (ua->platform.empty() || StartsWith(ua->platform, "Windows")) ua->platform = "Windows";
      if (ua->os.empty()) ua->os = WindowsName(item);
    } else if (StartsWith(item, "Android") || StartsWith(item, "iOS ") ||
               absl::StrContains(base::ToAbsl(item), "Mac OS X")) {
      ua->os = std::string(item);  // wins over a plain "Linux"
    } else if (ua->os.empty() && (StartsWith(item, "Linux") || StartsWith(item, "CrOS") ||
                                  StartsWith(item, "FreeBSD"))) {
      ua->os = std::string(item);
    }
  }
}

void ReadEngine(const std::vector<Section>& secs, UserAgent* ua) {
  if (const Section* s = Find(secs, "AppleWebKit")) {
    ua->engine = "AppleWebKit";
    ua->engine_version = std::string(s->version);
    return;
  }
  // Trident must be looked for before Gecko: Internet Explorer 11 writes "like Gecko" outside its
  // comment, which makes a product named Gecko.
  for (const Section& s : secs) {
    for (std::string_view item : s.comment) {
      if (StartsWith(item, "Trident/")) {
        ua->engine = "Trident";
        ua->engine_version = std::string(item.substr(8));
        return;
      }
    }
  }
  if (const Section* s = Find(secs, "Gecko")) {
    ua->engine = "Gecko";
    ua->engine_version = std::string(s->version);
    // An "rv:109.0" item replaces the "20100101" taken from "Gecko/20100101". secs[0] exists
    // because Find has just found a section.
    for (std::string_view item : secs[0].comment) {
      if (StartsWith(item, "rv:")) ua->engine_version = std::string(item.substr(3));
    }
    return;
  }
  if (const Section* s = Find(secs, "Presto")) {
    ua->engine = "Presto";
    ua->engine_version = std::string(s->version);
  }
}

// The caller must pass lower-case text, since the words are compared as they stand.
bool RobotWord(std::string_view lower) {
  static constexpr std::string_view kWords[] = {
      "bot", "spider", "crawl", "slurp", "+http", "facebookexternalhit", "headlesschrome"};
  for (std::string_view w : kWords) {
    if (absl::StrContains(base::ToAbsl(lower), base::ToAbsl(w))) return true;
  }
  return false;
}

bool CommandLineClient(std::string_view name) {
  static constexpr std::string_view kTools[] = {
      "curl",        "Wget", "python-requests",   "Python-urllib", "Go-http-client",
      "libwww-perl", "Java", "Apache-HttpClient", "Scrapy",        "PhantomJS",
      "HTTPie"};
  for (std::string_view t : kTools) {
    if (name == t) return true;
  }
  return false;
}

// The name/version of the robot's own product, from a product or a comment
// item such as "Googlebot/2.1".
bool ReadRobot(const std::vector<Section>& secs, UserAgent* ua) {
  auto take = [&](std::string_view token) {
    if (absl::StrContains(base::ToAbsl(token), "http") ||
        !RobotWord(absl::AsciiStrToLower(base::ToAbsl(token)))) {
      return false;
    }
    size_t slash = token.find('/');
    ua->browser = std::string(Trim(token.substr(0, slash)));
    ua->browser_version =
        slash == std::string_view::npos ? "" : std::string(token.substr(slash + 1));
    return true;
  };
  for (const Section& s : secs) {
    for (std::string_view item : s.comment) {
      if (take(item)) return true;
    }
    if (!s.token.empty() && take(s.token)) return true;
  }
  return false;
}

void ReadBrowser(const std::vector<Section>& secs, UserAgent* ua) {
  struct Known {
    std::string_view product, browser;
  };
  static constexpr Known kKnown[] = {
      {"Edg", "Edge"},
      {"EdgA", "Edge"},
      {"EdgiOS", "Edge"},
      {"Edge", "Edge"},
      {"OPR", "Opera"},
      {"OPiOS", "Opera"},
      {"YaBrowser", "YaBrowser"},
      {"SamsungBrowser", "SamsungBrowser"},
      {"UCBrowser", "UCBrowser"},
      {"Vivaldi", "Vivaldi"},
      {"Firefox", "Firefox"},
      {"FxiOS", "Firefox"},
      {"CriOS", "Chrome"},
      {"HeadlessChrome", "Headless Chrome"},
      {"Chromium", "Chromium"},
      {"Chrome", "Chrome"},
  };
  for (const Known& k : kKnown) {
    if (const Section* s = Find(secs, k.product)) {
      ua->browser = std::string(k.browser);
      ua->browser_version = std::string(s->version);
      return;
    }
  }
  const Section* version = Find(secs, "Version");
  if (const Section* s = Find(secs, "Opera")) {
    ua->browser = "Opera";
    // "Opera/9.80" with "Version/12.14" gives 12.14; the product's own number is used only when
    // there is no Version product.
    ua->browser_version = std::string(version != nullptr ? version->version : s->version);
    return;
  }
  for (const Section& s : secs) {
    for (std::string_view item : s.comment) {
      if (StartsWith(item, "MSIE ")) {
        ua->browser = "Internet Explorer";
        ua->browser_version = std::string(item.substr(5));
        return;
      }
    }
  }
  // Internet Explorer 11 has no MSIE item and gives its version as "rv:11.0".
  if (ua->engine == "Trident") {
    ua->browser = "Internet Explorer";
    for (std::string_view item : secs[0].comment) {
      if (StartsWith(item, "rv:")) ua->browser_version = std::string(item.substr(3));
    }
    return;
  }
  // Safari has to wait until the table has been tried, because Chrome's text carries a Safari
  // product too.
  if (const Section* s = Find(secs, "Safari")) {
    ua->browser = "Safari";
    ua->browser_version = std::string(version != nullptr ? version->version : s->version);
    return;
  }
  static constexpr std::string_view kNotBrowsers[] = {
      "Mozilla", "AppleWebKit", "Gecko", "KHTML", "like", "Mobile", "Version", "Presto"};
  // A client that is still unknown is named after its first product outside the list, so
  // "okhttp/4.9.3" gives "okhttp". If none is left, the browser stays empty.
  for (const Section& s : secs) {
    if (s.name.empty() || std::find(std::begin(kNotBrowsers), std::end(kNotBrowsers), s.name) !=
                              std::end(kNotBrowsers)) {
      continue;
    }
    ua->browser = std::string(s.name);
    ua->browser_version = std::string(s.version);
    return;
  }
}

// Reads ua.platform and ua.os, so ReadSystem must have run. Tablets count as well: an iPad or any
// Android system is mobile.
bool Mobile(const std::vector<Section>& secs, const UserAgent& ua) {
  if (ua.platform == "iPhone" || ua.platform == "iPod" || ua.platform == "iPad" ||
      StartsWith(ua.os, "Android") || StartsWith(ua.os, "Windows Phone")) {
    return true;
  }
  for (const Section& s : secs) {
    if (s.name == "Mobile" || s.name == "Mobi" || StartsWith(s.name, "Opera Mini")) return true;
    for (std::string_view item : s.comment) {
      if (item == "Mobile" || StartsWith(item, "Opera Mini") || StartsWith(item, "BlackBerry")) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

UserAgent ParseUserAgent(std::string_view text) {
  UserAgent ua;
  std::vector<Section> secs = Sections(text);
  if (secs.empty()) return ua;
  ReadSystem(secs, &ua);
  ReadEngine(secs, &ua);
  // The robot words are searched in the whole text, including what lies beyond the last section
  // read.
  ua.bot = RobotWord(absl::AsciiStrToLower(base::ToAbsl(text))) || CommandLineClient(secs[0].name);
  // A robot without a robot word in a product or item, such as curl, falls through to ReadBrowser,
  // which names it by its product.
  if (!ua.bot || !ReadRobot(secs, &ua)) ReadBrowser(secs, &ua);
  // A robot is not counted as mobile even when its text imitates a phone.
  ua.mobile = !ua.bot && Mobile(secs, ua);
  return ua;
}

}  // namespace qv::textproc
