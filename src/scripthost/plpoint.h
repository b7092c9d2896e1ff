#pragma once
// PlPoint: the script point over a name, a tag map, a field map and a time,
// turned into a point-model Point only on request (Point()). Reads and
// deletes look at the tags first. Unlike Pt, Set follows the kind it is
// given: invalid or void deletes a tag, lists and maps are kept as their JSON
// text, scalars exactly as passed.

#include <map>
#include <memory>
#include <string>

#include "scripthost/input.h"

namespace qv::scripthost {

class PlPoint final : public PtCommon {
 public:
  PlPoint(point::Category category, std::string name, std::map<std::string, std::string> tags,
          point::PlainMap fields, absl::Time time)
      : PtCommon(category),
        name_(std::move(name)),
        tags_(std::move(tags)),
        fields_(std::move(fields)),
        time_(time) {}

  using PlInputPt::Get;
  void Delete(std::string_view key) override;
  point::PlainMap Fields() const override { return fields_; }
  absl::StatusOr<script::Value> Get(std::string_view key) const override {
    return Read(key, false);
  }
  absl::StatusOr<script::Value> GetRaw(std::string_view key) const override {
    return Read(key, true);
  }
  std::string GetPtName() const override { return name_; }
  void KeyTime2Time() override;
  point::PointRef Point() override;
  absl::Time PtTime() const override { return time_; }
  // "key(from) %s not found" when neither map has `from`.
  absl::Status RenameKey(std::string_view from, std::string_view to) override;
  bool Set(std::string_view key, script::Elem value, script::DType kind) override;
  void SetPtName(std::string name) override { name_ = std::move(name); }
  bool SetTag(std::string_view key, script::Elem value, script::DType kind) override;
  std::map<std::string, std::string> Tags() const override { return tags_; }

  // The maps themselves: a caller that changes them changes the point.
  std::map<std::string, std::string>& MutableTags() { return tags_; }
  point::PlainMap& MutableFields() { return fields_; }

 private:
  absl::StatusOr<script::Value> Read(std::string_view key, bool raw) const;

  std::string name_;
  std::map<std::string, std::string> tags_;
  point::PlainMap fields_;
  absl::Time time_;
};

std::shared_ptr<PlPoint> NewPlPoint(point::Category category, std::string name,
                                    std::map<std::string, std::string> tags, point::PlainMap fields,
                                    absl::Time time);

// A PlPoint copied from a point (tags as text, fields unpacked, its time);
// null for a null point.
std::shared_ptr<PlPoint> WrapPoint(point::Category category, const point::PointRef& pt);

}  // namespace qv::scripthost
