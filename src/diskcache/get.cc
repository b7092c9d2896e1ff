// The read side of DiskCache: taking records out of the oldest data file,
// waking an idle write file, passing end markers, skipping damaged files and
// switching to the next file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "absl/strings/str_format.h"
#include "gotext/go_duration.h"
#include "diskcache/disk_cache.h"

namespace qv::diskcache {

// The record is read into a vector local to DoGet, so the view passed to fn is valid only during
// the call.
absl::Status DiskCache::Get(const Fn& fn) { return DoGet(BufMode::kNew, {}, nullptr, fn); }

absl::Status DiskCache::BufGet(std::span<char> buf, const Fn& fn) {
  return DoGet(BufMode::kGiven, buf, nullptr, fn);
}

absl::Status DiskCache::BufCallbackGet(const BufFunc& bfn, const Fn& fn) {
  return DoGet(BufMode::kCallback, {}, bfn, fn);
}

// On success record points into the buffer bfn supplied, and the record stays outstanding until
// its lease is passed to Settle. On failure record is left untouched.
absl::StatusOr<Lease> DiskCache::Take(const BufFunc& bfn, std::string_view* record) {
  Taken taken;
  absl::Status s = DoGet(BufMode::kCallback, {}, bfn, nullptr, &taken);
  if (!s.ok()) return s;
  *record = taken.record;
  return taken.lease;
}

// Runs under rlock_, which its callers already hold. Ids count upwards, so a settled lease does
// not match a later record.
Lease DiskCache::Hold(Held h) {
  const uint64_t id = ++next_lease_;
  held_.emplace(id, std::move(h));
  return Lease{id};
}

// Ends a lease from Take. A consumed record lets the stored position move on or its retired file
// be deleted; any other goes back to be handed out again. An unknown or already settled id returns
// OK and changes nothing.
absl::Status DiskCache::Settle(const Lease& lease, bool consumed) {
  std::lock_guard<InstrumentedMutex> l(rlock_);
  auto it = held_.find(lease.id);
  if (it == held_.end()) return absl::OkStatus();
  Held h = std::move(it->second);
  held_.erase(it);
  // The record went with its file, so there is neither a position to store nor anything to hand
  // out again.
  if (h.file->dropped) return absl::OkStatus();
  if (!consumed) {
    stats_.seek_back_total.fetch_add(1);
    // Inserted before the first larger offset: with 10 and 40 waiting, a record at 20 goes between
    // them.
    auto at = std::find_if(returned_.begin(), returned_.end(),
                           [&h](const Held& r) { return r.offset > h.offset; });
    returned_.insert(at, std::move(h));
    return absl::OkStatus();
  }
  // Reading has moved on from this file, so its offset must not touch the position of the current
  // one. What remains is to delete the file if this was its last outstanding record.
  if (h.file != reading_) return RemoveRetired(h.file);
  if (h.len == 0) return absl::OkStatus();
  return DumpPos();
}

absl::Status DiskCache::RemoveRetired(const std::shared_ptr<ReadFile>& file) {
  // Returned records count as well as held ones, since they are still to be read from this file.
  if (Referenced(file)) return absl::OkStatus();
  auto it = std::find_if(retired_.begin(), retired_.end(),
                         [&file](const Retired& r) { return r.file == file; });
  if (it == retired_.end()) return absl::OkStatus();
  const std::string path = std::move(it->path);
  retired_.erase(it);
  // ENOENT is accepted, because a file that is already gone is the wanted result.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return WrapFileOperationError(kOpRemove, SysError("remove", path, errno), opt_.path, path)
        .WithDetails("failed_to_remove_consumed_file");
  }
  stats_.remove_total.fetch_add(1);
  return absl::OkStatus();
}

absl::StatusOr<bool> DiskCache::TakeReturned(const BufFunc& bfn, Taken* take) {
  while (!returned_.empty()) {
    // A copy, so that the record stays at the front of the queue until it has been read in full.
    Held h = returned_.front();
    if (h.file->dropped) {
      returned_.pop_front();
      continue;
    }
    std::span<char> buf = bfn ? bfn() : std::span<char>();
    // Unlike in DoGet, a buffer that is too small loses nothing here: the record stays queued and
    // a later call with more room gets it. Without bfn only an empty record fits.
    if (static_cast<int64_t>(buf.size()) < h.len) {
      return WrapGetError(ErrTooSmallReadBuffer(), opt_.path, reading_path_)
          .WithDetails(
              absl::StrFormat("buffer_too_small: required=%d, provided=%d", h.len, buf.size()));
    }
    // The offset is that of the 4-byte header, so the data begins 4 bytes further on. The shared
    // ReadFile keeps the descriptor open even after the reader has switched files.
    absl::StatusOr<size_t> got =
        h.file->file.ReadAt(buf.data(), static_cast<size_t>(h.len), h.offset + 4);
    if (!got.ok() || static_cast<int64_t>(*got) < h.len) {
      return WrapFileOperationError(kOpRead, got.ok() ? ErrUnexpectedReadSize() : got.status(),
                                    opt_.path, reading_path_)
          .WithDetails("returned_record_read");
    }
    returned_.pop_front();
    take->record = std::string_view(buf.data(), static_cast<size_t>(h.len));
    take->lease = Hold(std::move(h));
    return true;
  }
  return false;
}

bool DiskCache::Referenced(const std::shared_ptr<ReadFile>& file) const {
  if (!file) return false;
  auto on_file = [&file](const Held& h) { return h.file == file; };
  return std::any_of(returned_.begin(), returned_.end(), on_file) ||
         std::any_of(held_.begin(), held_.end(), [&](const auto& kv) { return on_file(kv.second); });
}

// The lowest offset in the current file that is still outstanding. With records at 0, 10 and 20,
// read_offset_ at 30 and the one at 10 unsettled, the result is 10, although the one at 20 is
// done. A stored position therefore never passes an unsettled record; the price is that settled
// records behind it may be read again.
int64_t DiskCache::PersistedSeek() const {
  int64_t seek = read_offset_;
  for (const Held& h : returned_) {
    if (h.file == reading_) seek = std::min(seek, h.offset);
  }
  for (const auto& [id, h] : held_) {
    if (h.file == reading_) seek = std::min(seek, h.offset);
  }
  return seek;
}

absl::Status DiskCache::DumpPos() {
  if (opt_.no_pos) return absl::OkStatus();
  // The position is the absolute offset, so records that are not dumped
  // (empty ones, skipped ones) never shift later positions.
  pos_.SetSeek(PersistedSeek());
  absl::StatusOr<bool> written = pos_.DumpFile(opt_.clock());
  if (!written.ok()) {
    return WrapPosError(written.status(), opt_.path, read_offset_)
        .WithDetails("failed_to_update_position_after_get");
  }
  // DumpFile reports whether it wrote, and calls that did not write are not counted.
  if (*written) stats_.pos_updated_get.fetch_add(1);
  return absl::OkStatus();
}

// The common path of the Get variants and Take. With take set, the record is leased and Settle
// deals with the position; otherwise fn decides on the spot. rlock_ is held throughout, also while
// fn and bfn run, so a slow callback holds up other reads and Settle.
absl::Status DiskCache::DoGet(BufMode mode, std::span<char> given, const BufFunc& bfn,
                              const Fn& fn, Taken* take) {
  std::lock_guard<InstrumentedMutex> l(rlock_);
  // The destructor records the time on each way out, unless the call passed an end marker and then
  // found no further file to read. Waiting for rlock_ is not included, since the clock starts
  // after it.
  struct Latency {
    SummaryStat* stat;
    bool after_marker = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Latency() {
      if (!after_marker) {
        stat->Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
  } latency{&stats_.get_latency};

  // Returned records go out before new ones, and before WakeUp can rotate anything.
  if (take != nullptr) {
    absl::StatusOr<bool> again = TakeReturned(bfn, take);
    if (!again.ok()) return again.status();
    if (*again) return absl::OkStatus();
  }
  absl::Status s = WakeUp();
  if (!s.ok()) return s;
  std::vector<char> owned;
  // A pass either returns or leads on to the next file: after an end marker, a damaged file or a
  // dropped one. With no file left it ends in ErrNoData.
  for (;;) {
    if (reading_ && reading_->dropped) reading_.reset();

    if (!reading_) {
      // Also reached after a consumed file could not be deleted: reading_ is empty then but
      // cur_readfile_ still names it, so this tries the deletion again.
      s = SwitchNextFile();
      if (!s.ok()) return WrapGetError(s, opt_.path, "");
      if (!reading_) return ErrNoData();
    }
    latency.after_marker = false;
    absl::StatusOr<size_t> got = reading_->file.ReadAt(batch_header_, 4, read_offset_);
    if (!got.ok() || *got < 4) {
      // Damaged or cut short. A clean end without a marker is not worth a line.
      if (!got.ok()) {
        log_->Errorf("read %d bytes header error: %s", 4, got.status().message());
      } else if (*got > 0) {
        log_->Errorf("invalid header length: %d, expect %d", *got, 4);
      }
      s = SkipBadFile();
      if (!s.ok()) return s;
      continue;
    }
    const uint32_t header = GetLE32(batch_header_);
    // Must come before the length check, which would otherwise take the marker for a record length
    // and treat a finished file as damaged.
    if (header == kEndMarker) {
      latency.after_marker = true;
      // Copied because the switch clears or replaces reading_path_, and the error should name the
      // file that ended.
      std::string consumed = reading_path_;
      s = SwitchNextFile();
      if (!s.ok()) {
        return WrapGetError(s, opt_.path, consumed).WithDetails("eof_encountered_during_get");
      }
      continue;
    }
    const int64_t n = header;
    // A length beyond the bytes left cannot be a record of this file: the
    // file is damaged, and nothing is allocated for the claimed length.
    if (n > cur_read_size_ - read_offset_ - 4) {
      log_->Errorf("record length %d at offset %d exceeds the %d bytes left in %s", n, read_offset_,
                   cur_read_size_ - read_offset_ - 4, reading_path_);
      s = SkipBadFile();
      if (!s.ok()) return s;
      continue;
    }
    std::span<char> buf;
    switch (mode) {
      case BufMode::kNew:
        owned.resize(static_cast<size_t>(n));
        buf = std::span<char>(owned);
        break;
      case BufMode::kGiven:
        buf = given;
        break;
      case BufMode::kCallback:
        if (bfn) buf = bfn();
        break;
    }
    if (static_cast<int64_t>(buf.size()) < n) {
      // The record is passed over for good, header included: at offset 100 with 50 bytes the next
      // read starts at 154. Staying put would make a caller with a fixed buffer fail on the same
      // record forever.
      read_offset_ += 4 + n;
      log_->Warnf(
          "got %d bytes to buffer with len %d, seek to new read position %d, drop %d bytes within "
          "file %s",
          n, buf.size(), read_offset_, n, reading_path_);
      stats_.dropped_too_small_read_buffer.Observe(static_cast<double>(n));
      return WrapGetError(ErrTooSmallReadBuffer(), opt_.path, reading_path_)
          .WithDetails(
              absl::StrFormat("buffer_too_small: required=%d, provided=%d", n, buf.size()));
    }
    got = reading_->file.ReadAt(buf.data(), static_cast<size_t>(n), read_offset_ + 4);
    // read_offset_ has not moved, so the next call tries the same record again.
    if (!got.ok()) {
      return WrapFileOperationError(kOpRead, got.status(), opt_.path, reading_path_)
          .WithDetails(absl::StrFormat("data_read: expected=%d, actual=%d", n, 0));
    }
    if (static_cast<int64_t>(*got) < n) {
      // The file is shorter than when it was opened; the next read finds the
      // header past its end and skips the file.
      cur_read_size_ = read_offset_ + 4 + static_cast<int64_t>(*got);
      return WrapGetError(ErrUnexpectedReadSize(), opt_.path, reading_path_)
          .WithDetails(absl::StrFormat("partial_read: expected=%d, actual=%d", n, *got));
    }
    // Dropped under our feet: the record went with its file.
    if (reading_->dropped) continue;

    if (take != nullptr) {
      // The lease stores the header's offset, before read_offset_ moves. No position is dumped
      // here, because the record is not consumed until Settle says so.
      take->lease = Hold(Held{reading_, read_offset_, n});
      take->record = std::string_view(buf.data(), static_cast<size_t>(n));
      read_offset_ += 4 + n;
      return absl::OkStatus();
    }
    absl::Status fn_err;
    if (fn) {
      fn_err = fn(std::string_view(buf.data(), static_cast<size_t>(n)));
      // Returning before read_offset_ moves makes the next call deliver the same record. With
      // no_fallback_on_error the record counts as consumed, and fn's error is still returned at
      // the end.
      if (!fn_err.ok() && !opt_.no_fallback_on_error) {
        stats_.seek_back_total.fetch_add(1);
        return fn_err;
      }
    }
    read_offset_ += 4 + n;
    // An empty record only moves the position in memory; the next dump carries it to the file.
    if (n > 0) {
      if (absl::Status ps = DumpPos(); !ps.ok()) return ps;
    } else if (!opt_.no_pos) {
      pos_.SetSeek(PersistedSeek());
    }
    return fn_err;
  }
}

// Rotates the write file when its data has waited too long, so that a reader can get at records
// that would otherwise sit there until the next rotation.
absl::Status DiskCache::WakeUp() {
  const int64_t now = absl::ToUnixNanos(opt_.clock());
  const absl::Duration idle = absl::Nanoseconds(now - wfd_last_write_.load());
  // A steady stream never leaves the file idle: its oldest record decides.
  const absl::Duration age = absl::Nanoseconds(now - wfd_first_write_.load());
  // With a wakeup of 3s, a file last written 1s ago whose first record is 5s old is rotated. A
  // file without data is left alone, however old it is.
  if ((idle <= opt_.wakeup && age <= opt_.wakeup) || cur_batch_size_.load() <= 0) {
    return absl::OkStatus();
  }
  stats_.wakeup_total.fetch_add(1);
  // Taken while rlock_ is held, so the order is rlock_ before wlock_; taking them the other way
  // round elsewhere could deadlock.
  std::lock_guard<InstrumentedMutex> l(wlock_);
  absl::Status s = RotateLocked(1);
  if (!s.ok()) {
    return NewCacheError(kOpGet, s,
                         absl::StrFormat("failed_to_wakeup_sleeping_write_file: idle_time=%s, "
                                         "batch_size=%d",
                                         gotext::DurationString(idle), cur_batch_size_.load()))
        .WithPath(opt_.path);
  }
  return absl::OkStatus();
}

absl::Status DiskCache::SwitchNextFile() {
  // Saved first, since the removal clears reading_path_.
  std::string current = reading_path_;
  absl::Status s = RemoveCurrentReadingFile();
  if (!s.ok()) {
    return NewCacheError(kOpSwitch, s, "failed_to_remove_current_reading_file")
        .WithPath(opt_.path)
        .WithFile(current);
  }
  return DoSwitchNextFile();
}

absl::Status DiskCache::RemoveCurrentReadingFile() {
  std::string path;
  bool held = false;
  {
    std::lock_guard<InstrumentedMutex> l(rwlock_);
    // Decided before reading_ is reset, as the outstanding records are found by comparing with
    // that pointer. A file with such records moves to retired_, which keeps its path for
    // RemoveRetired.
    held = Referenced(reading_);
    if (held && !cur_readfile_.empty()) {
      retired_.push_back({reading_, cur_readfile_});
      if (absl::StatusOr<int64_t> seq = SequenceOf(cur_readfile_); seq.ok()) {
        retired_sequence_ = std::max(retired_sequence_.load(), *seq);
      }
    }
    reading_.reset();
    rfd_.reset();
    if (cur_readfile_.empty()) return absl::OkStatus();
    path = cur_readfile_;
  }
  // Deleting a large file takes milliseconds, and rotation takes rwlock_ with
  // every put waiting behind it: the file goes outside the lock. It stays
  // listed until it is gone, so a file that cannot be deleted is tried again
  // by the next read, and a capacity drop meanwhile finds it as before.
  absl::StatusOr<int64_t> size = FileSize(path);
  // A file whose records are still held goes once the last is settled.
  if (size.ok() && !held) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return WrapFileOperationError(kOpRemove, SysError("remove", path, errno), opt_.path, path)
          .WithDetails("failed_to_remove_consumed_file");
    }
    stats_.get_bytes.Observe(static_cast<double>(*size));
  }
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  stats_.remove_total.fetch_add(1);
  for (auto it = data_files_.begin(); it != data_files_.end(); ++it) {
    if (it->path == path) {
      // Takes off the amount that was counted for this entry, not the size just measured, so that
      // the total stays consistent with what was added.
      AddSize(-it->counted);
      data_files_.erase(it);
      break;
    }
  }
  stats_.datafiles = static_cast<int64_t>(data_files_.size());
  // The lock was released during the deletion, so the name is cleared only if it still means this
  // file.
  if (cur_readfile_ == path) cur_readfile_.clear();
  reading_path_.clear();
  return absl::OkStatus();
}

absl::Status DiskCache::DoSwitchNextFile() {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  if (!opt_.no_pos) {
    // The old position belongs to the file just left; clearing it first keeps that offset from
    // being applied to the next file.
    absl::Status s = pos_.Reset();
    if (!s.ok()) {
      return NewCacheError(kOpSwitch, s, "failed_to_reset_position_for_switch").WithPath(opt_.path);
    }
  }
  while (!data_files_.empty()) {
    const std::string path = data_files_.front().path;
    absl::StatusOr<File> f = File::Open(path, O_RDONLY);
    if (!f.ok() && absl::IsNotFound(f.status())) {
      // Gone from under the cache: there is nothing left to read or delete.
      log_->Warnf("data file %s vanished, passing over it", path);
      // The vanished file still weighs on the total until its entry goes, so both are corrected
      // together.
      AddSize(-data_files_.front().counted);
      data_files_.erase(data_files_.begin());
      stats_.datafiles = static_cast<int64_t>(data_files_.size());
      continue;
    }
    if (!f.ok()) {
      // Not named as the read file: the next read tries the same file again
      // instead of deleting data it could not read.
      return WrapFileOperationError(kOpOpen, f.status(), opt_.path, path)
          .WithDetails("failed_to_open_next_read_file: available_files=" + DataFilePaths());
    }
    absl::StatusOr<int64_t> size = f->Size();
    if (!size.ok()) {
      return WrapFileOperationError(kOpStat, size.status(), opt_.path, path)
          .WithDetails("failed_to_stat_read_file");
    }
    auto rf = std::make_shared<ReadFile>();
    rf->file = std::move(*f);
    rfd_ = reading_ = rf;
    // From here on the file counts as the read file, and a later switch will delete it. That is
    // why the names are set only once open and stat have succeeded.
    cur_readfile_ = reading_path_ = path;
    cur_read_size_ = *size;
    read_offset_ = 0;
    if (!opt_.no_pos) {
      pos_.Set(0, path);
      // Written at once, so that the stored position names the new file before a record is taken
      // from it. If this fails, the file stays selected and the next call reads on from it.
      absl::Status s = pos_.DoDumpFile();
      if (!s.ok()) {
        return NewCacheError(kOpSwitch, s, "failed_to_dump_position_after_switch")
            .WithPath(opt_.path)
            .WithFile(path);
      }
      stats_.pos_updated_switch.fetch_add(1);
    }
    return absl::OkStatus();
  }
  // No file is not an error here: reading_ stays empty and DoGet turns that into ErrNoData.
  return absl::OkStatus();
}

absl::Status DiskCache::SkipBadFile() {
  // Size and name are copied because the switch overwrites both, and the statistics and the error
  // need those of the bad file.
  const int64_t size = cur_read_size_;
  const std::string name = reading_path_;
  log_->Warnf("skip bad file %s with size %d bytes", name, size);
  // Switching deletes the bad file like a consumed one, unless records from it are still
  // outstanding, so what was unread in it is lost.
  absl::Status s = SwitchNextFile();
  stats_.dropped_bad_data_file.Observe(static_cast<double>(size));
  if (!s.ok()) {
    return WrapGetError(s, opt_.path, name)
        .WithDetails(absl::StrFormat("failed_to_skip_bad_file: file_size=%d", size));
  }
  return absl::OkStatus();
}

}  // namespace qv::diskcache
