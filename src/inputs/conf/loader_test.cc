/*
 * Runs the loader over real files in a temporary directory, with a real registry and key-value
 * store and fake inputs. The fixture captures the log, the names passed to run_input and the
 * number of HTTP restarts, and MakeLoader wires these into the loader's options. A test writes
 * files, loads, and then compares instance counts, decoded tables or log lines. Later tests cover
 * the check before a reload and the rebuilding of templates when values change.
 */
#include "inputs/conf/loader.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/test_log_capture.h"
#include "base/test_temp_dir.h"
#include "confenv/secret_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputs/conf/configurable.h"
#include "inputs/testing_inputs.h"

namespace qv::inputs::conf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the table it was given; "fail = true" is a decoding error.
class ConfInput : public ::qv::inputs::testing::FakeInput, public ConfigurableInput {
 public:
  ConfInput() : FakeInput("prom") {}
  absl::Status DecodeConfig(std::string_view table) override {
    // The loader passes the table as it re-encodes it, so the marker must have the encoder's
    // spacing around the equals sign.
    if (table.find("fail = true") != std::string_view::npos) {
      return absl::InvalidArgumentError("bad value");
    }
    config = std::string(table);
    return absl::OkStatus();
  }
  std::string config;
};

// The HTTPInput base is what counts: ReloadKVConf asks for a server restart when it replaces an
// instance of this type. The handler itself can stay empty.
class HttpInput : public ::qv::inputs::testing::FakeInput, public HTTPInput {
 public:
  HttpInput() : FakeInput("web") {}
  void RegHTTPHandler() override {}
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader logs through this logger, so the capture must be in place before a test loads
    // anything.
    confenv::ConfEnvLogger().SetSugar(
        base::CaptureHandle(capture_, base::LogLevel::kDebug, "config"));
    // Three kinds of input: one that decodes its table, a singleton and an HTTP input. Names such
    // as "nope" stay unregistered on purpose, to reach the unknown-input path.
    registry_.Add("prom", [] { return std::make_shared<ConfInput>(); });
    registry_.Add("host", [] { return std::make_shared<::qv::inputs::testing::FakeSingleton>(); });
    registry_.Add("web", [] { return std::make_shared<HttpInput>(); });
    std::filesystem::create_directories(confd_);
  }

  // The callbacks read the fixture's members when they are called, so a test can change env_ or
  // git_mode_ after the loader is made.
  Loader MakeLoader(std::vector<std::string> defaults = {}) {
    return Loader(LoaderOptions{
        .registry = &registry_,
        .kv = &kv_,
        .env = [this](const std::string& n) -> std::optional<std::string> {
          auto it = env_.find(n);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        },
        .main_conf_path = confd_ + "/quorvel.conf",
        .default_enabled_inputs = std::move(defaults),
        .git_mode = [this] { return git_mode_; },
        .run_input = [this](const InputInfo& i) { started_.push_back(i.Name); },
        .restart_http_server = [this] { ++restarts_; },
    });
  }

  // The stream is a temporary and closes at the end of its statement, so the text is on disk
  // before a load starts. Writing to an existing path replaces the content.
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(confd_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Instances per input name, as the registry holds them now.
  std::map<std::string, size_t> Counts() {
    std::map<std::string, size_t> out;
    for (const auto& [name, list] : registry_.InputsInfo()) out[name] = list.size();
    return out;
  }

  std::string Log() {
    std::string all;
    for (const std::string& m : capture_->Messages()) all += m + "\n";
    return all;
  }

  // Declared first because confd_ and registry_ take their paths from it, and members are
  // initialised in the order of declaration.
  base::TestTempDir dir_;
  std::string confd_ = dir_.At("conf.d");
  Registry registry_{dir_.At("conf.d"), dir_.At("conf.d/quorvel.conf")};
  kv::KV kv_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> started_;
  int restarts_ = 0;
  bool git_mode_ = false;
  std::shared_ptr<base::CaptureWriter> capture_ = std::make_shared<base::CaptureWriter>();
};

// One root with a file for each rule, so the total shows what was left out: prom has one instance
// from a, two from b and one from i, host has one from e, and web has one from d.
TEST_F(LoaderTest, FilesOfARoot) {
  Write("a/one.conf", "[inputs.prom]\nurl = \"http://a\"\n");
  Write("b/two.conf", "[[inputs.prom]]\nurl = \"b1\"\n[[inputs.prom]]\nurl = \"b2\"\n");
  Write("c/comments.conf", "# nothing here\n[other]\nk = 1\n");
  // The unknown input comes first, to show that the known one after it in the same file still
  // loads.
  Write("d/unknown.conf", "[inputs.nope]\nx = 1\n[inputs.web]\n");
  Write("e/host1.conf", "[[inputs.host]]\n[[inputs.host]]\n");
  Write("f/host2.conf", "[inputs.host]\nz = 1\n");
  // Same bytes as a/one.conf, so the digest check skips it.
  Write("g/copy.conf", "[inputs.prom]\nurl = \"http://a\"\n");
  Write("h/bad.conf", "[inputs.prom\n");
  // The first table is refused and the second is kept: a bad instance does not cost its file the
  // others.
  Write("i/fail.conf", "[[inputs.prom]]\nfail = true\n[[inputs.prom]]\nurl = \"i2\"\n");
  // ".git" is matched within directory names and file names alike, so this file and the next are
  // both left out.
  Write("j.git/x.conf", "[inputs.web]\n");
  Write("k/x.git.conf", "[inputs.web]\n");
  Write("l/notconf.txt", "[inputs.web]\n");
  Write("quorvel.conf", "[inputs.web]\n");
  Write("m/types.conf", "inputs = 3\n");
  Write("n/types.conf", "[inputs]\nprom = 1\n");
  // Lies outside the root and is reached only through a symbolic link, which the search does not
  // follow.
  base::TestTempDir outside;
  std::ofstream(outside.At("linked.conf")) << "[inputs.web]\n";
  std::filesystem::create_directory_symlink(outside.path(), confd_ + "/z-link");

  Loader loader = MakeLoader();
  loader.LoadInputsConfFromDirs({confd_});

  EXPECT_EQ(Counts(), (std::map<std::string, size_t>{{"host", 1}, {"prom", 4}, {"web", 1}}));
  std::vector<std::string> urls;
  InputsTable loaded = registry_.InputsInfo();
  for (const InputInfo& i : loaded["prom"]) {
    EXPECT_EQ(i.Name, "prom");
    urls.push_back(std::static_pointer_cast<ConfInput>(i.Input)->config);
  }
  // Files are taken in path order and tables in file order. The refused table of i/fail.conf
  // leaves no gap.
  EXPECT_THAT(urls, ElementsAre("url = \"http://a\"\n", "url = \"b1\"\n", "url = \"b2\"\n",
                                "url = \"i2\"\n"));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("unknown input: nope, ignored"));
  EXPECT_THAT(log, HasSubstr("ingore none input conf: other, ignored"));
  EXPECT_THAT(log, HasSubstr("has same check sum with previouslly loaded file, ignore"));
  EXPECT_THAT(log, HasSubstr("the collector [host] is singleton but finding multi instant config"));
  EXPECT_THAT(log, HasSubstr("the collector [host] is singleton, allow only one instant running"));
  EXPECT_THAT(log, HasSubstr("bstoml.Decode: "));
  EXPECT_THAT(log, HasSubstr("constructInput: bad value, ignored"));
  EXPECT_THAT(log, HasSubstr("ignore main configure"));
  EXPECT_THAT(log, HasSubstr("ignore inputs, got type integer"));
  EXPECT_THAT(log, HasSubstr("unexpect input conf, got type integer, ignored"));
  EXPECT_THAT(log, Not(HasSubstr("linked.conf")));

  std::vector<std::string> host_paths;
  ConfigInfoItem info = registry_.ConfigInfo();
  for (const ConfigPathStat& p : info.Inputs["host"].ConfigPaths) {
    host_paths.push_back(p.Path);
  }
  // Only the file that supplied the singleton is listed; f/host2.conf was turned away before its
  // path was recorded.
  EXPECT_THAT(host_paths, ElementsAre(confd_ + "/e/host1.conf"));
}

// b.conf has the same bytes as a.conf, so it adds nothing, and "-prom" removes the prom instance
// of a.conf. One web instance is left.
TEST_F(LoaderTest, DisabledInputsAndDuplicatesAcrossLoads) {
  Write("a.conf", "[inputs.prom]\n[inputs.web]\n");
  Write("b.conf", "[inputs.prom]\n[inputs.web]\n");
  Loader loader = MakeLoader({"-prom"});
  loader.LoadInputsConfFromDirs({confd_});
  EXPECT_EQ(Counts(), (std::map<std::string, size_t>{{"web", 1}}));
  // A reset before the load makes both files new again, and the copy is
  // still a copy.
  loader.LoadInputsConfFromDirs({confd_});
  EXPECT_EQ(Counts(), (std::map<std::string, size_t>{{"web", 1}}));
}

// The git mode of each load, as a reload that adds or removes the
// repositories changes it.
TEST_F(LoaderTest, GitModeAddsTheDefaultInputsFromTheirSamples) {
  Write("a.conf", "[inputs.prom]\n");
  struct Case {
    bool git_mode;
    std::map<std::string, size_t> counts;
  };
  // "-host" and unknown names start nothing.
  Loader loader = MakeLoader({"prom", "web", "-host", "nope"});
  // With git mode on, prom has one instance from a.conf and one from its sample, and web has one
  // from its sample alone. The last case returns to the first count because each load starts from
  // a reset registry.
  for (const Case& c : {Case{false, {{"prom", 1}}}, Case{true, {{"prom", 2}, {"web", 1}}},
                        Case{false, {{"prom", 1}}}}) {
    git_mode_ = c.git_mode;
    loader.LoadInputsConfFromDirs({confd_});
    EXPECT_EQ(Counts(), c.counts) << c.git_mode;
  }
  EXPECT_THAT(Log(), HasSubstr("DefaultEnabledInputs: prom,web,-host,nope"));
}

// Both files come out as url = "x", yet their stored bytes differ, so both are loaded.
TEST_F(LoaderTest, DigestIsTakenBeforeSubstitution) {
  env_ = {{"A", "x"}, {"B", "x"}};
  Write("a.conf", "[inputs.prom]\nurl = \"$A\"\n");
  Write("b.conf", "[inputs.prom]\nurl = \"$B\"\n");
  MakeLoader().LoadInputsConfFromDirs({confd_});
  EXPECT_EQ(Counts()["prom"], 2u);
}

// The check reads every file, also those unchanged since the last load, and
// registers nothing.
TEST_F(LoaderTest, ReloadCheckReadsEveryFileAndRegistersNothing) {
  Write("a.conf", "[inputs.prom]\n");
  Write("b.conf", "[inputs.web]\n");
  Loader loader = MakeLoader();
  loader.LoadInputsConfFromDirs({confd_});
  // Changed after the load, so the check must see the new text while the registry keeps the old
  // instance.
  Write("b.conf", "[inputs.web]\nx = 1\n");
  // The unknown input is only logged, so the check still succeeds.
  Write("c.conf", "[[inputs.prom]]\n[[inputs.prom]]\n[inputs.nosuch]\n");
  absl::StatusOr<std::vector<InputInfo>> checked = loader.ReloadCheckInputCfg({confd_});
  ASSERT_TRUE(checked.ok()) << checked.status();
  std::vector<std::string> names;
  for (const InputInfo& i : *checked) names.push_back(i.Name);
  // Sorted so that the comparison does not depend on the order of files. The four are prom from
  // a.conf, web from b.conf and two prom from c.conf.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("prom", "prom", "prom", "web"));
  // Unchanged since the load: the checked instances went to the caller alone.
  EXPECT_EQ(Counts(), (std::map<std::string, size_t>{{"prom", 1}, {"web", 1}}));
  const ConfigInfoItem info = registry_.ConfigInfo();
  for (const auto& p : info.Inputs.at("prom").ConfigPaths) {
    EXPECT_THAT(p.Path, Not(HasSubstr("/c.conf"))) << p.Path;
  }
}

// Files that do not load fail the check, each named with its cause; a file
// that was broken at the last load is found again.
TEST_F(LoaderTest, ReloadCheckNamesEveryFileThatDoesNotLoad) {
  // The load reads this file first and records its digest although it does not parse. The check
  // must report it nevertheless, which works because it does not consult the digests.
  Write("broken.conf", "[[inputs.prom]\n");
  Write("good.conf", "[inputs.web]\n");
  Loader loader = MakeLoader();
  loader.LoadInputsConfFromDirs({confd_});
  // One bad and one good table: the good one does not save the file from being reported.
  Write("refused.conf", "[[inputs.prom]]\nfail = true\n[[inputs.prom]]\n");
  absl::StatusOr<std::vector<InputInfo>> checked = loader.ReloadCheckInputCfg({confd_});
  ASSERT_FALSE(checked.ok());
  const std::string why(checked.status().message());
  EXPECT_THAT(why, HasSubstr(confd_ + "/broken.conf: getInputsFromConfData"));
  // Three parts joined on the way up: the path, the input name and the decoder's own message.
  EXPECT_THAT(why, HasSubstr(confd_ + "/refused.conf: prom: bad value"));
  EXPECT_THAT(why, Not(HasSubstr("good.conf")));
}

TEST_F(LoaderTest, TemplatesAreRenderedAndRebuiltOnChange) {
  // While no url is set, the template renders to its default "none". The web table uses no value,
  // but it belongs to the same template.
  Write("t.conf", "[[inputs.prom]]\nurl = \"{{ .url | default \"none\" }}\"\n[inputs.web]\n");
  Loader loader = MakeLoader();
  loader.LoadInputsConfFromDirs({confd_});
  // This snapshot keeps the old instances alive, so their terminate count can be read after the
  // registry has dropped them.
  InputsTable before = registry_.InputsInfo();
  ASSERT_EQ(before["prom"].size(), 1u);
  EXPECT_EQ(std::static_pointer_cast<ConfInput>(before["prom"][0].Input)->config,
            "url = \"none\"\n");
  ASSERT_EQ(kv_.Templates("input").size(), 1u);

  // The rebuild is finished when this call returns, as the next lines read the new instances
  // without waiting.
  kv_.UpdateValues({{"url", "http://new"}});
  InputsTable after = registry_.InputsInfo();
  ASSERT_EQ(after["prom"].size(), 1u);
  EXPECT_EQ(std::static_pointer_cast<ConfInput>(after["prom"][0].Input)->config,
            "url = \"http://new\"\n");
  // The key must survive the rebuild, or the next change of values would not find these instances.
  EXPECT_EQ(after["prom"][0].ConfKey, before["prom"][0].ConfKey);
  EXPECT_EQ(after["web"].size(), 1u);
  EXPECT_EQ(std::static_pointer_cast<::qv::inputs::testing::FakeInput>(before["prom"][0].Input)
                ->terminates.load(),
            1);
  // Web is started again too: a change rebuilds all the instances of a template, whether or not
  // they use the value.
  EXPECT_THAT(started_, ElementsAre("prom", "web"));
  // Caused by the old web instance, the only HTTP input in the file.
  EXPECT_EQ(restarts_, 1);
}

// A reload checks, then loads again: the template stays registered once,
// under the key of the instances now running.
TEST_F(LoaderTest, AReloadReplacesTheTemplatesOfTheLoadBefore) {
  Write("t.conf", "[[inputs.prom]]\nurl = \"{{ .url | default \"none\" }}\"\n");
  Loader loader = MakeLoader();
  loader.LoadInputsConfFromDirs({confd_});
  // Several rounds, since a registration left over from each load would show as a growing count
  // below.
  for (int reload = 0; reload < 3; ++reload) {
    ASSERT_TRUE(loader.ReloadCheckInputCfg({confd_}).ok());
    loader.LoadInputsConfFromDirs({confd_});
  }
  const std::map<std::string, std::string> templates = kv_.Templates("input");
  ASSERT_EQ(templates.size(), 1u);
  InputsTable running = registry_.InputsInfo();
  ASSERT_EQ(running["prom"].size(), 1u);
  // An old registration would also have a count of one, so the key is compared with that of the
  // running instance.
  EXPECT_EQ(templates.begin()->first, running["prom"][0].ConfKey);
}

// ParsedConfig is the table encoded anew, not the text of the file: tags comes before url although
// the file has them the other way round, and the [sub] header has lost its "inputs.prom" prefix.
TEST_F(LoaderTest, NestedTablesAreEncodedWithTwoSpaces) {
  absl::StatusOr<InputsTable> t = MakeLoader().GetInputsFromConfData(
      "k", "[inputs.prom]\nurl = \"u\"\ntags = [\"a\", \"b\"]\n[inputs.prom.sub]\nx = 1\n");
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ((*t)["prom"][0].ParsedConfig,
            "tags = [ \"a\", \"b\" ]\nurl = \"u\"\n\n[sub]\n  x = 1\n");
  // The key given by the caller is passed through unchanged.
  EXPECT_EQ((*t)["prom"][0].ConfKey, "k");
  // The id after the prefix has 20 characters, taken from the digits and the letters a to v.
  EXPECT_THAT(NewConfKey(), ::testing::MatchesRegex("kv_config_[0-9a-v]{20}"));
}

}  // namespace
}  // namespace qv::inputs::conf
