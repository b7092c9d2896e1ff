// Recorder: with [recorder] enabled, every fed batch of the listed
// categories and sources is also written to files under its path (the
// install's recorder directory when empty) for its duration. An encoding the
// recorder cannot write is logged and nothing is recorded.

#include "agent/agent.h"
#include "base/logger.h"
#include "feed/io.h"
#include "feed/recorder.h"
#include "point/encoding.h"

namespace qv::agent {

absl::Status StartRecorder(config::Config& cfg, Agent& agent) {
  if (!cfg.Recorder || !cfg.Recorder->Enabled) {
    feed::GetIO().recorder = nullptr;
    return absl::OkStatus();
  }
  const config::Recorder& c = *cfg.Recorder;
  auto log = base::SLogger("recorder");
  if (point::EncodingStr(c.Encoding) == point::Encoding::kJSON) {
    log->Errorf("recorder encoding \"%s\": invalid JSON encoding, nothing is recorded",
                c.Encoding);
    feed::GetIO().recorder = nullptr;
    return absl::OkStatus();
  }
  auto r = std::make_shared<feed::Recorder>();
  r->Enabled = true;
  r->Path = c.Path.empty() ? agent.layout.RecorderDir : c.Path;
  r->Encoding = c.Encoding;
  r->Duration = c.Duration;
  r->Inputs = c.Inputs.value_or(config::StringList{});
  r->Categories = c.Categories.value_or(config::StringList{});
  log->Infof("recorder on: %s", r->String());
  feed::GetIO().recorder = std::move(r);
  return absl::OkStatus();
}

}  // namespace qv::agent
