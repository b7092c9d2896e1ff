#pragma once
// Compresses a body's payload in place: the gzip output is copied into the
// body's send buffer, which grows when the output does not fit (an
// incompressible payload near the limit), and becomes the payload.

#include "absl/status/status.h"
#include "gateway/body.h"

namespace qv::gateway {

absl::Status GzipPayload(Body& body);

}  // namespace qv::gateway
