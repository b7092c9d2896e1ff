#include "agent/input_list.h"

#include "agent/feed_adapters.h"
#include "inputs/hostobject/input.h"
#include "inputs/prom/prom_input.h"
#include "inputs/promremote/input.h"

namespace qv::agent {

void RegisterInputs() {
  inputs::prom::RegisterPromInput(NewPromFeeder());
  inputs::promremote::RegisterPromRemoteWriteInput(NewPromFeeder());
  inputs::hostobject::RegisterHostObjectInput();
}

}  // namespace qv::agent
