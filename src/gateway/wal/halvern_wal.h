#pragma once
// HalvernWAL: the write road of one gateway client. Write cuts points into
// bodies (grouped by the sinker's tag values when it is on) and queues each
// body in its category's write-ahead queue; the flush workers started by
// StartFlushWorkers take bodies (memory first, then disk), gzip them, post
// each to every endpoint, and keep what an endpoint could not take in the
// fail cache, which every worker retries on its own timer.
//
// Call StartFlushWorkers once before the first Write. It opens the queues and
// starts the workers of the categories that already hold bodies (from an
// earlier run); a category's workers start with its first Write otherwise,
// so an agent runs threads only for the data it sends. Once the fail cache
// holds bodies (at the start or when a send fails) every category's workers
// run, each retrying it, so a backlog drains as fast as it would with every
// worker running from the start. Workers stop when the stop
// signal (the process's exit signal by default) closes; the last worker of a
// category closes its queue, WaitWorkers the queues of categories that never
// had workers. The destructor waits for the workers, so close the signal
// first. Write may run from any number of threads.
//
// The queues and workers keep the write-ahead settings of the client in use
// when StartFlushWorkers ran. SetClient hands them the client of a reload: writes and
// uploads from then on use its endpoints, body settings and global tags,
// while a write or upload under way ends with the client it took.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/sem.h"
#include "gateway/halvern.h"
#include "gateway/log_gate.h"
#include "gateway/wal/setup_wal.h"
#include "gateway/writer.h"

namespace qv::gateway {

struct HalvernWALOptions {
  const base::Sem* stop = nullptr;             // the exit signal by default
  // Ends a no-drop put's wait on a full queue, refusing the put; `stop` by
  // default. Closed before `stop` where the workers outlive the writers.
  const base::Sem* put_stop = nullptr;
  bool no_lock = false;                        // container mode
  absl::Duration disk_wakeup = absl::Seconds(3);
  absl::Duration idle_wait = absl::Seconds(1);  // a worker's pause on an empty queue
  absl::Duration full_retry = absl::Seconds(1);
  std::function<absl::Time()> now;             // absl::Now by default
};

class HalvernWAL {
 public:
  // `hv` outlives the WAL, or until SetClient replaces it.
  explicit HalvernWAL(Halvern& hv, HalvernWALOptions opt = {});
  ~HalvernWAL();
  HalvernWAL(const HalvernWAL&) = delete;
  HalvernWAL& operator=(const HalvernWAL&) = delete;

  absl::Status StartFlushWorkers();
  // The options are applied after the client's own (encoding, gzip, body
  // limit); the caller sets at least the category and the points. A
  // category without a queue fails, its points counted as dropped. A body
  // its queue cannot keep (a full or failing disk) fails the write with an
  // Unavailable error, for the caller to refuse or keep the points; bodies
  // queued before it stay queued.
  absl::Status Write(const std::vector<WriteOption>& options);
  // Starts no more workers and blocks until every worker has left.
  void WaitWorkers();

  // The client of later writes and uploads (after Init); kept alive while
  // one of them uses it.
  void SetClient(std::shared_ptr<Halvern> hv);

  // Workers a category gets once the queues exist.
  int WorkerCount(point::Category cat) const;
  const WALSet& Queues() const { return set_; }

 private:
  // `gzip`: the client's switch when the write began.
  absl::Status EnqueueBody(bool gzip, Writer& w, std::unique_ptr<Body> body);
  absl::Status SendDirect(const Halvern& hv, Writer& w, std::unique_ptr<Body> body);
  // Starts the category's workers unless they were started (or sealed).
  void StartWorkers(point::Category cat);
  void SpawnWorkers(point::Category cat);
  void StartAllWorkers();
  void RunWorker(point::Category cat, int idx);
  void WorkerLeft(point::Category cat, int idx);
  // OK once the body was sent, kept in the fail cache or given up for good
  // (refused by the gateway as bad, or expired); an error leaves it with the
  // caller.
  absl::Status Do(Body& body, const std::vector<WriteOption>& extra);
  absl::Status DoFlush(Writer& w, Body& body);
  absl::Status PostToEndpoints(Writer& w, Body& body);
  absl::Status DumpFailCache(Body& body);
  // Retries the oldest body of the fail cache; true when one was sent.
  absl::StatusOr<bool> CleanFailCache();

  std::shared_ptr<Halvern> Client() const { return client_.load(); }

  WALConf conf_;  // taken and settled by StartFlushWorkers
  std::atomic<std::shared_ptr<Halvern>> client_;
  HalvernWALOptions opt_;
  WALSet set_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<point::Category, int> running_;
  // One per queue, made by StartFlushWorkers: run once by the start of the
  // category's workers, or by WaitWorkers, which then closes the queue.
  std::map<point::Category, std::once_flag> started_;
  int total_running_ = 0;
  LogGate disk_get_gate_{kFaultLogInterval};
  LogGate fail_cache_gate_{kFaultLogInterval};
  LogGate clean_gate_{kFaultLogInterval};
};

}  // namespace qv::gateway
