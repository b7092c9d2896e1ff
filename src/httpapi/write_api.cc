/*
 * Turns a posted body into data points and feeds them to the store behind IAPIWrite. APIWrite
 * takes a pooled result object, and APIV1Write fills it: category from the path, options from the
 * query, then the body is inflated, decoded and optionally echoed. The points then go to Feed, and
 * the object returns to the pool whether the request succeeds or fails. Its BodyHold counts the
 * request's memory against a shared budget until reset releases it, so it must be put back only
 * after Feed is done.
 */
#include "httpapi/write_api.h"

#include <tuple>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "web/decompress.h"
#include "base/free_list.h"
#include "base/go_quote.h"
#include "base/logger.h"
#include "base/strview.h"
#include "httpapi/api_errors.h"
#include "net/dial.h"
#include "point/decoder.h"
#include "point/json_point.h"
#include "point/point.h"

namespace qv::httpapi {
namespace {

constexpr std::string_view kProtobufType = "application/protobuf; proto=com.orlume.Point";
constexpr std::string_view kPBJSONType = "application/pbjson; proto=com.orlume.Point";
// Bytes of a decoder's error text that are kept for the reply and the log.
constexpr size_t kMaxDecodeErrorText = 4096;

std::shared_ptr<base::Logger> Log() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static auto* log = new std::shared_ptr<base::Logger>(base::SLogger("http"));
  return *log;
}

// Any text that is not empty switches an option on, so "strict=false" and "strict=0" count as on;
// only an absent or empty value is off.
bool On(const Request& r, std::string_view key) { return !r.Query(key).empty(); }

base::FreeList<APIWriteResult>& Pool() {
  static auto* pool = new base::FreeList<APIWriteResult>();
  return *pool;
}

std::string_view DecodeErrorCause(point::Encoding enc) {
  switch (enc) {
    case point::Encoding::kJSON:
    case point::Encoding::kPBJSON:
      return "invalid json point";
    case point::Encoding::kProtobuf:
      return "invalid protobuf point";
    default:
      return "invalid line point";
  }
}

// The flag is changed on the points themselves, not on copies. If they cannot be marshalled, the
// error text takes the place of the echo.
std::string JSONEcho(const std::vector<point::PointRef>& points, bool pbjson) {
  for (const auto& p : points) {
    if (pbjson) {
      p->SetFlag(point::FlagProtobuf);
    } else {
      p->ClearFlag(point::FlagProtobuf);
    }
  }
  auto j = point::MarshalJSONPoints(points);
  return j.ok() ? *std::move(j) : std::string(j.status().message());
}

}  // namespace

// An empty free list yields null, and a new object is made then.
std::unique_ptr<APIWriteResult> GetAPIWriteResult() {
  auto r = Pool().Get();
  return r ? std::move(r) : std::make_unique<APIWriteResult>();
}

// Resets before pooling, so an idle object holds no budget and the next request sees none of this
// one's points or options.
void PutAPIWriteResult(std::unique_ptr<APIWriteResult> r) {
  if (!r) return;
  r->reset();
  Pool().Put(std::move(r));
}

// MaxBody and RespBody are left alone: APIWrite sets the first after each take, and APIV1Write
// assigns the second before it reports success.
void APIWriteResult::reset() {
  Category = point::Category::kUnknown;
  Points.clear();
  BodyHold.Release();
  FeedOptions = WriteFeedOptions();
  IPInfo.reset();
  PointCallback = nullptr;
  CustomeURL.clear();
  inputVersion.clear();
  plName.clear();
  SrcIP.clear();
  APPID.clear();
  IPStatus.clear();
  LocateStatus.clear();
  IPQuerier.reset();
  globalElectionTags = false;
  ignoreGlobalTags = false;
}

// JSON is matched as a substring, so "application/json; charset=utf-8" passes. The two protobuf
// types must match in full, and everything else, a missing header included, is read as line
// protocol.
point::Encoding GetPointEncoding(const Request& r) {
  const std::string_view type = r.Header("Content-Type");
  if (absl::StrContains(base::ToAbsl(type), "application/json")) return point::Encoding::kJSON;
  if (type == kProtobufType) return point::Encoding::kProtobuf;
  if (type == kPBJSONType) return point::Encoding::kPBJSON;
  return point::Encoding::kLineProtocol;
}

// Names are compared exactly, so "GZIP" is unsupported. max_out is handed on as the limit for the
// inflated size, and hold as the budget it is charged to.
absl::StatusOr<std::string> DecodeBody(std::string_view body, std::string_view encoding,
                                       size_t max_out, web::BudgetHold* hold) {
  if (encoding == "gzip") return web::UnGZip(body, max_out, hold);
  if (encoding == "deflate") return web::UnDeflateZip(body, max_out, hold);
  if (encoding == "br") return web::UnBrotliZip(body, max_out, hold);
  if (encoding == "zstd") return web::UnZstdZip(body, max_out, hold);
  return absl::InvalidArgumentError(
      absl::StrCat("unsupported content-encoding: ", base::ToAbsl(encoding)));
}

// Appends the decoded points to out and returns nullopt, or empties out and returns an error.
// PBJSON goes through the same decoder setting as JSON.
std::optional<web::Error> HandleWriteBody(std::string_view body, point::Encoding enc,
                                           const std::vector<point::Option>& opts,
                                           std::vector<point::PointRef>* out) {
  std::vector<point::DecoderOption> dec_opts;
  switch (enc) {
    case point::Encoding::kJSON:
    case point::Encoding::kPBJSON:
      dec_opts.push_back(point::WithDecEncoding(point::Encoding::kJSON));
      break;
    case point::Encoding::kProtobuf:
      dec_opts.push_back(point::WithDecEncoding(point::Encoding::kProtobuf));
      dec_opts.push_back(point::WithDecCompactProto(false));
      break;
    default:
      dec_opts.push_back(point::WithDecEncoding(point::Encoding::kLineProtocol));
  }
  auto dec = point::GetDecoder(dec_opts);
  absl::Status s = dec->Decode(body, out, opts);
  // Dropped points are only logged; the status of Decode alone decides whether the request fails.
  // The count must be read before the decoder is given back below.
  if (dec->Dropped() > 0) {
    Log()->Warnf("dec.Decode: %d point(s) dropped: %s", dec->Dropped(),
                 dec->DroppedError().message());
  }
  point::PutDecoder(std::move(dec));
  if (s.ok()) return std::nullopt;
  // A failed decode may have left points behind; the caller must not get part of a body.
  out->clear();
  // Decoder texts quote the body; a large bad body must not come back whole
  // in the reply and the log.
  std::string text(s.message().substr(0, kMaxDecodeErrorText));
  // A text of 5000 bytes becomes its first 4096 and "...".
  if (s.message().size() > kMaxDecodeErrorText) text += "...";
  Log()->Warnf("dec.Decode: %s", text);
  return web::Error(web::MsgError{APIErr(DecodeErrorCause(enc)), std::move(text)});
}

// A non-empty "echo" decides alone: "echo=lp&echo_json=1" gives lines, and an unknown value such
// as "echo=xml" gives no echo even with the other flags set.
std::string GetEchoOption(const std::vector<point::PointRef>& points, const Request& r) {
  const std::string echo = r.Query("echo");
  bool lp = echo == "lp", json = echo == "json", pbjson = echo == "pbjson";
  if (echo.empty()) {
    lp = On(r, "echo_line_proto");
    // With both flags on, line protocol wins.
    json = !lp && On(r, "echo_json");
  }
  if (lp) {
    std::vector<std::string> lines;
    lines.reserve(points.size());
    for (const auto& p : points) lines.push_back(p->LineProto());
    return absl::StrJoin(lines, "\n");
  }
  if (json || pbjson) return JSONEcho(points, pbjson);
  return "";
}

// Fills SrcIP, IPStatus, LocateStatus and IPInfo. Without a querier nothing is touched, and
// without a source address LocateStatus keeps its value. An error is returned as well as logged,
// but APIV1Write carries on after it.
absl::Status APIWriteResult::getIPInfo(const Request& r) {
  if (!IPQuerier) return absl::OkStatus();
  std::tie(SrcIP, IPStatus) = IPQuerier->GetSourceIP(r);
  if (SrcIP.empty()) return absl::OkStatus();
  auto rec = IPQuerier->Query(SrcIP);
  if (!rec.ok()) {
    LocateStatus = "failure";
    Log()->Warnf("IP query failed: %s, ignored", rec.status().message());
    return rec.status();
  }
  // The query worked but knows no record for this address, which is told apart from a failure.
  if (!rec->has_value()) {
    LocateStatus = "nil";
    return absl::OkStatus();
  }
  LocateStatus = "success";
  IPInfo = **rec;
  Log()->Debugf("IP info(%s): {Country:%s Region:%s City:%s Isp:%s}", SrcIP, IPInfo->Country,
                IPInfo->Region, IPInfo->City, IPInfo->Isp);
  return absl::OkStatus();
}

// Starts from "unknown" and overwrites only with non-empty fields, so a record with a country but
// no city keeps city "unknown". Region is written as province, and ip is empty if no source
// address was found.
std::map<std::string, std::string> APIWriteResult::ipTags() const {
  std::map<std::string, std::string> tags = {{"city", "unknown"},
                                             {"province", "unknown"},
                                             {"country", "unknown"},
                                             {"isp", "unknown"},
                                             {"ip", SrcIP}};
  if (IPInfo) {
    auto set = [&tags](const char* key, const std::string& v) {
      if (!v.empty()) tags[key] = v;
    };
    set("city", IPInfo->City);
    set("province", IPInfo->Region);
    set("country", IPInfo->Country);
    set("isp", IPInfo->Isp);
  }
  return tags;
}

// Returns nullopt on success with Points, FeedOptions and RespBody ready for APIWrite. On an error
// some fields may already be filled, so the object has to be reset before reuse.
std::optional<web::Error> APIWriteResult::APIV1Write(const Request& r) {
  std::vector<point::Option> opts = {point::WithTime(absl::Now())};
  if (PointCallback) opts.push_back(point::WithCallback(PointCallback));

  Category = point::CatURL(r.path);
  auto append = [&opts](std::vector<point::Option> more) {
    for (auto& o : more) opts.push_back(std::move(o));
  };
  switch (Category) {
    case point::Category::kMetric:
      append(point::DefaultMetricOptions());
      break;
    case point::Category::kObject:
      append(point::DefaultObjectOptions());
      break;
    case point::Category::kLogging: {
      append(point::DefaultLoggingOptions());
      std::string addr = net::RemoteAddr(r.headers, r.remote_addr);
      if (!addr.empty()) opts.push_back(point::WithExtraTags({{"collector_source_ip", addr}}));
      break;
    }
    case point::Category::kRUM:
      // A failed lookup does not reject the request; ipTags then supplies its "unknown" values.
      if (absl::Status s = getIPInfo(r); !s.ok()) {
        Log()->Warnf("getIPInfo failed: %s, ignored", s.message());
      }
      opts.push_back(point::WithExtraTags(ipTags()));
      break;
    // Accepted categories that need no options of their own; without these labels they would be
    // refused by the default branch.
    case point::Category::kNetwork:
    case point::Category::kKeyEvent:
    case point::Category::kCustomObject:
    case point::Category::kTracing:
    case point::Category::kSecurity:
      break;
    default:
      // A path that maps to no category is accepted only when CustomeURL is set or the path is
      // empty.
      if (CustomeURL.empty() && !r.path.empty()) {
        Log()->Debugf("invalid category: %s", base::Quote(r.path));
        return web::Error(web::MsgError{APIErr("invalid category"),
                                          absl::StrCat("invalid URL ", base::Quote(r.path))});
      }
  }

  std::string input = r.Query("input");
  if (input.empty()) input = std::string(point::String(Category));
  // With "input=nginx" the source is "v1-write.nginx"; for logging, "storage_index=a" extends it
  // to "v1-write.nginx.a".
  FeedOptions.source = absl::StrCat("v1-write.", input);
  if (Category == point::Category::kLogging) {
    if (std::string index = r.Query("storage_index"); !index.empty()) {
      FeedOptions.storage_index = index;
      absl::StrAppend(&FeedOptions.source, ".", index);
    }
  }

  const std::string precision = r.Query("precision");
  opts.push_back(point::WithPrecision(precision.empty() ? point::Precision::kDetect
                                                        : point::PrecStr(precision)));
  if (std::string v = r.Query("version"); !v.empty()) {
    FeedOptions.input_version = v;
    inputVersion = std::move(v);
  }
  if (std::string src = r.Query("source"); !src.empty()) {
    // "source=nginx" selects the script "nginx.p". The name is built before src is moved away.
    plName = src + ".p";
    FeedOptions.pipeline_source = std::move(src);
    FeedOptions.pipeline_script = plName;
  }
  const point::Encoding enc = GetPointEncoding(r);

  // Election tags take precedence: when they are on, the two ignore flags are not looked at.
  if (On(r, "global_election_tags")) {
    FeedOptions.election = true;
    globalElectionTags = true;
  } else {
    for (const char* key : {"ignore_global_host_tags", "ignore_global_tags"}) {
      if (!On(r, key)) continue;
      FeedOptions.disable_global_tags = true;
      ignoreGlobalTags = true;
    }
  }

  // The server has read the whole body (or answered 408 or 413 itself).
  if (r.body.empty()) return web::Error(APIErr("empty body"));
  // The query parameter overrides the Content-Encoding header.
  std::string encoding = r.Query("encoding");
  if (encoding.empty()) encoding = std::string(r.Header("Content-Encoding"));
  // Declared outside the branch because body may point into it until decoding is over.
  std::string inflated;
  std::string_view body = r.body;
  if (!encoding.empty()) {
    auto plain = DecodeBody(r.body, encoding, MaxBody, &BodyHold);
    if (!plain.ok()) {
      Log()->Debugf("decodeBody failed: %s", plain.status().message());
      // Budget and size errors are told apart first, so that the client gets a busy or a 413
      // answer in place of the general decode failure.
      if (web::IsBudgetExhausted(plain.status())) return web::Error(ServerBusyErr());
      if (web::IsBodyTooLarge(plain.status())) {
        return web::Error(
            web::MsgError{NewAPIErr("request body too large", 413), "request body too large"});
      }
      return web::Error(APIErr("decode body failed"));
    }
    inflated = *std::move(plain);
    body = inflated;
  }

  // Charges the estimated size of the decoded points before they are allocated, on top of what
  // inflating took. One request's estimate is capped at half the budget.
  const int64_t decoded_share = std::min<int64_t>(
      web::BodyBudget() / 2, static_cast<int64_t>(body.size()) * kDecodedBytesPerBodyByte);
  if (!BodyHold.Grow(decoded_share, web::kBodyBudgetWait)) return web::Error(ServerBusyErr());
  std::vector<point::PointRef> pts;
  if (auto err = HandleWriteBody(body, enc, opts, &pts)) return err;
  if (pts.empty()) return web::Error(APIErr("no points"));

  // Only the first point is asked for app_id; a value that is not a string leaves APPID as it was.
  const point::PlainValue app_id = pts.front()->Get("app_id");
  if (const auto* app = std::get_if<std::string>(&app_id.v)) APPID = *app;
  Log()->Debugf("received %d(%s) points from %s, pipeline: %s", pts.size(), r.path, input, plName);

  // One point with a warning refuses the whole request, and only its first warning is reported.
  // This runs before Points is set, so nothing is fed.
  if (On(r, "strict")) {
    for (const auto& p : pts) {
      if (p->Warns().empty()) continue;
      const point::Warn& w = p->Warns().front();
      Log()->Warnf("point warnning: %s", w.msg);
      return web::Error(
          web::MsgError{APIErr("point got warning"), absl::StrCat(w.type, ": ", w.msg)});
    }
  }
  RespBody = GetEchoOption(pts, r);
  // A dry run leaves Points empty, which makes APIWrite skip Feed while the echo is still
  // returned. The echo comes first because this line moves the points away.
  if (!On(r, "dry")) Points = std::move(pts);
  return std::nullopt;
}

ApiResult APIWrite(Context& c, const Extras& extras, size_t max_body) {
  if (extras.size() != 1) {
    Log()->Error("invalid handler");
    return ApiResult::Fail(APIErr("invalid API handler"));
  }
  // The pointer form gives null on a mismatch where the other form throws. The stored type must be
  // exactly shared_ptr<IAPIWrite>; a shared_ptr to a derived class does not match.
  const auto* impl = std::any_cast<std::shared_ptr<IAPIWrite>>(&extras[0]);
  if (impl == nullptr || *impl == nullptr) {
    Log()->Errorf("not IApiWrite, got %s", extras[0].type().name());
    return ApiResult::Fail(APIErr("invalid API handler"));
  }
  auto w = GetAPIWriteResult();
  w->MaxBody = max_body;
  if (auto err = w->APIV1Write(c.request())) {
    PutAPIWriteResult(std::move(w));
    // m points into err, so the header is set before err is moved into the reply.
    if (const web::MsgError* m = err->FindMsgError(); m != nullptr && m->Err.HttpCode == 503) {
      c.SetHeader("Retry-After", "1");
    }
    return ApiResult::Fail(*std::move(err));
  }
  if (!w->Points.empty()) {
    // The points are moved out here, but w and its budget hold stay until Feed has returned. Only
    // an unavailable store fails the request; any other feed error is logged and the client still
    // gets a success.
    absl::Status s = (*impl)->Feed(w->Category, std::move(w->Points), w->FeedOptions);
    if (absl::IsUnavailable(s)) {
      // Nothing of this request is acknowledged: the client sends it again.
      PutAPIWriteResult(std::move(w));
      c.SetHeader("Retry-After", std::string(kStoreRetryAfter));
      return ApiResult::Fail(web::Error(
          web::MsgError{NewAPIErr("points not stored", 503), std::string(s.message())}));
    }
    if (!s.ok()) Log()->Warnf("feed: %s, ignored", s.message());
  }
  // The reply takes RespBody before w goes back to the pool, where another request may pick it up.
  ApiResult out = ApiResult::Ok(web::Content::Bytes(std::move(w->RespBody)));
  PutAPIWriteResult(std::move(w));
  return out;
}

}  // namespace qv::httpapi
