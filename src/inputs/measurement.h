#pragma once
// Documentation records of what components write and read: one
// MeasurementInfo per measurement (FieldInfo per field, TagInfo per tag) and
// one ENVInfo per environment variable. The maps are typed and hold shared,
// never-changed entries, so built-in entries can be added by reference.
//
// UpMeasurement reports whether a scrape target answered: it documents itself
// as "collector" and builds its point; EmptyMeasurement documents nothing.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "point/category.h"
#include "point/plain_value.h"
#include "point/point.h"

namespace qv::inputs {

struct FieldInfo {
  std::string Type;      // "gauge", "count", "summary", "histogram" or ""
  std::string DataType;  // "int", "float", "string", ...
  std::string Unit;      // "-" for none
  std::string Desc;
  std::vector<std::string> Taggedby;
  bool Disabled = false;
};

struct TagInfo {
  std::string Desc;
};

using FieldRef = std::shared_ptr<const FieldInfo>;
using TagRef = std::shared_ptr<const TagInfo>;
using FieldsDoc = std::map<std::string, FieldRef>;
using TagsDoc = std::map<std::string, TagRef>;

struct MeasurementInfo {
  std::string Name;
  std::string Desc;
  std::string DescZh;
  FieldsDoc Fields;
  TagsDoc Tags;
  point::Category Cat = point::Category::kUnknown;
  bool ExportSkip = false;
  bool MetaDuplicated = false;

  // The category's name ("metric", ...), "unknown" outside the named ones.
  std::string Type() const;
  // Tags, then fields, each sorted by name, as Markdown table rows under a
  // fixed header; lines joined by "\n" without a final newline.
  std::string MarkdownTable() const;
};

struct ENVInfo {
  std::string DocType, FieldName, ENVName, ConfField, Type, Example, Default, Required, Desc,
      DescZh;
};

enum I18n : int { I18nZh = 0, I18nEn = 1 };
// "zh" or "en"; any other code throws base::Panic.
std::string String(I18n code);

class Measurement {
 public:
  virtual ~Measurement() = default;
  // The documentation record, or null when there is none.
  virtual std::shared_ptr<const MeasurementInfo> Info() const = 0;
};

class MeasurementV2 : public Measurement {
 public:
  virtual point::PointRef Point() const = 0;
};

struct UpMeasurement : MeasurementV2 {
  std::string Name;
  std::map<std::string, std::string> Tags;
  std::map<std::string, point::PlainValue> Fields;
  bool Election = false;

  std::shared_ptr<const MeasurementInfo> Info() const override;
  // Metric options, plus the global election tags when Election is set.
  point::PointRef Point() const override;
};

struct EmptyMeasurement : Measurement {
  std::shared_ptr<const MeasurementInfo> Info() const override { return nullptr; }
};

}  // namespace qv::inputs
