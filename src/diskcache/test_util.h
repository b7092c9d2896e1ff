#pragma once
// Helpers shared by the disk cache tests: a temporary directory, an injected
// clock, scoped environment variables and byte-level file helpers.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "base/test_scoped_env.h"
#include "diskcache/disk_cache.h"
#include "gtest/gtest.h"

namespace qv::diskcache::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "diskcache.XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A clock the test moves by hand.
class FakeClock {
 public:
  absl::Time Now() const { return absl::FromUnixNanos(nanos_.load()); }
  void Advance(absl::Duration d) { nanos_ += absl::ToInt64Nanoseconds(d); }
  CacheOption Option() {
    return WithClock([this] { return Now(); });
  }

 private:
  std::atomic<int64_t> nanos_{absl::ToUnixNanos(absl::FromUnixSeconds(1700000000))};
};

using base::ScopedEnv;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// One record as it lies on disk.
inline std::string Record(std::string_view payload) {
  std::string out(4, '\0');
  PutLE32(out.data(), static_cast<uint32_t>(payload.size()));
  out += payload;
  return out;
}
inline const std::string kMarker("\xEF\xBE\xAD\xDE", 4);

inline std::string DataName(int64_t seq) { return absl::StrFormat("data.%032d", seq); }

inline std::unique_ptr<DiskCache> MustOpen(std::vector<CacheOption> opts) {
  absl::StatusOr<std::unique_ptr<DiskCache>> c = Open(opts);
  EXPECT_TRUE(c.ok()) << c.status();
  return c.ok() ? std::move(*c) : nullptr;
}

// Reads the next record as text; the error when there is none.
inline absl::StatusOr<std::string> Next(DiskCache& c) {
  std::string got;
  absl::Status s = c.Get([&](std::string_view r) {
    got = std::string(r);
    return absl::OkStatus();
  });
  if (!s.ok()) return s;
  return got;
}

// Every record left, in order, until "no data".
inline std::vector<std::string> Drain(DiskCache& c) {
  std::vector<std::string> out;
  for (;;) {
    absl::StatusOr<std::string> r = Next(c);
    if (!r.ok()) {
      EXPECT_TRUE(IsNoData(r.status())) << r.status();
      return out;
    }
    out.push_back(*r);
  }
}

}  // namespace qv::diskcache::testing
