/*
 * Turns the TOML text of one remote-write table into a RemoteWriteConfig. Plain keys go through
 * one reader whose status is checked once after the last of them; the measurement rules are walked
 * by hand afterwards. Values are written straight into the caller's record, so an error can leave
 * it partly filled.
 */
#include "inputs/promremote/config.h"

#include "inputs/conf/toml_reader.h"

namespace qv::inputs::promremote {

absl::Status DecodeConfig(std::string_view text, RemoteWriteConfig* cfg) {
  toml::table t;
  try {
    // The parser reports bad syntax by throwing; the catch turns that into a status for the
    // caller.
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return absl::InvalidArgumentError(
        absl::StrCat(kInputName, ": ", base::ToAbsl(std::string_view(e.description()))));
  }
  RemoteWriteConfig& c = *cfg;
  conf::TomlReader r{t, kInputName};
  r.Get("path", &c.path);
  r.List("methods", &c.methods);
  r.Get("default_content_encoding", &c.default_content_encoding);
  r.Get("data_source", &c.data_source);
  r.Get("max_body_size", &c.max_body_size);
  r.Get("basic_username", &c.basic_username);
  r.Get("basic_password", &c.basic_password);
  r.Map("http_header_tags", &c.http_header_tags);
  r.Map("tags", &c.tags);
  r.List("tags_ignore", &c.tags_ignore);
  r.List("tags_ignore_regex", &c.tags_ignore_regex);
  r.List("tags_only", &c.tags_only);
  r.List("tags_only_regex", &c.tags_only_regex);
  r.Map("tags_rename", &c.tags_rename);
  r.Get("overwrite", &c.overwrite);
  r.Get("output", &c.output);
  r.Get("job_as_measurement", &c.job_as_measurement);
  r.List("metric_name_filter", &c.metric_name_filter);
  r.List("measurement_name_filter", &c.measurement_name_filter);
  r.Get("measurement_prefix", &c.measurement_prefix);
  r.Get("measurement_name", &c.measurement_name);
  if (!r.status.ok()) return r.status;
  if (const toml::node* ms = t.get("measurements")) {
    const toml::array* a = ms->as_array();
    if (!a) return conf::TomlKeyError(kInputName, "measurements", "list of tables");
    // A list that is present replaces the rules already in the record; without the key they stay.
    c.measurements.clear();
    for (const auto& e : *a) {
      const toml::table* rt = e.as_table();
      if (!rt) return conf::TomlKeyError(kInputName, "measurements", "list of tables");
      ::qv::prom::Rule rule;
      // Each rule gets its own reader, checked before the rule is appended, so a rule with a bad
      // key is not stored.
      conf::TomlReader rr{*rt, kInputName};
      rr.Get("pattern", &rule.Pattern);
      rr.Get("prefix", &rule.Prefix);
      rr.Get("name", &rule.Name);
      if (!rr.status.ok()) return rr.status;
      c.measurements.push_back(std::move(rule));
    }
  }
  return absl::OkStatus();
}

}  // namespace qv::inputs::promremote
