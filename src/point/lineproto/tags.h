#pragma once
// Tags of a line-protocol point and the series key built from a name and
// tags: the escaped measurement, then ",key=value" per tag with a non-empty
// value, keys and values escaped as tags.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::point::lineproto {

struct Tag {
  std::string key;
  std::string value;

  size_t Size() const { return key.size() + value.size(); }
  // "{key value}"
  std::string String() const;
  friend bool operator==(const Tag&, const Tag&) = default;
  // Bytewise by key, a prefix first.
  friend bool operator<(const Tag& a, const Tag& b) { return a.key < b.key; }
};

// Kept sorted by key wherever it feeds a series key.
using Tags = std::vector<Tag>;

size_t TagsSize(const Tags& tags);
// "[{k v} {k v}]"
std::string TagsString(const Tags& tags);
// The value of the first tag with that key.
std::optional<std::string_view> GetTag(const Tags& tags, std::string_view key);
// Replaces the first tag of that key; with none, appends it and sorts by key.
void SetTag(Tags& tags, std::string_view key, std::string_view value);
// Of equal keys the later one wins.
std::map<std::string, std::string> TagsMap(const Tags& tags);
void SortTags(Tags& tags);

// The tags' part of a series key.
std::string HashKey(const Tags& tags);
void AppendHashKey(std::string& out, const Tags& tags);

// The series key; a name given with its measurement escapes is not escaped
// twice. Tags are taken in the order given.
std::string MakeKey(std::string_view name, const Tags& tags);
void AppendMakeKey(std::string& out, std::string_view name, const Tags& tags);

}  // namespace qv::point::lineproto
