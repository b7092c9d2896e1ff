/*
 * Loads a scripted HTTP server with one provider's paths and bodies and hands out settings that
 * lead to it. MetaHost takes a provider name, fills its server from ProviderTree, and a test may
 * add replies with Serve or Script before giving Settings() to the code it exercises. The name is
 * a plain string compared in both ProviderTree and Settings, so a new provider needs an entry in
 * each. Settings builds on NowhereSettings, which in turn relies on ClosedURL for an address that
 * refuses connections.
 */
#pragma once
// For tests: a loopback stand-in for the metadata service of one cloud
// host, with recorded-looking answers for each provider, and the settings
// that point every metadata address at it or at a closed loopback port, so
// no test ever reaches a real metadata address.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "absl/strings/str_cat.h"
#include "inputs/hostobject/cloud/providers.h"
#include "net/testing/stand_in_server.h"

namespace qv::inputs::hostobject::cloud::testing {

// "http://127.0.0.1:<port>" where nothing listens.
inline std::string ClosedURL() {
  // The zeroed address leaves the port at 0, so bind has the kernel pick a free one and
  // getsockname reads it back. Since listen is not called and the socket is closed, a connection
  // to that port is refused at once instead of waiting for a timeout.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  // The port is stored in network byte order: without ntohs, port 8080 would print as 36895 on a
  // little-endian machine.
  return absl::StrCat("http://127.0.0.1:", ntohs(a.sin_port));
}

// Every address at a closed port.
inline CloudSettings NowhereSettings() {
  CloudSettings s;
  std::string closed = ClosedURL();
  // The fields are filled by position, but all five get the same string, so their order does not
  // matter here.
  s.addresses = {closed, closed, closed, closed, closed};
  return s;
}

// Path -> answer of each provider's service.
inline std::map<std::string, std::string> ProviderTree(const std::string& p) {
  // Names match exactly, in lower case. Several tables share paths, such as
  // /latest/meta-data/instance-id, so a path alone does not identify the provider.
  if (p == "aliyun") {
    return {{"/latest/meta-data/instance-id", "i-bp1abc"},
            {"/latest/meta-data/instance/instance-type", "ecs.g6.large"},
            {"/latest/meta-data/network-type", "vpc"},
            {"/latest/meta-data/private-ipv4", "172.16.0.10"},
            {"/latest/meta-data/zone-id", "cn-hangzhou-i"},
            {"/latest/meta-data/region-id", "cn-hangzhou"}};
  }
  if (p == "aws") {
    return {{"/latest/meta-data/instance-id", "i-0abc"},
            {"/latest/meta-data/instance-type", "t3.micro"},
            {"/latest/meta-data/security-groups", "default\nweb"},
            {"/latest/meta-data/local-ipv4", "10.0.0.5"},
            {"/latest/meta-data/placement/availability-zone-id", "use1-az4"},
            {"/latest/meta-data/placement/region", "us-east-1"},
            {"/latest/api/token", "tok-123"}};
  }
  if (p == "tencent") {
    return {{"/latest/meta-data/instance-id", "ins-abc"},
            {"/latest/meta-data/instance-name", "web-1"},
            {"/latest/meta-data/instance/instance-type", "S5.MEDIUM4"},
            {"/latest/meta-data/payment/charge-type", "POSTPAID_BY_HOUR"},
            {"/latest/meta-data/instance/security-group", "sg-1"},
            {"/latest/meta-data/local-ipv4", "10.1.0.2"},
            {"/latest/meta-data/placement/zone", "ap-guangzhou-3"},
            {"/latest/meta-data/placement/region", "ap-guangzhou"}};
  }
  if (p == "azure") {
    // Adjacent raw literals join into one body, so the JSON has no line break in it. The address
    // below ends in a newline, which a reader has to strip to get 10.2.0.4.
    return {
        {"/metadata/instance",
         R"({"compute":{"location":"westeurope","name":"vm1","vmId":"02aab8a4-74ef",)"
         R"("zone":"1","vmSize":"Standard_B1s","osType":"Linux"},"network":{}})"},
        {"/metadata/instance/network/interface/0/ipv4/ipAddress/0/privateIpAddress", "10.2.0.4\n"}};
  }
  if (p == "hwcloud") {
    return {
        {"/openstack/latest/meta_data.json",
         R"({"uuid":"f3c2-77","name":"ecs-1","instance_type":"s6.small.1",)"
         R"("availability_zone":"cn-north-4a","region_id":"cn-north-4","project_id":"x"})"},
        {"/openstack/latest/network_data.json",
         R"({"links":[{"local_ipv4":"192.168.0.5"}],"networks":[{"type":"vpc"},{"type":"vpc"}]})"},
        {"/latest/meta-data/instance-id", "f3c2-77"},
        {"/latest/meta-data/security-groups", "sg-hw"}};
  }
  if (p == "volcengine") {
    // The last path contains the value served at /latest/mac, so the two entries must change
    // together.
    return {{"/latest/instance_id", "i-vc1"},
            {"/latest/hostname", "vc-host"},
            {"/latest/instance_type_id", "ecs.g1.large"},
            {"/latest/payment/charge_type", "PostPaid"},
            {"/latest/private_ipv4", "172.20.0.3"},
            {"/latest/availability_zone", "cn-beijing-a"},
            {"/latest/region_id", "cn-beijing"},
            {"/latest/mac", "00:16:3e:01:02:03"},
            {"/latest/network/interfaces/macs/00:16:3e:01:02:03/security_group_ids", "sg-vc"}};
  }
  if (p == "gcp") {
    // Machine type and zone are resource paths whose last segment is the short name, as in
    // e2-medium.
    return {{"/computeMetadata/v1/instance/id", "4520"},
            {"/computeMetadata/v1/instance/name", "gce-1"},
            {"/computeMetadata/v1/instance/machine-type", "projects/123/machineTypes/e2-medium"},
            {"/computeMetadata/v1/instance/network-interfaces/0/ip", "10.128.0.2\n"},
            {"/computeMetadata/v1/instance/zone", "projects/123/zones/us-central1-a"},
            {"/computeMetadata/v1/project/project-id", "my-proj"}};
  }
  // An unknown name gives an empty table, so a MetaHost built with it answers 404 until a test
  // adds paths.
  return {};
}

// One host's metadata service: unknown paths answer 404.
class MetaHost {
 public:
  explicit MetaHost(const std::string& provider) : provider_(provider) {
    server_.SetDefaultReply({.status = 404});
    for (const auto& [path, body] : ProviderTree(provider)) Serve(path, body);
  }
  // Scripts a single reply for the path; a test can pass another status to make just that path
  // fail.
  void Serve(const std::string& path, const std::string& body, int status = 200) {
    server_.Script(path, {{.status = status, .body = body}});
  }
  void Script(const std::string& path, std::vector<net::testing::ScriptedReply> replies) {
    server_.Script(path, std::move(replies));
  }
  std::string URL() const { return server_.URL(); }
  net::testing::StandInServer& Server() { return server_; }

  // The addresses this host's provider answers at point here, the others
  // at a closed port.
  CloudSettings Settings() const {
    // Starting from closed addresses means that a provider name matching no branch below reaches
    // nothing.
    CloudSettings s = NowhereSettings();
    const std::string u = URL();
    if (provider_ == "aliyun") s.addresses.aliyun = u;
    if (provider_ == "tencent") s.addresses.tencent = u;
    if (provider_ == "volcengine") s.addresses.volcengine = u;
    // These four use one common address, so a probe for any of them lands on this server and only
    // the paths tell them apart. A "gcp" host answers 404 to /latest/meta-data/instance-id, while
    // an "hwcloud" host answers it just as an "aws" host does.
    if (provider_ == "aws" || provider_ == "azure" || provider_ == "gcp" ||
        provider_ == "hwcloud") {
      s.addresses.shared = u;
    }
    return s;
  }

 private:
  std::string provider_;
  net::testing::StandInServer server_;
};

}  // namespace qv::inputs::hostobject::cloud::testing
