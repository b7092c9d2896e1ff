/*
 * Checks ParseUserAgent on whole texts of known clients and on malformed ones. The first test
 * turns each result into one line with Summary, so a row states all eight fields and a mismatch
 * shows them together. The second feeds in very long texts, chiefly to see that parsing comes to
 * an end.
 */
#include "textproc/user_agent.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace qv::textproc {
namespace {

// platform|os|browser|version|engine|engine version|m(obile)|b(ot)
std::string Summary(const UserAgent& ua) {
  // Empty fields keep their separators, so an empty result reads "||||||--".
  return absl::StrCat(ua.platform, "|", ua.os, "|", ua.browser, "|", ua.browser_version, "|",
                      ua.engine, "|", ua.engine_version, "|", ua.mobile ? "m" : "-",
                      ua.bot ? "b" : "-");
}

// Two rows are easy to misread. In the bingbot text the comment follows AppleWebKit and not the
// first product, so platform and system stay empty. "okhttp" contains "http" but not "+http", so
// it is no robot.
TEST(UserAgent, RealClients) {
  const std::pair<std::string, std::string> rows[] = {
      {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/36.0.1985.125 Safari/537.36",
       "Windows|Windows 7|Chrome|36.0.1985.125|AppleWebKit|537.36|--"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
       "Windows|Windows 10|Edge|120.0.2210.91|AppleWebKit|537.36|--"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0",
       "X11|Linux x86_64|Firefox|115.0|Gecko|109.0|--"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.1 Safari/605.1.15",
       "Macintosh|Intel Mac OS X 10_15_7|Safari|17.1|AppleWebKit|605.1.15|--"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
       "like Gecko) Version/16.6 Mobile/15E148 Safari/604.1",
       "iPhone|CPU iPhone OS 16_6 like Mac OS X|Safari|16.6|AppleWebKit|605.1.15|m-"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S908B) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/112.0.0.0 Mobile Safari/537.36",
       "Linux|Android 13|Chrome|112.0.0.0|AppleWebKit|537.36|m-"},
      {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)",
       "Windows|Windows 7|Internet Explorer|9.0|Trident|5.0|--"},
      {"Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko",
       "Windows|Windows 8.1|Internet Explorer|11.0|Trident|7.0|--"},
      {"Opera/9.80 (Windows NT 6.0) Presto/2.12.388 Version/12.14",
       "Windows|Windows Vista|Opera|12.14|Presto|2.12.388|--"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "||Googlebot|2.1|||-b"},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; bingbot/2.0; "
       "+http://www.bing.com/bingbot.htm) Chrome/116.0.1938.76 Safari/537.36",
       "||bingbot|2.0|AppleWebKit|537.36|-b"},
      {"curl/7.88.1", "||curl|7.88.1|||-b"},
      {"Slack/4.33 (iPhone; iOS 16.5; Scale/3.00)", "iPhone|iOS 16.5|Slack|4.33|||m-"},
      {"okhttp/4.9.3", "||okhttp|4.9.3|||--"},
      {"", "||||||--"},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(Summary(ParseUserAgent(text)), want) << text;
}

TEST(UserAgent, MalformedTextsEndCleanly) {
  // In turn: one endless token, nested comments that never close, closing signs outside a comment
  // (ordinary token characters there), trailing blanks in an unclosed comment, and a token with an
  // empty name.
  const std::string rows[] = {
      std::string(100000, 'A'),
      "Mozilla/5.0 (" + std::string(100000, '('),
      std::string(50000, ')') + std::string(50000, ';'),
      "Mozilla/5.0 (Windows NT 6.1" + std::string(100000, ' '),
      std::string(100000, '/'),
  };
  for (const std::string& text : rows) {
    UserAgent ua = ParseUserAgent(text);
    // In these rows the browser is empty or a piece of the text, so it cannot be longer.
    EXPECT_LE(ua.browser.size(), text.size());
  }
  // Without a ")" the item runs to the end of the text and is still read.
  EXPECT_EQ(ParseUserAgent("Mozilla/5.0 (Windows NT 6.1").os, "Windows 7");
}

}  // namespace
}  // namespace qv::textproc
