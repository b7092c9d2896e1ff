// The aggregator's record, its state and the reload loop.

#include "feed/aggr/aggregator.h"

#include "base/install_paths.h"
#include "config/sections.h"
#include "feed/aggregate/logger.h"

namespace qv::feed::aggr {

// The exit callback can run inside this constructor when the signal has already closed. That works
// because uploads_stop_ is declared, and so built, before stop_on_exit_.
Aggregator::Aggregator(std::shared_ptr<base::Logger> log, const base::Sem* exit)
    : own_log_(log != nullptr),
      exit_(exit != nullptr ? exit : &base::Exit()),
      stop_on_exit_(exit_->Token(), [this] { uploads_stop_.request_stop(); }) {
  log_.store(log != nullptr ? std::move(log) : base::SLogger("aggr"));
}

Aggregator::~Aggregator() {
  // A record a reload replaced does not wait out uploads to a silent peer.
  uploads_stop_.request_stop();
  // Destroying a std::thread that is still joinable terminates the process, so the loop has to be
  // joined here.
  Stop();
}

std::shared_ptr<Aggregator> Aggregator::FromConfig(const config::Aggregator& section) {
  auto a = std::make_shared<Aggregator>();
  a->Endpoints = section.Endpoints.value_or(std::vector<std::string>{});
  a->Timeout = section.Timeout;
  a->MaxRawBodySize = section.MaxRawBodySize;
  a->UseLocalConfig = section.UseLocalConfig;
  a->LocalConfigDir = section.LocalConfigDir;
  a->LocalMetricConfigFile = section.LocalMetricConfigFile;
  a->LocalTailSamplingConfigFile = section.LocalTailSamplingConfigFile;
  return a;
}

void Aggregator::Start() {
  std::lock_guard<std::mutex> lock(loop_mu_);
  // A loop ended by the exit signal stays joinable, so Start does nothing until Stop has joined
  // it.
  if (loop_.joinable()) return;
  stop_ = false;
  loop_ = std::thread([this] { StartAggr(); });
}

void Aggregator::Stop() {
  std::thread loop;
  {
    std::lock_guard<std::mutex> lock(loop_mu_);
    stop_ = true;
    // The thread is moved out under the lock but joined after its release: the loop needs loop_mu_
    // to wake and see stop_, so joining while holding it would deadlock.
    loop = std::move(loop_);
  }
  loop_cv_.notify_all();
  if (loop.joinable()) loop.join();
}

// Only Start clears stop_, so a direct call after Stop does one reload and returns without
// waiting.
void Aggregator::StartAggr() {
  // Taken again here: the logger made before the root logger existed does
  // not write into it.
  if (!own_log_) log_.store(base::SLogger("aggr"));
  Log()->Infof("start aggregator config reloader");
  InitHTTP();
  ReloadConfigs();
  aggregate::SetLog(Log());
  std::unique_lock<std::mutex> lock(loop_mu_);
  while (!stop_ && !exit_->IsClosed()) {
    auto deadline = base::Sem::DeadlineAfter(absl::ToChronoNanoseconds(kReloadInterval));
    if (exit_->WaitUntil(lock, loop_cv_, deadline, [this] { return stop_; })) break;
    if (exit_->IsClosed()) break;
    // Reloading without loop_mu_ keeps Stop from blocking on the lock. A Stop that arrives during
    // the reload is caught by the loop condition once the lock is retaken.
    lock.unlock();
    ReloadConfigs();
    lock.lock();
  }
}

// The copy shares ownership of the held configurations, so a caller can go on using them after a
// reload has replaced state_.
Aggregator::State Aggregator::Snapshot() const {
  std::shared_lock<std::shared_mutex> lock(state_mu_);
  return state_;
}

bool Aggregator::MetricEnabled() const { return Snapshot().metric_enabled; }
bool Aggregator::TailSamplingEnabled() const { return Snapshot().tail_sampling_enabled; }
std::shared_ptr<const aggregate::TailSamplingConfigs> Aggregator::TailSamplingConfig() const {
  return Snapshot().tail_sampling;
}

}  // namespace qv::feed::aggr
