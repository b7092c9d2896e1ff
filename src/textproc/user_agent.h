#pragma once
// An HTTP User-Agent parser. The text is split into product sections
// ("name/version", each optionally followed by a "(comment; items)"); the
// platform is the first item of the first comment (IE's "compatible" skipped
// where a later item names the system), the operating system is read from
// the comment items (Windows NT versions by their marketing names: "Windows
// NT 6.1" is "Windows 7"), the engine and browser from the products by a
// fixed order of precedence (Edge and Opera before Chrome, Chrome before
// Safari, Firefox by its own product, Internet Explorer from MSIE or
// Trident), and robots by their usual marks (a "bot", "spider" or "crawler"
// name, a "+http" contact address, command-line clients). Unknown clients
// keep their first product as the browser. Fields the text does not give are
// empty. The work is linear in the text's length.

#include <string>
#include <string_view>

namespace qv::textproc {

struct UserAgent {
  std::string platform;  // "Windows", "Macintosh", "Linux", "iPhone", "X11", ...
  std::string os;        // "Windows 7", "Intel Mac OS X 10_15_7", "Android 10", ...
  std::string browser;
  std::string browser_version;
  std::string engine;
  std::string engine_version;
  bool mobile = false;
  bool bot = false;
};

UserAgent ParseUserAgent(std::string_view text);

}  // namespace qv::textproc
