/*
 * Checks the input's life in the agent: its sample configuration, its routes and its creator.
 * Configuration goes through DecodeConfig as it would in the agent, and its effect is read back
 * from Config() and the list of registered paths. That list is shared by the whole process, so the
 * route test clears it before it compares exact contents.
 */
#include "inputs/promremote/input.h"

#include <gtest/gtest.h>

#include "httpapi/route_registry.h"
#include "inputs/conf/toml_tables.h"
#include "inputs/prom/recording_feeder.h"
#include "inputs/registry.h"

namespace qv::inputs::promremote {
namespace {

std::vector<std::string> RegisteredPaths() {
  std::vector<std::string> paths;
  httpapi::AddNewRegistedAPIs(&paths);
  return paths;
}

TEST(PromRemoteWriteInput, SampleConfigDecodesToTheDefaultsAndRules) {
  PromRemoteWriteInput in;
  EXPECT_EQ(in.Catalog(), "prom");
  // The table as the configuration loader hands it over.
  absl::StatusOr<conf::InputsDocument> doc = conf::SplitInputs(in.SampleConfig());
  ASSERT_TRUE(doc.ok()) << doc.status();
  ASSERT_EQ(doc->inputs.size(), 1u);
  EXPECT_EQ(doc->inputs[0].name, "prom_remote_write");
  ASSERT_EQ(doc->inputs[0].tables.size(), 1u);
  ASSERT_TRUE(in.DecodeConfig(doc->inputs[0].tables[0]).ok());
  const RemoteWriteConfig& c = in.Config();
  EXPECT_EQ(c.path, "/prom_remote_write");
  EXPECT_EQ(c.methods, (std::vector<std::string>{"PUT", "POST"}));
  // The sample only shows this key commented out, so the value is the built-in default: 500 << 20
  // is 524288000 bytes.
  EXPECT_EQ(c.max_body_size, 500 << 20);
  EXPECT_EQ(c.data_source, "body");
  ASSERT_EQ(c.measurements.size(), 2u);
  EXPECT_EQ(c.measurements[1].Prefix, "etcd_server_");
  EXPECT_EQ(c.measurements[1].Name, "etcd_server");
  // Comes last because it decodes into the same configuration that the checks above read.
  EXPECT_EQ(in.DecodeConfig("max_body_size = \"big\"").message(),
            "prom_remote_write: key \"max_body_size\": integer expected");
}

TEST(PromRemoteWriteInput, RoutesComeAndGoWithTheInput) {
  httpapi::CleanHTTPHandler();
  PromRemoteWriteInput in;
  // An empty path and a lower-case method are the two values Setup has to put right; the checks
  // below expect the default path and "POST".
  ASSERT_TRUE(in.DecodeConfig("path = \"\"\nmethods = [\"post\"]\n").ok());
  in.RegHTTPHandler();
  EXPECT_TRUE(in.receiver().Ready()) << "prepared before the route exists";
  EXPECT_EQ(RegisteredPaths(), std::vector<std::string>{"/prom_remote_write"});
  EXPECT_EQ(in.Config().methods, std::vector<std::string>{"POST"});
  in.Run();
  in.Terminate();
  EXPECT_TRUE(RegisteredPaths().empty());
}

TEST(PromRemoteWriteInput, RegistersItsCreator) {
  auto feeder = std::make_shared<prom::RecordingFeeder>();
  RegisterPromRemoteWriteInput(feeder);
  Creator make = DefaultRegistry().GetCreator("prom_remote_write");
  ASSERT_TRUE(make);
  // Keeps the instance alive while the raw pointer below is in use.
  std::shared_ptr<Input> made = make();
  auto* in = As<PromRemoteWriteInput>(made.get());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->feeder, feeder);
}

}  // namespace
}  // namespace qv::inputs::promremote
