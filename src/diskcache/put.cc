// The write side of DiskCache: appending records, the full-cache policies,
// rotation of the write file and dropping of the oldest data file.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/strview.h"
#include "diskcache/disk_cache.h"

namespace qv::diskcache {
namespace {

// Lengths travel as unsigned 32 bits and 0xDEADBEEF is the end marker, so
// payloads stay below 2^31 bytes.
constexpr int64_t kMaxRecord = std::numeric_limits<int32_t>::max();

class LatencyTimer {
 public:
  explicit LatencyTimer(SummaryStat* stat) : stat_(stat) {}
  ~LatencyTimer() {
    if (stat_) {
      stat_->Observe(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
  }
  void Cancel() { stat_ = nullptr; }

 private:
  SummaryStat* stat_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int64_t DiskCache::RecordLimit() const {
  return opt_.max_data_size > 0 ? std::min<int64_t>(opt_.max_data_size, kMaxRecord) : kMaxRecord;
}

bool DiskCache::FullFor(int64_t n) const {
  return opt_.capacity > 0 && opt_.capacity < size_.load() + n;
}

bool DiskCache::IsFull(std::string_view data) const {
  return FullFor(static_cast<int64_t>(data.size()));
}

absl::Status DiskCache::Put(std::string_view data) {
  LatencyTimer timer(&stats_.put_latency);
  std::unique_lock<InstrumentedMutex> l(wlock_);
  auto me = opt_.no_sync ? nullptr : std::make_shared<PendingSync>();
  absl::Status s = DoPut(data, me);
  if (me == nullptr || me->seq == 0) return s;
  // A rotation's failure after the record was kept is reported as before;
  // a record the flush did not keep is reported first.
  absl::Status synced = AwaitSync(l, *me);
  return synced.ok() ? s : synced;
}

void DiskCache::PendingSync::Wake() {
  wakes.fetch_add(1, std::memory_order_release);
  wakes.notify_one();
}

void DiskCache::SettlePending(uint64_t seq, const absl::Status& s) {
  // Records are appended in sequence order, so the settled ones lead; the
  // list keeps them alive until each is woken.
  const auto unsettled =
      std::find_if(pending_.begin(), pending_.end(), [seq](const auto& p) { return p->seq > seq; });
  for (auto it = pending_.begin(); it != unsettled; ++it) {
    (*it)->result = s;
    (*it)->done.store(true, std::memory_order_release);
    (*it)->Wake();
  }
  pending_.erase(pending_.begin(), unsettled);
}

void DiskCache::FailPending(const absl::Status& cause) {
  if (wfd_) {
    if (wfd_->Truncate(sync_floor_).ok()) {
      cur_batch_size_ = sync_floor_;
    } else {
      wfd_.reset();
    }
  }
  SettlePending(appended_, WrapFileOperationError(kOpSync, cause, opt_.path, cur_write_file_)
                               .WithDetails("failed_to_sync_write"));
}

void DiskCache::SettleFlush(const absl::Status& s, uint64_t upto, int64_t end) {
  if (!s.ok()) return FailPending(s);
  sync_floor_ = std::max(sync_floor_, end);
  SettlePending(upto, absl::OkStatus());
}

void DiskCache::FlushPendingLocked() {
  sync_cv_.wait(wlock_, [this] { return !syncing_; });
  if (pending_.empty()) return;
  SettleFlush(wfd_ ? wfd_->Sync() : absl::FailedPreconditionError("write file lost"), appended_,
              cur_batch_size_.load());
}

absl::Status DiskCache::AwaitSync(std::unique_lock<InstrumentedMutex>& l, PendingSync& me) {
  for (;;) {
    if (me.done.load(std::memory_order_acquire)) return me.result;
    if (syncing_) {
      // Woken once settled, or to flush next when the running flush ends
      // without this record.
      const uint32_t seen = me.wakes.load(std::memory_order_acquire);
      l.unlock();
      me.wakes.wait(seen, std::memory_order_acquire);
      if (me.done.load(std::memory_order_acquire)) return me.result;
      l.lock();
      continue;
    }
    if (!wfd_) {
      FlushPendingLocked();
      continue;
    }
    // This put flushes for every record appended so far; puts arriving
    // meanwhile append and wait for the next flush. Truncation, rotation and
    // dropping of the write file wait until this flush is over.
    syncing_ = true;
    const uint64_t upto = appended_;
    const int64_t end = cur_batch_size_.load();
    File& file = *wfd_;
    l.unlock();
    absl::Status s = file.Sync();
    l.lock();
    syncing_ = false;
    SettleFlush(s, upto, end);
    sync_cv_.notify_all();
    if (!pending_.empty()) pending_.front()->Wake();
  }
}

absl::Status DiskCache::DoPut(std::string_view data, const std::shared_ptr<PendingSync>& me) {
  const int64_t n = static_cast<int64_t>(data.size());
  if (FullFor(n)) {
    if (opt_.no_drop) {
      return WrapPutError(ErrCacheFull(), opt_.path, n).WithDetails("no_drop_enabled");
    }
    if (opt_.filo_drop) {
      stats_.dropped_exceed_max_capacity.Observe(static_cast<double>(n));
      return WrapPutError(ErrCacheFull(), opt_.path, n).WithDetails("filo_drop_policy");
    }
    absl::Status s = DropBatch();
    if (!s.ok()) return WrapPutError(s, opt_.path, n).WithDetails("failed_to_drop_batch");
  }
  const int64_t limit = RecordLimit();
  if (n > limit) {
    return WrapPutError(ErrTooLargeData(), opt_.path, n)
        .WithDetails(absl::StrFormat("max_size=%d, actual_size=%d", limit, n));
  }
  absl::Status s = EnsureWriteFile();
  if (!s.ok()) return WrapPutError(s, opt_.path, n).WithDetails("failed_to_reopen_write_file");

  const int64_t start = cur_batch_size_.load();
  char header[4];
  PutLE32(header, static_cast<uint32_t>(n));
  std::string_view step = "failed_to_write_header";
  s = wfd_->Append(std::string_view(header, 4), data);
  if (!s.ok()) {
    // Which half failed is not visible through one writev; the file size tells.
    absl::StatusOr<int64_t> now_size = wfd_->Size();
    if (now_size.ok() && *now_size >= start + 4) step = "failed_to_write_data";
    // A failed put leaves nothing behind: no torn record for later appends to
    // follow, and no record the caller believes was refused.
    if (!wfd_->Truncate(start).ok()) {
      // The file goes; what other puts appended before the torn record is
      // flushed first, and a reopening cuts the torn tail off.
      FlushPendingLocked();
      wfd_.reset();
    }
    return WrapFileOperationError(kOpWrite, s, opt_.path, cur_write_file_).WithDetails(step);
  }
  cur_batch_size_.fetch_add(n + 4);
  wfd_last_write_ = absl::ToUnixNanos(opt_.clock());
  if (start == 0) wfd_first_write_ = wfd_last_write_.load();
  if (me != nullptr) {
    me->seq = ++appended_;
    pending_.push_back(me);
  }
  if (cur_batch_size_.load() >= opt_.batch_size) {
    s = RotateLocked(opt_.batch_size);
    if (!s.ok()) return WrapPutError(s, opt_.path, n).WithDetails("failed_to_rotate_batch");
  }
  return absl::OkStatus();
}

absl::Status DiskCache::StreamPut(const StreamReader& reader, int64_t size) {
  LatencyTimer timer(&stats_.put_latency);
  if (size <= 0) {
    timer.Cancel();
    return NewCacheError(kOpStreamPut, ErrInvalidStreamSize(),
                         absl::StrFormat("invalid_size=%d", size))
        .WithPath(opt_.path);
  }
  std::lock_guard<InstrumentedMutex> l(wlock_);
  if (FullFor(size)) {
    timer.Cancel();
    return NewCacheError(kOpStreamPut, ErrCacheFull(),
                         absl::StrFormat("capacity_exceeded: current=%d, new=%d, max=%d",
                                         size_.load(), size, opt_.capacity))
        .WithPath(opt_.path);
  }
  const int64_t limit = RecordLimit();
  if (size > limit) {
    timer.Cancel();
    return NewCacheError(kOpStreamPut, ErrTooLargeData(),
                         absl::StrFormat("size_exceeded: max=%d, actual=%d", limit, size))
        .WithPath(opt_.path);
  }
  absl::Status s = EnsureWriteFile();
  if (!s.ok()) {
    return WrapFileOperationError(kOpSeek, s, opt_.path, cur_write_file_)
        .WithDetails("failed_to_get_current_position");
  }
  return DoStreamPut(reader, size);
}

absl::Status DiskCache::DoStreamPut(const StreamReader& reader, int64_t size) {
  // A stream record is not flushed, but a failed flush must not cut it off:
  // the pending records are settled before it is appended.
  FlushPendingLocked();
  const int64_t start = cur_batch_size_.load();
  char header[4];
  PutLE32(header, static_cast<uint32_t>(size));
  absl::Status s = wfd_->Append(std::string_view(header, 4));
  if (!s.ok()) {
    if (!wfd_->Truncate(start).ok()) wfd_.reset();
    return WrapFileOperationError(kOpWrite, s, opt_.path, cur_write_file_)
        .WithDetails("failed_to_write_stream_header");
  }
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(size, 64 * 1024)));
  int64_t copied = 0;
  absl::Status copy_err;
  while (copied < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - copied, buf.size()));
    absl::StatusOr<size_t> got = reader(std::span<char>(buf.data(), want));
    if (!got.ok()) {
      copy_err = got.status();
      break;
    }
    if (*got == 0) break;
    s = wfd_->Append(std::string_view(buf.data(), std::min(*got, want)));
    if (!s.ok()) {
      copy_err = s;
      break;
    }
    copied += static_cast<int64_t>(std::min(*got, want));
  }
  if (copied < size) {
    if (absl::Status t = wfd_->Truncate(start); !t.ok()) {
      last_err_ = NewCacheError(kOpStreamPut, t,
                                absl::StrFormat("failed_to_fallback_to_position_%d", start))
                      .WithPath(opt_.path)
                      .WithFile(cur_write_file_);
      wfd_.reset();
    }
    // A stream that ends early is as much a failure as one that breaks: the
    // record was not stored.
    absl::Status cause = copy_err.ok() ? ErrUnexpectedReadSize() : copy_err;
    return NewCacheError(
               kOpStreamPut, cause,
               absl::StrFormat("failed_to_copy_stream_data: expected=%d, copied=%d", size, copied))
        .WithPath(opt_.path)
        .WithFile(cur_write_file_);
  }
  cur_batch_size_.fetch_add(size + 4);
  sync_floor_ = cur_batch_size_.load();
  if (start == 0) wfd_first_write_ = absl::ToUnixNanos(opt_.clock());
  if (cur_batch_size_.load() >= opt_.batch_size) {
    s = RotateLocked();
    if (!s.ok()) {
      return NewCacheError(kOpStreamPut, s, "failed_to_rotate_after_stream_put")
          .WithPath(opt_.path);
    }
  }
  return absl::OkStatus();
}

absl::Status DiskCache::Rotate() {
  std::lock_guard<InstrumentedMutex> l(wlock_);
  return RotateLocked();
}

absl::StatusOr<int64_t> DiskCache::SequenceOf(const std::string& path) const {
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::vector<absl::string_view> parts = absl::StrSplit(base, '.');
  if (parts.size() != 2) {
    return WrapFileOperationError(kOpRotate, ErrInvalidDataFileName(), opt_.path, path)
        .WithDetails(absl::StrFormat("invalid_filename_format: %s", path));
  }
  std::string suffix(parts[1]);
  std::optional<int64_t> last = ParseInt64(suffix);
  if (!last || *last == std::numeric_limits<int64_t>::max()) {
    bool syntax_ok = suffix.find_first_not_of("+-0123456789") == std::string::npos &&
                     suffix.find_first_of("0123456789") != std::string::npos;
    return WrapFileOperationError(kOpRotate, ErrInvalidDataFileNameSuffix(), opt_.path, path)
        .WithDetails(absl::StrFormat(
            "failed_to_parse_sequence_from_filename: %s, error: strconv.ParseInt: parsing "
            "\"%s\": %s",
            suffix, suffix, syntax_ok ? "value out of range" : "invalid syntax"));
  }
  return *last;
}

absl::StatusOr<std::string> DiskCache::NextDataFileName() const {
  int64_t seq = 0;
  if (!data_files_.empty()) {
    absl::StatusOr<int64_t> last = SequenceOf(data_files_.back().path);
    if (!last.ok()) return last.status();
    seq = *last + 1;
  }
  // A retired file is off the list but still on disk under its name while
  // records of it are held: a rotation must not rename onto it.
  seq = std::max(seq, retired_sequence_.load() + 1);
  return absl::StrFormat("%s/data.%032d", opt_.path, seq);
}

absl::Status DiskCache::RotateLocked(int64_t min_size) {
  // The records of the file that closes are on disk before it is renamed.
  FlushPendingLocked();
  // Puts that passed the batch size while a flush ran all come here: the
  // first rotates, and the others must not close a file just opened.
  if (cur_batch_size_.load() < min_size) return absl::OkStatus();
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  struct Count {
    DiskCache* c;
    ~Count() {
      c->stats_.rotate_total.fetch_add(1);
      c->stats_.datafiles = static_cast<int64_t>(c->data_files_.size());
    }
  } count{this};

  absl::Status s = EnsureWriteFile();
  if (!s.ok()) {
    return NewCacheError(kOpRotate, s, "failed_to_open_new_write_file").WithPath(opt_.path);
  }
  // The name comes first: a marker must never be left in front of records
  // that later puts append.
  absl::StatusOr<std::string> next = NextDataFileName();
  if (!next.ok()) return next.status();
  const int64_t records_end = cur_batch_size_.load();
  char marker[4];
  PutLE32(marker, kEndMarker);
  s = wfd_->Append(std::string_view(marker, 4));
  if (!s.ok()) {
    const bool kept = wfd_->Truncate(records_end).ok();
    if (!kept) wfd_.reset();
    // On a full disk the file goes on without its marker (the reader ends it
    // after its last record): only reading its records frees the disk.
    if (!kept || !absl::IsResourceExhausted(s)) {
      return WrapFileOperationError(kOpWrite, s, opt_.path, cur_write_file_)
          .WithDetails("failed_to_write_eof_marker_during_rotate");
    }
    log_->Warnf("rotating %s without its end marker: %s", cur_write_file_, s.message());
  }
  s = wfd_->Close();
  wfd_.reset();
  // From here a failure leaves no open write file; the next put or rotation
  // reopens "data", and the reopening cuts a trailing marker off.
  if (!s.ok()) {
    return WrapFileOperationError(kOpClose, s, opt_.path, cur_write_file_)
        .WithDetails("failed_to_close_write_file_during_rotate");
  }
  if (::rename(cur_write_file_.c_str(), next->c_str()) != 0) {
    return WrapRotateError(SysError("rename", cur_write_file_, errno), opt_.path, cur_write_file_,
                           *next)
        .WithDetails("failed_to_rename_file_during_rotate");
  }
  cur_batch_size_ = 0;
  int64_t counted = 0;
  absl::StatusOr<int64_t> size = FileSize(*next);
  if (!size.ok()) {
    log_->Warnf("failed to stat rotated file %s: %s", *next, size.status().message());
  } else if (*size > 4) {
    counted = *size;
    AddSize(counted);
    stats_.put_bytes.Observe(static_cast<double>(counted));
  }
  data_files_.push_back({*next, counted});
  SortDataFiles();
  s = OpenWriteFile();
  if (!s.ok()) {
    return NewCacheError(kOpRotate, s, "failed_to_open_new_write_file").WithPath(opt_.path);
  }
  return absl::OkStatus();
}

absl::Status DiskCache::DropBatch() {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  if (data_files_.empty()) return absl::OkStatus();
  const DataFile oldest = data_files_.front();
  // Deleting first: a file that cannot be deleted stays listed and is still
  // read where the reader stands.
  if (::unlink(oldest.path.c_str()) != 0 && errno != ENOENT) {
    return WrapFileOperationError(kOpRemove, SysError("remove", oldest.path, errno), opt_.path,
                                  oldest.path)
        .WithDetails("failed_to_remove_file_during_drop");
  }
  if (oldest.path == cur_readfile_) {
    // The reader may be inside a read of this file; it holds its own
    // reference and lets go when it sees the mark.
    if (rfd_) rfd_->dropped = true;
    rfd_.reset();
    cur_readfile_.clear();
  }
  AddSize(-oldest.counted);
  data_files_.erase(data_files_.begin());
  stats_.dropped_exceed_max_capacity.Observe(static_cast<double>(oldest.counted));
  log_->Warnf("cache over its capacity of %d bytes: dropped its oldest file %s (%d bytes)",
              opt_.capacity, oldest.path, oldest.counted);
  stats_.datafiles = static_cast<int64_t>(data_files_.size());
  return absl::OkStatus();
}

}  // namespace qv::diskcache
