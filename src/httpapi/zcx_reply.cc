/*
 * Builds the JSON text of control replies and sends it with HTTP status 200. Success and failure
 * both pass through one envelope function, which fixes the key order; the failure side first fills
 * in a missing code or message. When encoding fails, the envelope function falls back to the
 * failure function, which calls it again with fixed text.
 */
#include "httpapi/zcx_reply.h"

#include "base/json_writer.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/api_errors.h"

namespace qv::httpapi {
namespace {

constexpr std::string_view kServerError = "server.error";

}  // namespace

std::string ZCXEnvelope(bool success, std::string_view content, std::string_view error_code,
                     int code, std::string_view message) {
  base::JsonWriter w;
  w.BeginObject().Key("success").Bool(success).Key("content");
  if (content.empty()) {
    w.Null();
  } else {
    w.Raw(content);
  }
  w.Key("errorCode").String(error_code).Key("code").Int(code).Key("message").String(message);
  w.EndObject();
  auto out = w.Finish();
  if (!out.ok()) {
    base::SLogger("zcx")->Errorf("marshal response failed: %s", base::ToStd(out.status().message()));
    // Called without an error, this encodes constants only, so the second attempt doesn't repeat
    // the input that failed.
    return ZCXFailBody();
  }
  return *std::move(out);
}

namespace {

void Send(Context& c, std::string body) { c.Write(200, "application/json", std::move(body)); }

}  // namespace

std::string ZCXSuccessBody(std::string_view content_json) {
  return ZCXEnvelope(true, content_json == "null" ? "" : content_json, "", 200, "");
}

std::string ZCXFailBody(const std::optional<ResponseError>& err) {
  if (!err) return ZCXEnvelope(false, "", kServerError, 500, "server error");
  std::string code = err->ErrorCode.empty() ? std::string(kServerError) : err->ErrorCode;
  std::string message = err->ErrorMsg;
  // The lookup uses the code after its default was applied, so an empty error can still get the
  // table's text for "server.error".
  if (message.empty()) {
    auto it = ZCXMessages().find(code);
    message = it != ZCXMessages().end() ? it->second : "server error";
  }
  return ZCXEnvelope(false, "", code, err->Code == 0 ? 500 : err->Code, message);
}

void ZCXSuccess(Context& c, std::string_view content_json) { Send(c, ZCXSuccessBody(content_json)); }

void ZCXFail(Context& c, const std::optional<ResponseError>& err) { Send(c, ZCXFailBody(err)); }

}  // namespace qv::httpapi
