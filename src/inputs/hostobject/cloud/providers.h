#pragma once
// The cloud record of the host (thirteen keys, "-" where a value is not
// available), read from the instance-metadata service of one of seven
// providers: "aliyun", "aws", "azure", "gcp", "hwcloud", "tencent",
// "volcengine". Provider names are compared exactly (lower case).
//
// Every address is a setting: the defaults are the providers' published
// metadata endpoints, and tests point them at loopback stand-ins.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "inputs/hostobject/cloud/meta_client.h"

namespace qv::inputs::hostobject::cloud {

using CloudRecord = std::map<std::string, std::string>;

// The built-in metadata addresses (scheme and host, no path).
struct MetaAddresses {
  std::string shared = "http://169.254.169.254";  // AWS, Azure, Google Cloud, Huawei Cloud
  std::string aws_ipv6 = "http://[fd00:ec2::254]";
  std::string aliyun = "http://100.100.100.200";
  std::string volcengine = "http://100.96.0.96";
  std::string tencent = "http://metadata.tencentyun.com";
};

struct CloudSettings {
  std::map<std::string, std::string> meta_url;        // provider -> base URL
  std::map<std::string, std::string> meta_token_url;  // only "aws" is read
  bool aws_imds_v2 = false;
  bool aws_ipv6 = false;
  absl::Duration token_ttl = absl::Minutes(5);  // the input's interval
  MetaAddresses addresses;
};

inline constexpr absl::Duration kAWSMaxTokenTTL = absl::Hours(6);

// The providers in the order detection tries them.
const std::vector<std::string>& ProviderOrder();

// The base URL of `provider`: its cloud_meta_url entry, else the default.
std::string BaseURL(const CloudSettings& s, std::string_view provider);
// The AWS token settings (Enable off without IMDSv2).
AuthConfig AWSAuthConfig(const CloudSettings& s);

// The record of `provider`, or "unknown cloud_provider: %s". With
// `probe_only`, a record whose instance id is "-" comes back with every
// other read skipped (it cannot match, so detection need not ask more).
absl::StatusOr<CloudRecord> SyncCloudInfo(std::string_view provider, const CloudSettings& s,
                                          MetaClient& client, bool probe_only = false);

}  // namespace qv::inputs::hostobject::cloud
