#pragma once
// The HTTP API's fixed error values ("quorvel." + the camel-cased cause), the
// OK value successful results are written through, and the tables built at
// start: reason phrases, write paths and ZCX messages.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_error.h"

namespace qv::httpapi {

// newErr: with a cause, code "quorvel.<TitleErr(cause)>"; without, status only.
web::HttpError NewAPIErr(std::optional<std::string_view> cause, int status);

// 503 "quorvel.serverBusy", "too many request bodies in flight": the body
// budget has no room for the request (answered with Retry-After).
web::MsgError ServerBusyErr();

// Status 200, no code.
const web::HttpError& OK();

// The 30 API errors in their fixed order, and one of them by cause text
// ("read timeout"); an unknown cause is a programming error (aborts).
const std::vector<web::HttpError>& APIErrors();
const web::HttpError& APIErr(std::string_view cause);

// The reason phrase of a status as Go's http.StatusText gives it; "" for a
// code without one. StatusCodeOf is the reverse (0 when unknown).
std::string_view StatusText(int code);
int StatusCodeOf(std::string_view text);
// Every (code, phrase) pair, 62 rows in code order.
const std::map<int, std::string_view>& StatusTexts();

// Category name -> write route ("metric" -> "/v1/write/metric").
const std::map<std::string, std::string>& WritePaths();

// ZCX error code -> message ("server.error" -> "server error").
const std::map<std::string, std::string>& ZCXMessages();

}  // namespace qv::httpapi
