#pragma once
// Pt: the script point over one point-model Point, whose key-value list it
// edits in place (never a copy). Lookups take the first entry of a key by a
// linear scan. Set and SetTag replace that entry in its slot or append one;
// an existing tag stays a tag whichever writes it. Lists and maps are packed
// into the point's array and map forms (maps always allowed here, whatever
// the process-wide switch says), else kept as JSON text, else as an entry
// without value; Set and SetTag always answer true.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "point/options.h"
#include "scripthost/input.h"

namespace qv::scripthost {

// The point-model build options of a category's new points.
std::vector<point::Option> PtCatOption(point::Category category);

class Pt final : public PtCommon {
 public:
  Pt(point::Category category, point::PointRef pt) : PtCommon(category), pt_(std::move(pt)) {}

  using PlInputPt::Get;
  void Delete(std::string_view key) override;
  point::PlainMap Fields() const override;
  absl::StatusOr<script::Value> Get(std::string_view key) const override {
    return Read(key, false);
  }
  absl::StatusOr<script::Value> GetRaw(std::string_view key) const override {
    return Read(key, true);
  }
  std::string GetPtName() const override { return pt_->Name(); }
  void KeyTime2Time() override;
  point::PointRef Point() override { return pt_; }
  absl::Time PtTime() const override { return absl::FromUnixNanos(pt_->UnixNano()); }
  // Renaming onto an existing key removes that key (its slot takes the last
  // entry); never an error.
  absl::Status RenameKey(std::string_view from, std::string_view to) override;
  bool Set(std::string_view key, script::Elem value, script::DType kind) override {
    SetKey(key, std::move(value), false);
    return true;
  }
  void SetPtName(std::string name) override { pt_->SetName(std::move(name)); }
  bool SetTag(std::string_view key, script::Elem value, script::DType kind) override {
    SetKey(key, std::move(value), true);
    return true;
  }
  std::map<std::string, std::string> Tags() const override;
  // A string entry nobody else holds: its text, the entry made plain (no
  // metric type, unit or description) with its tag mark kept.
  std::string* SetTextInPlace(std::string_view key) override;

 private:
  absl::StatusOr<script::Value> Read(std::string_view key, bool raw) const;
  void SetKey(std::string_view key, script::Elem value, bool as_tag);

  point::PointRef pt_;
};

// A Pt over an existing point: no hooks, status mapping on, not dropped.
std::shared_ptr<Pt> PtWrap(point::Category category, point::PointRef pt);

// A new point (fields first, then tags replacing fields of the same key)
// wrapped as a Pt; without a time the point model's default (now) applies.
std::shared_ptr<Pt> NewPlPt(point::Category category, std::string name,
                            const std::map<std::string, std::string>& tags,
                            const point::PlainMap& fields, std::optional<absl::Time> time);

}  // namespace qv::scripthost
