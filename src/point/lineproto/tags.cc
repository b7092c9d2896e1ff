/*
 * Looks up, replaces and sorts the tags of a point and writes them, with or without the name, as
 * series key text. HashKey and MakeKey only wrap the appending forms, which add to the end of a
 * caller's string. The key follows the order of the list, so code that fills a list by itself has
 * to call SortTags before building a key.
 */
#include "point/lineproto/tags.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/strview.h"
#include "point/lineproto/escape.h"

namespace qv::point::lineproto {

std::string Tag::String() const {
  return absl::StrCat("{", base::ToAbsl(key), " ", base::ToAbsl(value), "}");
}

size_t TagsSize(const Tags& tags) {
  size_t n = 0;
  for (const Tag& t : tags) n += t.Size();
  return n;
}

std::string TagsString(const Tags& tags) {
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += tags[i].String();
  }
  out.push_back(']');
  return out;
}

std::optional<std::string_view> GetTag(const Tags& tags, std::string_view key) {
  for (const Tag& t : tags) {
    // The view refers into tags and is lost when that tag is changed or the vector reallocates.
    if (t.key == key) return t.value;
  }
  return std::nullopt;
}

void SetTag(Tags& tags, std::string_view key, std::string_view value) {
  for (Tag& t : tags) {
    if (t.key == key) {
      t.value = std::string(value);
      return;
    }
  }
  tags.push_back(Tag{std::string(key), std::string(value)});
  // Replacing a value leaves the order as it was, so only an append needs the sort.
  SortTags(tags);
}

std::map<std::string, std::string> TagsMap(const Tags& tags) {
  std::map<std::string, std::string> m;
  for (const Tag& t : tags) m[t.key] = t.value;
  return m;
}

// Stable, so tags of equal key keep their order and GetTag still finds the same first one.
void SortTags(Tags& tags) { std::stable_sort(tags.begin(), tags.end()); }

std::string HashKey(const Tags& tags) {
  std::string out;
  AppendHashKey(out, tags);
  return out;
}

void AppendHashKey(std::string& out, const Tags& tags) {
  size_t room = 0;
  for (const Tag& t : tags) room += t.Size() + 3;
  out.reserve(out.size() + room);
  for (const Tag& t : tags) {
    // A tag whose value is empty leaves no trace in the key.
    if (t.value.empty()) continue;
    out.push_back(',');
    AppendEscapedTag(out, t.key);
    out.push_back('=');
    AppendEscapedTag(out, t.value);
  }
}

std::string MakeKey(std::string_view name, const Tags& tags) {
  std::string out;
  AppendMakeKey(out, name, tags);
  return out;
}

void AppendMakeKey(std::string& out, std::string_view name, const Tags& tags) {
  AppendEscapedMeasurement(out, UnescapeMeasurement(name));
  AppendHashKey(out, tags);
}

}  // namespace qv::point::lineproto
