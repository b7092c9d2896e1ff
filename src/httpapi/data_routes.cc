/*
 * Mounts the data routes on a router, binding each handler to the objects it needs. Handlers find
 * their dependency in the extras by its type, so each is stored as a pointer to its interface. The
 * global tags configuration is set before the routes that use it are mounted.
 */
#include "httpapi/data_routes.h"

#include <any>
#include <memory>

#include "base/install_paths.h"
#include "base/logger.h"
#include "config/config.h"
#include "httpapi/global_tags_routes.h"
#include "httpapi/handler.h"
#include "httpapi/proxy_routes.h"
#include "httpapi/write_api.h"

namespace qv::httpapi {
namespace {

// Reads the process-wide feeder at each call, so a feeder installed after the
// router was built is still the one used.
class DefaultLastError final : public IAPIPutLastError {
 public:
  void FeedLastError(const std::string& err, const metrics::LastError& info) override {
    LastErrorFeeder()->FeedLastError(err, info);
  }
};

}  // namespace

void MountDataRoutes(Router* router, const HttpServerConf& conf) {
  const HandlerWrapper enveloped{true};
  const auto& lim = conf.req_limiter;
  auto log = base::SLogger("http");
  auto mount = [&](std::string_view method, std::string_view path, HandlerChain chain) {
    // A route that fails to mount is logged and the remaining ones are still mounted.
    if (absl::Status s = router->Handle(method, path, std::move(chain)); !s.ok()) {
      log->Errorf("mount %s %s failed: %s", method, path, s.message());
    }
  };

  // A limit of zero or less selects the default size. The handler captures the result by value,
  // since it outlives this function.
  const size_t max_body = conf.api.max_body_bytes > 0 ? static_cast<size_t>(conf.api.max_body_bytes)
                                                      : web::kDefaultMaxBodySize;
  mount("POST", "/v1/write/:category",
        {enveloped.RawHTTPWrapper(
            lim, [max_body](Context& c, const Extras& e) { return APIWrite(c, e, max_body); },
            {std::any(APIWriteImpl())})});

  std::shared_ptr<IAPIGateway> gw;
  if (conf.main_config && conf.main_config->Halvern) {
    // The aliasing constructor points at the Halvern section but shares ownership of the whole
    // configuration, so the section lives as long as the gateway holds it.
    gw = HalvernGateway(
        std::shared_ptr<const gateway::Halvern>(conf.main_config, conf.main_config->Halvern.get()));
  }
  // Without a Halvern section gw is null, yet the extra still holds a shared_ptr<IAPIGateway>, and
  // the route is mounted either way.
  mount("POST", "/v1/query/raw", {enveloped.RawHTTPWrapper(lim, APIQueryRaw, {std::any(gw)})});
  mount("POST", "/v1/object/labels",
        {enveloped.RawHTTPWrapper(lim, APICreateOrUpdateObjectLabel, {std::any(gw)})});
  mount("DELETE", "/v1/object/labels",
        {enveloped.RawHTTPWrapper(lim, APIDeleteObjectLabel, {std::any(gw)})});
  // Declared as the interface type so that the std::any below holds that type and not
  // shared_ptr<DefaultLastError>.
  std::shared_ptr<IAPIPutLastError> last_error = std::make_shared<DefaultLastError>();
  mount("POST", "/v1/lasterror",
        {enveloped.RawHTTPWrapper(lim, APIPutLastError, {std::any(last_error)})});
  mount("POST", "/v1/election", {enveloped.RawHTTPWrapper(lim, APIElectionStatus, {std::any()})});

  SetGlobalTagsConfig(conf.main_config, base::InstallLayout::For(conf.install_dir).MainConfPath);
  MountGlobalTagsRoutes(router, LimiterMiddleware(lim));
}

}  // namespace qv::httpapi
