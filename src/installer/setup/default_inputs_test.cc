// The default input list merged with -enable-inputs or the file's list, and
// the host-object configuration of -cloud-provider.

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "installer/setup/flags.h"
#include "installer/setup/test_support.h"

namespace qv::installer::setup {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using List = std::vector<std::string>;

class DefaultInputsTest : public testing::SetupTest {};

// Runs each case through injectDefInputs, so the choice of the source list is tested along with
// the merge. The expected lists follow byte order: a dash comes before letters, which puts
// disabled names first, and an underscore comes before lowercase letters, which puts
// host_processes ahead of hostobject.
TEST_F(DefaultInputsTest, MergeTable) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    // The list as if loaded from the file; nullopt means the key was not there. It matters only on
    // an upgrade without -enable-inputs.
    std::optional<List> file_list;
    // Compared element by element, so order and repeats count as well as the names.
    List want;
  } cases[] = {
      // Every result is in byte order, so an upgrade of an untouched file
      // gives back the list the install wrote.
      {"install without the flag writes the defaults sorted",
       {},
       std::nullopt,
       {"container", "cpu", "disk", "diskio", "host_processes", "hostobject", "mem", "net", "qv",
        "statsd", "swap", "system"}},
      {"upgrade of what the install wrote keeps it",
       {"-upgrade"},
       List{"container", "cpu", "disk", "diskio", "host_processes", "hostobject", "mem", "net",
            "qv", "statsd", "swap", "system"},
       {"container", "cpu", "disk", "diskio", "host_processes", "hostobject", "mem", "net", "qv",
        "statsd", "swap", "system"}},
      {"enabling names disable the other defaults",
       {"-enable-inputs", "cpu,mem"},
       std::nullopt,
       {"-container", "-disk", "-diskio", "-host_processes", "-hostobject", "-net", "-qv",
        "-statsd", "-swap", "-system", "cpu", "mem"}},
      {"disabling names keep the other defaults",
       {"-enable-inputs", "-disk,-statsd"},
       std::nullopt,
       {"-disk", "-statsd", "container", "cpu", "diskio", "host_processes", "hostobject", "mem",
        "net", "qv", "swap", "system"}},
      {"disabling wins over enabling",
       {"-enable-inputs", "cpu,-disk,nginx"},
       std::nullopt,
       {"-disk", "container", "cpu", "diskio", "host_processes", "hostobject", "mem", "net",
        "nginx", "qv", "statsd", "swap", "system"}},
      {"a lone dash ends the walk",
       {"-enable-inputs", "nginx,-,mysql"},
       std::nullopt,
       {"-container", "-cpu", "-disk", "-diskio", "-host_processes", "-hostobject", "-mem", "-net",
        "-qv", "-statsd", "-swap", "-system", "nginx"}},
      {"upgrade of an empty file list disables every default",
       {"-upgrade"},
       List{},
       {"-container", "-cpu", "-disk", "-diskio", "-host_processes", "-hostobject", "-mem", "-net",
        "-qv", "-statsd", "-swap", "-system"}},
      {"upgrade of enabling names adds every default",
       {"-upgrade"},
       List{"nginx", "cpu"},
       {"container", "cpu", "disk", "diskio", "host_processes", "hostobject", "mem", "net", "nginx",
        "qv", "statsd", "swap", "system"}},
      {"upgrade with the flag ignores the file",
       {"-upgrade", "-enable-inputs", "cpu"},
       List{"nginx"},
       {"-container", "-disk", "-diskio", "-host_processes", "-hostobject", "-mem", "-net", "-qv",
        "-statsd", "-swap", "-system", "cpu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerArgs args = Parse(c.argv);
    config::Config cfg = config::DefaultConfig();
    // Set even for the install cases, where it replaces the default value and is then not
    // consulted.
    cfg.DefaultEnabledInputs = c.file_list;
    // No case names a cloud provider, so the call ends after storing the list and has no file to
    // write.
    ASSERT_TRUE(injectDefInputs(args, cfg, host_).ok());
    EXPECT_THAT(*cfg.DefaultEnabledInputs, ElementsAreArray(c.want));
  }
}

// Checks the complete file for a known provider.
TEST_F(DefaultInputsTest, CloudProviderWritesTheHostObjectConfiguration) {
  InstallerArgs args = Parse({"-cloud-provider", "aws"});
  config::Config cfg = config::DefaultConfig();
  ASSERT_TRUE(injectDefInputs(args, cfg, host_).ok());
  // Spelled out in full instead of built from the sample in the code, so an accidental edit of
  // that sample fails here. The cloud_provider line alone differs from it: its comment mark has
  // become two spaces and aliyun has become aws, while the trailing comment stays.
  const std::string want =
      "\n"
      "[inputs.hostobject]\n"
      "\n"
      "#pipeline = '' # optional\n"
      "\n"
      "## Quorvel does not collect network virtual interfaces under the linux system.\n"
      "## Setting enable_net_virtual_interfaces to true will collect network virtual interfaces "
      "stats for linux.\n"
      "# enable_net_virtual_interfaces = true\n"
      "\n"
      "## Ignore mount points by filesystem type. Default ignored following FS types\n"
      "# ignore_fs = [\"tmpfs\", \"devtmpfs\", \"devfs\", \"iso9660\", \"overlay\", \"autofs\", "
      "\"squashfs\", \"aufs\"]\n"
      "\n"
      "\n"
      "[inputs.hostobject.tags] # (optional) custom tags\n"
      "  cloud_provider = \"aws\" # aliyun/tencent/aws\n"
      "# some_tag = \"some_value\"\n"
      "# more_tag = \"some_other_value\"\n"
      "# ...";
  EXPECT_EQ(Conf("hostobject.conf"), want);
  EXPECT_THAT(testing::TakeLog(), HasSubstr("Set cloud provider to aws ok"));
}

// Separates three outcomes: an unknown name is ignored with success, a known one that cannot be
// written is an error, and a known one with a directory to write to succeeds.
TEST_F(DefaultInputsTest, CloudProviderOutcomes) {
  struct Case {
    std::string provider;
    // An ignored provider gives ok without written, so the two are checked apart. In the tencent
    // case the directory is missing, which makes the write fail.
    bool conf_dir_exists, ok, written;
    std::string log;
  } cases[] = {
      {"gcp", true, true, false, "Unknown cloud provider \"gcp\", ignored"},
      {"AWS", true, true, false, "Unknown cloud provider \"AWS\", ignored"},
      {"tencent", false, false, false, "Failed to inject cloud-provider: "},
      {"hwcloud", true, true, true, "Set cloud provider to hwcloud ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // Removing the directory each time keeps a file written by one case from being seen by the
    // next.
    std::filesystem::remove_all(host_.conf_dir);
    if (c.conf_dir_exists) std::filesystem::create_directories(host_.conf_dir);
    // Enabling just cpu makes the end of the list predictable: the other defaults are dashed and
    // sort first, so cpu is the last element whatever happens to the provider.
    InstallerArgs args = Parse({"-cloud-provider", c.provider, "-enable-inputs", "cpu"});
    config::Config cfg = config::DefaultConfig();
    // The expected error covers only the failed write. The two unknown names, "AWS" among them
    // because the comparison is case-sensitive, must return OK.
    EXPECT_EQ(injectDefInputs(args, cfg, host_).ok(), c.ok);
    // The input list is set before the provider is looked at.
    EXPECT_EQ(cfg.DefaultEnabledInputs->back(), "cpu");
    EXPECT_EQ(std::filesystem::exists(host_.conf_dir + "/hostobject.conf"), c.written);
    EXPECT_THAT(testing::TakeLog(), HasSubstr(c.log));
  }
}

}  // namespace
}  // namespace qv::installer::setup
