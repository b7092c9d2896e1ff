/*
 * Tests line encoding with a fixed time and zone, then the Logger calls that end in such lines.
 * The layout tests run in a fixture that sets TZ and restores it afterwards. The Logger tests send
 * their output to a CaptureWriter and compare the messages it collected, so filtering, formatting
 * and rate limits are judged by what was actually written.
 */
#include "base/log_line.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/json_writer.h"
#include "base/log_core.h"
#include "base/logger.h"
#include "base/test_log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::base {
namespace {

using ::testing::ElementsAre;

// 2024-05-01T02:20:30.123Z, 10:20:30.123 in Shanghai.
absl::Time When() {
  // A CivilSecond holds whole seconds only, so the milliseconds are added to the resulting time.
  return absl::FromCivil(absl::CivilSecond(2024, 5, 1, 2, 20, 30), absl::UTCTimeZone()) +
         absl::Milliseconds(123);
}

class ShanghaiTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    if (tz) saved_ = tz;
    // Tells an unset TZ from an empty one, so that TearDown can restore either state.
    had_ = tz != nullptr;
    setenv("TZ", "Asia/Shanghai", 1);
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// In want, '@' takes the place of the caller's line number. A null want marks the case whose
// expected text needs the full path and is built in the loop.
struct LineCase {
  const char* label;
  int flags;
  LogLevel level;
  bool with_fields;
  const char* want;
};

TEST_F(ShanghaiTime, LineLayouts) {
  // The caller's path as the compiler records it.
  std::source_location here = std::source_location::current();
  std::string full = std::string(here.file_name()) + ":" + std::to_string(here.line());
  const LineCase cases[] = {
      {"console short", kFlagConsole | kFlagShortCaller, LogLevel::kInfo, false,
       "2024-05-01T10:20:30.123+0800\tINFO\tmod\tbase/log_line_test.cc:@\tmsg \"x\"\n"},
      {"console fields", kFlagConsole | kFlagShortCaller, LogLevel::kWarn, true,
       "2024-05-01T10:20:30.123+0800\tWARN\tmod\tbase/log_line_test.cc:@\tmsg \"x\"\t"
       "{\"n\":-3,\"ok\":true,\"s\":\"a\\tb\",\"f\":0.5,\"ignored\":\"odd\"}\n"},
      {"console colour", kFlagConsole | kFlagShortCaller | kFlagColor, LogLevel::kError, false,
       "2024-05-01T10:20:30.123+0800\t\x1b[31mERROR\x1b[0m\tmod\tbase/log_line_test.cc:@\t"
       "msg \"x\"\n"},
      {"console debug colour", kFlagConsole | kFlagShortCaller | kFlagColor, LogLevel::kDebug,
       false,
       "2024-05-01T10:20:30.123+0800\t\x1b[35mDEBUG\x1b[0m\tmod\tbase/log_line_test.cc:@\t"
       "msg \"x\"\n"},
      {"json short", kFlagShortCaller, LogLevel::kInfo, false,
       "{\"lev\":\"INFO\",\"ts\":\"2024-05-01T10:20:30.123+0800\",\"mod\":\"mod\","
       "\"pos\":\"base/log_line_test.cc:@\",\"msg\":\"msg \\\"x\\\"\"}\n"},
      {"json fields", kFlagShortCaller, LogLevel::kFatal, true,
       "{\"lev\":\"FATAL\",\"ts\":\"2024-05-01T10:20:30.123+0800\",\"mod\":\"mod\","
       "\"pos\":\"base/log_line_test.cc:@\",\"msg\":\"msg \\\"x\\\"\",\"n\":-3,\"ok\":true,"
       "\"s\":\"a\\tb\",\"f\":0.5,\"ignored\":\"odd\"}\n"},
      {"json full caller", 0, LogLevel::kPanic, false, nullptr},
  };
  int n = -3;
  bool ok = true;
  double f = 0.5;
  // Nine entries: four pairs and a lone "odd", which has to appear under "ignored".
  std::vector<LogValue> kvs{"n", n, "ok", ok, "s", "a\tb", "f", f, "odd"};
  for (const LineCase& c : cases) {
    std::string line =
        EncodeLine(LineFormatFromFlags(c.flags), c.level, When(), "mod", here, "msg \"x\"",
                   c.with_fields ? absl::MakeConstSpan(kvs) : absl::Span<const LogValue>());
    std::string want;
    if (c.want == nullptr) {
      want =
          "{\"lev\":\"PANIC\",\"ts\":\"2024-05-01T10:20:30.123+0800\",\"mod\":\"mod\","
          "\"pos\":\"" +
          full + "\",\"msg\":\"msg \\\"x\\\"\"}\n";
    } else {
      want = c.want;
      // Only the first '@' is replaced, and replace throws if there is none, so a new row with a
      // non-null want must contain one.
      want.replace(want.find('@'), 1, std::to_string(here.line()));
    }
    EXPECT_EQ(line, want) << c.label;
  }
}

TEST_F(ShanghaiTime, LineTimeHasMillisecondsAndOffset) {
  EXPECT_EQ(LineTime(When()), "2024-05-01T10:20:30.123+0800");
  // 123.999 ms still prints as .123, which shows that the fraction is cut and not rounded.
  EXPECT_EQ(LineTime(When() + absl::Microseconds(999)), "2024-05-01T10:20:30.123+0800");
  setenv("TZ", "America/St_Johns", 1);  // a zone with a half-hour offset
  // 02:20:30 UTC less 2:30 is 23:50:30 on the day before, so the date changes as well. TearDown
  // undoes this second setenv too.
  EXPECT_EQ(LineTime(When()), "2024-04-30T23:50:30.123-0230");
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"<&>", "\"<&>\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
      {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
      {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(&out, c.in, JsonEscape::kPlain);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

class LoggerTest : public ::testing::Test {
 protected:
  // A Logger named "t" writing console lines at `level` into capture_.
  std::unique_ptr<Logger> Make(LogLevel level) {
    auto l = std::make_unique<Logger>("t");
    l->SetSugar(CaptureHandle(capture_, level, "t"));
    return l;
  }
  // Loggers made within one test share this writer, so messages add up across them in the order
  // written.
  std::shared_ptr<CaptureWriter> capture_ = std::make_shared<CaptureWriter>();
};

TEST_F(LoggerTest, Families) {
  auto log = Make(LogLevel::kInfo);
  std::string s = "str";
  std::string_view sv = "view";
  log->Debugf("hidden %d", 1);
  log->Infof("%s %s %d %.2f %x", s, sv, -7, 1.5, 255u);
  // A mismatched argument does not throw; the format text is logged with a marker after it.
  log->Infof("%d", "not a number");
  // A blank goes only between neighbours that both are not text: 1 and 2 are separated, as are 3
  // and true, but nothing separates 2 from "b" or true from 'c'.
  log->Info("a", 1, 2, "b", 3, true, 'c', absl::InvalidArgumentError("bad"));
  const char* null_text = nullptr;
  // The null pointer prints as <nil> and counts as text, hence no blank after the 2.
  log->Warn(1.25, 2, null_text);
  // An empty message still produces a line, seen as the "" in the expected list.
  log->Infof(std::string());
  // For this line the captured message is the field object {"k":1}, not the text "fields".
  log->Errorw("fields", "k", 1);
  EXPECT_THAT(capture_->Messages(), ElementsAre("str view -7 1.50 ff", "%d%!(BADFORMAT)",
                                                "a1 2b3 truecbad", "1.25 2<nil>", "", "{\"k\":1}"));
  EXPECT_EQ(log->Level(), 0);
  EXPECT_EQ(log->Name(), "t");
}

TEST_F(LoggerTest, EnabledFollowsTheLowestLevelWritten) {
  auto warn = Make(LogLevel::kWarn);
  EXPECT_FALSE(warn->Enabled(LogLevel::kDebug));
  EXPECT_FALSE(warn->Enabled(LogLevel::kInfo));
  EXPECT_TRUE(warn->Enabled(LogLevel::kWarn));
  EXPECT_TRUE(warn->Enabled(LogLevel::kError));
  EXPECT_TRUE(Make(LogLevel::kDebug)->Enabled(LogLevel::kDebug));
  // A Logger that was never given a sugar is disabled even for errors.
  EXPECT_FALSE(Logger("no output").Enabled(LogLevel::kError));
}

TEST_F(LoggerTest, PanicWritesThenThrows) {
  // Throwing must not depend on the level: the three calls below throw although nothing is
  // captured.
  auto log = Make(LogLevel::kFatal);  // panic lines are not written at this level
  EXPECT_THROW(
      {
        try {
          log->Panicf("boom %d", 1);
        } catch (const LoggerPanic& p) {
          EXPECT_STREQ(p.what(), "boom 1");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // was checked.
          throw;
        }
      },
      LoggerPanic);
  EXPECT_THROW(log->Panic("x", 1), LoggerPanic);
  EXPECT_THROW(log->Panicw("w", "k", 2), LoggerPanic);
  EXPECT_TRUE(capture_->Messages().empty());

  auto shown = Make(LogLevel::kDebug);
  EXPECT_THROW(shown->Panicf("shown"), LoggerPanic);
  EXPECT_THAT(capture_->Messages(), ElementsAre("shown"));
}

TEST_F(LoggerTest, RateLimitedVariants) {
  auto log = Make(LogLevel::kDebug);
  log->AddRateLimit(0.001, 1, "[limited] ");  // one token, then none for ~17 minutes
  // The rate serves as the lookup key and tolerates tiny differences: 0.001 + 1e-12 still finds
  // the limiter for 0.001. Only f0 gets the single token.
  for (int i = 0; i < 3; ++i) log->RLInfof(0.001 + 1e-12, "f%d", i);
  for (int i = 0; i < 3; ++i) log->RLWarnf(2.0, "free%d", i);  // no limiter for 2.0
  // Uses the same bucket as the RLInfof calls above, so levels do not have separate budgets.
  log->RLError(0.001, "p", 1);                                 // bucket empty
  EXPECT_THAT(capture_->Messages(), ElementsAre("[limited] f0", "free0", "free1", "free2"));

  auto print = Make(LogLevel::kDebug);
  print->AddRateLimit(5, 1, "[hint]");
  print->RLDebug(5, 1, 2);
  // No limiter exists for 7, so the message passes without a prefix.
  print->RLInfo(7, 1, 2);
  EXPECT_THAT(capture_->Messages(),
              ElementsAre("[limited] f0", "free0", "free1", "free2", "[hint]1 2", "1 2"));
}

TEST_F(LoggerTest, RateLimitOptionThroughSLogger) {
  auto log = SLogger("rl-option", {WithRateLimit(0.001, 1, "h: ")});
  auto none = DefaultSLogger("rl-none");
  EXPECT_EQ(log->Name(), "rl-option");
  EXPECT_EQ(none->Name(), "rl-none");
  // Swapping the sugar redirects the output but keeps the limiter from the option: "a" still gets
  // the prefix and "b" is dropped.
  log->SetSugar(Make(LogLevel::kDebug)->Sugar());
  log->RLInfof(0.001, "a");
  log->RLInfof(0.001, "b");
  EXPECT_THAT(capture_->Messages(), ElementsAre("h: a"));
}

TEST_F(LoggerTest, ConcurrentCallersWriteWholeLines) {
  auto log = Make(LogLevel::kDebug);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; log can be a reference
    // because the threads are joined before it goes away.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log->Infof("t%d-%d", t, i);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> got = capture_->Messages();
  EXPECT_EQ(got.size(), 1600u);
  // The texts are distinct, such as t3-17, so 1600 lines with 1600 different texts rule out lost
  // messages and duplicates.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1600u);
}

}  // namespace
}  // namespace qv::base
