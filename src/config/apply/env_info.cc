/*
 * Completes documentation records and derives variable names from field names. SetENVDoc takes a
 * missing name from CamelToSnake, adds the prefix, and then fills the gaps in well-known fields
 * from a shared table of defaults. The records are changed through the caller's pointers, and text
 * already present is kept.
 */
#include "config/apply/env_info.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_replace.h"

namespace qv::config {
namespace {

// Keyed by FieldName. Allocated once and never freed, so references into it stay valid until the
// process ends.
const std::map<std::string, ENVInfo, std::less<>>& CommonENVInfos() {
  static const auto* infos = new std::map<std::string, ENVInfo, std::less<>>{
      {"Interval",
       {.Type = "Duration",
        .Default = "10s",
        .Desc = "Collect interval",
        .DescZh = "采集器重复间隔时长"}},
      {"Tags",
       {.Type = "Map",
        .Example = "`tag1=value1,tag2=value2`",
        .Desc = "Customize tags. If there is a tag with the same name in the configuration file, "
                "it will be overwritten",
        .DescZh = "自定义标签。如果配置文件有同名标签，将会覆盖它"}},
      {"Election",
       {.Type = "Boolean", .Default = "true", .Desc = "Enable election", .DescZh = "开启选举"}},
      {"Timeout", {.Type = "Duration", .Default = "30s", .Desc = "Timeout", .DescZh = "超时时长"}},
  };
  return *infos;
}

// In this order, so that "HTTPS" is a word before "HTTP" is looked at.
constexpr std::pair<const char*, const char*> kAcronymWords[] = {
    {"HTTPS", "Https"}, {"HTTP", "Http"}, {"HTML", "Html"}, {"TCP", "Tcp"},
    {"UDP", "Udp"},     {"IP", "Ip"},     {"TLS", "Tls"},   {"URL", "Url"},
    {"ID", "Id"},       {"KV", "Kv"},     {"CPU", "Cpu"},   {"GPU", "Gpu"},
};

void FillEmpty(std::string& field, const std::string& common) {
  if (field.empty()) field = common;
}

}  // namespace

std::string CamelToSnake(std::string_view name) {
  std::string s(name);
  // The replacements run one after another on the same string: "GPUID" becomes "GPUId", then
  // "GpuId", and ends as "GPU_ID".
  for (const auto& [acronym, word] : kAcronymWords) {
    s = absl::StrReplaceAll(s, {{acronym, word}});
  }
  std::string out;
  bool first = true;
  for (char c : s) {
    // Multi-byte runes pass through unchanged: only ASCII letters change case.
    if (absl::ascii_isupper(static_cast<unsigned char>(c)) && !first) out += '_';
    out += absl::ascii_toupper(static_cast<unsigned char>(c));
    first = false;
  }
  return out;
}

std::vector<ENVInfo*>& SetENVDoc(std::string_view prefix, std::vector<ENVInfo*>& infos) {
  for (ENVInfo* info : infos) {
    if (info->ENVName.empty()) info->ENVName = CamelToSnake(info->FieldName);
    // Must come before the prefix is added, since ConfField is built from the bare name.
    if (info->ConfField.empty()) info->ConfField = absl::AsciiStrToLower(info->ENVName);
    info->ENVName = std::string(prefix) + info->ENVName;
    auto it = CommonENVInfos().find(info->FieldName);
    // A field without common defaults is finished here; its name and ConfField are already set.
    if (it == CommonENVInfos().end()) continue;
    const ENVInfo& common = it->second;
    FillEmpty(info->Type, common.Type);
    FillEmpty(info->Default, common.Default);
    FillEmpty(info->Example, common.Example);
    FillEmpty(info->Desc, common.Desc);
    FillEmpty(info->DescZh, common.DescZh);
  }
  return infos;
}

}  // namespace qv::config
