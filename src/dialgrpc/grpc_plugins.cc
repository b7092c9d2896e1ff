// The gRPC core plugins the probes use, in place of the library's own list.
//
// gRPC builds its core configuration by calling this one function, which its
// library defines to register every plugin it was built with, the xDS
// resolvers, load-balancing policies and filters among them (2 MB of the
// static agent). A probe dials one target by DNS or address, with
// plain, TLS or verifying-TLS credentials, optionally through a proxy, and
// never takes a service configuration or xDS bootstrap: it needs the list
// below, which keeps the library's order and leaves out the xDS, grpclb, RLS,
// ring-hash, priority, weighted-target, outlier-detection and
// fault-injection plugins and the test-only fake resolver.
//
// The linker takes this definition instead of the library's (CMake names it
// as undefined, so it is pulled from this library, which comes first). The
// library exports these functions with their C++ names but ships no header
// for them, so they are declared here as gRPC 1.51 defines them.

namespace grpc_core {

class CoreConfiguration {
 public:
  class Builder;
};
using Builder = CoreConfiguration::Builder;

void BuildClientChannelConfiguration(Builder*);
void RegisterBuiltins(Builder*);
void RegisterChannelIdleFilters(Builder*);
void RegisterClientAuthorityFilter(Builder*);
void RegisterDeadlineFilter(Builder*);
void RegisterAresDnsResolver(Builder*);
void RegisterHttpConnectHandshaker(Builder*);
void RegisterHttpFilters(Builder*);
void RegisterHttpProxyMapper(Builder*);
void RegisterMessageSizeFilter(Builder*);
void RegisterNativeDnsResolver(Builder*);
void RegisterPickFirstLbPolicy(Builder*);
void RegisterResourceQuota(Builder*);
void RegisterRoundRobinLbPolicy(Builder*);
void RegisterSecurityFilters(Builder*);
void RegisterServiceConfigChannelArgFilter(Builder*);
void RegisterSockaddrResolver(Builder*);
void RegisterTCPConnectHandshaker(Builder*);
void SecurityRegisterHandshakerFactories(Builder*);

}  // namespace grpc_core

namespace grpc_event_engine::experimental {
void RegisterEventEngineChannelArgPreconditioning(grpc_core::Builder*);
}  // namespace grpc_event_engine::experimental

namespace grpc_core {

void BuildCoreConfiguration(Builder* builder) {
  grpc_event_engine::experimental::RegisterEventEngineChannelArgPreconditioning(builder);
  RegisterHttpConnectHandshaker(builder);
  RegisterTCPConnectHandshaker(builder);
  RegisterPickFirstLbPolicy(builder);
  RegisterRoundRobinLbPolicy(builder);
  BuildClientChannelConfiguration(builder);
  SecurityRegisterHandshakerFactories(builder);
  RegisterClientAuthorityFilter(builder);
  RegisterChannelIdleFilters(builder);
  RegisterHttpFilters(builder);
  RegisterDeadlineFilter(builder);
  RegisterMessageSizeFilter(builder);
  RegisterServiceConfigChannelArgFilter(builder);
  RegisterResourceQuota(builder);
  RegisterAresDnsResolver(builder);
  RegisterNativeDnsResolver(builder);
  RegisterSockaddrResolver(builder);
  RegisterHttpProxyMapper(builder);
  RegisterSecurityFilters(builder);
  RegisterBuiltins(builder);
}

}  // namespace grpc_core
