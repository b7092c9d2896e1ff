/*
 * Runs Recorder against a real temporary directory with a fixed clock, so that file names,
 * contents and the point counter can be compared exactly. The fixture pins the clock and puts the
 * start of recording shortly before it, and the tests then change settings, call Record and list
 * or read what landed on disk. The last test swaps in a writer that fails, to see how its error
 * comes back.
 */
#include "feed/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/test_temp_dir.h"
#include "feed/test_util.h"

namespace qv::feed {
namespace {

using point::Category;
using point::KVs;
using namespace qv::feed::fake;  // NOLINT

// The digits below the second are not zero, so a file name built from a coarser time would not
// match.
constexpr int64_t kWriteNs = 1'700'000'000'123'456'789;

// Directory iteration has no defined order, so the paths are sorted before tests compare whole
// lists. A root that does not exist gives an empty list rather than an exception.
std::vector<std::string> Files(const std::filesystem::path& root) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as an empty string, so the comparison in the test fails
// instead of the helper.
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.Enabled = true;
    r.Path = dir.path().string();
    r.now = [] { return absl::FromUnixNanos(kWriteNs); };
    // One minute of the default 30 has passed, so recording is still open unless a test moves
    // `started`.
    r.started = absl::FromUnixNanos(kWriteNs) - absl::Minutes(1);
  }
  // Builds new points on each call. There are two, so each successful Record raises
  // totalRecordedPoints by 2.
  std::vector<point::PointRef> Points() {
    return {Pt("cpu", KVs().AddTag("host", "h").Add("f", 1.0), 5),
            Pt("mem", KVs().Add("g", int64_t{2}), 6)};
  }
  base::TestTempDir dir;
  Recorder r;
};

TEST_F(RecorderTest, EncodingsAndFileNames) {
  struct Case {
    std::string encoding;
    std::string source;
    std::string want_file;  // "" for an error
  } cases[] = {
      {"v2", "src", "metric/src.1700000000123456789.pbjson"},
      {"PBJSON", "p", "metric/p.1700000000123456789.pbjson"},
      {"protobuf", "a/b/c", "metric/a-b-c.1700000000123456789.pbjson"},
      {"v1", "a/b", "metric/a-b.1700000000123456789.lp"},
      {"whatever", "w", "metric/w.1700000000123456789.lp"},
      {"json", "j", ""},
  };
  for (const Case& c : cases) {
    // The clock stands still and each case expects exactly one file, so the file of the case
    // before must go first.
    std::filesystem::remove_all(dir.path() / "metric");
    r.Encoding = c.encoding;
    absl::Status st = r.Record(Points(), Category::kMetric, c.source);
    if (c.want_file.empty()) {
      EXPECT_EQ(st.message(), "invalid JSON encoding") << c.encoding;
      EXPECT_TRUE(Files(dir.path()).empty());
      continue;
    }
    ASSERT_TRUE(st.ok()) << c.encoding << ": " << st;
    EXPECT_EQ(Files(dir.path()), std::vector<std::string>{c.want_file}) << c.encoding;
    const std::string text = Read(dir.path() / c.want_file);
    if (c.want_file.ends_with(".lp")) {
      // The float 1.0 is written as 1 and the integer 2 as 2i; a newline separates the points and
      // none follows the last.
      EXPECT_EQ(text, "cpu,host=h f=1 5\nmem g=2i 6");
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix check; the rest of
      // the JSON is left open.
      EXPECT_EQ(text.rfind("{\n  \"arr\": [\n    {\n      \"name\": \"cpu\",", 0), 0u) << text;
    }
  }
  // Five of the six cases write two points each, 5 * 2 = 10; the refused "json" case adds nothing.
  EXPECT_EQ(r.totalRecordedPoints.load(), 10);
}

TEST_F(RecorderTest, StringNamesEverySetting) {
  r.Path = "/rec";
  r.Inputs = {"cpu", "mem"};
  r.Categories = {"metric"};
  EXPECT_EQ(r.String(),
            "&Recorder{Enabled:true, Path:/rec, Encoding:v2, Duration:30m0s, Inputs:[cpu mem], "
            "Categories:[metric], totalRecordedPoints:0}");
}

TEST_F(RecorderTest, WhatIsRecorded) {
  r.Encoding = "v1";
  r.Categories = {"logging"};
  r.Inputs = {"only"};
  // The source matches but the category does not; the next call has it the other way round. A
  // point set that is filtered out is an OK status, not an error.
  EXPECT_TRUE(r.Record(Points(), Category::kMetric, "only").ok());
  EXPECT_TRUE(r.Record(Points(), Category::kLogging, "other").ok());
  EXPECT_TRUE(r.Record(Points(), Category::kLogging, "onl").ok());  // exact names only
  EXPECT_TRUE(Files(dir.path()).empty());
  EXPECT_TRUE(r.Record(Points(), Category::kLogging, "only").ok());
  EXPECT_EQ(Files(dir.path()).size(), 1u);

  // Past its duration the recorder writes nothing; 0 means no end.
  std::filesystem::remove_all(dir.path() / "logging");
  // 31 minutes have passed against a limit of 30. The same start time is kept below, so only the
  // zero Duration reopens recording.
  r.started = absl::FromUnixNanos(kWriteNs) - absl::Minutes(31);
  EXPECT_TRUE(r.Record(Points(), Category::kLogging, "only").ok());
  EXPECT_TRUE(Files(dir.path()).empty());
  r.Duration = absl::ZeroDuration();
  EXPECT_TRUE(r.Record(Points(), Category::kLogging, "only").ok());
  EXPECT_EQ(Files(dir.path()).size(), 1u);

  // Nothing to write in line protocol.
  EXPECT_EQ(r.Record({}, Category::kLogging, "only").message(), "no data");
}

TEST_F(RecorderTest, SameNanosecondDoesNotOverwrite) {
  r.Encoding = "v1";
  ASSERT_TRUE(r.Record(Points(), Category::kMetric, "s").ok());
  // Path and clock are the same as in the first call, so the name moves on by one nanosecond, from
  // ...789 to ...790.
  ASSERT_TRUE(r.Record({Pt("second", KVs().Add("f", 1.0), 7)}, Category::kMetric, "s").ok());
  EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"metric/s.1700000000123456789.lp",
                                                         "metric/s.1700000000123456790.lp"}));
  EXPECT_EQ(Read(dir.path() / "metric/s.1700000000123456790.lp"), "second f=1 7");
}

TEST_F(RecorderTest, WriteFailure) {
  class Failing : public RecordWriter {
   public:
    absl::Status write(const std::string&, std::string_view) override {
      return absl::PermissionDeniedError("permission denied");
    }
  };
  r.w = std::make_shared<Failing>();
  r.Encoding = "v1";
  absl::Status st = r.Record(Points(), Category::kMetric, "s");
  // The message gains the path in front, while the status code stays the writer's own.
  EXPECT_EQ(st.message(), "write to \"" + dir.path().string() +
                              "/metric/s.1700000000123456789.lp\" failed: permission denied");
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  // Points count only once their file is written.
  EXPECT_EQ(r.totalRecordedPoints.load(), 0);
}

}  // namespace
}  // namespace qv::feed
