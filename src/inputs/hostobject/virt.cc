/*
 * Decides whether the host is virtual, and of which kind, by looking for marker files and for
 * known words in a few text files. IsVirtual and GetHypervisorType share the readers but apply
 * different tests, so they can disagree: the CPU flag "hypervisor" alone gives true with an empty
 * type, while a model name containing "QEMU" without that flag gives "qemu" with false. Nothing is
 * cached, so a call reads the files again.
 */
#include "inputs/hostobject/virt.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>

namespace qv::inputs::hostobject {
namespace {

// Searched for inside the lower-cased product name, so entries must be lower case. A name added
// here turns IsDMIVM true, but yields a type only when DMIHypervisor knows it too.
constexpr std::array<std::string_view, 9> kDmiHypervisors = {
    "vmware", "virtualbox", "xen", "hyperv", "qemu", "kvm", "bochs", "parallels", "vbox"};

// cpuinfo lines longer than this end the reading, as if the file ended there.
constexpr size_t kMaxCpuinfoLine = 64 * 1024;

// Directories count as well, and a stat that fails for whatever reason counts as absence.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool Contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// Calls visit(line) for each cpuinfo line until it returns true.
template <typename Visit>
void ForEachCpuinfoLine(const HostPaths& paths, Visit&& visit) {
  std::ifstream in(paths.Proc("cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxCpuinfoLine) return;
    if (visit(std::string_view(line))) return;
  }
}

bool IsCPUFlagsVM(const HostPaths& paths) {
  bool found = false;
  ForEachCpuinfoLine(paths, [&](std::string_view line) {
    // A flags line without the word leaves found false and the reading goes on to the next
    // processor's line.
    found = line.starts_with("flags") && Contains(line, "hypervisor");
    return found;
  });
  return found;
}

std::string DmiProductName(const HostPaths& paths) {
  auto text = ReadWholeFile(paths.Sys("devices/virtual/dmi/id/system_product_name"));
  if (!text) return {};
  std::string name(TrimSpace(*text));
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

bool IsDMIVM(const HostPaths& paths) {
  std::string name = DmiProductName(paths);
  return std::any_of(kDmiHypervisors.begin(), kDmiHypervisors.end(),
                     [&](std::string_view h) { return Contains(name, h); });
}

std::string CgroupText(const HostPaths& paths) {
  return ReadWholeFile(paths.Proc("self/cgroup")).value_or("");
}

// The systemd file counts here by existing, even when blank; ContainerType needs text in it to
// name a kind.
bool IsContainerEnv(const HostPaths& paths) {
  if (Exists(paths.Root(".dockerenv")) || Exists(paths.Root("run/systemd/container"))) return true;
  std::string cgroup = CgroupText(paths);
  return Contains(cgroup, "docker") || Contains(cgroup, "lxc");
}

std::string CPUHypervisor(const HostPaths& paths) {
  std::string kind;
  ForEachCpuinfoLine(paths, [&](std::string_view line) {
    if (!line.starts_with("model name")) return false;
    // The match is case-sensitive, so "kvm64 cpu" gives nothing. KVM is tested first, so "QEMU KVM
    // cpu" gives "kvm".
    if (Contains(line, "KVM")) kind = "kvm";
    else if (Contains(line, "QEMU")) kind = "qemu";
    return !kind.empty();
  });
  return kind;
}

std::string DMIHypervisor(const HostPaths& paths) {
  std::string name = DmiProductName(paths);
  if (Contains(name, "vmware")) return "vmware";
  if (Contains(name, "virtualbox") || Contains(name, "vbox")) return "virtualbox";
  for (std::string_view kind : {"xen", "hyperv", "qemu", "kvm", "bochs", "parallels"}) {
    if (Contains(name, kind)) return std::string(kind);
  }
  return {};
}

std::string ContainerType(const HostPaths& paths) {
  if (Exists(paths.Root(".dockerenv"))) return "docker";
  if (auto text = ReadWholeFile(paths.Root("run/systemd/container"))) {
    std::string kind(TrimSpace(*text));
    if (!kind.empty()) return kind;
  }
  std::string cgroup = CgroupText(paths);
  if (Contains(cgroup, "docker")) return "docker";
  if (Contains(cgroup, "lxc")) return "lxc";
  return {};
}

}  // namespace

bool IsVirtual(const HostPaths& paths) {
  return Exists(paths.Sys("hypervisor")) || IsCPUFlagsVM(paths) || IsDMIVM(paths) ||
         Exists(paths.Proc("vz")) || IsContainerEnv(paths);
}

std::string GetHypervisorType(const HostPaths& paths) {
  std::string type_path = paths.Sys("hypervisor/type");
  if (Exists(type_path)) {
    auto text = ReadWholeFile(type_path);
    // The type entry exists but cannot be read, which is still taken as Xen. A blank file instead
    // falls through to the CPU and DMI steps.
    if (!text) return "xen";
    std::string kind(TrimSpace(*text));
    if (!kind.empty()) return kind;
  }
  for (auto step : {CPUHypervisor, DMIHypervisor}) {
    if (std::string kind = step(paths); !kind.empty()) return kind;
  }
  if (Exists(paths.Proc("vz"))) return "openvz";
  return ContainerType(paths);
}

}  // namespace qv::inputs::hostobject
