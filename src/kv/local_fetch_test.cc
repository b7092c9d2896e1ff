/*
 * Runs the parser on texts, and the fetch on a real file in a temporary folder with a real store
 * behind it. A watcher registered by the fixture records what each pull passes on, which lets the
 * tests tell a file that was read from a rendering that changed. The first fetch test calls Pull
 * directly; the second lets Run do it on another thread, so the record is guarded by a mutex.
 */
#include "kv/local_fetch.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/test_temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace qv::kv {
namespace {

using Confs = std::map<std::string, std::string>;
using ::testing::HasSubstr;

TEST(ParseKVFile, Cases) {
  struct Case {
    const char* text;
    Confs want;
    const char* error;  // a part of the error, "" for success
  };
  // An empty text is a parse error, while an empty object is a valid set of no values. Numbers,
  // null and nested objects are refused by member name, not converted.
  const Case cases[] = {
      {R"({"a": "1", "b": ""})", {{"a", "1"}, {"b", ""}}, ""},
      {" {} \n", {}, ""},
      {R"({"a": "x\ny\u00e9"})", {{"a", "x\ny\xc3\xa9"}}, ""},
      {"", {}, "parse error at line 1, column 1"},
      {"{\"a\": \"1\",\n", {}, "parse error at line 2"},
      {R"(["a"])", {}, "not a JSON object of key to text"},
      {R"({"port": 9100})", {}, "the value of \"port\" is number, not a string"},
      {R"({"a": "1", "b": null})", {}, "the value of \"b\" is null"},
      {R"({"a": {"b": "c"}})", {}, "the value of \"a\" is object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    absl::StatusOr<Confs> got = ParseKVFile(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(std::string(got.status().message()), HasSubstr(c.error));
      // The library's own error id must have been cut from the message.
      EXPECT_THAT(std::string(got.status().message()), ::testing::Not(HasSubstr("json.exception")));
    }
  }
}

class LocalFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered while the store is empty, so the baseline text is "v=" and only a different
    // rendering calls back.
    ASSERT_TRUE(kv_.Register("w", "v={{.a}}",
                             [this](const Confs& c) {
                               std::lock_guard lock(mu_);
                               calls_.push_back(c);
                               cv_.notify_all();
                               return absl::OkStatus();
                             })
                    .ok());
  }
  // Written beside, then renamed, as a careful writer does.
  void Write(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the whole text is written
    // out before the rename.
    std::ofstream(path_ + ".next") << text;
    std::filesystem::rename(path_ + ".next", path_);
  }
  std::vector<Confs> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The order of the members matters: path_ is built from dir_, and fetch_ takes both kv_ and
  // path_.
  base::TestTempDir dir_;
  const std::string path_ = dir_.At(".kv");
  KV kv_;
  LocalFetch fetch_{kv_, path_};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Confs> calls_;
};

TEST_F(LocalFetchTest, ReadsOnlyChangesAndKeepsValuesOverBadFiles) {
  enum Kind { kFile, kRemoved, kFolder };
  struct Step {
    const char* name;
    Kind kind;
    const char* text;  // of a kFile
    bool changed;
    std::string rendered;  // what the template renders after the step
  };
  // Each step starts from the file and store left by the one before. Writing the same values again
  // makes Pull return true, since the file was read, yet brings no callback, since the text is
  // still "v=1". Bad files and the folder return false and keep "v=1"; removal counts as a change
  // and empties the store.
  const Step steps[] = {
      {"missing at start: no values, nothing to tell", kRemoved, "", false, "v="},
      {"first values", kFile, R"({"a": "1"})", true, "v=1"},
      {"malformed: values kept", kFile, R"({"a": )", false, "v=1"},
      {"not text: values kept", kFile, R"({"a": 2})", false, "v=1"},
      {"same values again", kFile, R"({"a": "1"})", true, "v=1"},
      {"a folder in its place: values kept", kFolder, "", false, "v=1"},
      {"new value", kFile, R"({"a": "2", "b": "x"})", true, "v=2"},
      {"removed: no values", kRemoved, "", true, "v="},
  };
  std::vector<Confs> want_calls;
  // The baseline from registration. Over the table the rendering moves to "v=1", "v=2" and back to
  // "v=", so three calls are expected in all.
  std::string last = "v=";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Removes a folder as well as a file, so each step can put either in place.
    std::filesystem::remove_all(path_);
    if (s.kind == kFile) Write(s.text);
    if (s.kind == kFolder) std::filesystem::create_directory(path_);
    // The second pull must return false after bad files too, because the stamp is kept even when
    // the read fails.
    EXPECT_EQ(fetch_.Pull(), s.changed);
    EXPECT_FALSE(fetch_.Pull()) << "an unchanged file is not read again";
    EXPECT_EQ(*kv_.ReplaceKV("v={{.a}}"), s.rendered);
    if (s.rendered != last) want_calls.push_back({{"w", s.rendered}});
    last = s.rendered;
    EXPECT_EQ(Calls(), want_calls);
  }
}

TEST_F(LocalFetchTest, RunFetchesAtOnceAndEndsAtTheExitSignal) {
  Write(R"({"a": "now"})");
  base::Sem exit;
  // With an hour between pulls, a callback within the two minutes allowed below can only come from
  // the immediate first pull.
  std::jthread run([&](std::stop_token stop) { fetch_.Run(absl::Hours(1), exit, stop); });
  {
    std::unique_lock lock(mu_);
    // The predicate is checked before waiting, so a callback that came before the lock was taken
    // is not missed.
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::minutes(2), [&] { return !calls_.empty(); }));
    EXPECT_EQ(calls_.front(), (Confs{{"w", "v=now"}}));
  }
  exit.Close();
  run.join();  // an hour's pause would hang here
}

}  // namespace
}  // namespace qv::kv
