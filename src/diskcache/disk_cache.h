#pragma once
// An on-disk first-in-first-out queue of byte records kept in one directory.
//
// Layout: records are appended to "data"; at the batch size (or when a reader
// finds it idle for longer than the wake-up time, or its oldest record older
// than that, so that a steady stream of puts is read as it comes) it gets an
// end marker and becomes "data.<32-digit sequence>". Readers consume those files in name
// order and delete each one once consumed; ".pos" remembers the read offset
// across restarts and ".lock" keeps a second opener out. A record is a 4-byte
// little-endian length and the payload; the end marker is EF BE AD DE.
//
// Put/StreamPut may run beside Get/BufGet/BufCallbackGet; the caller stops all
// of them before Close. Put returns once its record is on disk (unless
// noSync): puts that run at once share one flush of the write file, taken by
// one of them outside the write lock while the others go on appending. Delivery is at least once: records consumed since the
// last position dump are delivered again after a restart.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/logger.h"
#include "diskcache/errors.h"
#include "diskcache/file.h"
#include "diskcache/instrumented_mutex.h"
#include "diskcache/options.h"
#include "diskcache/pos.h"
#include "diskcache/stats.h"

namespace qv::diskcache {

inline constexpr uint32_t kEndMarker = 0xDEADBEEF;

// Gets one record's bytes; an error offers the record again (see
// WithNoFallbackOnError).
using Fn = std::function<absl::Status(std::string_view record)>;
// Gives the buffer to read the next record into.
using BufFunc = std::function<std::span<char>()>;
// A record handed out by Take and not yet settled.
struct Lease {
  uint64_t id = 0;
};
// Fills up to buf.size() bytes and returns how many; 0 means the end.
using StreamReader = std::function<absl::StatusOr<size_t>(std::span<char> buf)>;

class DiskCache;
absl::StatusOr<std::unique_ptr<DiskCache>> Open(const std::vector<CacheOption>& options);

class DiskCache {
 public:
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;
  ~DiskCache();

  absl::Status Close();

  absl::Status Put(std::string_view data);
  absl::Status StreamPut(const StreamReader& reader, int64_t size);
  bool IsFull(std::string_view data) const;
  // Rotates now.
  absl::Status Rotate();

  // Results: OK after a consumed record; ErrNoData() itself when there is
  // none; fn's own error when fn failed; a CacheError otherwise.
  absl::Status Get(const Fn& fn);
  absl::Status BufGet(std::span<char> buf, const Fn& fn);
  absl::Status BufCallbackGet(const BufFunc& bfn, const Fn& fn);
  // Reads the next record into bfn's buffer (*record views it) without
  // consuming it, so that the caller can work on it outside the cache's
  // locks and several callers can hold records at once. The record stays
  // stored (".pos" stays before it) until Settle(lease, true); Settle(lease,
  // false) offers it again before newer records. Reading goes on into the
  // next file while records of the last one are held; that file is deleted
  // once they are all settled (until then a restart reads it again, whole).
  // Errors as Get's.
  absl::StatusOr<Lease> Take(const BufFunc& bfn, std::string_view* record);
  absl::Status Settle(const Lease& lease, bool consumed);

  std::string String() const;
  std::string Pretty() const;
  int64_t Size() const;
  // Records are stored: in rotated data files or in the write file.
  bool HasRecords() const;
  int64_t RawSize() const { return size_.load(); }
  int64_t Capacity() const { return opt_.capacity; }
  int32_t MaxDataSize() const { return opt_.max_data_size; }
  int64_t MaxBatchSize() const { return opt_.batch_size; }
  const std::string& Path() const { return opt_.path; }
  // The error of the last failed roll-back of a StreamPut.
  absl::Status LastErr() const;

  const CacheStats& Stats() const { return stats_; }
  // Label values of diskcache_open_time: no_fallback_on_error, no_lock,
  // no_pos, no_sync ("true"/"false") and the path.
  const std::vector<std::string>& OpenLabels() const { return labels_; }

 private:
  friend absl::StatusOr<std::unique_ptr<DiskCache>> Open(const std::vector<CacheOption>& options);

  // A listed data file and the bytes it added to size_.
  struct DataFile {
    std::string path;
    int64_t counted;
  };
  // The open read file. Shared between the cache (under rwlock_) and the
  // reader, so that dropping the oldest file never closes it under a read in
  // progress; the reader sees `dropped` and lets go.
  struct ReadFile {
    File file;
    std::atomic<bool> dropped{false};
  };
  enum class BufMode { kNew, kGiven, kCallback };
  // A record taken and not yet settled, or given back.
  struct Held {
    std::shared_ptr<ReadFile> file;
    int64_t offset;
    int64_t len;
  };
  struct Taken {
    Lease lease;
    std::string_view record;
  };

  explicit DiskCache(Options opt);

  absl::Status DoOpen();
  absl::Status TryLock();
  void Unlock();
  absl::Status OpenWriteFile();
  absl::Status EnsureWriteFile();
  absl::Status ListDataFiles();
  absl::Status LoadUnfinishedFile();

  bool FullFor(int64_t n) const;
  // Largest payload a put accepts: maxDataSize, and always below 2^31.
  int64_t RecordLimit() const;
  // A put waiting for the flush that covers its record. It sleeps on its own
  // word, so a finished flush wakes the puts it settled and the one put that
  // flushes next, not every waiter; a settled put returns without wlock_.
  // Shared, so that the waker's reference outlives its wake.
  struct PendingSync {
    uint64_t seq = 0;
    absl::Status result;  // written before `done`
    std::atomic<bool> done{false};
    std::atomic<uint32_t> wakes{0};
    void Wake();
  };
  // Appends; with `me`, the record waits in pending_ for a flush.
  absl::Status DoPut(std::string_view data, const std::shared_ptr<PendingSync>& me);
  // Holding `l` on wlock_: returns once `me` is settled, flushing for every
  // pending record when no other put is flushing; `l` may be released then.
  absl::Status AwaitSync(std::unique_lock<InstrumentedMutex>& l, PendingSync& me);
  // Under wlock_: waits out a flush another put runs, then flushes the
  // pending records now, so the write file may be truncated, rotated or
  // dropped.
  void FlushPendingLocked();
  // Settles the records up to `upto` after a flush that covered the file up
  // to `end`, or every pending record after a failed one.
  void SettleFlush(const absl::Status& s, uint64_t upto, int64_t end);
  // Settles the pending records up to `seq` with `s`.
  void SettlePending(uint64_t seq, const absl::Status& s);
  // Under wlock_: a failed flush keeps none of the unsettled records (none
  // was acknowledged); every pending put gets the error.
  void FailPending(const absl::Status& cause);
  absl::Status DoStreamPut(const StreamReader& reader, int64_t size);
  // Under wlock_: flushes the pending records, then closes the write file
  // into the next data file when it still holds at least `min_size` bytes
  // (the flush may wait, and a put may rotate meanwhile).
  absl::Status RotateLocked(int64_t min_size = 0);
  absl::Status DropBatch();
  absl::StatusOr<std::string> NextDataFileName() const;
  // The sequence number in a data file's name; errors name the file.
  absl::StatusOr<int64_t> SequenceOf(const std::string& path) const;

  // With `take`, the record is held instead of handed to fn and consumed.
  absl::Status DoGet(BufMode mode, std::span<char> given, const BufFunc& bfn, const Fn& fn,
                     Taken* take = nullptr);
  absl::StatusOr<bool> TakeReturned(const BufFunc& bfn, Taken* take);
  Lease Hold(Held h);
  // Whether records of `file` are held or given back.
  bool Referenced(const std::shared_ptr<ReadFile>& file) const;
  // Deletes a file left with held records once none is held any more.
  absl::Status RemoveRetired(const std::shared_ptr<ReadFile>& file);
  // Where a restart must read again: before the first held record of the
  // read file, else after the last consumed one.
  int64_t PersistedSeek() const;
  absl::Status DumpPos();
  absl::Status WakeUp();
  absl::Status SwitchNextFile();
  absl::Status RemoveCurrentReadingFile();
  absl::Status DoSwitchNextFile();
  absl::Status SkipBadFile();
  void AddSize(int64_t delta);
  void SortDataFiles();
  std::string DataFilePaths() const;
  int64_t UnixNow() const;

  Options opt_;
  std::shared_ptr<base::Logger> log_;
  CacheStats stats_;
  mutable InstrumentedMutex wlock_;
  mutable InstrumentedMutex rlock_;
  mutable InstrumentedMutex rwlock_;

  std::string cur_write_file_;
  std::string lock_file_;
  std::optional<File> flock_;
  bool closed_ = false;

  // Under wlock_ (Close: no puts run).
  std::optional<File> wfd_;
  absl::Status last_err_;
  std::atomic<int64_t> cur_batch_size_{0};
  std::atomic<int64_t> wfd_last_write_{0};  // unix nanoseconds
  std::atomic<int64_t> wfd_first_write_{0};  // of the write file's oldest record
  std::atomic<int64_t> size_{0};
  // The shared flush, under wlock_. sync_floor_ is where the write file's
  // settled records end.
  std::condition_variable_any sync_cv_;
  std::vector<std::shared_ptr<PendingSync>> pending_;
  uint64_t appended_ = 0;
  bool syncing_ = false;
  int64_t sync_floor_ = 0;

  // Under rwlock_.
  std::vector<DataFile> data_files_;
  // The highest sequence of a file retired with records still held (-1: none).
  std::atomic<int64_t> retired_sequence_{-1};
  std::string cur_readfile_;
  std::shared_ptr<ReadFile> rfd_;

  // Reader's own state, under rlock_.
  std::shared_ptr<ReadFile> reading_;
  std::string reading_path_;
  int64_t cur_read_size_ = 0;
  int64_t read_offset_ = 0;
  char batch_header_[4] = {};
  Pos pos_;
  std::map<uint64_t, Held> held_;
  std::deque<Held> returned_;  // offered again before newer records
  struct Retired {
    std::shared_ptr<ReadFile> file;
    std::string path;
  };
  std::vector<Retired> retired_;  // read past, records still held
  uint64_t next_lease_ = 0;

  std::vector<std::string> labels_;
};

}  // namespace qv::diskcache
