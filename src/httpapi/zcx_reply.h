#pragma once
// The envelope every /v1/zcx reply is written in, keys in this order:
// {"success","content","errorCode","code","message"}. The outcome is told by
// success and code; the HTTP status stays 200.

#include <optional>
#include <string>
#include <string_view>

#include "httpapi/context.h"
#include "zcx/messages.h"

namespace qv::httpapi {

// A failure of a control operation; Code 0 is replied as 500.
using ResponseError = zcx::ResponseError;

// The envelope exactly as given; `content_json` is an encoded JSON value,
// "" stands for null.
std::string ZCXEnvelope(bool success, std::string_view content_json, std::string_view error_code,
                        int code, std::string_view message);

// `content_json` is an encoded JSON value; "" stands for null.
std::string ZCXSuccessBody(std::string_view content_json = "");
// Without an error: 500 "server.error" "server error". An empty code becomes
// "server.error", an empty message the message table's text for the code.
std::string ZCXFailBody(const std::optional<ResponseError>& err = std::nullopt);

void ZCXSuccess(Context& c, std::string_view content_json = "");
void ZCXFail(Context& c, const std::optional<ResponseError>& err = std::nullopt);

}  // namespace qv::httpapi
