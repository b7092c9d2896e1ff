#pragma once
// Process-wide global host tags and election tags. Writers change a map and
// raise one version counter inside the write lock; readers get copies, and a
// GlobalTagger tells its holder once per change that it should copy again.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv::base {

using TagMap = std::map<std::string, std::string>;

void SetGlobalHostTags(const std::string& key, const std::string& value);
void SetGlobalHostTagsByMap(const TagMap& tags);
void SetGlobalElectionTags(const std::string& key, const std::string& value);
void SetGlobalElectionTagsByMap(const TagMap& tags);
void ClearGlobalHostTags();
void ClearGlobalElectionTags();
// The whole map replaced in one step: readers see the old map or the new one,
// never the empty map a clear followed by a set would show between them.
void ReplaceGlobalHostTags(TagMap tags);
void ReplaceGlobalElectionTags(TagMap tags);

TagMap GlobalHostTags();
TagMap GlobalElectionTags();

class GlobalTagger {
 public:
  virtual ~GlobalTagger() = default;
  // Absent for a tagger that adds no tags.
  virtual std::optional<TagMap> ElectionTags() = 0;
  virtual std::optional<TagMap> HostTags() = 0;
  virtual void UpdateVersion() = 0;
  // True once per change of either map since this reader last saw one; of
  // several threads sharing a reader exactly one learns of a change.
  virtual bool Updated() = 0;
};

// Follows the global tags.
std::unique_ptr<GlobalTagger> NewDynamicGlobalTagger();
// Adds nothing and never changes.
std::unique_ptr<GlobalTagger> NewEmptyGlobalTagger();

}  // namespace qv::base
