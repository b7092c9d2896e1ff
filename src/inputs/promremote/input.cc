/*
 * Connects the receiver to the agent: it decodes the configuration into the receiver, prepares it
 * and puts it behind one HTTP route per method. The configuration has to be decoded before
 * RegHTTPHandler, because preparation happens once and fixes the path, the spelling of the methods
 * and the converter. Run goes through the same preparation, which does nothing the second time.
 * Terminate finds the routes again by the same methods and path.
 */
#include "inputs/promremote/input.h"

#include "httpapi/route_registry.h"
#include "inputs/measurement.h"
#include "inputs/registry.h"

namespace qv::inputs::promremote {
namespace {

// The uncommented lines take effect when this text is used as it stands, including the two
// measurement rules, so they must remain valid TOML that DecodeConfig accepts.
constexpr const char* kSample = R"([[inputs.prom_remote_write]]
  # Path of the route the senders write to.
  path = "/prom_remote_write"
  # Methods the route takes.
  methods = ["PUT", "POST"]

  # Encoding assumed when a request has no Content-Encoding header.
  # default_content_encoding = "snappy"

  # Where the payload comes from: "body" or "query".
  # data_source = "body"

  # Write the decoded payload of each request to this file instead of
  # feeding it (for debugging).
  # output = "/abs/path/file"

  # Name measurements after the series' job label; measurement_name takes
  # precedence.
  job_as_measurement = false

  # Keep only the metrics (by metric name) and measurements (by measurement
  # name) that match one of these patterns.
  # metric_name_filter = ["gc", "go"]
  # measurement_name_filter = ["kubernetes", "container"]

  # Prefix of every measurement name.
  # measurement_prefix = "prefix_"

  # One measurement name for every metric.
  # measurement_name = "prom_remote_write"

  # Largest request body, and largest decompressed payload, in bytes.
  # max_body_size = 524288000

  # HTTP basic authentication, in force when both are set.
  # basic_username = ""
  # basic_password = ""

  # Label names dropped or kept as tags, by name or pattern. Setting both an
  # ignore list and an only list cancels both.
  # tags_ignore = ["xxxx"]
  # tags_ignore_regex = ["xxxx"]
  # tags_only = ["xxxx"]
  # tags_only_regex = ["xxxx"]

  # Accepted, no effect.
  overwrite = false

  # Label renames: old name = new tag key.
  [inputs.prom_remote_write.tags_rename]
  # old_tag_name = "new_tag_name"
  # more_old_tag_name = "other_new_tag_name"

  # Request headers copied into tags: header name = tag key. Only the first
  # value of a repeated header is used; an absent header adds no tag.
  [inputs.prom_remote_write.http_header_tags]
  # HEADER = "tag-key"

  # Measurement names by metric-name prefix.
  [[inputs.prom_remote_write.measurements]]
    prefix = "etcd_network_"
    name = "etcd_network"
  [[inputs.prom_remote_write.measurements]]
    prefix = "etcd_server_"
    name = "etcd_server"

  # Tags of every point.
  # [inputs.prom_remote_write.tags]
  # some_tag = "some_value"
  # more_tag = "some_other_value"
)";

}  // namespace

// The receiver exists from the start with a default configuration, so decoding and Config() work
// on the very object that later serves requests.
PromRemoteWriteInput::PromRemoteWriteInput()
    : receiver_(std::make_shared<Receiver>(RemoteWriteConfig{})), l_(base::SLogger(kInputName)) {}

std::string PromRemoteWriteInput::SampleConfig() const { return kSample; }

std::vector<std::string> PromRemoteWriteInput::AvailableArchs() const {
  return {"linux/amd64", "linux/arm64", "windows/amd64", "darwin/amd64"};
}

std::vector<std::shared_ptr<Measurement>> PromRemoteWriteInput::SampleMeasurement() const {
  return {std::make_shared<EmptyMeasurement>()};
}

// The namespace is spelled out because the plain name would find this method instead of the free
// function. Decode before Setup, which builds the converter only once.
absl::Status PromRemoteWriteInput::DecodeConfig(std::string_view toml_table) {
  return promremote::DecodeConfig(toml_table, &receiver_->Config());
}

void PromRemoteWriteInput::SetFeeder(std::shared_ptr<prom::Feeder> f) {
  // Copied here first, since the next line moves f away. The receiver takes the new feeder
  // directly, so this also works while requests are being served.
  feeder = f;
  receiver_->SetFeeder(std::move(f));
}

// Before the route exists, so that no request meets an unprepared input.
void PromRemoteWriteInput::Setup() {
  // RegHTTPHandler and Run both come here; the second call leaves everything as it is.
  if (receiver_->Ready()) return;
  RemoteWriteConfig& c = receiver_->Config();
  // A configuration may set path to an empty string, which would otherwise be registered as the
  // route.
  if (c.path.empty()) c.path = kDefaultPath;
  if (feeder) receiver_->SetFeeder(feeder);
  // Calling an unset std::function throws, hence the test.
  receiver_->Setup(host_tags ? host_tags() : TagMap{});
}

void PromRemoteWriteInput::RegHTTPHandler() {
  // Must also come before the loop because it upper-cases the methods: a configured "post" is
  // registered as "POST".
  Setup();
  const RemoteWriteConfig& c = receiver_->Config();
  const auto limit = receiver_->BodyLimit();
  for (const std::string& m : c.methods) {
    // The handler holds the receiver and not `this`, so it does not depend on how long the input
    // lives.
    httpapi::RegHTTPHandler(
        m, c.path, [r = receiver_](httpapi::Context& ctx) { r->ServeHTTP(ctx); }, "ServeHTTP",
        limit);
  }
}

void PromRemoteWriteInput::Run() {
  Setup();
  l_->Infof("%s input started...", kInputName);
}

void PromRemoteWriteInput::Terminate() {
  // Looks up the routes by the values they were registered with, so methods and path must not
  // change between RegHTTPHandler and here.
  const RemoteWriteConfig& c = receiver_->Config();
  for (const std::string& m : c.methods) httpapi::RemoveHTTPRoute(m, c.path);
}

void RegisterPromRemoteWriteInput(std::shared_ptr<prom::Feeder> feeder) {
  DefaultRegistry().Add(kInputName, [feeder = std::move(feeder)] {
    // Each call makes a new input, and all of them share the one captured feeder. It reaches the
    // receiver later, in Setup.
    auto in = std::make_shared<PromRemoteWriteInput>();
    in->feeder = feeder;
    return in;
  });
}

}  // namespace qv::inputs::promremote
