#pragma once
// The "prom_remote_write" input: a route of the agent's HTTP API (default
// POST and PUT "/prom_remote_write") that takes Prometheus remote-write
// requests and feeds each sample as a metric point (see receiver.h and
// converter.h). It has no collection loop: RegHTTPHandler prepares the input
// and registers the route, Run only logs the start, Terminate removes the
// route. Requests are served by a Receiver that the route shares, so one
// still in flight after Terminate stays valid.
//
// Set `feeder` (and `host_tags`) before RegHTTPHandler; SetFeeder replaces
// the feeder at any time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs/conf/configurable.h"
#include "inputs/input.h"
#include "inputs/prom/feeder.h"
#include "inputs/promremote/receiver.h"

namespace qv::inputs::promremote {

class PromRemoteWriteInput : public InputV2, public HTTPInput, public conf::ConfigurableInput {
 public:
  PromRemoteWriteInput();

  std::string Catalog() const override { return "prom"; }
  std::string SampleConfig() const override;
  std::vector<std::string> AvailableArchs() const override;
  std::vector<std::shared_ptr<Measurement>> SampleMeasurement() const override;
  absl::Status DecodeConfig(std::string_view toml_table) override;

  void RegHTTPHandler() override;
  void Run() override;
  void Terminate() override;

  void SetFeeder(std::shared_ptr<prom::Feeder> f);
  RemoteWriteConfig& Config() { return receiver_->Config(); }
  const Receiver& receiver() const { return *receiver_; }

  // The agent's feed; tests use a recording fake.
  std::shared_ptr<prom::Feeder> feeder;
  // The global host tags merged under `tags`; none when unset.
  std::function<TagMap()> host_tags;

 private:
  void Setup();

  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<base::Logger> l_;
};

// Registers the "prom_remote_write" creator; its instances feed `feeder`.
void RegisterPromRemoteWriteInput(std::shared_ptr<prom::Feeder> feeder);

}  // namespace qv::inputs::promremote
