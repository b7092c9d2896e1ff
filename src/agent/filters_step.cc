// Filters: the conditions of io.filters, per category, as the feed's point
// filter. A category whose conditions do not parse is logged and left
// without conditions; the other categories still filter.

#include "absl/strings/str_join.h"
#include "agent/agent.h"
#include "base/logger.h"
#include "feed/io.h"
#include "feed/point_filter.h"
#include "filter/parser.h"

namespace qv::agent {

absl::Status StartFilters(config::Config& cfg, Agent& agent) {
  if (!feed::GetIO().withFilter || !cfg.IO || !cfg.IO->Filters || cfg.IO->Filters->empty()) {
    return absl::OkStatus();
  }
  feed::ConditionMap conds;
  std::map<std::string, std::string> raw;
  for (const auto& [cat, texts] : *cfg.IO->Filters) {
    const std::string text = absl::StrJoin(texts, "\n");
    absl::StatusOr<std::unique_ptr<filter::WhereConditions>> parsed = filter::GetConds(text);
    if (!parsed.ok()) {
      base::SLogger("filter")->Errorf("io.filters of %s: %s, ignored", cat,
                                      parsed.status().message());
      feed::FilterMetrics().parse_error->WithLabelValues({std::string(parsed.status().message()),
                                                          text})->Set(1);
      continue;
    }
    conds[cat] = std::move(*parsed);
    raw[cat] = text;
  }
  auto f = std::make_shared<feed::PointFilter>("local");
  f->Replace("local", std::move(conds), std::move(raw));
  feed::SetPointFilter(std::move(f));
  return absl::OkStatus();
}

}  // namespace qv::agent
