// The feed record pool, the feed options and the feeder factory.

#include <mutex>

#include "feed/feed.h"
#include "point/free_list.h"
#include "point/point.h"

namespace qv::feed {
namespace {

// Never deleted, so a record dropped during static destruction can still come back to it.
point::FreeList<FeedData, 1024>& Pool() {
  static auto* pool = new point::FreeList<FeedData, 1024>();
  return *pool;
}

// Every field needs a line here: one left out would carry the last call's option into the next
// call.
void ResetFeedData(FeedData& fd) {
  fd.collectCost = absl::ZeroDuration();
  fd.postTimeout = absl::ZeroDuration();
  fd.storageIndex.clear();
  // Not empty, because an empty input is how DrainFeedDataPool tells a new record from a pooled
  // one.
  fd.input = "unknown";
  fd.measurement.clear();
  fd.version.clear();
  fd.cat = point::Category::kUnknown;
  fd.plOption.reset();
  fd.otelAggr = false;
  fd.noGlobalTags = false;
  fd.syncSend = false;
  fd.noScripts = false;
  fd.election = false;
  fd.pts.clear();  // the list's storage stays for the next call
}

}  // namespace

void FeedDataReturner::operator()(FeedData* fd) const {
  if (fd == nullptr) return;
  // Reset on the way in, so points and script options are let go now and not when the record is
  // next used.
  ResetFeedData(*fd);
  Pool().Put(std::unique_ptr<FeedData>(fd));
}

// release() sheds the plain deleter, so that the record later returns to the pool instead of being
// deleted.
FeedDataPtr GetFeedData() { return FeedDataPtr(Pool().Get().release()); }

void DrainFeedDataPool() {
  // Taking every record out and freeing it empties the list; Get makes new
  // records once it is empty, so stop at the first new one.
  for (;;) {
    // The plain unique_ptr deletes the record; a FeedDataPtr would put it back and the loop would
    // not end.
    std::unique_ptr<FeedData> fd = Pool().Get();
    if (fd->input.empty()) break;  // a new record: the pool is empty
  }
}

// The option is const and its values are copied, so one option can be applied to many records.
void FeedOption::Apply(FeedData& fd) const {
  switch (kind_) {
    case Kind::kNone:
      return;
    case Kind::kSource:
      fd.input = text_;
      return;
    case Kind::kStorageIndex:
      fd.storageIndex = text_;
      return;
    case Kind::kInputVersion:
      fd.version = text_;
      return;
    case Kind::kPipelineOption:
      fd.plOption = pl_;
      return;
    case Kind::kElection:
      fd.election = flag_;
      return;
    case Kind::kDisableGlobalTags:
      fd.noGlobalTags = flag_;
      return;
    case Kind::kCollectCost:
      fd.collectCost = cost_;
      return;
    case Kind::kSyncSend:
      fd.syncSend = flag_;
      return;
    case Kind::kNoScripts:
      fd.noScripts = flag_;
      return;
  }
}

FeedOption WithSource(std::string name) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kSource;
  o.text_ = std::move(name);
  return o;
}

FeedOption WithStorageIndex(std::string index) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kStorageIndex;
  o.text_ = std::move(index);
  return o;
}

FeedOption WithInputVersion(std::string version) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kInputVersion;
  o.text_ = std::move(version);
  return o;
}

FeedOption WithPipelineOption(std::shared_ptr<const LogOption> opt) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kPipelineOption;
  o.pl_ = std::move(opt);
  return o;
}

// A false value is stored as well, so a later WithElection(false) undoes an earlier true.
FeedOption WithElection(bool on) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kElection;
  o.flag_ = on;
  return o;
}

FeedOption DisableGlobalTags(bool on) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kDisableGlobalTags;
  o.flag_ = on;
  return o;
}

FeedOption WithCollectCost(absl::Duration cost) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kCollectCost;
  o.cost_ = cost;
  return o;
}

FeedOption WithSyncSend(bool on) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kSyncSend;
  o.flag_ = on;
  return o;
}

FeedOption WithoutScripts(bool on) {
  FeedOption o;
  o.kind_ = FeedOption::Kind::kNoScripts;
  o.flag_ = on;
  return o;
}

// An empty part keeps its dots: {"a", "", "b"} gives "a..b". An empty list gives "".
std::string FeedSource(const std::vector<std::string_view>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace qv::feed
