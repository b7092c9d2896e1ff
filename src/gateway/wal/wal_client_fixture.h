#pragma once
// For tests: a gateway client over stand-in gateways on loopback, its queues
// in a temporary directory, its exit signal and clock under the test's hand.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "web/decompress.h"
#include "base/test_temp_dir.h"
#include "gateway/halvern.h"
#include "gateway/log_capture_test_env.h"
#include "gateway/wal/halvern_wal.h"
#include "gtest/gtest.h"
#include "net/testing/stand_in_server.h"
#include "point/decoder.h"

namespace qv::gateway::testing {

// Polls `done` until it holds; false after a generous bound.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The share of one CPU this process used while `d` passed.
inline double CPUShareOver(absl::Duration d) {
  auto used = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return absl::DurationFromTimeval(u.ru_utime) + absl::DurationFromTimeval(u.ru_stime);
  };
  const absl::Duration used0 = used();
  const absl::Time t0 = absl::Now();
  std::this_thread::sleep_for(absl::ToChronoNanoseconds(d));
  return (used() - used0) / (absl::Now() - t0);
}

// The points of one uploaded gzip'd protobuf body, as line protocol.
inline std::vector<std::string> UploadedPoints(const std::string& body) {
  std::vector<std::string> out;
  absl::StatusOr<std::string> raw = web::UnGZip(body);
  if (!raw.ok()) return out;
  std::vector<point::PointRef> back;
  auto dec = point::GetDecoder({point::WithDecEncoding(point::Encoding::kProtobuf)});
  if (dec->Decode(*raw, &back).ok()) {
    for (const auto& p : back) out.push_back(p->LineProto());
  }
  point::PutDecoder(std::move(dec));
  return out;
}

class WALClient {
 public:
  // `setup` runs on the record before Init; `idle_wait` is a worker's pause
  // on an empty queue.
  WALClient(std::string wal_dir, const std::vector<std::string>& urls,
            const std::function<void(Halvern&)>& setup = nullptr,
            absl::Duration idle_wait = absl::Milliseconds(2))
      : clock_ns_(absl::ToUnixNanos(absl::Now())) {
    LogFilePath();
    hv_ = NewDefaultHalvern({WithURLs(urls)});
    hv_->WAL.Path = std::move(wal_dir);
    hv_->WAL.FailCacheCleanInterval = absl::Seconds(30);
    if (setup) setup(*hv_);
    EXPECT_TRUE(hv_->Init().ok());
    for (const auto& ep : hv_->GetEndpoints()) {
      ep->SetRetrySleeper([](absl::Duration) { return true; });
    }
    wal_ = std::make_unique<HalvernWAL>(
        *hv_, HalvernWALOptions{.stop = &stop_,
                                .disk_wakeup = absl::Milliseconds(1),
                                .idle_wait = idle_wait,
                                .full_retry = absl::Milliseconds(1),
                                .now = [this] { return absl::FromUnixNanos(clock_ns_.load()); }});
  }
  ~WALClient() { Stop(); }

  void Stop() {
    stop_.Close();
    wal_.reset();
  }
  // Moves the client's clock, which also times the fail-cache retries.
  void Advance(absl::Duration d) { clock_ns_ += absl::ToInt64Nanoseconds(d); }

  Halvern& hv() { return *hv_; }
  HalvernWAL& wal() { return *wal_; }

 private:
  std::atomic<int64_t> clock_ns_;
  base::Sem stop_;
  std::unique_ptr<Halvern> hv_;
  std::unique_ptr<HalvernWAL> wal_;
};

}  // namespace qv::gateway::testing
