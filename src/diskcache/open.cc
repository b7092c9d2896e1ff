// Opening, closing, the directory lock and the text forms of DiskCache.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "diskcache/disk_cache.h"
#include "diskcache/metrics.h"

namespace qv::diskcache {
namespace {

// These three names are reserved at any depth of the cache tree: ListDataFiles skips each file
// that bears one of them.
constexpr char kWriteFileName[] = "data";
constexpr char kPosFileName[] = ".pos";
constexpr char kLockFileName[] = ".lock";

const char* Bool(bool b) { return b ? "true" : "false"; }

// End of the last complete record of a write file of `size` bytes. A torn
// record (a crash between header and payload, or inside either) and an end
// marker left at the very end by an interrupted rotation are cut off, so that
// records appended later stay readable.
absl::StatusOr<int64_t> CompleteRecordsEnd(const std::string& path, int64_t size) {
  absl::StatusOr<File> f = File::Open(path, O_RDONLY);
  if (!f.ok()) return f.status();
  int64_t off = 0;
  char header[4];
  // Steps from header to header, each a 4-byte little-endian length followed by that many payload
  // bytes. For a 7-byte record followed by 2 stray bytes, size is 9; at offset 7 a header would
  // need 11, so the loop ends and 7 is returned.
  while (off + 4 <= size) {
    absl::StatusOr<size_t> n = f->ReadAt(header, 4, off);
    if (!n.ok()) return n.status();
    if (*n < 4) return off;
    uint32_t len = GetLE32(header);
    // The marker has to be tested before the value is used as a length. At the very end it is cut
    // off; with bytes after it, size is returned and the file stays as it is.
    if (len == kEndMarker) return off + 4 == size ? off : size;
    if (off + 4 + static_cast<int64_t>(len) > size) return off;
    off += 4 + static_cast<int64_t>(len);
  }
  return off;
}

}  // namespace

// The three locks take the path and their wait statistics here, so Open finishes the path and the
// environment overrides before it constructs the object.
DiskCache::DiskCache(Options opt)
    : opt_(std::move(opt)),
      log_(base::SLogger("diskcache")),
      wlock_("write", opt_.path, &stats_.write_lock),
      rlock_("read", opt_.path, &stats_.read_lock),
      rwlock_("rw", opt_.path, &stats_.rw_lock) {}

DiskCache::~DiskCache() {
  // An explicit Close has already set closed_, so the work is not repeated. A destructor cannot
  // return the status, so it is dropped.
  if (!closed_) Close().IgnoreError();
  Untrack(this);
}

absl::StatusOr<std::unique_ptr<DiskCache>> Open(const std::vector<CacheOption>& options) {
  Options opt;
  for (const CacheOption& o : options) {
    // Options run in the order given, so a later one wins over an earlier one for the same field.
    // Empty functions are skipped.
    if (o) o(opt);
  }
  opt.path = CleanPath(opt.path);
  // The environment comes before the lock so that ENV_DISKCACHE_NO_LOCK
  // decides both the taking and the release of it.
  ApplyEnvOverrides(opt);
  std::unique_ptr<DiskCache> c(new DiskCache(std::move(opt)));
  absl::Status s = c->DoOpen();
  if (!s.ok()) {
    // Gives back what DoOpen had acquired before it failed; descriptors and a lock that were never
    // taken are passed over. The path in the error comes from c because opt has been moved from.
    c->Close().IgnoreError();
    return WrapOpenError(s, c->opt_.path).WithDetails("failed_to_open_diskcache").ToStatus();
  }
  // Only a fully opened cache is tracked, so a failed opening never shows up in the metrics.
  Track(c.get());
  return c;
}

// The steps build on each other: the directory must exist before the lock file can be created in
// it, the lock is held before any cache file is touched, and the data files are listed and sorted
// before the saved position is matched against the first of them.
absl::Status DiskCache::DoOpen() {
  const std::string& path = opt_.path;
  absl::Status s = MkdirAll(path, opt_.dir_perms);
  if (!s.ok()) {
    return NewCacheError(kOpCreate, s,
                         absl::StrFormat("failed_to_create_directory: perms=%o", opt_.dir_perms))
        .WithPath(path);
  }
  if (!opt_.no_lock) {
    s = TryLock();
    if (!s.ok()) {
      return WrapLockError(s, path, 0).WithDetails("failed_to_acquire_directory_lock");
    }
    log_->Infof("locked file %s ok", lock_file_);
  }
  if (!opt_.no_pos) {
    // The file name must be set before LoadUnfinishedFile, which asks pos_ for it.
    pos_.SetFile(path, CleanPath(path + "/" + kPosFileName));
    pos_.SetPolicy(opt_.pos_dump_count, opt_.pos_dump_interval);
  }
  cur_write_file_ = CleanPath(path + "/" + kWriteFileName);
  stats_.capacity = opt_.capacity;
  stats_.max_data = opt_.max_data_size;
  stats_.batch_size = opt_.batch_size;

  s = OpenWriteFile();
  if (!s.ok()) {
    return NewCacheError(kOpOpen, s, "failed_to_open_write_file")
        .WithPath(path)
        .WithFile(cur_write_file_);
  }
  s = ListDataFiles();
  if (!s.ok()) return s;
  if (!opt_.no_pos) {
    s = LoadUnfinishedFile();
    if (!s.ok()) {
      return NewCacheError(kOpOpen, s, "failed_to_load_position_file").WithPath(path);
    }
  }
  // Fixed once per opening. The order of the values matters, because the open_time series is
  // looked up by them position by position.
  labels_ = {Bool(opt_.no_fallback_on_error), Bool(opt_.no_lock), Bool(opt_.no_pos),
             Bool(opt_.no_sync), path};
  stats_.open_time = UnixNow();
  return absl::OkStatus();
}

absl::Status DiskCache::TryLock() {
  lock_file_ = CleanPath(opt_.path + "/" + kLockFileName);
  absl::StatusOr<File> f = File::Open(lock_file_, O_RDWR | O_CREAT, 0666);
  if (!f.ok()) return f.status();
  // flock locks belong to the open file description, so a second opening in
  // this process conflicts as well as another process.
  if (::flock(f->Fd(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because closing the file may overwrite it.
    int err = errno;
    if (absl::Status c = f->Close(); !c.ok()) log_->Errorf("Close: %s", c.message());
    if (err == EWOULDBLOCK) return absl::UnavailableError("locked");
    return SysError("flock", lock_file_, err);
  }
  // flock_ is filled only once the lock is held, and Unlock relies on this to tell an owner from a
  // refused opening.
  flock_ = std::move(*f);
  return absl::OkStatus();
}

void DiskCache::Unlock() {
  // After a refused TryLock flock_ is empty, so the cleanup in Open returns here and leaves the
  // holder's lock file in place. It also makes a second call do nothing.
  if (!flock_ || !flock_->IsOpen()) return;
  if (::flock(flock_->Fd(), LOCK_UN) != 0) {
    log_->Errorf("Flock: %s", SysError("flock", lock_file_, errno).message());
  }
  if (absl::Status s = flock_->Close(); !s.ok()) log_->Errorf("CLose: %s", s.message());
  flock_.reset();
  if (::unlink(lock_file_.c_str()) != 0) {
    log_->Errorf("Remove: %s", SysError("remove", lock_file_, errno).message());
  }
}

// Opens or creates the write file, repairs its tail and sets the counters that depend on its
// length. wfd_ is assigned last, so after a failure it is still empty and EnsureWriteFile can try
// again.
absl::Status DiskCache::OpenWriteFile() {
  const std::string& file = cur_write_file_;
  struct stat st;
  int64_t size = 0;
  // If stat fails, size stays 0 and the open below either creates the file or reports the error.
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return WrapFileOperationError(
          kOpCreate, absl::FailedPreconditionError("data file should not be dir"), opt_.path, file);
    }
    size = st.st_size;
  }
  absl::StatusOr<File> f = File::Open(file, O_WRONLY | O_APPEND | O_CREAT, opt_.file_perms);
  if (!f.ok()) {
    return WrapFileOperationError(kOpCreate, f.status(), opt_.path, file)
        .WithDetails("failed_to_open_write_file");
  }
  if (size > 0) {
    absl::StatusOr<int64_t> end = CompleteRecordsEnd(file, size);
    if (!end.ok()) {
      return WrapFileOperationError(kOpRead, end.status(), opt_.path, file)
          .WithDetails("failed_to_check_write_file_tail");
    }
    if (*end < size) {
      // The descriptor is in append mode, so the next write lands at the new end. With a 7-byte
      // record and a 4-byte marker, size goes from 11 to 7.
      absl::Status s = f->Truncate(*end);
      if (!s.ok()) {
        return WrapFileOperationError(kOpWrite, s, opt_.path, file)
            .WithDetails("failed_to_cut_torn_tail");
      }
      log_->Warnf("cut %d bytes of an incomplete record off the end of %s", size - *end, file);
      size = *end;
    }
  }
  // Bytes left by an earlier run count towards the batch size, so a file of 1000 bytes with a
  // batch size of 1010 needs only 10 more to reach it.
  cur_batch_size_ = size;
  sync_floor_ = size;
  // Both times start at the moment of opening, even for a file with old contents; its modification
  // time is not used.
  wfd_last_write_ = absl::ToUnixNanos(opt_.clock());
  wfd_first_write_ = wfd_last_write_.load();
  wfd_ = std::move(*f);
  return absl::OkStatus();
}

absl::Status DiskCache::EnsureWriteFile() {
  if (wfd_) return absl::OkStatus();
  return OpenWriteFile();
}

// Walks the whole tree, subdirectories included, and takes each entry that is neither a directory
// nor one of the reserved names as a data file, whatever it is called. One file whose size cannot
// be read fails the opening.
absl::Status DiskCache::ListDataFiles() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(opt_.path, ec);
  if (ec) {
    return WrapFileOperationError(kOpOpen, SysError("walk", opt_.path, ec.value()), opt_.path,
                                  opt_.path)
        .WithDetails("failed_to_walk_directory");
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code st_ec;
    // symlink_status does not follow links, so a link to a directory is not skipped here as a
    // directory.
    fs::file_status st = it->symlink_status(st_ec);
    if (!st_ec && fs::is_directory(st)) continue;
    std::string base = p.filename().string();
    if (base == kWriteFileName || base == kPosFileName || base == kLockFileName) continue;
    absl::StatusOr<int64_t> size = FileSize(p.string());
    if (!size.ok()) {
      return WrapFileOperationError(kOpOpen, size.status(), opt_.path, p.string())
          .WithDetails("failed_to_walk_directory");
    }
    AddSize(*size);
    data_files_.push_back({p.string(), *size});
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop like a
  // finished walk. Only ec tells the two apart, so it is checked again here.
  if (ec) {
    return WrapFileOperationError(kOpOpen, SysError("walk", opt_.path, ec.value()), opt_.path,
                                  opt_.path)
        .WithDetails("failed_to_walk_directory");
  }
  SortDataFiles();
  log_->Infof("on open loaded %d files", data_files_.size());
  stats_.datafiles = static_cast<int64_t>(data_files_.size());
  return absl::OkStatus();
}

// Resumes the data file that was being read when the position was last saved. A missing or empty
// position is normal and leaves reading to start afresh; a position that no longer fits the files
// is reset.
absl::Status DiskCache::LoadUnfinishedFile() {
  const std::string& fname = pos_.FileName();
  absl::StatusOr<std::optional<Pos>> loaded = PosFromFile(opt_.path, fname);
  if (!loaded.ok()) {
    if (absl::IsNotFound(loaded.status())) return absl::OkStatus();
    return WrapFileOperationError(kOpPos, loaded.status(), opt_.path, fname)
        .WithDetails("failed_to_load_position_file");
  }
  if (!loaded->has_value()) return absl::OkStatus();
  int64_t seek = (*loaded)->Seek();
  std::string name = (*loaded)->Name();
  pos_.Set(seek, name);
  // Only the oldest listed data file can be the one being read; any other
  // name (a consumed file, or a path outside the cache) is not followed.
  if (!data_files_.empty() && data_files_.front().path == name) {
    absl::StatusOr<File> f = File::Open(name, O_RDONLY);
    if (!f.ok() && !absl::IsNotFound(f.status())) {
      return WrapFileOperationError(kOpOpen, f.status(), opt_.path, name)
          .WithDetails(absl::StrFormat("failed_to_open_position_file: seek=%d", seek));
    }
    if (f.ok()) {
      absl::StatusOr<int64_t> size = f->Size();
      if (!size.ok()) {
        return WrapFileOperationError(kOpStat, size.status(), opt_.path, name)
            .WithDetails("failed_to_stat_read_file");
      }
      // An offset equal to the size is accepted: the file has been read to its end but is still
      // listed.
      if (seek < 0 || seek > *size) {
        log_->Warnf("position %d outside %s of %d bytes, reading it from the start", seek, name,
                    *size);
      } else {
        auto rf = std::make_shared<ReadFile>();
        rf->file = std::move(*f);
        // Both pointers share one ReadFile, so Close has to drop both. The path, size and offset
        // are set with them to describe the same file.
        rfd_ = reading_ = rf;
        cur_readfile_ = reading_path_ = name;
        cur_read_size_ = *size;
        read_offset_ = seek;
        return absl::OkStatus();
      }
    }
  }
  // Reached when the name is not the first data file, the file has vanished or the offset is out
  // of range. The stale position is cleared so that it is not applied to another file.
  absl::Status s = pos_.Reset();
  if (!s.ok()) {
    return WrapFileOperationError(kOpPos, s, opt_.path, fname)
        .WithDetails("failed_to_reset_position_after_missing_file");
  }
  return absl::OkStatus();
}

absl::Status DiskCache::Close() {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  // Set before anything can fail, so the destructor does not run Close again after an error.
  closed_ = true;
  // The lambda lets each failure return early while the close time below is still recorded.
  absl::Status result = [&]() -> absl::Status {
    if (rfd_) {
      absl::Status s = rfd_->file.Close();
      rfd_.reset();
      reading_.reset();
      if (!s.ok()) return WrapCloseError(s, opt_.path, "read_fd");
    }
    if (!opt_.no_lock) Unlock();
    if (wfd_) {
      absl::Status s = wfd_->Close();
      wfd_.reset();
      if (!s.ok()) return WrapCloseError(s, opt_.path, "write_fd");
    }
    absl::Status s = pos_.Close();
    if (!s.ok()) {
      return WrapPosError(s, opt_.path, pos_.Seek()).WithDetails("failed_to_close_position_file");
    }
    return absl::OkStatus();
  }();
  stats_.last_close_time = UnixNow();
  return result;
}

absl::Status DiskCache::LastErr() const {
  std::lock_guard<InstrumentedMutex> l(wlock_);
  return last_err_;
}

// Counts data files only; bytes still in the write file are not part of it. With no data files the
// answer is 0 whatever the counter holds.
int64_t DiskCache::Size() const {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  return data_files_.empty() ? 0 : size_.load();
}

// Unlike Size, this also sees records that are still in the write file and have not been rotated.
bool DiskCache::HasRecords() const {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  return !data_files_.empty() || cur_batch_size_.load() > 0;
}

// Compares whole paths byte by byte. The front of the list is what LoadUnfinishedFile takes as the
// oldest file.
void DiskCache::SortDataFiles() {
  std::sort(data_files_.begin(), data_files_.end(),
            [](const DataFile& a, const DataFile& b) { return a.path < b.path; });
}

// Moves the cache's own total and the published one by the same amount; a negative delta shrinks
// both.
void DiskCache::AddSize(int64_t delta) {
  size_.fetch_add(delta);
  stats_.size.fetch_add(delta);
}

// Takes no lock of its own; String calls it with rwlock_ held, which keeps the list from changing
// during the loop.
std::string DiskCache::DataFilePaths() const {
  std::vector<absl::string_view> paths;
  for (const DataFile& f : data_files_) paths.push_back(f.path);
  return absl::StrCat("[", absl::StrJoin(paths, " "), "]");
}

int64_t DiskCache::UnixNow() const { return absl::ToUnixSeconds(opt_.clock()); }

std::string DiskCache::String() const {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  // Up to 10 files are listed by path; from 11 on only their number is printed, which keeps the
  // line short.
  std::string files = data_files_.size() > 10 ? absl::StrCat(data_files_.size()) : DataFilePaths();
  return absl::StrFormat(
      "%s/[size: %d][fallback: %s][nosync: %s][nopos: %s][nolock: %s][files: %d][maxDataSize: "
      "%d][batchSize: %d][capacity: %d][dataFiles: %s]",
      opt_.path, size_.load(), Bool(opt_.no_fallback_on_error), Bool(opt_.no_sync),
      Bool(opt_.no_pos), Bool(opt_.no_lock), data_files_.size(), opt_.max_data_size,
      opt_.batch_size, opt_.capacity, files);
}

std::string DiskCache::Pretty() const {
  std::lock_guard<InstrumentedMutex> l(rwlock_);
  std::vector<std::string> lines = {
      "path: " + opt_.path,
      absl::StrFormat("size: %d", size_.load()),
      absl::StrFormat("max-data-size: %d", opt_.max_data_size),
      absl::StrFormat("capacity: %d", opt_.capacity),
      absl::StrFormat("data-files(%d):", data_files_.size()),
  };
  // With 20 files, indexes 0 to 10 are printed and the last line reports 9 omitted.
  constexpr size_t kListed = 11;
  for (size_t i = 0; i < data_files_.size() && i < kListed; ++i) {
    lines.push_back("\t" + data_files_[i].path);
  }
  if (data_files_.size() > kListed) {
    lines.push_back(absl::StrFormat("omitted %d files...", data_files_.size() - kListed));
  }
  lines.push_back(rfd_ ? "cur-read: " + cur_readfile_ : std::string("no-Get()"));
  return absl::StrJoin(lines, "\n");
}

}  // namespace qv::diskcache
