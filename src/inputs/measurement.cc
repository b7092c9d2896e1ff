/*
 * Renders documentation records as Markdown, and supplies both the record and the data point for
 * the "up" measurement. Info and Point do not depend on each other: Info describes fixed names,
 * while Point sends the Name, Tags and Fields that the caller has set.
 */
#include "inputs/measurement.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/global_tags.h"
#include "base/rtpanic.h"
#include "point/new_kv.h"
#include "point/options.h"

namespace qv::inputs {

std::string MeasurementInfo::Type() const { return std::string(point::String(Cat)); }

std::string MeasurementInfo::MarkdownTable() const {
  std::vector<std::string> rows = {"\n| Tags & Fields| Description |\n| ----   |:----        |"};
  // Map order is byte order, so "Zone" comes before "app". Entries are dereferenced directly and
  // must not be null.
  for (const auto& [name, tag] : Tags) {
    rows.push_back(absl::StrFormat("|**%s**<br>(`tag`)|%s|", name, tag->Desc));
  }
  for (const auto& [name, f] : Fields) {
    const std::string type =
        f->Type.empty() ? f->DataType : absl::StrFormat("%s &#124; (%s)", f->DataType, f->Type);
    std::string tagged;
    if (!f->Taggedby.empty()) {
      // Sorts a copy, because the field record is shared and const.
      std::vector<std::string> by = f->Taggedby;
      std::sort(by.begin(), by.end());
      tagged = absl::StrFormat("<br>*Tagged by: %s*", absl::StrJoin(by, ", "));
    }
    rows.push_back(absl::StrFormat("|**%s**|%s<br>*Type: %s*<br>*Unit: %s*%s|", name, f->Desc, type,
                                   f->Unit.empty() ? "N/A" : f->Unit, tagged));
  }
  return absl::StrJoin(rows, "\n");
}

std::string String(I18n code) {
  switch (code) {
    case I18nZh:
      return "zh";
    case I18nEn:
      return "en";
  }
  // Reached by a value outside the enumerators, such as 7, which the int-based enum can hold.
  throw base::Panic(absl::StrFormat("should not been here: unsupport language: %d",
                                    static_cast<int>(code)));
}

std::shared_ptr<const MeasurementInfo> UpMeasurement::Info() const {
  auto info = std::make_shared<MeasurementInfo>();
  info->Name = "collector";
  info->Cat = point::Category::kMetric;
  info->MetaDuplicated = true;
  info->Fields["up"] = std::make_shared<const FieldInfo>(FieldInfo{"gauge", "int", "-", ""});
  info->Tags["job"] = std::make_shared<const TagInfo>(TagInfo{"Server name of the instance"});
  info->Tags["instance"] = std::make_shared<const TagInfo>(TagInfo{"Server addr of the instance"});
  return info;
}

point::PointRef UpMeasurement::Point() const {
  std::vector<point::Option> opts = point::DefaultMetricOptions();
  // The election tags are fetched on each call, so a change to them shows in the next point.
  if (Election) opts.push_back(point::WithExtraTags(base::GlobalElectionTags()));
  point::KVs kvs = point::NewTags(Tags);
  for (const auto& f : point::NewKVs(Fields)) kvs.push_back(f);
  return point::NewPoint(Name, std::move(kvs), opts);
}

}  // namespace qv::inputs
