#pragma once
// The feed as the HTTP API's write routes and the prom input see it: each
// adapter turns its caller's options into feed options and calls the
// process-wide feeder (feed::DefaultFeeder) of the moment of the call.
//
// A write request is fed synchronously: its call returns once the output
// has stored the points, so that the reply acknowledges stored data.

#include <memory>

#include "feed/feed.h"
#include "httpapi/proxy_routes.h"
#include "httpapi/write_feed.h"
#include "inputs/prom/feeder.h"

namespace qv::agent {

std::shared_ptr<httpapi::IAPIWrite> NewAPIWriteFeed();
std::shared_ptr<inputs::prom::Feeder> NewPromFeeder();
// POST /v1/lasterror's reports as last errors of the feed.
std::shared_ptr<httpapi::IAPIPutLastError> NewLastErrorFeed();

// The feed options of one write request, in the order they apply.
std::vector<feed::FeedOption> WriteFeedOptions(const httpapi::WriteFeedOptions& o);

}  // namespace qv::agent
