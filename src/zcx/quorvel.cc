/*
 * Converts an agent descriptor to JSON text and back, and derives a connection digest and a host
 * tag text from it. TextFields and RuntimeFields are key tables that both Bytes and FromJSON walk,
 * so the two directions share those names; the other keys are spelled out in each function and
 * have to be kept in step by hand. The two getters only return their result: Bytes writes ConnID
 * and GlobalHostTagsString as the fields hold them, so a caller has to store the values first.
 */
#include "zcx/quorvel.h"

#include "absl/strings/str_cat.h"
#include "base/hex_digest.h"
#include "base/json_writer.h"
#include "base/strview.h"
#include "zcx/json_value.h"

namespace qv::zcx {
namespace {

void WriteTags(base::JsonWriter& w, const std::map<std::string, std::string>& tags) {
  w.SortedObject(tags, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
}

// Every text field with its key, in the order the keys are written.
template <class Q, class F>
void TextFields(Q& q, F&& f) {
  // Q is const when Bytes passes itself and mutable when FromJSON passes the object it fills, so
  // one table serves writing and reading.
  f("id", q.ID);
  f("runtime_id", q.RunTimeID);
  f("arch", q.Arch);
  f("host_name", q.HostName);
  f("os", q.OS);
  f("version", q.Version);
  f("ip", q.IP);
}

template <class R, class F>
void RuntimeFields(R& r, F&& f) {
  f("data_dir", r.DataDir);
  f("confd_dir", r.ConfdDir);
  f("pipeline_dir", r.PipelineDir);
  f("install_dir", r.InstallDir);
  f("cpu_usage", r.CPUUsage);
  f("log", r.Log);
  f("access_log", r.AccessLog);
}

}  // namespace

std::string Quorvel::GetConnID(std::string_view server) const {
  std::string text =
      absl::StrCat("conn_id#", base::ToAbsl(server), "#", IP, "#", HostName, "#", OS, "#", Arch, "#", WorkspaceUUID);
  return base::HexDigest("sha256", text).value_or("");
}

std::string Quorvel::GetGlobalHostTagsString() const {
  if (Runtime.GlobalHostTags.empty()) return "";
  base::JsonWriter w;
  WriteTags(w, Runtime.GlobalHostTags);
  return w.Finish().value_or("");
}

std::string Quorvel::Bytes() const {
  base::JsonWriter w;
  w.BeginObject();
  TextFields(*this, [&](std::string_view key, const std::string& v) { w.Key(key).String(v); });
  w.Key("start_time").Int(StartTime).Key("updated_at").Int(UpdatedAt);
  w.Key("run_in_container").Bool(RunInContainer).Key("run_mode").String(RunMode);
  w.Key("usage_cores").Int(UsageCores).Key("workspace_uuid").String(WorkspaceUUID);
  w.Key("conn_id").String(ConnID).Key("status").String(Status);
  w.Key("upgradable").Bool(Upgradable).Key("url").String(URL);
  w.Key("global_host_tags_string").String(GlobalHostTagsString).Key("config").String(Config);
  // Left out when there are no tags; FromJSON takes a missing key as an empty map.
  if (!Runtime.GlobalHostTags.empty()) WriteTags(w.Key("global_host_tags"), Runtime.GlobalHostTags);
  RuntimeFields(Runtime, [&](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  });
  w.EndObject();
  return w.Finish().value_or("");
}

absl::StatusOr<Quorvel> Quorvel::FromJSON(std::string_view text) {
  absl::StatusOr<json::Value> v = json::Parse(text);
  if (!v.ok()) return v.status();
  if (!v->is_object()) return absl::InvalidArgumentError("json: descriptor is not an object");
  Quorvel q;
  absl::Status status;
  // Stores a good value, or remembers the first error and lets the remaining fields be read. A
  // field that fails keeps its default in q, which is why status must be checked before q is
  // returned.
  auto take = [&](auto got, auto& out) {
    if (got.ok()) {
      out = *std::move(got);
    } else if (status.ok()) {
      status = got.status();
    }
  };
  auto text_field = [&](std::string_view key, std::string& out) {
    take(json::TextMember(*v, key), out);
  };
  auto int_field = [&](std::string_view key, int64_t& out) { take(json::IntMember(*v, key), out); };
  auto bool_field = [&](std::string_view key, bool& out) { take(json::BoolMember(*v, key), out); };
  TextFields(q, text_field);
  int_field("start_time", q.StartTime);
  int_field("updated_at", q.UpdatedAt);
  bool_field("run_in_container", q.RunInContainer);
  text_field("run_mode", q.RunMode);
  int_field("usage_cores", q.UsageCores);
  text_field("workspace_uuid", q.WorkspaceUUID);
  text_field("conn_id", q.ConnID);
  text_field("status", q.Status);
  bool_field("upgradable", q.Upgradable);
  text_field("url", q.URL);
  text_field("global_host_tags_string", q.GlobalHostTagsString);
  text_field("config", q.Config);
  RuntimeFields(q.Runtime, text_field);
  auto tags = v->find("global_host_tags");
  // Missing and null both mean no tags. The errors below return at once, so a numeric host tag is
  // reported even when a bad "start_time" was recorded earlier.
  if (tags != v->end() && !tags->is_null()) {
    if (!tags->is_object()) return absl::InvalidArgumentError("json: global_host_tags is not an object");
    for (auto it = tags->begin(); it != tags->end(); ++it) {
      if (!it->is_string()) return absl::InvalidArgumentError("json: host tag is not a text");
      q.Runtime.GlobalHostTags[it.key()] = it->get<std::string>();
    }
  }
  if (!status.ok()) return status;
  return q;
}

}  // namespace qv::zcx
