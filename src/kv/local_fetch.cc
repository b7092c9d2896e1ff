/*
 * Turns a JSON file into store values whenever its file status changes. Pull takes a stamp of the
 * file, compares it with the last one and, on a difference, reads, parses and passes the values to
 * KV::UpdateValues, which runs the watchers' callbacks before Pull returns. Run repeats this on
 * one thread. The last stamp is the only state kept between pulls.
 */
#include "kv/local_fetch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "absl/strings/str_format.h"
#include "base/logger.h"
#include "kv/kv_metrics.h"
#include "nlohmann/json.hpp"

namespace qv::kv {
namespace {

base::Logger& FetchLog() {
  static const std::shared_ptr<base::Logger> log = base::SLogger("config");
  return *log;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

absl::StatusOr<std::map<std::string, std::string>> ParseKVFile(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's text starts with its own error id: "[json.exception...] ".
    std::string_view what = e.what();
    if (size_t id_end = what.find("] "); id_end != std::string_view::npos) {
      what.remove_prefix(id_end + 2);
    }
    return absl::InvalidArgumentError(std::string(what));
  }
  if (!doc.is_object()) return absl::InvalidArgumentError("not a JSON object of key to text");
  std::map<std::string, std::string> values;
  // One bad member rejects the whole file, so the store never gets a partial set: {"a": "1",
  // "port": 9100} gives an error about "port" and no values.
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("the value of \"%s\" is %s, not a string", key, value.type_name()));
    }
    values.emplace(key, value.get<std::string>());
  }
  return values;
}

// Two missing files are equal whatever the other fields hold. The change time also catches a
// rewrite of equal size whose modification time was set back.
bool LocalFetch::Stamp::operator==(const Stamp& o) const {
  if (exists != o.exists) return false;
  return !exists || (regular == o.regular && dev == o.dev && ino == o.ino && size == o.size &&
                     SameTime(mtime, o.mtime) && SameTime(ctime, o.ctime));
}

absl::StatusOr<std::map<std::string, std::string>> LocalFetch::Read(const Stamp& now) const {
  if (!now.exists) return std::map<std::string, std::string>{};
  // Refused before opening, since opening a pipe could block and a folder has no text.
  if (!now.regular) return absl::FailedPreconditionError("not a regular file");
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  // The checks are on the file stream, not on text: copying an empty file sets a failure bit on
  // text alone, so it goes on to the parser, which rejects it.
  if (!in || in.bad()) {
    return absl::UnavailableError(absl::StrFormat("read failed: %s", std::strerror(errno)));
  }
  return ParseKVFile(text.str());
}

bool LocalFetch::Pull() {
  Stamp now;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    now = {.exists = true,
           .regular = S_ISREG(st.st_mode),
           .dev = st.st_dev,
           .ino = st.st_ino,
           .size = st.st_size,
           .mtime = st.st_mtim,
           .ctime = st.st_ctim};
  } else if (errno != ENOENT) {
    // Not knowing whether it changed, the next look tries again.
    FetchLog().Warnf("kv file %s not checked: %s, values kept", path_, std::strerror(errno));
    // seen_ is left alone here, so the next pull compares with the last stamp that was really
    // taken.
    return false;
  }
  // A file missing from the start equals the default stamp, so the first pull does nothing and
  // leaves the store alone.
  if (now == seen_) return false;
  // Stored before the read, so a bad file is reported once and not read again until it changes. As
  // the stamp is older than the read, a write during the read shows up as a change on the next
  // pull.
  seen_ = now;

  const auto start = std::chrono::steady_clock::now();
  absl::StatusOr<std::map<std::string, std::string>> values = Read(now);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  KVPullLatency()->WithLabelValues({values.ok() ? "ok" : "error"})->Observe(took);
  if (!values.ok()) {
    FetchLog().Warnf("kv file %s ignored: %s, values kept", path_, values.status().message());
    return false;
  }
  FetchLog().Infof("kv file %s read: %d values", path_, values->size());
  kv_.UpdateValues(*std::move(values));
  return true;
}

// The pull comes before any check, so even a closed exit signal gets one. The stop token is looked
// at between pull and pause, while the exit signal ends the pause itself.
void LocalFetch::Run(absl::Duration every, const base::Sem& exit, std::stop_token stop,
                     const Around& around) {
  const auto pause = absl::ToChronoNanoseconds(every);
  do {
    if (around) {
      around([this] { Pull(); });
    } else {
      Pull();
    }
  } while (!stop.stop_requested() && !exit.WaitFor(pause));
}

}  // namespace qv::kv
