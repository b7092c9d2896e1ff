#pragma once
// The inputs this agent carries: each registers its creator with the
// process-wide input registry, wired to the agent's feed. A new input adds
// one line to RegisterInputs.
//
// What the agent tells its inputs about itself (protect mode, logging
// level, API address, [zcx], ...) is set from the configuration each time
// the inputs start; an instance takes the facts current when it is made.

namespace qv::config {
struct Config;
}

namespace qv::agent {

struct Options;

// Once per process.
void RegisterInputs();

void SetAgentFacts(const config::Config& cfg, const Options& opts);

}  // namespace qv::agent
