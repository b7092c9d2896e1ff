#pragma once
// The point recorder: writes fed points into local files, one file per
// recorded batch, for `Duration` after recording started and only for the
// categories and sources it names. Files are
//   <Path>/<category>/<source, "/" as "->.<unix ns>.lp|pbjson
// line protocol, or the protobuf JSON form indented by two blanks ("v2",
// "protobuf", "pbjson"); "json" is refused. Record may run in several feeding
// threads at once; the settings do not change after the start-up.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "feed/feed.h"

namespace qv::feed {

// Writes one file.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // AlreadyExists when a file of that name is there (it is left alone).
  virtual absl::Status write(const std::string& path, std::string_view data) = 0;
};

// Creates the category directory when missing (0755) and the file (0644),
// never replacing an existing one.
std::shared_ptr<RecordWriter> NewFileRecordWriter();

class Recorder {
 public:
  bool Enabled = false;
  std::string Path;  // empty: the install layout's recorder directory
  std::string Encoding = "v2";
  absl::Duration Duration = absl::Minutes(30);  // 0 or less: no end
  std::vector<std::string> Inputs;              // empty: every source
  std::vector<std::string> Categories;          // empty: every category

  std::atomic<int64_t> totalRecordedPoints{0};
  absl::Time started = absl::Now();
  std::shared_ptr<RecordWriter> w = NewFileRecordWriter();
  std::function<absl::Time()> now = [] { return absl::Now(); };

  absl::Status Record(const std::vector<point::PointRef>& pts, point::Category cat,
                      std::string_view source);
  // The settings as a log line shows them.
  std::string String() const;
};

}  // namespace qv::feed
