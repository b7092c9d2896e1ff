/*
 * Replaces the agent by downloading an install script and running it. Upgrade takes the busy flag,
 * compares what the agent's ping reports with the requested or the online version, and settles on
 * a download base. SaveUpgradeScript then writes the script to a temporary file, and DoUpgrade
 * stops the agent, runs the script under bash and asks for the agent's start afterwards. The file
 * is removed whatever DoUpgrade returns. Callers tell a busy upgrader and an up-to-date agent from
 * failures by the status code.
 */
#include "upgrader/self_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "base/go_quote.h"
#include "web/http_error.h"
#include "base/strview.h"
#include "installer/build_info.h"
#include "installer/download.h"
#include "installer/online_version.h"
#include "net/cli.h"
#include "web/url.h"
#include "service/agent.h"
#include "service/runner.h"
#include "upgrader/script_run.h"
#include "zcx/json_value.h"

extern char** environ;

namespace qv::upgrader {
namespace {

// 16 << 20 is 16 MiB. The body is held in memory whole before it is written, so this also bounds
// the memory a download takes.
constexpr int64_t kMaxScriptBytes = 16 << 20;
constexpr absl::Duration kPingLimit = absl::Seconds(10);
// How much of each of the script's outputs a failure's error text names.
constexpr size_t kOutputInError = 1024;

std::string HttpText(std::string_view cause, int status) {
  return web::NewErr(cause, status, "quorvel").Error();
}

// IsUpgradeBusy and IsUpToDate look at the status code alone, so no other result of Upgrade may
// use Aborted or AlreadyExists.
absl::Status BusyError() { return absl::AbortedError(HttpText("upgrade is on going", 406)); }
absl::Status UpToDate() { return absl::AlreadyExistsError(HttpText("up to date", 304)); }
// A message error over "upgrade failed".
absl::Status Failed(std::string_view message) {
  return absl::InternalError(
      web::MsgError{web::NewErr("upgrade failed", 500, "quorvel"), std::string(message)}.Error());
}

// `cut` is a set of characters, not a suffix: with "/ " the text "base/ /" becomes "base".
std::string TrimRight(std::string_view s, std::string_view cut) {
  while (!s.empty() && cut.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

// A URL for the log: its password shown as "xxxxx".
std::string Redacted(std::string_view url) {
  // A text that does not parse is not shown at all, since it may hold a password that cannot be
  // found and masked.
  absl::StatusOr<web::URL> u = web::ParseURL(url);
  return u.ok() ? u->Redacted() : "<unparsable URL>";
}

}  // namespace

UpgradeOption WithVersion(std::string version) {
  // The option keeps its own copy of the text, so it may be applied after the caller's string is
  // gone.
  return [v = std::move(version)](UpgradeOptions& o) { o.version = v; };
}
UpgradeOption WithForce(bool force) {
  return [force](UpgradeOptions& o) { o.force = force; };
}

bool IsUpgradeBusy(const absl::Status& s) { return s.code() == absl::StatusCode::kAborted; }
bool IsUpToDate(const absl::Status& s) { return s.code() == absl::StatusCode::kAlreadyExists; }

// The version becomes part of the script's address, so only ASCII letters, digits, dot, plus and
// minus pass: "1.2.3-rc1" is accepted, "1.0/x" fails at the slash. Empty text is refused here,
// while Upgrade takes it as a request for the online version and does not call this.
bool ValidVersionText(std::string_view version) {
  if (version.empty()) return false;
  for (char c : version) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

SelfUpgrader::SelfUpgrader(installer::road::MainConfig config, UpgradeHost host,
                           std::shared_ptr<base::Logger> logger, const base::Sem& stop)
    : config_(std::move(config)), host_(std::move(host)), log_(std::move(logger)), stop_(stop) {
  // Members the caller left empty get the real service, HTTP client and base address; those
  // already set are kept, which lets a test put in its own.
  if (!host_.new_service) host_.new_service = [] { return service::NewService(); };
  if (!host_.http_client) host_.http_client = installer::GetHTTPClient;
  if (host_.default_base.empty()) {
    host_.default_base = absl::StrCat("https://", base::ToAbsl(installer::kBuildBaseURL));
  }
}

absl::Status SelfUpgrader::Upgrade(const std::vector<UpgradeOption>& options) {
  UpgradeOptions opts;
  // Applied in order, so of two options that set the same field the later one counts.
  for (const UpgradeOption& o : options) o(opts);
  log_->Debugf("upgrade options: %s",
               absl::StrCat("upgrader.upgradeOptions{version:", base::Quote(opts.version),
                            ", force:", opts.force ? "true" : "false", "}"));
  int32_t idle = 0;
  // Only one caller can change the flag from 0 to 1. The rest return at once instead of queueing,
  // as two scripts must not replace the agent together.
  if (!busy_.compare_exchange_strong(idle, 1)) return BusyError();
  struct Release {
    std::atomic<int32_t>& flag;
    ~Release() { flag.store(0); }
  } release{busy_};

  if (!opts.version.empty() && !ValidVersionText(opts.version)) {
    return Failed(absl::StrCat("invalid version ", base::Quote(opts.version)));
  }
  const std::string base_url =
      config_.InstallerBaseURL.empty() ? host_.default_base : config_.InstallerBaseURL;
  PingInfo current;
  // A forced upgrade does not ask the agent, so one that no longer answers can still be replaced;
  // `current` then stays empty.
  if (!opts.force) {
    absl::StatusOr<PingInfo> got = FetchCurrentQVVersion();
    if (!got.ok()) return Failed(absl::StrCat("get quorvel version failed: ", got.status().message()));
    current = *std::move(got);
    log_->Infof("current QV version: %s, commit: %s", current.version, current.commit);
  }

  std::string script_base;
  bool up_to_date = false;
  if (!opts.version.empty()) {
    // Only the version text is compared, as a request names no commit. With "1.2.0" running,
    // asking for "1.2.0" is up to date; with force it is downloaded again.
    if (!opts.force && opts.version == current.version) {
      up_to_date = true;
    } else {
      if (!opts.force) {
        log_->Infof("current version is %s, specified version is %s", base::Quote(current.version),
                    base::Quote(opts.version));
      }
      script_base = installer::CanonicalInstallBaseURL(base_url);
    }
  } else {
    absl::StatusOr<installer::VerInfo> online =
        installer::GetOnlineVersions(base_url, config_.Proxy, absl::Seconds(30));
    if (!online.ok()) {
      return Failed(absl::StrCat("unable to get online version: ", online.status().message()));
    }
    // Version and commit must both match, so a new build published under the same version number
    // still counts as newer.
    if (!opts.force && online->Commit == current.commit &&
        online->VersionString == current.version) {
      up_to_date = true;
    } else {
      if (!opts.force) {
        log_->Infof("current version is %s, online version is %s", base::Quote(current.version),
                    base::Quote(online->VersionString));
      }
      script_base = online->DownloadURL;
    }
  }

  if (up_to_date) {
    log_->Debugf("current version up-to-date according to base URL %s", Redacted(base_url));
    return UpToDate();
  }
  // An empty base would leave only "/install.sh" as the address, so the upgrade ends here, before
  // the agent is touched.
  if (script_base.empty()) {
    log_->Errorf("new version not found");
    return Failed("can't get newer quorvel version");
  }
  // The script is on disk before DoUpgrade stops the agent, so a failed download leaves the agent
  // running.
  absl::StatusOr<std::string> path = SaveUpgradeScript(script_base, opts.version);
  if (!path.ok()) {
    log_->Errorf("unable to download upgrade script: %s", path.status().message());
    return path.status();
  }
  absl::Status run = DoUpgrade(*path);
  // With an error code the removal does not throw, and a failed removal does not change the
  // upgrade's result.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  if (!run.ok()) {
    log_->Errorf("doUpgrade: %s", run.message());
    return Failed(absl::StrCat("doUpgrade: ", run.message()));
  }
  return absl::OkStatus();
}

absl::StatusOr<PingInfo> SelfUpgrader::FetchCurrentQVVersion() {
  const std::string url = absl::StrCat(config_.QuorvelAPIHTTPS ? "https" : "http", "://",
                                       config_.QuorvelAPIListen, "/v1/ping");
  net::Request req;
  req.url = url;
  // An agent that accepts the connection but does not answer holds the upgrade, and with it the
  // busy flag, for 10 seconds at most.
  req.deadline = absl::Now() + kPingLimit;
  req.max_body_size = 1 << 20;
  absl::StatusOr<net::Response> res = host_.http_client("")->Do(std::move(req));
  if (!res.ok()) {
    return absl::UnavailableError(
        absl::StrCat("unable to query current Quorvel version: ", res.status().message()));
  }
  log_->Debugf("ping body from %s: %s", url, base::Quote(res->body));
  absl::StatusOr<zcx::json::Value> doc = zcx::json::Parse(res->body);
  if (!doc.ok() || !doc->is_object()) {
    return absl::InvalidArgumentError("unmarshal quorvel ping response: invalid JSON");
  }
  auto content = doc->find("content");
  PingInfo info;
  // An answer without a content object is not an error. Both fields stay empty and so differ from
  // any real version, and Upgrade goes on as for an outdated agent.
  if (content != doc->end() && content->is_object()) {
    absl::StatusOr<std::string> version = zcx::json::TextMember(*content, "version");
    absl::StatusOr<std::string> commit = zcx::json::TextMember(*content, "commit");
    if (!version.ok() || !commit.ok()) {
      return absl::InvalidArgumentError("unmarshal quorvel ping response: bad content");
    }
    info.version = *std::move(version);
    info.commit = *std::move(commit);
  }
  return info;
}

absl::StatusOr<std::string> SelfUpgrader::SaveUpgradeScript(std::string_view url,
                                                            std::string_view version) {
  // Base "B/" gives "B/install.sh" without a version and "B/install-1.2.0.sh" with version 1.2.0;
  // trailing slashes and blanks are cut so that the slash is not doubled.
  const std::string script_url =
      absl::StrCat(TrimRight(url, "/ "), "/install",
                   version.empty() ? "" : absl::StrCat("-", base::ToAbsl(version)), ".sh");
  std::string tmpl = absl::StrCat(config_.InstallDir, "/tmp-qv-upgrader-XXXXXX.sh");
  // The 3 is the length of ".sh", which follows the six X's. mkstemps writes the chosen name back
  // into `tmpl` and creates a new file that only its owner can read and write.
  int fd = mkstemps(tmpl.data(), 3);
  if (fd < 0) {
    return Failed(absl::StrCat("unable to create Quorvel temporary setup script file: ",
                               std::strerror(errno)));
  }
  std::error_code ec;
  std::string path = std::filesystem::absolute(tmpl, ec).string();
  // Each failure after the file exists goes through here, so neither the descriptor nor a partial
  // script is left behind.
  auto fail = [&](absl::Status s) {
    close(fd);
    std::filesystem::remove(tmpl, ec);
    return s;
  };
  if (ec) {
    return fail(Failed(absl::StrCat("unable to get setup file absolute path: ", ec.message())));
  }
  // Logs and errors use this form; the request itself needs the full address.
  const std::string shown = Redacted(script_url);
  if (script_url.starts_with("http://")) {
    log_->Warnf("download script over plain HTTP from %s", shown);
  }
  log_->Infof("download script from %s", shown);
  net::Request req;
  req.url = script_url;
  req.deadline = absl::Now() + host_.download_limit;
  req.max_body_size = kMaxScriptBytes;
  absl::StatusOr<net::Response> res = host_.http_client(config_.Proxy)->Do(std::move(req));
  if (!res.ok()) {
    return fail(absl::UnavailableError(
        absl::StrCat("unable to download script file ", shown, ": ", res.status().message())));
  }
  // The body of an error answer must not be saved and run as a script.
  if (res->status_code < 200 || res->status_code > 299) {
    return fail(absl::UnavailableError(absl::StrCat("unable to download script file ", shown,
                                                    ": resonse status: ", res->status)));
  }
  const std::string& body = res->body;
  size_t done = 0;
  // write may take fewer bytes than asked. If it takes 4096 of 10000, the next call starts at byte
  // 4096 with the other 5904; a call interrupted before it wrote anything is repeated.
  while (done < body.size()) {
    ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return fail(absl::InternalError(absl::StrCat("io.Copy(", path, "): ", std::strerror(errno))));
    }
    done += static_cast<size_t>(n);
  }
  // Closed before the path is handed on, so bash opens a file nobody is writing. It now belongs to
  // the caller, and Upgrade removes it after the run.
  close(fd);
  log_->Infof("save %s(bytes: %d)", path, body.size());
  return path;
}

std::vector<std::string> SelfUpgrader::ScriptEnv() const {
  std::vector<std::string> env = {"QV_UPGRADE=1"};
  if (!config_.Proxy.empty()) env.push_back("HTTPS_PROXY=" + config_.Proxy);
  // Passed on only when configured; the built-in base address is not put into the script's
  // environment.
  if (!config_.InstallerBaseURL.empty()) {
    env.push_back("QV_INSTALLER_BASE_URL=" +
                  TrimRight(installer::CanonicalInstallBaseURL(config_.InstallerBaseURL), "/"));
  }
  return env;
}

absl::Status SelfUpgrader::DoUpgrade(const std::string& path) {
  // If a running agent cannot be stopped, the script is not run over it.
  if (absl::Status s = ForceStopService(); !s.ok()) return s;
  std::string bash = host_.bash;
  if (bash.empty()) {
    std::optional<std::string> found = service::ProcessRunner().LookPath("bash");
    if (!found) return absl::NotFoundError("bash command not found: executable file not found in $PATH");
    bash = *found;
  }
  std::vector<std::string> added = ScriptEnv();
  std::vector<std::string> env;
  // The script gets the upgrader's whole environment, copied into strings of its own, with the
  // upgrade's settings added at the end.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), added.begin(), added.end());
  // A copy for the log alone: the proxy's password is masked in it, while the script receives the
  // real value.
  std::vector<std::string> shown = added;
  for (std::string& v : shown) {
    if (v.starts_with("HTTPS_PROXY=")) v = "HTTPS_PROXY=" + Redacted(config_.Proxy);
  }
  log_->Infof("run upgrade script envs: %s", absl::StrJoin(shown, "\n\t"));
  const std::string cmdline = absl::StrCat(bash, " ", path);
  log_->Infof("quorvel manager will start execute upgrade cmd: %s", cmdline);

  absl::StatusOr<ScriptResult> run = RunScript(bash, {path}, env, host_.script_limit, stop_);
  if (!run.ok()) {
    // The agent was already asked to stop, so it is started again even though no script ran.
    TryStartService();
    return absl::InternalError(
        absl::StrCat("unable to execute upgrade cmd[", cmdline, "]: ", run.status().message()));
  }
  for (absl::string_view line : absl::StrSplit(run->out.Text(), '\n', absl::SkipEmpty())) {
    log_->Infof("upgrade process stdout: %s", line);
  }
  for (absl::string_view line : absl::StrSplit(run->err.Text(), '\n', absl::SkipEmpty())) {
    // Lines on standard error are logged as errors even when the script succeeds; success depends
    // only on how the process ended.
    log_->Errorf("upgrade process stderr: %s", line);
  }
  // The agent runs again whatever the script did: a failed or stopped script
  // must not leave the host without its agent.
  TryStartService();
  if (run->Succeeded()) return absl::OkStatus();
  // The error is logged and reported again: it names only the outputs' ends.
  return absl::InternalError(absl::StrCat(
      "upgrade process exit abnormal: ", run->State(host_.script_limit),
      ", stdout:", run->out.Last(kOutputInError), ", stderr: ", run->err.Last(kOutputInError)));
}

// The failure is logged here, so both callers need only test ok() and go on without the service.
absl::StatusOr<std::unique_ptr<service::Service>> SelfUpgrader::AgentService() {
  absl::StatusOr<std::unique_ptr<service::Service>> svc = host_.new_service();
  if (!svc.ok()) log_->Warnf("new %s service failed: %s, ignored", "linux", svc.status().message());
  return svc;
}

absl::Status SelfUpgrader::ForceStopService() {
  absl::StatusOr<std::unique_ptr<service::Service>> svc = AgentService();
  // Without a service object, or without a known status, there is nothing to stop, and the upgrade
  // goes on.
  if (!svc.ok()) return absl::OkStatus();
  absl::StatusOr<service::Status> status = (*svc)->Status();
  if (!status.ok()) {
    log_->Warnf("get status of quorvel service failed: %s, ignored", status.status().message());
    return absl::OkStatus();
  }
  if (*status != service::Status::kRunning) return absl::OkStatus();
  log_->Infof("stopping running quorvel...");
  if (absl::Status s = service::Control(**svc, "stop"); !s.ok()) {
    log_->Warnf("stop service failed: %s, ignored", s.message());
    return s;
  }
  return absl::OkStatus();
}

// Returns nothing on purpose of the flow: a failed start is logged, and DoUpgrade still reports
// how the script ended.
void SelfUpgrader::TryStartService() {
  absl::StatusOr<std::unique_ptr<service::Service>> svc = AgentService();
  if (!svc.ok()) return;
  log_->Infof("try starting Quorvel...");
  if (absl::Status s = service::Control(**svc, "start"); !s.ok()) {
    log_->Warnf("%s", s.message());
    return;
  }
  log_->Infof("Start quorvel ok");
}

}  // namespace qv::upgrader
