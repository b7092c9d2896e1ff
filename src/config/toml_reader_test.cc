/*
 * Checks how the TOML reader merges text onto a record, from both an empty Config and one filled
 * by DefaultConfig, since the starting record decides what unnamed keys hold afterwards. Most
 * cases are table rows, each decoded onto a fresh record so that no row sees another's values. The
 * error rows look for part of the message, which pins the line, the dotted key or the reason
 * without fixing the parser's own wording.
 */
#include "config/toml_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"

namespace qv::config {
namespace {

TEST(TomlReaderTest, RenderLoadRenderIsStable) {
  Config defaults = DefaultConfig();
  // One entry with its built-in values, so the array of tables is rendered and read back as well.
  defaults.Confds.emplace(1);
  defaults.Confds->front().Role = "r";
  defaults.Tracer.emplace();
  defaults.Tracer->Tags = std::map<std::string, TomlScalar>{{"n", int64_t{1}}, {"s", "x"}};
  // Braces and an equals sign inside the text would read as an inline table if the writer failed
  // to quote it.
  defaults.IO->Filters = std::map<std::string, StringList>{{"logging", {"{ a = 1 }"}}};
  const std::string text = RenderTOML(defaults);

  // Reading onto defaults shows that merging neither doubles list entries nor leaves stale ones
  // behind.
  Config onto_defaults = DefaultConfig();
  ASSERT_TRUE(DecodeMainTOML(text, &onto_defaults).ok());
  EXPECT_EQ(RenderTOML(onto_defaults), text);

  // Starting empty, nothing can be supplied by defaults, so equal output means the text itself
  // carries every rendered value.
  Config onto_empty;
  ASSERT_TRUE(DecodeMainTOML(text, &onto_empty).ok());
  EXPECT_EQ(RenderTOML(onto_empty), text);
}

TEST(TomlReaderTest, EmptyRecordShowsOnlyWhatTheTextHolds) {
  Config c;
  ASSERT_TRUE(DecodeMainTOML("[http_api]\nlisten = \"0.0.0.0:1\"\n", &c).ok());
  ASSERT_TRUE(c.HTTPAPI.has_value());
  EXPECT_EQ(c.HTTPAPI->Listen, "0.0.0.0:1");
  // Absent here, whereas DefaultConfig holds a present but empty list; the two states are kept
  // apart.
  EXPECT_FALSE(c.HTTPAPI->PublicAPIs.has_value());
  EXPECT_FALSE(c.IO.has_value());
  EXPECT_FALSE(c.Tracer.has_value());
}

TEST(TomlReaderTest, ASectionNewToTheRecordHasNoBuiltInDefaults) {
  Config c;
  ASSERT_TRUE(DecodeMainTOML("[halvern]\nurls = [\"https://gw\"]\n", &c).ok());
  // This section is held by pointer, so the test covers the branch that creates the object and
  // clears it before decoding.
  ASSERT_NE(c.Halvern, nullptr);
  EXPECT_EQ(c.Halvern->URLs, std::vector<std::string>{"https://gw"});
  EXPECT_EQ(c.Halvern->MaxRawBodySize, 0);
  EXPECT_FALSE(c.Halvern->GZip);
  // WAL and NTP are not named in the text; their zeros show that clearing goes down into nested
  // records.
  EXPECT_EQ(c.Halvern->WAL.MaxCapacityGB, 0.0);
  EXPECT_EQ(c.Halvern->NTP.Interval, absl::ZeroDuration());
}

// One row of the merge table: the text is decoded onto DefaultConfig and the check looks at the
// result. An ASSERT inside a check leaves only that check, not the loop over the rows.
struct LoadCase {
  const char* name;
  const char* text;
  std::function<void(const Config&)> check;
};

TEST(TomlReaderTest, MergesOntoDefaults) {
  const LoadCase cases[] = {
      {"one key keeps the section's other defaults", "[http_api]\nlisten = \"0.0.0.0:9529\"\n",
       [](const Config& c) {
         EXPECT_EQ(c.HTTPAPI->Listen, "0.0.0.0:9529");
         EXPECT_EQ(c.HTTPAPI->ReadTimeout, absl::Seconds(30));
         EXPECT_EQ(c.HTTPAPI->RUMOriginIPHeader, "X-Forwarded-For");
         EXPECT_EQ(c.HTTPAPI->PublicAPIs, StringList{});
       }},
      {"unknown keys are ignored", "nonsense = 1\n[http_api]\nfoo = \"x\"\n[no_such]\na = 1\n",
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->Listen, "localhost:9529"); }},
      {"case-insensitive fallback", "[HTTP_API]\nListen = \"a:1\"\n",
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->Listen, "a:1"); }},
      {"exact name first", "[http_api]\nLISTEN = \"other:1\"\nlisten = \"exact:1\"\n",
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->Listen, "exact:1"); }},
      {"tables merge", "[environments]\nFOO = \"x\"\n",
       [](const Config& c) {
         // ENV_HOSTNAME comes from the defaults and is not in the text, so it shows that the map
         // was added to rather than replaced.
         EXPECT_EQ(*c.Environments, (StringMap{{"ENV_HOSTNAME", ""}, {"FOO", "x"}}));
       }},
      {"the body budget", "[http_api]\nmax_body_bytes_total = 268435456\n",
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->MaxBodyBytesTotal, int64_t{256} << 20); }},
      {"lists replace", "[http_api]\npublic_apis = [\"/v1/write/metric\"]\n",
       [](const Config& c) { EXPECT_EQ(c.HTTPAPI->PublicAPIs, StringList{"/v1/write/metric"}); }},
      {"entries decode over the default entries",
       "[[git_repos.repo]]\nurl = \"u1\"\n[[git_repos.repo]]\nurl = \"u2\"\n",
       [](const Config& c) {
         ASSERT_EQ(c.GitRepos->Repos->size(), 2u);
         // The defaults hold one repository with branch "master". The first text entry is decoded
         // over it and keeps the branch; the second has no counterpart, starts from an empty
         // record and so has none.
         EXPECT_EQ((*c.GitRepos->Repos)[0].Branch, "master");
         EXPECT_EQ((*c.GitRepos->Repos)[0].URL, "u1");
         EXPECT_EQ((*c.GitRepos->Repos)[1].Branch, "");
         EXPECT_EQ(c.GitRepos->PullInterval, "1m");
       }},
      {"Role reads as role too", "[[confds]]\nrole = \"r1\"\n",
       [](const Config& c) { EXPECT_EQ(c.Confds->at(0).Role, "r1"); }},
      {"an integer for a float key", "[resource_limit]\ncpu_cores = 3\n",
       [](const Config& c) { EXPECT_EQ(c.ResourceLimitOptions->CPUCores, 3.0); }},
      {"absent sections are created", "[cgroup]\npath = \"/x\"\n[crypto]\naes_Key_file = \"/k\"\n",
       [](const Config& c) {
         // The key is spelled aes_Key_file in the text, so this row also relies on the match that
         // ignores case.
         EXPECT_EQ(c.ResourceLimitOptionsDeprecated->Path, "/x");
         EXPECT_EQ(c.ResourceLimitOptionsDeprecated->CPUCores, 0.0);
         EXPECT_EQ(c.Crypto->AESKeyFile, "/k");
       }},
      {"[halvern] with only urls keeps the client's defaults",
       "[halvern]\nurls = [\"https://gw?token=t\"]\n[halvern.wal]\nworkers = 4\n",
       [](const Config& c) {
         EXPECT_EQ(c.Halvern->URLs, std::vector<std::string>{"https://gw?token=t"});
         // Unlike the empty-record test above, the section already exists in the defaults, so
         // size, capacity and interval survive; setting workers in the nested table does not reset
         // its other keys.
         EXPECT_EQ(c.Halvern->MaxRawBodySize, 1048576);
         EXPECT_EQ(c.Halvern->WAL.Workers, 4);
         EXPECT_EQ(c.Halvern->WAL.MaxCapacityGB, 2.0);
         EXPECT_EQ(c.Halvern->NTP.Interval, absl::Minutes(5));
       }},
      {"tracer tags of any scalar kind", "[tracer.tags]\nn = 1\nf = 1.5\nb = true\ns = \"x\"\n",
       [](const Config& c) {
         // The comparison includes which alternative the variant holds: n has to be an integer 1,
         // not 1.0 or true.
         EXPECT_EQ(*c.Tracer->Tags, (std::map<std::string, TomlScalar>{
                                        {"n", int64_t{1}}, {"f", 1.5}, {"b", true}, {"s", "x"}}));
       }},
  };
  for (const LoadCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = DefaultConfig();
    absl::Status s = DecodeMainTOML(tc.text, &c);
    ASSERT_TRUE(s.ok()) << s;
    tc.check(c);
  }
}

// Quoted rows go through the Go duration parser and bare ones count nanoseconds, so 1500000000 and
// "1.5s" both give 1500 ms. Zero is the one text accepted without a unit, and negative integers
// are kept as they are.
TEST(TomlReaderTest, DurationsAsTextOrNanoseconds) {
  struct Case {
    const char* value;
    absl::Duration want;
  } cases[] = {
      {"\"1.5s\"", absl::Milliseconds(1500)}, {"\"300ms\"", absl::Milliseconds(300)},
      {"\"2h45m\"", absl::Minutes(165)},      {"\"3µs\"", absl::Microseconds(3)},
      {"\"3us\"", absl::Microseconds(3)},     {"\"7ns\"", absl::Nanoseconds(7)},
      {"\"0\"", absl::ZeroDuration()},        {"1500000000", absl::Milliseconds(1500)},
      {"-5", absl::Nanoseconds(-5)},
  };
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    // The value is pasted in as is, so the quotes in the row decide whether TOML sees text or an
    // integer.
    absl::Status s = DecodeMainTOML(std::string("[io]\nflush_interval = ") + c.value, &cfg);
    ASSERT_TRUE(s.ok()) << c.value << ": " << s;
    EXPECT_EQ(cfg.IO->CompactInterval, c.want) << c.value;
  }
}

// The first two rows fail in the parser and report a line and column; the others parse and fail
// while decoding, so they name the dotted key. A bad list element is reported under the list's
// key, without an index.
TEST(TomlReaderTest, BadInputIsAClearError) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[http_api\nlisten = 1\n", "line 1 column"},
      {"a = 1\na = 2\n", "line 2 column"},
      {"[http_api]\nlisten = 1\n", "line 2: key \"http_api.listen\": expected text, found integer"},
      {"interval = true\n",
       "key \"interval\": expected duration text or integer nanoseconds, found boolean"},
      {"[io]\nflush_interval = \"10\"\n",
       "key \"io.flush_interval\": time: missing unit in duration \"10\""},
      {"ulimit = -1\n", "key \"ulimit\": expected non-negative integer, found integer"},
      {"http_api = \"x\"\n", "key \"http_api\": expected table, found text"},
      {"[http_api]\npublic_apis = [\"a\", 1]\n",
       "key \"http_api.public_apis\": expected text, found integer"},
      {"[environments]\nX = 1\n", "key \"environments.X\": expected text, found integer"},
      {"confds = 1\n", "key \"confds\": expected array, found integer"},
  };
  for (const Case& c : cases) {
    Config cfg = DefaultConfig();
    absl::Status s = DecodeMainTOML(c.text, &cfg);
    EXPECT_FALSE(s.ok()) << c.text;
    EXPECT_NE(std::string(s.message()).find(c.message), std::string::npos)
        << c.text << " gave: " << s.message();
  }
}

TEST(TomlReaderTest, AFailedListKeepsTheAcceptedList) {
  Config cfg = DefaultConfig();
  // The entry is decoded into a copy that is dropped on failure, so the default repository is
  // still there even though the call failed.
  ASSERT_FALSE(DecodeMainTOML("[[git_repos.repo]]\nurl = 1\n", &cfg).ok());
  ASSERT_EQ(cfg.GitRepos->Repos->size(), 1u);
  EXPECT_EQ(cfg.GitRepos->Repos->front().Branch, "master");
}

}  // namespace
}  // namespace qv::config
