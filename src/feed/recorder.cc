/*
 * Saves batches of fed points to disk, one new file per batch. Record first checks the time limit
 * and the category and source lists, then encodes the batch as line protocol or JSON and passes
 * path and content to its RecordWriter. The file writer refuses to overwrite and reports an
 * existing file with a code of its own, which Record relies on to pick another name.
 */
#include "feed/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "gotext/go_duration.h"
#include "base/go_quote.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "point/encoder.h"
#include "point/pbjson.h"

namespace qv::feed {
namespace {

class FileWriter final : public RecordWriter {
 public:
  absl::Status write(const std::string& path, std::string_view data) override {
    std::error_code ec;
    // Existing directories are no error here, so the call can be repeated for every file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return absl::InternalError(ec.message());
    // O_EXCL makes the existence check and the creation one step, so two writers cannot both get
    // the same path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) return absl::AlreadyExistsError(std::strerror(err));
      return absl::InternalError(std::strerror(err));
    }
    size_t done = 0;
    // A write may take only part of the data. With 10 bytes of which 6 are taken, done becomes 6
    // and the next call offers the remaining 4.
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      // An interrupted call wrote nothing, so the same range is offered again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        return absl::InternalError(std::strerror(err));
      }
      done += static_cast<size_t>(n);
    }
    // Closing can be the first place where a delayed write error shows up, so its result counts as
    // well.
    if (::close(fd) != 0) return absl::InternalError(std::strerror(errno));
    return absl::OkStatus();
  }
};

// An empty list sets no restriction and lets every value through.
bool Listed(const std::vector<std::string>& list, std::string_view v) {
  return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
}

absl::StatusOr<std::string> LineProtocol(const std::vector<point::PointRef>& pts) {
  std::unique_ptr<point::Encoder> enc =
      point::GetEncoder({point::WithEncEncoding(point::Encoding::kLineProtocol)});
  auto bodies = enc->Encode(pts);
  // Returned before the result is examined, so the encoder goes back on failure too.
  point::PutEncoder(std::move(enc));
  if (!bodies.ok()) return bodies.status();
  if (bodies->empty()) return absl::NotFoundError("no data");
  return std::move(bodies->front());
}

// Joins the points as {"arr":[x,y]} and indents the result. The array is opened by the first
// non-null point, so a batch without one becomes {} and is still written, whereas LineProtocol
// reports an error when it gets no body.
absl::StatusOr<std::string> PBJson(const std::vector<point::PointRef>& pts) {
  std::string json = "{";
  bool first = true;
  for (const point::PointRef& pt : pts) {
    if (pt == nullptr) continue;
    auto one = point::PBPointToJson(*pt->PB(), false);
    if (!one.ok()) return one.status();
    absl::StrAppend(&json, first ? "\"arr\":[" : ",", *one);
    first = false;
  }
  if (!first) json += "]";
  json += "}";
  return base::IndentJson(json, "", "  ");
}

}  // namespace

std::shared_ptr<RecordWriter> NewFileRecordWriter() { return std::make_shared<FileWriter>(); }

absl::Status Recorder::Record(const std::vector<point::PointRef>& pts, point::Category cat,
                              std::string_view source) {
  // Zero or a negative Duration means no limit. The comparison is strict, so a batch arriving
  // exactly at the limit is still recorded; later ones are skipped with an OK status.
  if (Duration > absl::ZeroDuration() && now() - started > Duration) return absl::OkStatus();
  const std::string_view cat_name = point::String(cat);
  if (!Listed(Categories, cat_name) || !Listed(Inputs, source)) return absl::OkStatus();
  int64_t ns = absl::ToUnixNanos(now());

  absl::StatusOr<std::string> content;
  std::string_view ext;
  switch (point::EncodingStr(Encoding)) {
    case point::Encoding::kLineProtocol:
      content = LineProtocol(pts);
      ext = "lp";
      break;
    case point::Encoding::kProtobuf:
    case point::Encoding::kPBJSON:
      content = PBJson(pts);
      ext = "pbjson";
      break;
    default:
      return absl::InvalidArgumentError("invalid JSON encoding");
  }
  if (!content.ok()) return content.status();

  const std::string root = Path.empty() ? base::Paths().RecorderDir : Path;
  std::string name(source);
  // A slash in the source would otherwise add a directory level: "a/b" becomes "a-b".
  std::replace(name.begin(), name.end(), '/', '-');
  if (!content->empty()) {
    // Two batches of one source within the same nanosecond must not
    // overwrite each other: the later one takes the next free nanosecond.
    for (int attempt = 0;; ++attempt, ++ns) {
      const std::string path = (std::filesystem::path(root) / std::string(cat_name) /
                                absl::StrFormat("%s.%d.%s", name, ns, ext))
                                   .string();
      absl::Status st = w->write(path, *content);
      if (st.ok()) break;
      // Only a name collision is retried, and at most 16 times: starting at ns 1000, the names up
      // to 1016 are tried before the error is returned.
      if (absl::IsAlreadyExists(st) && attempt < 16) continue;
      return absl::Status(st.code(),
                          absl::StrCat("write to ", base::Quote(path), " failed: ", st.message()));
    }
  }
  // Counts the whole batch, null entries included, and is reached only when no step failed.
  totalRecordedPoints.fetch_add(static_cast<int64_t>(pts.size()), std::memory_order_relaxed);
  return absl::OkStatus();
}

std::string Recorder::String() const {
  return absl::StrFormat(
      "&Recorder{Enabled:%s, Path:%s, Encoding:%s, Duration:%s, Inputs:[%s], Categories:[%s], "
      "totalRecordedPoints:%d}",
      Enabled ? "true" : "false", Path, Encoding, gotext::DurationString(Duration),
      absl::StrJoin(Inputs, " "), absl::StrJoin(Categories, " "), totalRecordedPoints.load());
}

}  // namespace qv::feed
