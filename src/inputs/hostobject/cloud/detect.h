#pragma once
// Which cloud the host runs on: the providers are tried in the order of
// ProviderOrder, and the first whose metadata service gives an instance id
// is taken. AWS and Huawei Cloud answer at the same address; only AWS has
// "/placement/availability-zone-id", which tells them apart.
//
// Each provider is probed with its instance-id read first, so a host
// without metadata service costs one bounded read per provider. After each
// provider that does not match, a closed stop or exit signal ends the
// detection without a provider.

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "inputs/hostobject/cloud/meta_client.h"
#include "inputs/hostobject/cloud/providers.h"

namespace qv::inputs::hostobject::cloud {

bool matchCloudProvider(std::string_view provider, const CloudSettings& s, MetaClient& client);

// The provider found; "" when a signal cut detection short; the error
// "did not match any cloud provider" when none matched.
absl::StatusOr<std::string> SetCloudProvider(const CloudSettings& s, MetaClient& client);

}  // namespace qv::inputs::hostobject::cloud
