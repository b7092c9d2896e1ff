// Virtualisation detection on small trees made per case.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/testprog/temp_dir_test_base.h"
#include "gtest/gtest.h"
#include "inputs/hostobject/virt.h"

namespace qv::inputs::hostobject {
namespace virt_test {

// Gives each case a subtree of its own under the fixture's dir_, so marker files of one case
// cannot influence another.
class VirtTest : public base::TempDirTest {
 protected:
  // Writes files (relative to the tree; "dir:" makes a directory) and returns
  // the tree's paths.
  HostPaths Tree(const std::string& name, const std::map<std::string, std::string>& files) {
    std::filesystem::path top = dir_ / name;
    for (const auto& [rel, text] : files) {
      std::filesystem::path p = top / (rel.starts_with("dir:") ? rel.substr(4) : rel);
      if (rel.starts_with("dir:")) {
        std::filesystem::create_directories(p);
        continue;
      }
      // The parents must exist first, because std::ofstream does not create directories.
      std::filesystem::create_directories(p.parent_path());
      // The temporary stream closes at the end of the statement, so the text is written out before
      // the detectors read it.
      std::ofstream(p) << text;
    }
    // Covers a case with no files. The proc, sys or root directory below may still be missing,
    // which the detectors take as no sign.
    std::filesystem::create_directories(top);
    return {(top / "proc").string(), (top / "sys").string(), (top / "root").string()};
  }
};

// The flag and the type are expected separately because they come from different tests:
// "kvm_and_qemu" has a type but is not virtual. A directory stands at sys/hypervisor/type to make
// a path that exists but has no readable text. In "long_line" the first line has 70000 bytes,
// above the limit of 65536, so the flags line after it is not reached.
TEST_F(VirtTest, Cases) {
  const std::string dmi = "sys/devices/virtual/dmi/id/system_product_name";
  struct VirtCase {
    const char* name;
    std::map<std::string, std::string> files;
    bool is_virtual;
    const char* type;
  } cases[] = {
      {"flag_only", {{"proc/cpuinfo", "model name\t: Intel Xeon\nflags\t\t: fpu hypervisor\n"}},
       true, ""},
      {"vmware", {{dmi, "VMware Virtual Platform\n"}}, true, "vmware"},
      {"vbox", {{dmi, "  VirtualBox \n"}}, true, "virtualbox"},
      {"hyperv_dmi", {{dmi, "HyperV UEFI"}}, true, "hyperv"},
      {"kvm_lower", {{"proc/cpuinfo", "model name\t: kvm64 cpu\n"}}, false, ""},
      {"kvm_and_qemu", {{"proc/cpuinfo", "model name\t: QEMU KVM cpu\n"}}, false, "kvm"},
      {"qemu_model", {{"proc/cpuinfo", "model name\t: x\nmodel name\t: QEMU Virtual CPU\n"}}, false,
       "qemu"},
      {"unreadable_type", {{"dir:sys/hypervisor/type", ""}}, true, "xen"},
      {"type_text", {{"sys/hypervisor/type", "  xen\n"}}, true, "xen"},
      {"openvz", {{"dir:proc/vz", ""}}, true, "openvz"},
      {"docker", {{"root/.dockerenv", ""}}, true, "docker"},
      {"systemd", {{"root/run/systemd/container", "podman\n"}}, true, "podman"},
      {"lxc", {{"proc/self/cgroup", "0::/lxc/payload\n"}}, true, "lxc"},
      {"docker_cgroup", {{"proc/self/cgroup", "12:cpu:/docker/abc\n"}}, true, "docker"},
      {"bare", {{"proc/cpuinfo", "model name\t: AMD EPYC\nflags\t\t: fpu\n"},
                {dmi, "PowerEdge R640\n"}, {"proc/self/cgroup", "0::/init.scope\n"}},
       false, ""},
      {"long_line", {{"proc/cpuinfo", std::string(70000, 'x') + "\nflags\t: hypervisor\n"}},
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the directory name, so it must be unique or two cases would mix their
    // files.
    HostPaths paths = Tree(c.name, c.files);
    EXPECT_EQ(IsVirtual(paths), c.is_virtual);
    EXPECT_EQ(GetHypervisorType(paths), c.type);
  }
}

}  // namespace virt_test
}  // namespace qv::inputs::hostobject
