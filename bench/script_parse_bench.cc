// Parse time of a realistic pipeline script (about 50 lines), and of the same
// script repeated to about 200 lines.

#include <string>

#include "benchmark/benchmark.h"
#include "script/parser.h"

namespace {

// Measures how fast ParsePipeline turns script text into a tree; the script is parsed here, not
// run. The text is built before the timed loop by repeating kScript as often as the benchmark
// argument says, and each iteration parses all of it again. Inside the raw string, a closing
// parenthesis directly followed by a double quote would end the literal early.
constexpr const char* kScript = R"(# nginx access log pipeline
grok(_, '''%{IPORHOST:client_ip} %{HTTPDUSER:ident} %{USER:auth} \[%{HTTPDATE:time}\] "%{DATA:method} %{GREEDYDATA:request} HTTP/%{NUMBER:http_version}" %{INT:status_code} %{INT:bytes}''')
cast(status_code, "int")
cast(bytes, "int")
default_time(time)

if status_code >= 500 {
  add_key(status, "error")
} elif status_code >= 400 {
  add_key(status, "warning")
} else {
  add_key(status, "info")
}

parts = split(request, "?")
if len(parts) > 1 {
  add_key(path, parts[0])
  add_key(query, parts[1])
} else {
  add_key(path, request)
}

levels = {"debug": 0, "info": 1, "warning": 2, "error": 3}
level = levels[status]
if level >= 2 && !(client_ip in ["127.0.0.1", "::1"]) {
  add_key(alert, true)
}

total = 0
for i = 0; i < 3; i += 1 {
  total = total + i * 2 - 1
}

tags = ["web", "nginx", `custom tag`]
for t in tags {
  if t == "nginx" { continue }
  add_key(last_tag, t)
}

ua = parse_user_agent(http_user_agent)
add_key(browser, ua.browser)
add_key(os, ua.os[0])
slice = request[1:10:2]
ratio = bytes / 1024.0 % 7
set_tag(service, "web-frontend")
msg = """multi-line
note for the ops team"""
drop_key(ident)
rename("client", client_ip)
)";

void BM_ParseScript(benchmark::State& state) {
  std::string text;
  // kScript ends with a newline, so the next copy starts on a line of its own.
  for (int64_t i = 0; i < state.range(0); ++i) text += kScript;
  for (auto _ : state) {
    auto r = qv::script::ParsePipeline("nginx.p", text);
    if (r.err != nullptr) state.SkipWithError(r.err->Error().c_str());
    benchmark::DoNotOptimize(r.tree);
  }
  // Counting bytes makes the one-copy and four-copy runs comparable despite their different
  // lengths.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseScript)->Arg(1)->Arg(4);

}  // namespace
