#pragma once
// The local source of the key-value store: the file at the install's KVPath
// (<data>/.kv), one JSON object whose members are the keys and whose string
// values are the values, for example {"port": "9100", "env": "prod"}. A
// value that is not a JSON string (a number, null, a list) makes the file
// malformed.
//
// Pull looks at the file and reads it only when it changed since the last
// look (another inode, size, modification or change time). A missing file
// means no values. A file that cannot be read or parsed keeps the values in
// force and is warned about once per change of the file, with its path and
// the cause. Read values go to KV::UpdateValues, which calls back every
// watcher whose templates now render differently. Each read and parse is
// timed in quorvel_kv_pull_latency_seconds{status="ok"|"error"}.
//
// Run pulls at once, then every `every`, until the exit signal closes or the
// stop token is raised; each pull runs inside `around` when one is given (the
// agent serialises pulls with its reloads there). One fetch per file: Pull is
// not thread-safe.

#include <sys/stat.h>

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/sem.h"
#include "kv/kv_store.h"

namespace qv::kv {

// How often the agent's fetch looks at the file.
inline constexpr absl::Duration kFetchInterval = absl::Seconds(30);

// The values of a key-value file's text. Errors name the offending member.
absl::StatusOr<std::map<std::string, std::string>> ParseKVFile(std::string_view text);

class LocalFetch {
 public:
  LocalFetch(KV& kv, std::string path) : kv_(kv), path_(std::move(path)) {}

  // True when the file changed and its values were handed to the store.
  bool Pull();
  using Around = std::function<void(const std::function<void()>&)>;
  void Run(absl::Duration every, const base::Sem& exit, std::stop_token stop,
           const Around& around = nullptr);

 private:
  struct Stamp {
    bool exists = false;
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const Stamp& o) const;
  };
  // The file's values, or why they could not be had.
  absl::StatusOr<std::map<std::string, std::string>> Read(const Stamp& now) const;

  KV& kv_;
  const std::string path_;
  Stamp seen_;  // a missing file until the first look
};

}  // namespace qv::kv
