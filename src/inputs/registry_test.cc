/*
 * Exercises the registry through its public calls, with fake inputs in place of real ones and the
 * log captured in memory. Each fixture test gets a registry of its own with made-up paths, so
 * instances, entries and digests do not carry over between tests. The checks read state back
 * through the copying lookups or through the captured messages, and one test swaps the log to
 * standard error to watch the process end. The environment filter is tested apart, on a list built
 * by hand.
 */
#include "inputs/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/test_log_capture.h"
#include "inputs/testing_inputs.h"

namespace qv::inputs {
namespace {

using testing::FakeInput;
using testing::FakeSingleton;

// Gives each test a new registry whose "inputs" logger writes to capture_ from debug level up, so
// that debug lines such as those of RemoveInput and StopInputs can be checked too. The helpers
// keep the expectations short: Info fills an instance record with the name "fake", and Paths turns
// an entry's file list into texts like "/q/conf.d/a.conf=1", path and Loaded value in one, so a
// single comparison covers order, path and state.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = std::make_shared<base::CaptureWriter>();
    reg_.Log().SetSugar(base::CaptureHandle(capture_, base::LogLevel::kDebug, "inputs"));
  }
  InputInfo Info(InputRef in, std::string key = "k1") {
    return InputInfo{"fake", std::move(in), "", std::move(key)};
  }
  static std::vector<std::string> Paths(const Config& c) {
    std::vector<std::string> out;
    for (const auto& p : c.ConfigPaths) out.push_back(p.Path + "=" + std::to_string(p.Loaded));
    return out;
  }

  std::shared_ptr<base::CaptureWriter> capture_;
  Registry reg_{"/q/conf.d", "/q/quorvel.conf"};
};

TEST_F(RegistryTest, AddMakesTheInformationEntryFromAFreshInstance) {
  int created = 0;
  // The creator counts its runs: Add has to call it once to read the sample and catalog, and the
  // later GetCreator calls only return it.
  reg_.Add("fake", [&] {
    ++created;
    return std::make_shared<FakeInput>("fakecat");
  });
  auto info = reg_.ConfigInfo();
  ASSERT_TRUE(info.Inputs.contains("fake"));
  const Config& c = info.Inputs.at("fake");
  EXPECT_EQ(c.Catalog, "fakecat");
  EXPECT_EQ(c.SampleConfig, "[[inputs.fakecat]]\n");
  EXPECT_EQ(c.ConfigDir, "/q/conf.d");
  // Add passes an empty path, so the entry exists before any file is listed.
  EXPECT_TRUE(c.ConfigPaths.empty());
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(reg_.GetCreator("fake"));
  EXPECT_FALSE(reg_.GetCreator("other"));
}

TEST_F(RegistryTest, DuplicateAddEndsTheProcess) {
  reg_.Add("fake", [] { return std::make_shared<FakeInput>(); });
  // The fatal line goes to standard error, where the death test reads it.
  auto core = std::make_shared<const base::LogCore>(
      base::LineFormatFromFlags(base::kFlagConsole),
      std::vector<base::LogOutput>{{base::StderrWriter(), base::LogLevel::kDebug}}, nullptr);
  // EXPECT_EXIT runs its statement in a child process and matches that process's standard error,
  // which the in-memory capture would not reach.
  reg_.Log().SetSugar(std::make_shared<const base::LogHandle>(core, "inputs"));
  EXPECT_EXIT(reg_.Add("fake", [] { return std::make_shared<FakeInput>(); }),
              ::testing::ExitedWithCode(1), "inputs fake exist\\(from quorvel\\)");
}

TEST_F(RegistryTest, SecondSingletonInstanceIsIgnoredSilently) {
  reg_.AddInput("host", InputInfo{"host", std::make_shared<FakeSingleton>(), "", "a"});
  // Drops the "add input" line of the first instance, so an empty capture at the end proves that
  // the second one logged nothing.
  capture_->Clear();
  reg_.AddInput("host", InputInfo{"host", std::make_shared<FakeSingleton>(), "", "b"});
  EXPECT_EQ(reg_.InputsInfo().at("host").size(), 1u);
  // The key tells the two instances apart: "a" means the first was kept and not replaced.
  EXPECT_EQ(reg_.InputsInfo().at("host")[0].ConfKey, "a");
  EXPECT_TRUE(capture_->Messages().empty());
}

TEST_F(RegistryTest, AddInputLogsTheQuotedNameAndTotal) {
  reg_.AddInput("fake", Info(std::make_shared<FakeInput>()));
  reg_.AddInput("fake", Info(std::make_shared<FakeInput>()));
  EXPECT_EQ(capture_->Messages(),
            (std::vector<std::string>{"add input \"fake\", total 1", "add input \"fake\", total 2"}));
}

TEST_F(RegistryTest, RemoveInputKeepsTheOrderOfTheRest) {
  auto a = std::make_shared<FakeInput>("a");
  auto b = std::make_shared<FakeInput>("b");
  auto c = std::make_shared<FakeInput>("c");
  for (const auto& in : {a, b, c}) reg_.AddInput("fake", Info(in));
  // Removing the middle one of three shows both that the match is by object and that the
  // neighbours keep their order.
  reg_.RemoveInput("fake", b.get());
  auto list = reg_.InputsInfo().at("fake");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Input, a);
  EXPECT_EQ(list[1].Input, c);
  reg_.RemoveInput("missing", a.get());
  // Removing under an unknown name must not leave an empty list behind, as a lookup by operator[]
  // would.
  EXPECT_FALSE(reg_.InputsInfo().contains("missing"));
}

TEST_F(RegistryTest, ConfigInfoPaths) {
  reg_.Add("fake", [] { return std::make_shared<FakeInput>(); });
  struct Step {
    const char* path;
    int8_t loaded;
    std::vector<std::string> want;
  };
  // The steps build on each other, each wanting the whole list as it stands after its call, so
  // their order matters.
  const Step steps[] = {
      {"/q/conf.d/a.conf", 1, {"/q/conf.d/a.conf=1"}},
      {"/q/conf.d/b.conf", 1, {"/q/conf.d/a.conf=1", "/q/conf.d/b.conf=1"}},
      // a known path only changes its Loaded
      {"/q/conf.d/a.conf", 2, {"/q/conf.d/a.conf=2", "/q/conf.d/b.conf=1"}},
      // an empty path empties the list
      {"", 1, {}},
      {"/q/conf.d/c.conf", 2, {"/q/conf.d/c.conf=2"}},
  };
  for (const Step& s : steps) {
    reg_.AddConfigInfoPath("fake", s.path, s.loaded);
    EXPECT_EQ(Paths(reg_.ConfigInfo().Inputs.at("fake")), s.want) << s.path;
  }
  // The list holds only c.conf here, left by the last step; d.conf is added after it and must be
  // the one that remains.
  reg_.AddConfigInfoPath("fake", "/q/conf.d/d.conf", 1);
  reg_.DeleteConfigInfoPath("fake", "/q/conf.d/c.conf");
  EXPECT_EQ(Paths(reg_.ConfigInfo().Inputs.at("fake")),
            std::vector<std::string>{"/q/conf.d/d.conf=1"});
  // Neither entry nor creator: nothing happens.
  reg_.AddConfigInfoPath("nobody", "/x.conf", 1);
  reg_.DeleteConfigInfoPath("nobody", "/x.conf");
  EXPECT_FALSE(reg_.ConfigInfo().Inputs.contains("nobody"));
}

TEST_F(RegistryTest, ResetKeepsEntriesButEmptiesFilesInstancesAndDigests) {
  reg_.Add("fake", [] { return std::make_shared<FakeInput>("cat"); });
  reg_.AddConfigInfoPath("fake", "/q/conf.d/a.conf", 1);
  reg_.AddInput("fake", Info(std::make_shared<FakeInput>()));
  reg_.AddPanic("fake");
  // The first call records d1 and the second finds it, so the false after the reset can only come
  // from the emptied set.
  EXPECT_FALSE(reg_.CheckDigestOrSet("d1"));
  EXPECT_TRUE(reg_.CheckDigestOrSet("d1"));
  reg_.SetQuorvelConfig();

  reg_.ResetInputs();
  auto info = reg_.ConfigInfo();
  EXPECT_TRUE(reg_.InputsInfo().empty());
  EXPECT_TRUE(info.Inputs.at("fake").ConfigPaths.empty());
  EXPECT_EQ(info.Inputs.at("fake").Catalog, "cat");
  EXPECT_EQ(info.Inputs.at("fake").SampleConfig, "[[inputs.cat]]\n");
  EXPECT_TRUE(info.Quorvel.has_value());
  // Crash counts outlive a reset, as do the catalog, the sample and the main-file entry checked
  // above.
  EXPECT_EQ(reg_.PanicCount("fake"), 1);
  EXPECT_FALSE(reg_.CheckDigestOrSet("d1"));
}

TEST_F(RegistryTest, QuorvelEntry) {
  // An update before the entry exists must not create it.
  reg_.UpdateQuorvelConfigInfo(2);
  EXPECT_FALSE(reg_.ConfigInfo().Quorvel.has_value());
  reg_.SetQuorvelConfig();
  auto q = reg_.ConfigInfo().Quorvel;
  ASSERT_TRUE(q.has_value());
  // The entry starts out as loaded, hence the 1.
  EXPECT_EQ(Paths(*q), std::vector<std::string>{"/q/quorvel.conf=1"});
  EXPECT_EQ(q->ConfigDir, "/q/conf.d");
  EXPECT_NE(q->SampleConfig.find("not-set"), std::string::npos);
  // The value 2 differs from the initial 1, so a second SetQuorvelConfig that rebuilt the entry
  // would show up as 1 below.
  reg_.UpdateQuorvelConfigInfo(2);
  reg_.SetQuorvelConfig();  // later calls change nothing
  EXPECT_EQ(Paths(*reg_.ConfigInfo().Quorvel), std::vector<std::string>{"/q/quorvel.conf=2"});
}

TEST_F(RegistryTest, ConfigInfoJson) {
  reg_.Add("fake", [] { return std::make_shared<FakeInput>("c<1>"); });
  reg_.AddConfigInfoPath("fake", "/q/conf.d/a.conf", 1);
  // The main-file entry was not set up, so it is written as null and its key is still there.
  EXPECT_EQ(reg_.ConfigInfo().ToJson(),
            "{\"inputs\":{\"fake\":{\"config_paths\":[{\"loaded\":1,\"path\":\"/q/conf.d/a.conf\"}],"
            "\"sample_config\":\"[[inputs.c\\u003c1\\u003e]]\\n\",\"catalog\":\"c\\u003c1\\u003e\","
            "\"config_dir\":\"/q/conf.d\"}},\"quorvel\":null}");
}

TEST_F(RegistryTest, StopInputsTerminatesV2InstancesAndSkipsEmptyOnes) {
  auto a = std::make_shared<FakeInput>();
  reg_.AddInput("fake", Info(a));
  // A record without an input comes second, so its skip message is the last line captured.
  reg_.AddInput("fake", Info(nullptr));
  EXPECT_TRUE(reg_.StopInputs().ok());
  EXPECT_EQ(a->terminates, 1);
  auto msgs = capture_->Messages();
  EXPECT_EQ(msgs.back(), "skip non-quorvel-input fake");
}

// Inputs and creators that reach back into the registry must not deadlock it.
TEST_F(RegistryTest, CallbacksIntoTheRegistryDoNotDeadlock) {
  auto a = std::make_shared<FakeInput>();
  // RemoveInput takes the exclusive lock, so this would hang if StopInputs held the lock during
  // Terminate. It also changes the list being stopped, which the loop survives by walking a copy.
  a->on_terminate = [&] { reg_.RemoveInput("fake", a.get()); };
  reg_.AddInput("fake", Info(a));
  // AddPanic needs the exclusive lock while Add is still under way, so the creator has to run with
  // that lock free.
  reg_.Add("loop", [&] {
    reg_.AddPanic("loop");
    return std::make_shared<FakeInput>();
  });
  EXPECT_TRUE(reg_.StopInputs().ok());
  // The name is still in the table with an empty list, so at() does not throw.
  EXPECT_TRUE(reg_.InputsInfo().at("fake").empty());
  // One crash count means one run of the creator.
  EXPECT_EQ(reg_.PanicCount("loop"), 1);
  EXPECT_TRUE(reg_.ConfigInfo().Inputs.contains("loop"));
}

TEST_F(RegistryTest, GetInputsByConfKeyReturnsTheRegistrysOwnRecords) {
  auto a = std::make_shared<FakeInput>();
  auto b = std::make_shared<FakeInput>();
  reg_.AddInput("fake", Info(a, "k1"));
  reg_.AddInput("other", InputInfo{"other", b, "x = 1", "k2"});
  // The key k2 now occurs under two input names, so the search has to cross the whole table and
  // not stop at the first name that matches.
  reg_.AddInput("fake", Info(std::make_shared<FakeInput>(), "k2"));
  auto got = reg_.GetInputsByConfKey("k2");
  ASSERT_EQ(got.size(), 2u);
  for (const auto& i : got) EXPECT_EQ(i.ConfKey, "k2");
  EXPECT_TRUE(reg_.GetInputsByConfKey("none").empty());
  // The same object comes back, not a copy of the input, which is what RemoveInput needs to match
  // by pointer.
  EXPECT_EQ(reg_.GetInputsByConfKey("k1")[0].Input, a);
}

TEST(GetEnvsTest, KeepsPrefixedVariablesSplitAtTheFirstEquals) {
  // QVX and QV lack the underscore of the prefix, env_x fails on case and ENV_NOEQ has no "=".
  // ENV_ alone is a full name, and QV_B keeps its empty value.
  const char* env[] = {"ENV_A=1=2", "QV_B=", "QVX=skip",  "PATH=/bin", "ENV_NOEQ",
                       "QV=no",     "ENV_=e", "env_x=lower", nullptr};
  EXPECT_EQ(GetEnvs(env), (std::map<std::string, std::string>{
                              {"ENV_A", "1=2"}, {"QV_B", ""}, {"ENV_", "e"}}));
}

}  // namespace
}  // namespace qv::inputs
