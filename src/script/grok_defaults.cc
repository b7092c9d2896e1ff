/*
 * Supplies the built-in patterns and their expanded table. The sources are kept by name, with the
 * IPv6 expression assembled in code, and DenormalizedDefaults expands them once together with the
 * lean forms. A lean form is found by its pattern's name and reaches the patterns that refer to
 * it: IPORHOST collects the guards of both IPV6 and HOSTNAME.
 */
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "script/grok.h"

namespace qv::script {
namespace {

// Builds one alternative per number of groups before a double colon, from seven down to none. For
// fe80::1 the form with one leading group fits: hs(1) takes fe80: and the tail takes :1.
std::string Ipv6() {
  const std::string h = "[0-9A-Fa-f]{1,4}";
  // An octet from 0 to 255 without leading zeros. The longer forms come first so that 250 is not
  // cut to 25.
  const std::string o = "(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
  const std::string v4 = absl::StrCat(o, "(?:\\.", o, "){3}");
  // hs puts the colon after a group and tail puts it before, so the two side by side produce the
  // double colon.
  auto hs = [&](int n) { return absl::StrCat("(?:", h, ":){", n, "}"); };
  auto tail = [&](int lo, int hi) { return absl::StrCat("(?::", h, "){", lo, ",", hi, "}"); };
  // Leftmost-first matching takes the first alternative that fits, so the
  // forms ending in an IPv4 address come before the shorter all-hex forms.
  std::string alts = absl::StrCat("(?:", hs(7), "(?:", h, "|:))");
  // Six groups and an IPv4 address fill the 128 bits, 6 * 16 + 32. The branch with a colon and one
  // group covers 1:2:3:4:5:6::8.
  absl::StrAppend(&alts, "|(?:", hs(6), "(?:", v4, "|:", h, "|:))");
  absl::StrAppend(&alts, "|(?:", hs(5), "(?::", v4, "|", tail(1, 2), "|:))");
  // An IPv4 address counts as two groups, so both bounds allow seven written groups at most. For k
  // = 4 they are tail(0, 1) before the address and tail(1, 3) without it.
  for (int k = 4; k >= 1; --k) {
    absl::StrAppend(&alts, "|(?:", hs(k), "(?:", tail(0, 5 - k), ":", v4, "|", tail(1, 7 - k),
                    "|:))");
  }
  absl::StrAppend(&alts, "|(?::(?:", tail(0, 5), ":", v4, "|", tail(1, 7), "|:))");
  // A zone such as %eth0 may follow; the greedy .+ can run to the end of the line.
  return absl::StrCat("(?:", alts, ")(?:%.+)?");
}

// A label is one alphanumeric character and up to 62 more. The bound must stay spelled {0,62}, as
// DefaultLeanForms replaces that exact text.
constexpr const char* kHostname =
    R"x(\b(?:[0-9A-Za-z][0-9A-Za-z-]{0,62})(?:\.(?:[0-9A-Za-z][0-9A-Za-z-]{0,62}))*(?:\.?|\b))x";

absl::flat_hash_map<std::string, LeanForm> DefaultLeanForms() {
  // The IPV6 class excludes the whole code point range, so it matches nothing and IP is left with
  // its IPV4 branch. For HOSTNAME, a run of 62 characters stays under the label limit of 1 + 62,
  // and a run of 63 sends the text to the full form.
  return {
      // A text without an IPv6 address leaves the whole alternative unused.
      {"IPV6", {R"x([^\x00-\x{10FFFF}])x", {Ipv6()}}},
      // Without a run of 63 label characters the {0,62} bounds never bind.
      {"HOSTNAME", {absl::StrReplaceAll(kHostname, {{"{0,62}", "*"}}), {"[0-9A-Za-z-]{63}"}}},
  };
}

}  // namespace

absl::flat_hash_map<std::string, std::string> CopyDefalutPatterns() {
  // The x delimiter is needed because COMMONAPACHELOG contains a parenthesis followed by a quote,
  // which would end a plain raw string. Entries may name later ones, as MAC does, since expansion
  // follows references. No entry declares a type, so captures stay strings. HTTPD_ERRORLOG has
  // timestamp and loglevel in both branches and relies on the rule for repeated names.
  static const auto* table = new absl::flat_hash_map<std::string, std::string>{
      {"USERNAME", R"x([a-zA-Z0-9._-]+)x"},
      {"USER", R"x(%{USERNAME})x"},
      {"EMAILLOCALPART", R"x([a-zA-Z][a-zA-Z0-9_.+-=:]+)x"},
      {"EMAILADDRESS", R"x(%{EMAILLOCALPART}@%{HOSTNAME})x"},
      {"HTTPDUSER", R"x(%{EMAILADDRESS}|%{USER})x"},
      {"INT", R"x((?:[+-]?(?:[0-9]+)))x"},
      {"BASE10NUM", R"x((?:[+-]?(?:[0-9]+(?:\.[0-9]+)?)|\.[0-9]+))x"},
      {"NUMBER", R"x((?:%{BASE10NUM}))x"},
      {"BASE16NUM", R"x((?:0[xX]?[0-9a-fA-F]+))x"},
      {"POSINT", R"x(\b(?:[1-9][0-9]*)\b)x"},
      {"NONNEGINT", R"x(\b(?:[0-9]+)\b)x"},
      {"WORD", R"x(\b\w+\b)x"},
      {"NOTSPACE", R"x(\S+)x"},
      {"SPACE", R"x(\s*)x"},
      {"DATA", R"x(.*?)x"},
      {"GREEDYDATA", R"x(.*)x"},
      {"GREEDYLINES", R"x((?s).*)x"},
      {"QUOTEDSTRING", R"x((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))x"},
      {"UUID", R"x([A-Fa-f0-9]{8}-(?:[A-Fa-f0-9]{4}-){3}[A-Fa-f0-9]{12})x"},
      {"MAC", R"x((?:%{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC}))x"},
      {"CISCOMAC", R"x((?:(?:[A-Fa-f0-9]{4}\.){2}[A-Fa-f0-9]{4}))x"},
      {"WINDOWSMAC", R"x((?:(?:[A-Fa-f0-9]{2}-){5}[A-Fa-f0-9]{2}))x"},
      {"COMMONMAC", R"x((?:(?:[A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2}))x"},
      {"IPV6", Ipv6()},
      {"IPV4",
       R"x((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))x"},
      {"IP", R"x((?:%{IPV6}|%{IPV4}))x"},
      {"HOSTNAME", kHostname},
      {"HOST", R"x(%{HOSTNAME})x"},
      {"IPORHOST", R"x((?:%{IP}|%{HOSTNAME}))x"},
      {"HOSTPORT", R"x(%{IPORHOST}:%{POSINT})x"},
      {"PATH", R"x((?:%{UNIXPATH}|%{WINPATH}))x"},
      {"UNIXPATH", R"x((?:/[\w_%!$@:.,-]?/?)(?:\S+)?)x"},
      {"TTY", R"x((?:/dev/(?:pts|tty(?:[pq])?)(?:\w+)?/?(?:[0-9]+)))x"},
      {"WINPATH", R"x((?:[A-Za-z]:|\\)(?:\\[^\\?*]*)+)x"},
      {"URIPROTO", R"x([A-Za-z]+(?:\+[A-Za-z+]+)?)x"},
      {"URIHOST", R"x(%{IPORHOST}(?::%{POSINT:port})?)x"},
      {"URIPATH", R"x((?:/[A-Za-z0-9$.+!*'(){},~:;=@#%_\-]*)+)x"},
      {"URIPARAM", R"x(\?[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\-\[\]<>]*)x"},
      {"URIPATHPARAM", R"x(%{URIPATH}(?:%{URIPARAM})?)x"},
      {"URI", R"x(%{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?)x"},
      {"MONTH",
       R"x(\b(?:Jan(?:uary|uar)?|Feb(?:ruary|ruar)?|M(?:a|ä)?r(?:ch|z)?|Apr(?:il)?|Ma(?:y|i)?|Jun(?:e|i)?|Jul(?:y)?|Aug(?:ust)?|Sep(?:tember)?|O(?:c|k)?t(?:ober)?|Nov(?:ember)?|De(?:c|z)(?:ember)?)\b)x"},
      {"MONTHNUM", R"x((?:0?[1-9]|1[0-2]))x"},
      {"MONTHNUM2", R"x((?:0[1-9]|1[0-2]))x"},
      {"MONTHDAY", R"x((?:(?:0[1-9])|(?:[12][0-9])|(?:3[01])|[1-9]))x"},
      {"DAY", R"x((?:Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?))x"},
      {"YEAR", R"x((\d\d){1,2})x"},
      {"HOUR", R"x((?:2[0123]|[01]?[0-9]))x"},
      {"MINUTE", R"x((?:[0-5][0-9]))x"},
      {"SECOND", R"x((?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?))x"},
      {"TIME", R"x((?:[^0-9]?)%{HOUR}:%{MINUTE}(?::%{SECOND})(?:[^0-9]?))x"},
      {"DATE_US", R"x(%{MONTHNUM}[/-]%{MONTHDAY}[/-]%{YEAR})x"},
      {"DATE_EU", R"x(%{MONTHDAY}[./-]%{MONTHNUM}[./-]%{YEAR})x"},
      {"ISO8601_TIMEZONE", R"x((?:Z|[+-]%{HOUR}(?::?%{MINUTE})))x"},
      {"ISO8601_SECOND", R"x((?:%{SECOND}|60))x"},
      {"TIMESTAMP_ISO8601",
       R"x(%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?)x"},
      {"DATE", R"x(%{DATE_US}|%{DATE_EU})x"},
      {"DATESTAMP", R"x(%{DATE}[- ]%{TIME})x"},
      {"TZ", R"x((?:[PMCE][SD]T|UTC))x"},
      {"DATESTAMP_RFC822", R"x(%{DAY} %{MONTH} %{MONTHDAY} %{YEAR} %{TIME} %{TZ})x"},
      {"DATESTAMP_RFC2822", R"x(%{DAY}, %{MONTHDAY} %{MONTH} %{YEAR} %{TIME} %{ISO8601_TIMEZONE})x"},
      {"DATESTAMP_OTHER", R"x(%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{TZ} %{YEAR})x"},
      {"DATESTAMP_EVENTLOG", R"x(%{YEAR}%{MONTHNUM2}%{MONTHDAY}%{HOUR}%{MINUTE}%{SECOND})x"},
      {"HTTPDERROR_DATE", R"x(%{DAY} %{MONTH} %{MONTHDAY} %{TIME} %{YEAR})x"},
      {"SYSLOGTIMESTAMP", R"x(%{MONTH} +%{MONTHDAY} %{TIME})x"},
      {"PROG", R"x([\x21-\x5a\x5c\x5e-\x7e]+)x"},
      {"SYSLOGPROG", R"x(%{PROG:program}(?:\[%{POSINT:pid}\])?)x"},
      {"SYSLOGHOST", R"x(%{IPORHOST})x"},
      {"SYSLOGFACILITY", R"x(<%{NONNEGINT:facility}.%{NONNEGINT:priority}>)x"},
      {"HTTPDATE", R"x(%{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{INT})x"},
      {"QS", R"x(%{QUOTEDSTRING})x"},
      {"SYSLOGBASE",
       R"x(%{SYSLOGTIMESTAMP:timestamp} (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource} %{SYSLOGPROG}:)x"},
      {"COMMONAPACHELOG",
       R"x(%{IPORHOST:clientip} %{HTTPDUSER:ident} %{USER:auth} \[%{HTTPDATE:timestamp}\] "(?:%{WORD:verb} %{NOTSPACE:request}(?: HTTP/%{NUMBER:httpversion})?|%{DATA:rawrequest})" %{NUMBER:response} (?:%{NUMBER:bytes}|-))x"},
      {"COMBINEDAPACHELOG", R"x(%{COMMONAPACHELOG} %{QS:referrer} %{QS:agent})x"},
      {"HTTPD20_ERRORLOG",
       R"x(\[%{HTTPDERROR_DATE:timestamp}\] \[%{LOGLEVEL:loglevel}\] (?:\[client %{IPORHOST:clientip}\] ){0,1}%{GREEDYDATA:errormsg})x"},
      {"HTTPD24_ERRORLOG",
       R"x(\[%{HTTPDERROR_DATE:timestamp}\] \[%{WORD:module}:%{LOGLEVEL:loglevel}\] \[pid %{POSINT:pid}:tid %{NUMBER:tid}\]( \(%{POSINT:proxy_errorcode}\)%{DATA:proxy_errormessage}:)?( \[client %{IPORHOST:client}:%{POSINT:clientport}\])? %{DATA:errorcode}: %{GREEDYDATA:message})x"},
      {"HTTPD_ERRORLOG", R"x(%{HTTPD20_ERRORLOG}|%{HTTPD24_ERRORLOG})x"},
      {"LOGLEVEL",
       R"x((?:[Aa]lert|ALERT|[Tt]race|TRACE|[Dd]ebug|DEBUG|[Nn]otice|NOTICE|[Ii]nfo|INFO|[Ww]arn?(?:ing)?|WARN?(?:ING)?|[Ee]rr?(?:or)?|ERR?(?:OR)?|[Cc]rit?(?:ical)?|CRIT?(?:ICAL)?|[Ff]atal|FATAL|[Ss]evere|SEVERE|EMERG(?:ENCY)?|[Ee]merg(?:ency)?))x"},
      {"COMMONENVOYACCESSLOG",
       R"x(\[%{TIMESTAMP_ISO8601:timestamp}\] "%{DATA:method} (?:%{URIPATH:uri_path}(?:%{URIPARAM:uri_param})?|%{DATA:}) %{DATA:protocol}" %{NUMBER:status_code} %{DATA:response_flags} %{NUMBER:bytes_received} %{NUMBER:bytes_sent} %{NUMBER:duration} (?:%{NUMBER:upstream_service_time}|%{DATA:tcp_service_time}) "%{DATA:forwarded_for}" "%{DATA:user_agent}" "%{DATA:request_id}" "%{DATA:authority}" "%{DATA:upstream_service}")x"},
  };
  return *table;
}

const absl::flat_hash_map<std::string, PatternPtr>& DenormalizedDefaults() {
  // No stores are passed, so references must resolve within the table. The errors are not kept: a
  // default that failed to expand would simply be absent. The table is not freed, which keeps
  // returned references valid during shutdown.
  static const auto* table =
      new absl::flat_hash_map<std::string, PatternPtr>(
          DenormalizePatternsFromMap(CopyDefalutPatterns(), {}, DefaultLeanForms()).patterns);
  return *table;
}

// Copies the map but shares the immutable patterns, so replacing an entry in the copy leaves the
// shared table as it was.
absl::flat_hash_map<std::string, PatternPtr> CopyDenormalizedDefalutPatterns() {
  return DenormalizedDefaults();
}

}  // namespace qv::script
