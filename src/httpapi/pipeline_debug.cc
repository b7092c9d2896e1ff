/*
 * Takes a debug request from its JSON body to the reply: the body and the category's scripts are
 * checked and decoded first, so bad scripts are turned away before a run slot is asked for. With
 * the slot held, the chosen script is compiled, the samples become points and the script runs on
 * them. The request's own aggregation buckets are then stopped, and what they handed to a locked
 * list is appended to the results. One deadline, fixed just before the runs, is shared by the
 * per-point stop signals, the checks after the runs and the optional benchmark. The slots belong
 * to the whole process, while the buckets, list and compiled script belong to one request.
 */
#include "httpapi/pipeline_debug.h"

#include <mutex>
#include <optional>
#include <semaphore>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/base64.h"
#include "base/global_tags.h"
#include "base/install_paths.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "base/sem.h"
#include "base/strview.h"
#include "dialtest/json_decode.h"
#include "gotext/go_duration.h"
#include "httpapi/api_errors.h"
#include "point/decoder.h"
#include "point/encoding.h"
#include "point/new_kv.h"
#include "point/options.h"
#include "scripthost/aggbuckets.h"
#include "scripthost/pt.h"
#include "textproc/charset_decode.h"

namespace qv::httpapi {
namespace pipeline_debug {
namespace {

using dialtest::Json;
using dialtest::JsonObject;

// Fills `out` entry by entry, so after a type error it still holds what was read before it. An
// absent or null value leaves `out` as it was and is no error.
absl::Status DecodeScriptMaps(const Json* v,
                              std::map<std::string, std::map<std::string, std::string>>* out) {
  constexpr std::string_view kType = "map[string]map[string]string";
  if (v == nullptr || v->is_null()) return absl::OkStatus();
  if (!v->is_object()) return JsonObject::TypeError(*v, "pipelineDebugRequest.pipeline", kType);
  for (auto it = v->begin(); it != v->end(); ++it) {
    // The entry is made before the null check, so {"logging": null} gives a category with no
    // scripts, which Handle refuses as "invalid pipeline".
    auto& scripts = (*out)[it.key()];
    if (it.value().is_null()) continue;
    if (!it.value().is_object()) {
      return JsonObject::TypeError(it.value(), "pipelineDebugRequest.pipeline", kType);
    }
    for (auto s = it.value().begin(); s != it.value().end(); ++s) {
      if (s.value().is_null()) {
        // A null script counts as an empty text and its name is kept, so Handle's lookup by script
        // name still finds it.
        scripts[s.key()].clear();
        continue;
      }
      if (!s.value().is_string()) {
        return JsonObject::TypeError(s.value(), "pipelineDebugRequest.pipeline", "string");
      }
      scripts[s.key()] = s.value().get<std::string>();
    }
  }
  return absl::OkStatus();
}

// The measurement name of raw-text samples.
std::string RawTextName(point::Category cat, const std::string& script_name) {
  using point::Category;
  switch (cat) {
    case Category::kRUM:
    case Category::kTracing:
    case Category::kSecurity:
    case Category::kProfiling:
      return std::string(point::String(cat));
    // With script "s", a profiling sample is named "profiling" but a logging sample is named "s".
    default:
      return script_name;
  }
}

// The same options serve decoded and raw-text samples. Metric points refuse string fields, so a
// raw text's "message" does not stay on a metric point.
std::vector<point::Option> SampleOptions(point::Category cat) {
  if (cat == point::Category::kMetric) {
    return {point::WithStrField(false), point::WithDotInKey(true)};
  }
  if (cat == point::Category::kLogging) return point::DefaultLoggingOptions();
  return {point::WithDotInKey(false)};
}

// The cause selects the error code, the message is the text shown: "invalid category" as cause
// gives a code ending in invalidCategory.
web::Error Fail(std::string_view cause, std::string message) {
  return web::MsgError{APIErr(cause), std::move(message)};
}

// The points a request's buckets hand over, in upload order.
class pldebugFeed {
 public:
  // The function holds `this`, so the feed must outlive the buckets that call it; Handle declares
  // the feed first for that reason. Returning OK tells the buckets the points were taken.
  scripthost::UploadFunc uploadfn() {
    return [this](point::Category, const std::string&, std::vector<point::PointRef> pts) {
      std::lock_guard lock(mu_);
      for (auto& p : pts) {
        if (p != nullptr) points_.push_back(std::move(p));
      }
      return absl::OkStatus();
    };
  }
  // points() hands out a reference, so a caller holds this mutex for as long as it reads the list.
  std::mutex& mu() { return mu_; }
  const std::vector<point::PointRef>& points() const { return points_; }

 private:
  std::mutex mu_;
  std::vector<point::PointRef> points_;
};

// A point's stop signal within a request: its own, the request's deadline
// or the process's exit, whichever comes first.
class RequestSignal final : public script::Signal {
 public:
  RequestSignal(std::unique_ptr<script::Signal> own, absl::Time deadline)
      : own_(std::move(own)), deadline_(deadline) {}
  // A null own signal means no limit of the point's own; the deadline and the process's exit still
  // stop the run.
  bool ExitSignal() override {
    return (own_ != nullptr && own_->ExitSignal()) || absl::Now() >= deadline_ ||
           base::Exit().IsClosed();
  }

 private:
  std::unique_ptr<script::Signal> own_;
  absl::Time deadline_;
};

ApiResult PlErrorsReply(const script::PlError& err) {
  base::JsonWriter w;
  w.BeginObject().Key("pl_errors").BeginArray().Raw(err.ToJson()).EndArray().EndObject();
  return ApiResult::Ok(web::Content::JSON(w.Finish()));
}

ApiResult Reply(absl::Duration cost, const std::string& benchmark,
                const std::vector<scripthost::PipelineResult>& results) {
  auto plresults = scripthost::PipelineResultsJSON(results);
  if (!plresults.ok()) return ApiResult::Ok(web::Content::JSON(plresults.status()));
  base::JsonWriter w;
  w.BeginObject();
  w.Key("cost").String(gotext::DurationString(cost));
  w.Key("benchmark").String(benchmark);
  // Written as null so that the key is there in both reply shapes; a compile error has already
  // left through PlErrorsReply.
  w.Key("pl_errors").Null();
  w.Key("plresults").Raw(*plresults);
  w.EndObject();
  return ApiResult::Ok(web::Content::JSON(w.Finish()));
}

// A turn to run: taken for the whole request, given back at its end.
class DebugTurn {
 public:
  DebugTurn() : taken_(Slots().try_acquire_for(absl::ToChronoNanoseconds(kDebugTurnWait))) {}
  ~DebugTurn() {
    // A wait that timed out took nothing, and releasing then would raise the count above the
    // limit.
    if (taken_) Slots().release();
  }
  bool Taken() const { return taken_; }

 private:
  static std::counting_semaphore<kMaxDebugRunsAtOnce>& Slots() {
    // One semaphore for the process, built on first use. The template argument is the highest
    // count and the constructor argument the starting one, so both turns are free at first.
    static std::counting_semaphore<kMaxDebugRunsAtOnce> slots(kMaxDebugRunsAtOnce);
    return slots;
  }
  bool taken_;
};

ApiResult Handle(Context& c, const scripthost::SignalFactory& new_signal, absl::Duration total) {
  auto log = base::SLogger("http");
  const std::string trace_id(c.request().Header("X-Trace-Id"));
  // Logs the message under the request's trace id and puts the same text in the reply, so the two
  // can be matched.
  auto fail = [&](std::string_view cause, std::string message) {
    log->Errorf("[%s] %s", trace_id, message);
    return ApiResult::Fail(Fail(cause, std::move(message)));
  };

  auto req = ParsePipelineDebugRequest(c.request().body);
  if (!req.ok()) return fail("invalid request", std::string(base::ToStd(req.status().message())));

  const point::Category cat = point::CatString(req->category);
  if (cat == point::Category::kUnknown) return fail("invalid category", "invalid category");

  auto scripts = req->pipeline.find(req->category);
  if (scripts == req->pipeline.end() || scripts->second.empty() ||
      !scripts->second.contains(req->script_name)) {
    return fail("invalid pipeline", "invalid pipeline");
  }
  // Decodes the category's other scripts too: bad base64 in one that was not chosen fails the
  // request, while its compile error does not.
  auto texts = decodePipeline(scripts->second);
  if (!texts.ok()) return fail("invalid data", std::string(base::ToStd(texts.status().message())));

  // Declared ahead of the feed, buckets and compiled script, so it is destroyed after them: the
  // slot is freed once they are gone. It also bounds how many requests hold decoded samples at a
  // time.
  const DebugTurn turn;
  if (!turn.Taken()) {
    log->Warnf("[%s] script debug run refused: %d already running", trace_id, kMaxDebugRunsAtOnce);
    return ApiResult::Fail(web::MsgError{NewAPIErr("server busy", 503),
                                         "too many script debug runs at once, try again later"});
  }
  pldebugFeed collected;
  base::TagMap host_tags = base::GlobalHostTags();
  auto buckets = scripthost::NewAggBkt(collected.uploadfn(),
                                       scripthost::TagPairs(host_tags.begin(), host_tags.end()));
  // The key decodePipeline gives the chosen script, "s" becoming "s.p", so reported errors name
  // the same file.
  const std::string file = req->script_name + ".p";
  scripthost::DebugScript compiled =
      scripthost::CompileDebugScript(cat, *texts, req->script_name, buckets);
  if (compiled.error != nullptr) return PlErrorsReply(*compiled.error);
  if (compiled.script == nullptr) {
    return PlErrorsReply(*scripthost::AsPlError(APIErr("invalid pipeline").Error(), file));
  }
  // Runs on every return from here on, refused samples included, and before `compiled` is
  // destroyed.
  struct Cleanup {
    const scripthost::PlScript& s;
    ~Cleanup() { s.Cleanup(); }
  } cleanup{*compiled.script};

  auto pts = decodeDataAndConv2Point(cat, RawTextName(cat, req->script_name), *req);
  if (!pts.ok()) return fail("invalid data", std::string(base::ToStd(pts.status().message())));
  // Checked before the runs so that too many samples cost no script time. One sample can decode to
  // several points, so points are counted, not samples.
  if (pts->size() > kMaxDebugPoints) {
    return fail("invalid data", absl::StrFormat("samples hold %d points, more than the %d allowed",
                                                pts->size(), kMaxDebugPoints));
  }

  // Compiling and decoding are over by now, so they count neither towards `total` nor in the
  // reported cost.
  const absl::Time start = absl::Now();
  const absl::Time deadline = start + total;
  std::vector<scripthost::PipelineResult> results = scripthost::RunDebugScript(
      *compiled.script, cat, *pts, file,
      [&]() -> std::unique_ptr<script::Signal> {
        // A fresh own limit for each point, but the same deadline: with 15 s and 60 s, a point
        // started at 50 s has 10 s left.
        return std::make_unique<RequestSignal>(new_signal(), deadline);
      },
      kMaxDebugPoints);
  // Must come before the feed is read: aggregates whose interval has not yet passed are handed
  // over here. It also precedes the early returns below.
  buckets->StopAllBukScanner();
  // The runs and the benchmark share the request's time and the exit.
  auto cut_short = [&]() -> std::optional<ApiResult> {
    // A stopped run does not say why it stopped, so the clock and the exit are asked again. A run
    // ended by its own limit alone passes and keeps its result.
    if (absl::Now() >= deadline) {
      return fail("invalid request",
                  absl::StrFormat("debug runs took longer than %s", gotext::DurationString(total)));
    }
    if (base::Exit().IsClosed()) return fail("invalid request", "debug runs stopped at exit");
    return std::nullopt;
  };
  if (auto cut = cut_short()) return *std::move(cut);
  // Bucket points are not in `results` yet and so do not count. One sample creating 999 points
  // makes 1000 and passes; one more is refused.
  if (scripthost::ResultPoints(results) > kMaxDebugPoints) {
    return fail("invalid data",
                absl::StrFormat("samples and the points the script creates hold more than the %d "
                                "allowed",
                                kMaxDebugPoints));
  }
  std::lock_guard lock(collected.mu());
  for (const point::PointRef& p : collected.points()) {
    scripthost::PipelineResult r;
    r.point = scripthost::RetPoint(*scripthost::PtWrap(cat, p));
    r.point->dropped = false;
    results.push_back(std::move(r));
  }
  std::string benchmark;
  // Measures the first sample's point alone; front() needs a non-empty list, and without samples
  // the benchmark stays "".
  if (req->benchmark && !pts->empty()) {
    benchmark = scripthost::benchPipeline(*compiled.script, cat, pts->front(), deadline);
    if (auto cut = cut_short()) return *std::move(cut);
  }
  return Reply(absl::Now() - start, benchmark, results);
}

}  // namespace
}  // namespace pipeline_debug

absl::StatusOr<pipelineDebugRequest> ParsePipelineDebugRequest(std::string_view body) {
  auto doc = dialtest::ParseJsonText(body);
  if (!doc.ok()) return doc.status();
  pipelineDebugRequest req;
  if (doc->is_null()) return req;
  if (!doc->is_object()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "json: cannot unmarshal %s into Go value of type httpapi.pipelineDebugRequest",
        base::JsonKindName(*doc)));
  }
  dialtest::JsonObject o(*doc);
  // The list is evaluated in full before the loop starts, so the later members are decoded even
  // after an error. The error reported is the first in this order, whatever the order in the body.
  for (absl::Status s : {
           pipeline_debug::DecodeScriptMaps(o.Find("pipeline"), &req.pipeline),
           o.Get("script_name", &req.script_name),
           o.Get("category", &req.category),
           o.Get("data", &req.data),
           o.Get("data_type", &req.data_type),
           o.Get("multiline", &req.multiline),
           o.Get("encode", &req.encode),
           o.Get("benchmark", &req.benchmark),
           o.Get("timezone", &req.timezone),
       }) {
    if (!s.ok()) return s;
  }
  return req;
}

absl::StatusOr<std::map<std::string, std::string>> decodePipeline(
    const std::map<std::string, std::string>& scripts) {
  std::map<std::string, std::string> out;
  // The map is sorted, so the error returned belongs to the first failing script by name, not by
  // place in the body.
  for (const auto& [name, b64] : scripts) {
    std::string text;
    if (absl::Status s = base::base64::Decode(b64, &text); !s.ok()) return s;
    if (text.size() > kMaxDebugScriptSize) {
      return absl::InvalidArgumentError("script size exceeds 1MB limit");
    }
    out[name + ".p"] = std::move(text);
  }
  return out;
}

std::string iconv(std::string_view data, std::string_view encoding) {
  const std::string enc = absl::AsciiStrToLower(base::ToAbsl(encoding));
  if (enc == "gbk") return textproc::DecodeCharset(textproc::Charset::kGBK, data);
  if (enc == "gb18030") return textproc::DecodeCharset(textproc::Charset::kGB18030, data);
  // Nothing is validated here: a lone 0xC4 byte sent as "utf-8" comes out as it went in.
  return std::string(data);
}

absl::StatusOr<std::vector<point::PointRef>> decodeDataAndConv2Point(
    point::Category category, const std::string& name, const pipelineDebugRequest& req) {
  // Matched anywhere in the type, so "text/plain; charset=utf-8" counts. An empty type means raw
  // text for logging alone; other categories go to the decoder.
  bool raw_text = absl::StrContains(base::ToAbsl(req.data_type), "text/plain") ||
                  (req.data_type.empty() && category == point::Category::kLogging);
  point::Encoding enc = point::HTTPContentType(req.data_type);
  if (enc == point::Encoding::kPBJSON) enc = point::Encoding::kJSON;
  const std::vector<point::Option> opts = pipeline_debug::SampleOptions(category);

  std::unique_ptr<point::Decoder> dec = point::GetDecoder({point::WithDecEncoding(enc)});
  // Gives the decoder back on each way out, the error returns included. It refers to `dec`, so it
  // must be declared after it.
  struct Return {
    std::unique_ptr<point::Decoder>& d;
    ~Return() { point::PutDecoder(std::move(d)); }
  } give_back{dec};

  std::vector<point::PointRef> out;
  for (const std::string& b64 : req.data) {
    std::string sample;
    if (absl::Status s = base::base64::Decode(b64, &sample); !s.ok()) return s;
    if (sample.size() > kMaxDebugSampleSize) {
      return absl::InvalidArgumentError("data size exceeds 32MB limit");
    }
    if (!raw_text) {
      std::vector<point::PointRef> pts;
      absl::Status s = dec->Decode(sample, &pts, opts);
      if (s.ok()) {
        out.insert(out.end(), pts.begin(), pts.end());
        continue;
      }
      if (category != point::Category::kLogging || enc != point::Encoding::kLineProtocol) return s;
      // Stays set for the remaining samples: of "m f=1i 1", "bad", "m f=2i 2" the first is
      // decoded, and the last becomes raw text although it would decode.
      raw_text = true;
    }
    out.push_back(
        point::NewPoint(name, point::NewKVs({{"message", iconv(sample, req.encode)}}), opts));
  }
  return out;
}

// The handler keeps the factory and calls it from requests that may run at the same time, so the
// factory must bear concurrent calls.
APIHandler PipelineDebugHandler(scripthost::SignalFactory new_signal, absl::Duration total) {
  return [new_signal = std::move(new_signal), total](Context& c, const Extras&) {
    return pipeline_debug::Handle(c, new_signal, total);
  };
}

ApiResult apiPipelineDebugHandler(Context& c, const Extras& extras) {
  // Built once, at the first request, with kDebugRunTimeout for a point and the default total for
  // the request.
  static const APIHandler handler =
      PipelineDebugHandler(scripthost::TimeLimit(scripthost::kDebugRunTimeout));
  return handler(c, extras);
}

}  // namespace qv::httpapi
