// The compactor as the feed's output, flushing into the gateway client's
// write-ahead queues.

#include "agent/agent.h"
#include "agent/compactor.h"
#include "base/resource_limit.h"
#include "feed/io.h"
#include "gateway/wal/halvern_wal.h"

namespace qv::agent {

absl::Status StartCompactor(config::Config& cfg, Agent& agent) {
  IOSettings io;
  // Without an io section the fields stay zero and CompactorOptionsFor puts in the defaults.
  if (cfg.IO) {
    io = {.feed_chan_size = cfg.IO->FeedChanSize,
          .max_cache_count = cfg.IO->MaxCacheCount,
          .flush_interval = cfg.IO->CompactInterval,
          .flush_workers = cfg.IO->CompactWorkers};
  }
  gateway::HalvernWAL* wal = agent.wal.get();
  // Captures a plain pointer, so agent.wal must live until the compactor has stopped, as its last
  // flush still goes through here.
  FlushFunc flush = [wal](point::Category cat, std::vector<point::PointRef> pts, bool durable) {
    // Not an unavailable error, so a worker's flush logs it but neither keeps the points nor makes
    // the lane refuse inputs.
    if (wal == nullptr) return absl::FailedPreconditionError("no gateway configured");
    return wal->Write(
        {gateway::WithCategory(cat), gateway::WithPoints(pts), gateway::WithDurable(durable)});
  };
  agent.compactor =
      std::make_shared<Compactor>(CompactorOptionsFor(io, base::NumCPU()), std::move(flush));
  feed::IO& fio = feed::GetIO();
  fio.withTimeCorrect = !cfg.IO || cfg.IO->AutoTimestampCorrection;
  // Read back from the compactor and not from cfg, so the feed gets the values in effect after
  // defaults.
  fio.flushInterval = agent.compactor->options().flush_interval;
  fio.flushWorkers = agent.compactor->options().workers;
  fio.compactAt = static_cast<int>(agent.compactor->options().max_cache_count);
  fio.foHalvern = agent.compactor;
  return absl::OkStatus();
}

}  // namespace qv::agent
