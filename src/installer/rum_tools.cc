/*
 * Installs the symbol tools one after another and turns each outcome into a printed line.
 * InstallSymbolTools fills in the missing parts of its environment, makes sure of the tools
 * directory and walks a table of steps. A step looks up a link, downloads into a private temporary
 * directory and hands the file to external commands; the archive steps then check the disk for the
 * directory the archive promised. The temporary directory lives as long as the TmpDownload object,
 * so a step holds that object until its last command has run.
 */
#include "installer/rum_tools.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/color_print.h"
#include "base/file_exists.h"
#include "base/status.h"
#include "base/strview.h"
#include "installer/apm_files.h"
#include "installer/download.h"
#include "installer/progress.h"
#include "installer/rum_tar_root.h"
#include "net/cli.h"
#include "service/runner.h"

namespace qv::installer::rum {
namespace {

namespace cp = base::colorprint;
namespace fs = std::filesystem;

absl::Status Fail(std::string message) { return absl::InternalError(std::move(message)); }

std::string Join(const std::string& dir, std::string_view name) {
  return (fs::path(dir) / std::string(name)).string();
}

// A downloaded file in its own private directory, removed with it.
class TmpDownload {
 public:
  TmpDownload(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  // The source's directory name is emptied, so just one of the two objects removes the directory
  // when they are destroyed.
  TmpDownload(TmpDownload&& other) noexcept
      : dir_(std::exchange(other.dir_, "")), path_(std::move(other.path_)) {}
  TmpDownload(const TmpDownload&) = delete;
  TmpDownload& operator=(const TmpDownload&) = delete;
  TmpDownload& operator=(TmpDownload&&) = delete;
  ~TmpDownload() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// The last element of the URL's path, when it can name a file.
absl::StatusOr<std::string> FileNameOf(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  std::string_view name = path.substr(path.rfind('/') + 1);
  // The name is joined to a local directory, so names that mean a directory are refused. The
  // explicit length 2 keeps the NUL byte in the searched set, where a plain literal would end
  // before it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return absl::InvalidArgumentError(absl::StrCat("no file name in ", base::ToAbsl(url)));
  }
  return std::string(name);
}

// The returned object owns the directory, so a caller must keep it alive for as long as it uses
// path().
absl::StatusOr<TmpDownload> DownloadFileToTmpDir(const ToolsEnv& env, const std::string& url) {
  cp::Infof("downloading software %s\n", url);
  absl::StatusOr<std::string> name = FileNameOf(url);
  if (!name.ok()) return base::Wrap("download file fail", name.status());
  const char* tmp = ::getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, which is why the template sits in a writable
  // string. An empty TMPDIR counts as unset.
  std::string dir = absl::StrCat(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "/qv-rum-XXXXXX");
  if (::mkdtemp(dir.data()) == nullptr) {
    return Fail(absl::StrCat("save to local file [", Join(dir, *name),
                             "] fail:mkdtemp: ", std::strerror(errno)));
  }
  // Taken into ownership before the transfer starts, so a failed download also removes the
  // directory and any partial file.
  TmpDownload file(dir, Join(dir, *name));
  DownloadLabel() = *name;
  if (absl::Status st = installer::Download(*env.client, url, file.path(), true, true); !st.ok()) {
    return base::Wrap("download file fail", st);
  }
  return file;
}

// Runs one external command, echoing its command line first.
absl::Status ExecCmd(const ToolsEnv& env, std::string_view name,
                     const std::vector<std::string>& args) {
  // The joined line serves the echo and the error text; the runner gets the arguments as separate
  // strings, so a space in a path does not split it.
  std::string line =
      absl::StrCat(base::ToAbsl(name), args.empty() ? "" : " ", absl::StrJoin(args, " "));
  cp::Infof("%s%s", line, "\n");
  service::CommandResult r = env.runner->Run(name, true, args);
  if (r.error.ok()) return absl::OkStatus();
  return Fail(absl::StrCat("exec cmd [", line, "] fail: ", r.error.message()));
}

// Asks the runner's search path and not java_link: a link made by InstallJDK counts as installed
// only when its directory is on that path.
bool CheckToolInstalled(const ToolsEnv& env, std::string_view name) {
  cp::Infof("checking %s installation status \n", name);
  return env.runner->LookPath(name).has_value();
}

// A failed runtime install ends the step before the tool itself is fetched. Each call checks for
// java afresh, so a second tool tries the runtime again if java still cannot be found.
absl::Status InstallWithJava(const ToolsEnv& env, std::string_view tool) {
  if (!CheckToolInstalled(env, "java")) {
    if (absl::Status st = InstallJDK(env); !st.ok()) return base::Wrap("install jdk fail", st);
  }
  return InstallTool(env, tool).status();
}

// The texts are views and own nothing; the table in InstallSymbolTools fills them with string
// literals, which outlive every step.
struct Step {
  std::function<absl::Status(const ToolsEnv&)> run;
  // The failure line: fail_head, the error, fail_tail, the quoted download
  // page, the quoted configuration item, ending and a line feed.
  std::string_view success, fail_head, fail_tail, page, item, ending;
};

// Failures end here as printed text. Nothing is returned, so the caller's loop cannot stop on
// them.
void Report(const Step& step, const absl::Status& st) {
  if (st.ok()) {
    cp::Infof("%s", step.success);
    return;
  }
  cp::Errorf("%s%s%s\"%s\" manually and modify the rum config item \"%s\"%s%s", step.fail_head,
             st.message(), step.fail_tail, step.page, step.item, step.ending, "\n");
}

}  // namespace

// stat follows links, so a link to a directory counts as one. Only ENOENT means missing; a path
// that runs through a regular file gives ENOTDIR and is returned as an error.
absl::StatusOr<bool> IsDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(absl::StrCat("stat ", path, ": ", std::strerror(errno)));
  }
  return S_ISDIR(st.st_mode);
}

absl::StatusOr<std::string> ScanJDKBinPath(const std::string& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // The error_code forms do not throw. A failed increment leaves ec set and ends the loop, and the
  // check below reports it in place of a partial listing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return Fail(absl::StrCat("scan dir [", dir, "] fail:", ec.message()));
  // Directory iteration has no defined order, so sorting is what makes the result the same on each
  // run.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& e : entries) {
    // Links to directories are not entered, so a link loop cannot trap the search.
    if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
    std::string sub = e.path().string();
    // A "bin" without java is not a dead end: it falls through and is searched like any other
    // directory.
    if (e.path().filename() == "bin" && base::IsFileExists(Join(sub, "java"))) {
      return fs::absolute(sub).lexically_normal().string();
    }
    // A subtree that fails, whether it holds no java or cannot be read, is passed over and the
    // next name is tried. Only the outermost call's error reaches the caller.
    if (absl::StatusOr<std::string> found = ScanJDKBinPath(sub); found.ok()) {
      return fs::absolute(*found).lexically_normal().string();
    }
  }
  return Fail(absl::StrCat("jdk bin dir not found in [", dir, "]"));
}

// Unpacks first, then asks the archive which directory it made and renames that to the tool's key,
// so "proguard-7.2.2" ends up as "proguard" and the final path does not depend on the version.
absl::StatusOr<std::string> InstallTool(const ToolsEnv& env, std::string_view tool) {
  absl::StatusOr<std::string> url = ToolDownloadURL(*env.links, tool, env.platform);
  if (!url.ok()) {
    return Fail(absl::StrCat("can not find the download link of tool ", base::ToAbsl(tool), ": ",
                             url.status().message(), ", you may should install it manually"));
  }
  absl::StatusOr<TmpDownload> file = DownloadFileToTmpDir(env, *url);
  if (!file.ok()) {
    return base::Wrap(
        absl::StrCat("download tool [", base::ToAbsl(tool), "] from link [", *url, "] fail"),
        file.status());
  }
  const std::string& archive = file->path();
  // When run as root, tar would restore the owners recorded in the archive; --no-same-owner gives
  // the files to the extracting user.
  if (absl::Status st =
          ExecCmd(env, "sudo", {"tar", "--no-same-owner", "-zxf", archive, "-C", env.tools_dir});
      !st.ok()) {
    return base::Wrap(absl::StrCat("untar tgz file [", archive, "] fail"), st);
  }
  // Only the name is needed, so files beside the root, such as a leading "NOTICE", do not fail the
  // install.
  absl::StatusOr<std::string> root = ReadTgzRootDir(archive);
  if (!root.ok()) {
    return Fail(
        absl::StrCat("read tar.gz file [", archive, "] root dir fail:", root.status().message()));
  }
  std::string unpacked = Join(env.tools_dir, *root);
  absl::StatusOr<bool> is_dir = IsDir(unpacked);
  if (!is_dir.ok()) {
    return base::Wrap(absl::StrCat("check the dir [", unpacked, "] fail"), is_dir.status());
  }
  if (!*is_dir) return Fail(absl::StrCat("untar tar.gz file [", archive, "] fail"));
  std::string final_dir = Join(env.tools_dir, tool);
  // An archive whose root already bears the key, like "cmdline-tools", is in place, and the
  // removal below would delete what was just unpacked. Otherwise the old directory must go first,
  // because mv into an existing one would nest the new tree as "proguard/proguard-7.2.2".
  if (unpacked != final_dir) {
    std::error_code ec;
    fs::remove_all(final_dir, ec);
    if (ec) return Fail(absl::StrCat("remove dir [", final_dir, "] fail: ", ec.message()));
    if (absl::Status st = ExecCmd(env, "sudo", {"mv", unpacked, final_dir}); !st.ok()) {
      return base::Wrap(absl::StrCat("rename [", unpacked, "] to [", final_dir, "] fail"), st);
    }
  }
  return final_dir;
}

absl::Status InstallJDK(const ToolsEnv& env) {
  absl::StatusOr<std::string> url = ToolDownloadURL(*env.links, "java", env.platform);
  if (!url.ok()) {
    return Fail(absl::StrCat("get jdk download link fail: ", url.status().message(),
                             ", please install jdk manually"));
  }
  absl::StatusOr<TmpDownload> file = DownloadFileToTmpDir(env, *url);
  if (!file.ok()) {
    return Fail(absl::StrCat("download jdk from [", *url, "] fail:", file.status().message()));
  }
  const std::string& archive = file->path();
  // The runtime unpacks straight into a shared directory: nothing of it may
  // land beside its own top-level directory.
  bool contained = false;
  absl::StatusOr<std::string> root = ReadTgzRootDir(archive, &contained);
  // An unreadable archive is not reported yet: tar runs first, so its own error wins, and the
  // root's error follows only if tar succeeds.
  if (root.ok() && !contained) {
    return Fail(absl::StrCat("untar file [", archive, "] fail: entries outside [", *root, "]"));
  }
  if (absl::Status st =
          ExecCmd(env, "tar", {"--no-same-owner", "-zxf", archive, "-C", env.jdk_parent});
      !st.ok()) {
    return base::Wrap(absl::StrCat("untar file [", archive, "] fail"), st);
  }
  if (!root.ok()) {
    return Fail(
        absl::StrCat("read tar.gz file [", archive, "] root dir fail:", root.status().message()));
  }
  std::string jdk_dir = Join(env.jdk_parent, *root);
  absl::StatusOr<bool> is_dir = IsDir(jdk_dir);
  if (!is_dir.ok()) {
    return base::Wrap(absl::StrCat("check the dir [", jdk_dir, "] fail"), is_dir.status());
  }
  if (!*is_dir) return Fail(absl::StrCat("untar jdk to ", env.jdk_parent, " fail"));
  absl::StatusOr<std::string> bin = ScanJDKBinPath(jdk_dir);
  if (!bin.ok()) {
    return base::Wrap(absl::StrCat("jdk bin path not found in [", jdk_dir, "]"), bin.status());
  }
  // With -f an existing link is replaced, so installing the runtime a second time does not fail
  // here.
  if (absl::Status st = ExecCmd(env, "sudo", {"ln", "-s", "-f", Join(*bin, "java"), env.java_link});
      !st.ok()) {
    return base::Wrap("create symbol link fail", st);
  }
  cp::Infof("install jdk success to %s :)\n", jdk_dir);
  return absl::OkStatus();
}

// The download is the bare program, not an archive, so it is copied into place with no unpacking
// or root lookup.
absl::Status InstallAtosl(const ToolsEnv& env) {
  absl::StatusOr<std::string> url = ToolDownloadURL(*env.links, "atosl", env.platform);
  if (!url.ok()) return base::Wrap("atosl download link not found", url.status());
  absl::StatusOr<TmpDownload> file = DownloadFileToTmpDir(env, *url);
  if (!file.ok()) {
    return base::Wrap(absl::StrCat("unable to download atosl from [", *url, "], err"),
                      file.status());
  }
  std::string target = Join(env.tools_dir, "atosl");
  if (absl::Status st = ExecCmd(env, "sudo", {"cp", file->path(), target}); !st.ok()) {
    return Fail(
        absl::StrCat("cp bin ", file->path(), " to dir [", env.tools_dir, "] fail:", st.message()));
  }
  // chmod ignores the umask, so the mode is 0775 whatever the copy was created with.
  if (::chmod(target.c_str(), 0775) != 0) {
    return Fail(absl::StrCat("unable to chmod +x to ", target));
  }
  return absl::OkStatus();
}

absl::Status InstallSymbolTools() { return InstallSymbolTools(ToolsEnv{}); }

// The environment is a copy, so the runner and client filled in here stay local. The link table is
// reached through a pointer, so a new base URL changes the table the caller sees, which by default
// is the process-wide one.
absl::Status InstallSymbolTools(ToolsEnv env) {
  if (env.runner == nullptr) env.runner = std::make_shared<service::ProcessRunner>();
  if (env.client == nullptr) env.client = GetHTTPClient("");
  if (const char* base = ::getenv("QV_INSTALLER_BASE_URL"); base != nullptr && *base != '\0') {
    cp::Warnf("setup base URL to %s \n", base);
    *env.links = SetupLinks(base);
  }
  absl::StatusOr<bool> is_dir = IsDir(env.tools_dir);
  if (!is_dir.ok()) {
    return base::Wrap(absl::StrCat("check the dir ", env.tools_dir, " fail"), is_dir.status());
  }
  // An existing directory keeps its mode; 0750 applies to one made here.
  if (!*is_dir) {
    if (absl::Status st = apm::MakeDirs(env.tools_dir, 0750); !st.ok()) {
      return base::Wrap(absl::StrCat("mkdir [", env.tools_dir, "] fail"), st);
    }
  }
  // The runtime has no row of its own: the first two steps bring it in when needed, and its
  // failure shows inside theirs.
  const Step steps[] = {
      {[](const ToolsEnv& e) { return InstallWithJava(e, "cmdline-tools"); },
       "install android commandline tool success\n\n", "install android commandline tool fail: ",
       ", you may need to install ", "https://developer.android.com/studio#command-tools",
       "android_cmdline_home", " correspondingly"},
      {[](const ToolsEnv& e) { return InstallWithJava(e, "proguard"); },
       "install proguard success\n\n", "install proguard fail: ", ",you may need to install ",
       "https://github.com/Guardsquare/proguard", "proguard_home", " correspondingly"},
      {[](const ToolsEnv& e) { return InstallTool(e, "android-ndk").status(); },
       "install android-ndk success\n\n", "install android-ndk fail: ", ",you may need to install ",
       "https://developer.android.com/ndk/downloads", "ndk_home", " correspondingly "},
      {[](const ToolsEnv& e) { return InstallAtosl(e); }, "install atosl success\n\n",
       "install tool atosl fail: ", ",you may need to install ",
       "https://github.com/facebookarchive/atosl", "atos_bin_path", " correspondingly "},
  };
  for (const Step& step : steps) Report(step, step.run(env));
  cp::Infof("installation complete, you may need to open a new shell and restart your quorvel\n");
  // OK here means that the steps were run, not that they succeeded; their outcomes are in the
  // output alone.
  return absl::OkStatus();
}

}  // namespace qv::installer::rum
