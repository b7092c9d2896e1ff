/*
 * Holds the HTTP API's fixed tables and the lookups over them: error values, status phrases, write
 * routes and ZCX messages. Errors start as compile-time pairs of cause and status, which APIErrors
 * turns once into full error values through NewAPIErr; APIErr then finds one by its cause. Status
 * phrases live in one ordered map, from which StatusText derives an array for fast lookup and
 * which StatusCodeOf scans in reverse. Each table is built on first use, never changed and never
 * freed, so the references handed out stay valid and can be read from several threads without a
 * lock.
 */
#include "httpapi/api_errors.h"

#include <array>
#include <cstdlib>

#include "base/logger.h"

namespace qv::httpapi {
namespace {

// Passed to every error built here as its namespace; changing it changes the codes that clients
// see.
constexpr std::string_view kProduct = "quorvel";

struct Entry {
  std::string_view cause;
  int status;
};

// The order here is the order of APIErrors. Causes serve as lookup keys and must be unique,
// because APIErr stops at the first match; rewording one means changing every caller that asks for
// it by text.
constexpr Entry kErrors[] = {
    {"bad request", 400},
    {"invalid request", 400},
    {"invalid category", 400},
    {"invalid pipeline", 400},
    {"invalid data", 400},
    {"pipeline compile failed", 400},
    {"decode body failed", 400},
    {"invalid precision", 400},
    {"HTTP read error", 500},
    {"empty body", 400},
    {"no points", 400},
    {"reload quorvel failed", 500},
    {"upload file failed", 500},
    {"invalid token", 403},
    {"unknown RUM measurement", 400},
    {"RUM app_id not in the white list", 403},
    {"invalid API handler", 500},
    {"upgrade failed", 500},
    {"quorvel version failed", 500},
    {"upgrade is on going", 406},
    {"up to date", 304},
    {"public access disabled", 403},
    {"reach max API limit", 429},
    {"invalid JSON", 400},
    {"invalid json point", 400},
    {"invalid line point", 400},
    {"invalid protobuf point", 400},
    {"point got warning", 400},
    {"read timeout", 408},
    {"invalid election status", 400},
};

}  // namespace

// Built on each call and not part of the table above, so APIErr("server busy") would abort.
web::MsgError ServerBusyErr() {
  return web::MsgError{NewAPIErr("server busy", 503), "too many request bodies in flight"};
}

web::HttpError NewAPIErr(std::optional<std::string_view> cause, int status) {
  return web::NewErr(cause, status, kProduct);
}

const web::HttpError& OK() {
  static const web::HttpError* ok = new web::HttpError(NewAPIErr(std::nullopt, 200));
  return *ok;
}

const std::vector<web::HttpError>& APIErrors() {
  static const auto* all = [] {
    auto* v = new std::vector<web::HttpError>();
    for (const Entry& e : kErrors) v->push_back(NewAPIErr(e.cause, e.status));
    return v;
  }();
  return *all;
}

// Meant for causes fixed in the code, not for text taken from a request, since a miss ends the
// process. The scan is linear over a short table and the match is exact, including case.
const web::HttpError& APIErr(std::string_view cause) {
  for (const web::HttpError& e : APIErrors()) {
    if (e.Err && *e.Err == cause) return e;
  }
  base::SLogger("http")->Errorf("unknown API error %s", cause);
  std::abort();
}

// Codes must lie from 0 to 599: StatusText uses them as indexes into a fixed array without a
// bounds check. The highest now is 511.
const std::map<int, std::string_view>& StatusTexts() {
  static const auto* texts = new std::map<int, std::string_view>{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  return *texts;
}

// Every request's metrics name its status: a table indexed by the code.
std::string_view StatusText(int code) {
  // One past the highest code the array can hold.
  static constexpr int kCodes = 600;
  static const auto* table = [] {
    auto* t = new std::array<std::string_view, kCodes>();
    // Slots without a phrase keep an empty view, so 299 gives "" just as the out-of-range 600
    // does.
    for (const auto& [c, text] : StatusTexts()) (*t)[c] = text;
    return t;
  }();
  return code >= 0 && code < kCodes ? (*table)[code] : std::string_view();
}

// Matches the phrase exactly: "Not Found" gives 404, "not found" gives 0. It walks the map in code
// order, so it costs more than the array lookup in StatusText.
int StatusCodeOf(std::string_view text) {
  for (const auto& [code, t] : StatusTexts()) {
    if (t == text) return code;
  }
  return 0;
}

const std::map<std::string, std::string>& WritePaths() {
  static const auto* paths = [] {
    auto* m = new std::map<std::string, std::string>();
    // "metric" and "metrics" are separate categories with separate routes, "/v1/write/metric" and
    // "/v1/write/metrics". A name added here gets its route from the same prefix.
    for (const char* c : {"metric", "metrics", "network", "event", "object", "custom_object",
                          "logging", "tracing", "rum", "security", "profiling"}) {
      (*m)[c] = std::string("/v1/write/") + c;
    }
    return m;
  }();
  return *paths;
}

const std::map<std::string, std::string>& ZCXMessages() {
  static const auto* m = new std::map<std::string, std::string>{{"server.error", "server error"}};
  return *m;
}

}  // namespace qv::httpapi
