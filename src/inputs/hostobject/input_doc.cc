// The documentation data of the host-object input: its measurement, its
// environment variables, its dashboard labels, its sample configuration and
// its platforms. None of it affects collection.
#include "base/install_paths.h"
#include "config/apply/env_info.h"
#include "inputs/hostobject/input.h"

namespace qv::inputs::hostobject {

namespace input_doc {
namespace {

// Lines with "##" explain and lines with a single "#" are settings that are switched off. In TOML
// a key belongs to the table header above it, so new plain keys must go before the first
// sub-table, or they would land in that table once its header is uncommented. The two ignore
// patterns repeat kDefaultIgnoreFSTypes and kDefaultIgnoreMountpoints by hand and have to change
// with them. The text must not contain a closing parenthesis followed by a double quote, which
// would end the raw string.
constexpr const char* kSample = R"([inputs.hostobject]
  ## Collect virtual network interfaces too (on Linux they are left out
  ## otherwise).
  # enable_net_virtual_interfaces = true

  ## Files whose text goes into the host object (at most 4 KiB each).
  # config_path = ["/usr/local/quorvel/conf.d/quorvel.conf"]

  ## Partitions whose file-system type matches are left out.
  ignore_fstypes = '''^(tmpfs|autofs|binfmt_misc|devpts|fuse.lxcfs|overlay|proc|squashfs|sysfs)$'''

  ## Partitions whose mount point matches are left out.
  ignore_mountpoints = '''^(/usr/local/quorvel/.*|/run/containerd/.*)$'''

  ## Extra devices to collect, and devices to leave out.
  # extra_device = []
  # exclude_device = ["/dev/loop0","/dev/loop1"]

  ## Physical devices only, and merging partitions of one device.
  only_physical_device = false
  # merge_on_device = false

  ## Leave out disks whose total size is 0.
  ignore_zero_bytes_disk = true

  ## Read disk usage through the host's mount namespace (only available
  ## under Kubernetes).
  use_nsenter = false

  ## No cloud instance metadata at all.
  disable_cloud_provider_sync = false

  ## Put the cloud region and zone into the global host and election tags.
  # enable_cloud_host_tags_as_global_host_tags = true
  # enable_cloud_host_tags_as_global_election_tags = true

  ## AWS metadata with a session token (IMDSv2), and over IPv6.
  enable_cloud_aws_imds_v2 = false
  enable_cloud_aws_ipv6 = false

  ## Tags added on virtual machines and on physical machines.
  # [inputs.hostobject.virtual]
  #   host_type = "virtual"
  #   env = "cloud"
  #   monitoring_mode = "vm"
  # [inputs.hostobject.physical]
  #   host_type = "physical"
  #   env = "on-premise"
  #   hardware_optimized = "true"

  # [inputs.hostobject.tags]
  ##  The cloud provider: aliyun/aws/tencent/hwcloud/azure/gcp/volcengine.
  ##  Probed when not set.
  #   cloud_provider = "aliyun"
  #   some_tag = "some_value"
  #   more_tag = "some_other_value"

  ## Metadata base URL per provider, and the AWS token URL.
  # [inputs.hostobject.cloud_meta_url]
  #   aliyun = "http://100.100.100.200/latest/meta-data"
  #   aws = "http://169.254.169.254/latest/meta-data"
  #   azure = "http://169.254.169.254/metadata/instance"
  #   gcp = "http://169.254.169.254/computeMetadata/v1"
  #   hwcloud = "http://169.254.169.254/latest/meta-data"
  #   tencent = "http://metadata.tencentyun.com/latest/meta-data"
  #   volcengine = "http://100.96.0.96/latest"
  # [inputs.hostobject.cloud_meta_token_url]
  #   aws = "http://169.254.169.254/latest/api/token"

  ## The built-in metadata addresses behind those URLs.
  # [inputs.hostobject.cloud_meta_address]
  #   shared = "http://169.254.169.254"
  #   aws_ipv6 = "http://[fd00:ec2::254]"
  #   aliyun = "http://100.100.100.200"
  #   volcengine = "http://100.96.0.96"
  #   tencent = "http://metadata.tencentyun.com"
)";

// All four arguments are strings, so swapping two of them compiles without a warning: the order is
// metric type, data type, unit, description. The type is "gauge" for measured figures and empty
// for texts and for values such as start_time.
FieldRef F(std::string type, std::string data_type, std::string unit, std::string desc) {
  return std::make_shared<const FieldInfo>(FieldInfo{.Type = std::move(type),
                                                     .DataType = std::move(data_type),
                                                     .Unit = std::move(unit),
                                                     .Desc = std::move(desc)});
}

// Wraps the description in a shared constant object, as F does for fields; a tag has no type or
// unit to give.
TagRef T(std::string desc) { return std::make_shared<const TagInfo>(TagInfo{std::move(desc)}); }

// Describes by hand the point that Collect builds. Nothing ties the two together at compile time,
// so a field or tag renamed there, or given another unit, has to be changed here as well.
struct DocMeasurement : Measurement {
  std::shared_ptr<const MeasurementInfo> Info() const override {
    // Built on the first call and kept for the life of the process. The language makes this
    // initialization safe when several threads arrive at once, and later calls return the same
    // object.
    static const auto
        info =
            std::make_shared<const MeasurementInfo>(
                MeasurementInfo{
                    .Name = "HOST",
                    .Desc = "Host object metrics",
                    .Fields =
                        {
                            {"message", F("", "string", "-", "Summary of all host information")},
                            {"start_time",
                             F("", "int", "time,ms", "Host startup time (Unix timestamp)")},
                            {"quorvel_ver", F("", "string", "-", "Collector version")},
                            {"cpu_usage", F("gauge", "float", "percent,percent", "CPU usage")},
                            {"num_cpu", F("gauge", "int", "count", "CPU numbers")},
                            {"mem_used_percent",
                             F("gauge", "float", "percent,percent", "Memory usage")},
                            {"load", F("gauge", "float", "-", "System load")},
                            {"disk_total", F("gauge", "int", "digital,B", "Disk total")},
                            {"disk_used_percent",
                             F("gauge", "float", "percent,percent", "Disk usage")},
                            {"diskio_read_bytes_per_sec",
                             F("gauge", "int", "traffic,B/S", "Disk read rate")},
                            {"diskio_write_bytes_per_sec",
                             F("gauge", "int", "traffic,B/S", "Disk write rate")},
                            {"net_recv_bytes_per_sec",
                             F("gauge", "int", "traffic,B/S", "Network receive rate")},
                            {"net_send_bytes_per_sec",
                             F("gauge", "int", "traffic,B/S", "Network send rate")},
                            {"logging_level", F("", "string", "-", "Log level")},
                            {"is_docker", F("", "int", "-", "Docker mode")},
                        },
                    .Tags =
                        {
                            {"host", T("Hostname. Required.")},
                            {"unicast_ip", T("Host unicast ip")},
                            {"name", T("Hostname")},
                            {"os", T("Host OS type")},
                            {"arch", T("Host OS Arch")},
                        },
                    .Cat = point::Category::kObject,
                });
    // Copies only the shared pointer. The pointee is const, so one caller cannot alter the
    // description that others see.
    return info;
  }
};

// Backticks make Markdown show the text as code, so the asterisks in the default mount-point
// pattern are not taken for emphasis. A text that itself holds a backtick would end the span
// early. The view is turned into a string first because the two types have no common operator+.
std::string Quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace
}  // namespace input_doc

// Each call makes a new string from the constant, so the caller may edit its copy.
std::string HostObjectInput::SampleConfig() const { return input_doc::kSample; }

// Passes on the shared platform list unfiltered, so a platform added to that list shows up here
// without an edit.
std::vector<std::string> HostObjectInput::AvailableArchs() const {
  return base::AllPlatformLegends();
}

// A new object per call costs little: DocMeasurement has no members, and its description is the
// shared static one.
std::vector<std::shared_ptr<Measurement>> HostObjectInput::SampleMeasurement() const {
  return {std::make_shared<input_doc::DocMeasurement>()};
}

// Builds the rows, hands them to SetENVDoc by pointer together with the name prefix, and then
// returns them by value. The rows are local to the call, so callers get a table of their own.
std::vector<ENVInfo> HostObjectInput::GetENVDoc() const {
  using input_doc::Quoted;
  // ENVName leaves out the prefix that is passed to SetENVDoc below, so a new row must not spell
  // it out. Designated initializers have to follow the member order of ENVInfo, and a member left
  // out keeps its default, as in the Tags row, which gives only names. CLOUD_PROVIDER has "none"
  // as its configuration field because the provider is set as the tag cloud_provider and not by a
  // key of its own.
  std::vector<ENVInfo> rows = {
      {.FieldName = "EnableNetVirtualInterfaces",
       .ENVName = "ENABLE_NET_VIRTUAL_INTERFACES",
       .ConfField = "enable_net_virtual_interfaces",
       .Type = "Boolean",
       .Default = "false",
       .Desc = "Enable collect network virtual interfaces",
       .DescZh = "允许采集虚拟网卡"},
      {.FieldName = "IgnoreZeroBytesDisk",
       .ENVName = "IGNORE_ZERO_BYTES_DISK",
       .ConfField = "ignore_zero_bytes_disk",
       .Type = "Boolean",
       .Default = "false",
       .Desc = "Ignore the disk which space is zero",
       .DescZh = "忽略大小为 0 的磁盘"},
      {.FieldName = "IgnoreFSTypes",
       .ENVName = "IGNORE_FSTYPES",
       .ConfField = "ignore_fstypes",
       .Type = "String",
       .Default = Quoted(kDefaultIgnoreFSTypes),
       .Desc = "Ignore disks with these file systems",
       .DescZh = "磁盘列表采集时忽略特定的文件系统"},
      {.FieldName = "IgnoreMountpoints",
       .ENVName = "IGNORE_MOUNTPOINTS",
       .ConfField = "ignore_mountpoints",
       .Type = "String",
       .Default = Quoted(kDefaultIgnoreMountpoints),
       .Desc = "Ignore disks with these mount points",
       .DescZh = "磁盘列表采集时忽略特定的挂载点"},
      {.FieldName = "ExcludeDevice",
       .ENVName = "EXCLUDE_DEVICE",
       .ConfField = "exclude_device",
       .Type = "List",
       .Example = "`/dev/loop0,/dev/loop1`",
       .Desc = "Exclude some with dev prefix",
       .DescZh = "忽略的 device"},
      {.FieldName = "ExtraDevice",
       .ENVName = "EXTRA_DEVICE",
       .ConfField = "extra_device",
       .Type = "List",
       .Example = "`/nfsdata,other`",
       .Desc = "Additional device",
       .DescZh = "额外增加的 device"},
      {.FieldName = "EnableCloudHostTagsGlobalElection",
       .ENVName = "CLOUD_META_AS_ELECTION_TAGS",
       .ConfField = "enable_cloud_host_tags_global_election_tags",
       .Type = "Boolean",
       .Default = "true",
       .Desc = "Enable put cloud provider region/zone_id information into global election tags",
       .DescZh = "将云服务商 region/zone_id 信息放入全局选举标签"},
      {.FieldName = "EnableCloudHostTagsGlobalHost",
       .ENVName = "CLOUD_META_AS_HOST_TAGS",
       .ConfField = "enable_cloud_host_tags_global_host_tags",
       .Type = "Boolean",
       .Default = "true",
       .Desc = "Enable put cloud provider region/zone_id information into global host tags",
       .DescZh = "将云服务商 region/zone_id 信息放入全局主机标签"},
      {.FieldName = "EnableCloudAWSIMDSv2",
       .ENVName = "CLOUD_AWS_IMDS_V2",
       .ConfField = "enable_cloud_aws_imds_v2",
       .Type = "Boolean",
       .Default = "false",
       .Desc = "Enable AWS IMDSv2",
       .DescZh = "开启 AWS IMDSv2"},
      {.FieldName = "EnableCloudAWSIPv6",
       .ENVName = "CLOUD_AWS_IPV6",
       .ConfField = "enable_cloud_aws_ipv6",
       .Type = "Boolean",
       .Default = "false",
       .Desc = "Enable AWS IPv6",
       .DescZh = "开启 AWS IPv6"},
      {.FieldName = "Tags", .ENVName = "TAGS", .ConfField = "tags"},
      {.FieldName = "ENVCloud",
       .ENVName = "CLOUD_PROVIDER",
       .ConfField = "none",
       .Type = "String",
       .Example = "`aliyun/aws/tencent/hwcloud/azure`",
       .Desc = "Designate cloud service provider",
       .DescZh = "指定云服务商"},
      {.FieldName = "CloudMetaURL",
       .ENVName = "CLOUD_META_URL",
       .ConfField = "cloud_meta_url",
       .Type = "Map",
       .Example = R"(`{"tencent":"xxx", "aliyun":"yyy"}`)",
       .Desc = "Cloud metadata URL mapping",
       .DescZh = "云服务商元数据 URL 映射"},
      {.FieldName = "CloudMetaTokenURL",
       .ENVName = "CLOUD_META_TOKEN_URL",
       .ConfField = "cloud_meta_token_url",
       .Type = "Map",
       .Example = R"(`{"aws":"xxx", "aliyun":"yyy"}`)",
       .Desc = "Cloud metadata Token URL mapping",
       .DescZh = "云服务商获取元数据的 Token URL 映射"},
      {.FieldName = "DisableCloudProviderSync",
       .ENVName = "DISABLE_CLOUD_PROVIDER_SYNC",
       .ConfField = "disable_cloud_provider_sync",
       .Type = "Boolean",
       .Example = "`true`",
       .Desc = "Disable cloud metadata",
       .DescZh = "禁止同步主机云信息"},
      {.ENVName = "USE_NSENTER",
       .ConfField = "use_nsenter",
       .Type = "Boolean",
       .Example = "`true`",
       .Desc = "Use nsenter to collect disk usage",
       .DescZh = "用 `nsenter` 方式来采集磁盘用量信息"},
  };
  // These point into the storage of rows, so they are taken only after the table is complete;
  // adding a row afterwards could move the elements and leave the pointers dangling.
  std::vector<ENVInfo*> refs;
  // The loop variable must be a reference: with a copy, every pointer would refer to a temporary
  // that is gone after its pass.
  for (ENVInfo& r : rows) refs.push_back(&r);
  config::SetENVDoc("ENV_INPUT_HOSTOBJECT_", refs);
  return rows;
}

// Picks one language column of a fixed table and returns it as a map. The map sorts by key, so the
// order of the rows does not reach the caller.
std::optional<StringMap> HostObjectInput::Dashboard(I18n lang) const {
  // One row holds both languages, so a label and its translation are edited together. Each row
  // needs all three texts: a missing one would be a null pointer, which must not be assigned to a
  // std::string.
  struct Label {
    const char* key;
    const char* en;
    const char* zh;
  };
  // Keys must be unique, since a later row with the same key would silently replace the earlier
  // one in the result.
  static constexpr Label kLabels[] = {
      {"x_title_cpu", "CPU", "CPU"},
      {"title_cpu_usage", "CPU usage", "CPU 使用率"},
      {"title_cpu_load", "CPU load", "CPU 负载"},
      {"desc_win_some_cpu_metric_zero", "Some CPU metrics not available under Windows",
       "部分 CPU 指标在 Windows 中不存在"},
      {"x_title_mem", "Memory", "内存"},
      {"title_mem_usage_pct", "Memory usage", "内存使用率"},
      {"title_mem_used_bytes", "Memory used bytes", "内存用量"},
      {"desc_win_some_mem_metric_miss", "Some memory metrics not available under Windows",
       "部分内存指标在 Windows 中不存在"},
      {"x_title_disk", "Disk", "磁盘"},
      {"title_disk_rw_duration", "R/W cost", "磁盘读写耗时"},
      {"title_disk_rw_bytes_per_sec", "R/W bytes/sec", "每秒读写字节数"},
      {"title_disk_used", "Usage", "磁盘用量"},
      {"desc_linux_only", "Only for Linux", "仅 Linux 支持"},
      {"x_title_net", "Network", "网络"},
      {"title_network_traffic", "Traffic/sec", "网络流量/sec"},
      {"title_network_packets", "Packetes/sec", "网络数据包/sec"},
  };
  // An unsupported language gets nullopt and not an English fallback, so the caller can tell it
  // from an empty set of labels.
  if (lang != I18nZh && lang != I18nEn) return std::nullopt;
  StringMap out;
  // The check above leaves two languages, so whatever is not English here is Chinese. For
  // title_cpu_usage, I18nEn gives "CPU usage" and I18nZh gives "CPU 使用率".
  for (const Label& l : kLabels) out[l.key] = lang == I18nEn ? l.en : l.zh;
  return out;
}

// There are no monitor labels, yet the result keeps the distinction Dashboard makes: an empty map
// for the two supported languages, nullopt for others. Labels added later would need a table like
// the one there.
std::optional<StringMap> HostObjectInput::Monitor(I18n lang) const {
  if (lang != I18nZh && lang != I18nEn) return std::nullopt;
  return StringMap{};
}

}  // namespace qv::inputs::hostobject
