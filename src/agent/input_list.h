#pragma once
// The inputs this agent carries: each registers its creator with the
// process-wide input registry, wired to the agent's feed. A new input adds
// one line to RegisterInputs.

namespace qv::agent {

// Once per process.
void RegisterInputs();

}  // namespace qv::agent
