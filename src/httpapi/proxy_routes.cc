/*
 * Decodes JSON request bodies into typed records, re-encodes raw queries in one fixed shape for
 * the gateway, and sends label bodies on undecoded. Decoding runs ParseJson, then DecodeObject,
 * which picks a setter by key; a JSON null leaves its target as it was, so defaults and unset
 * lists carry through to the writers. The proxy handlers borrow a client from ProxyGateway, need
 * at least one token, and turn the GatewayReply into raw JSON or a failure. The process-wide
 * feeder is shared state behind a mutex, while the last-error handler reports to the feeder found
 * in its extras.
 */
#include "httpapi/proxy_routes.h"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/json_kind.h"
#include "base/json_writer.h"
#include "base/logger.h"
#include "base/strview.h"
#include "gateway/halvern.h"
#include "httpapi/api_errors.h"
#include "metrics/election.h"

namespace qv::httpapi {
namespace {

using Json = nlohmann::ordered_json;

// Created once on first use and never deleted, so the pointer stays valid for code that logs while
// other statics are being destroyed at exit.
std::shared_ptr<base::Logger> Log() {
  static auto* log = new std::shared_ptr<base::Logger>(base::SLogger("http"));
  return *log;
}

// ---- decoding in the manner of encoding/json into typed records ----

absl::Status TypeError(const Json& v, std::string_view field, std::string_view go_type) {
  // For the string "5" given as a limit this yields "json: cannot unmarshal string into Go struct
  // field SingleQuery.limit of type int64"; clients see this text, and the tests pin it.
  return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", base::JsonKindName(v),
                                                 " into Go struct field ", base::ToAbsl(field),
                                                 " of type ", base::ToAbsl(go_type)));
}

// A null returns OK without touching *out, as encoding/json does, so the caller's default stays. A
// value of another type is refused, not converted. ToBool and ToInt keep the same rule.
absl::Status ToString(const Json& v, std::string_view field, std::string* out) {
  if (v.is_null()) return absl::OkStatus();
  if (!v.is_string()) return TypeError(v, field, "string");
  *out = v.get<std::string>();
  return absl::OkStatus();
}

absl::Status ToBool(const Json& v, std::string_view field, bool* out) {
  if (v.is_null()) return absl::OkStatus();
  if (!v.is_boolean()) return TypeError(v, field, "bool");
  *out = v.get<bool>();
  return absl::OkStatus();
}

// Takes whole numbers that fit int64. A string, a fraction such as 1.5 or an exponent form such as
// 1e3, which the parser stores as a double, is a type error.
absl::Status ToInt(const Json& v, std::string_view field, int64_t* out) {
  if (v.is_null()) return absl::OkStatus();
  // The parser stores non-negative integers as unsigned, and is_number_integer() is true for those
  // too, hence the exclusion: -5 is taken here, 5 by the next test.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    *out = v.get<int64_t>();
    return absl::OkStatus();
  }
  // The range is tested before the cast: 9223372036854775807 passes, while 9223372036854775808
  // falls through to the type error instead of turning negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t{INT64_MAX}) {
    *out = static_cast<int64_t>(v.get<uint64_t>());
    return absl::OkStatus();
  }
  return TypeError(v, field, "int64");
}

// Any JSON value as Go re-encodes an interface{}: numbers through a double,
// object keys in byte order, strings with Go's escapes.
void WriteAny(base::JsonWriter& w, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      w.Null();
      break;
    case Json::value_t::boolean:
      w.Bool(v.get<bool>());
      break;
    case Json::value_t::string:
      w.String(v.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      w.BeginArray();
      for (const auto& e : v) WriteAny(w, e);
      w.EndArray();
      break;
    case Json::value_t::object: {
      // ordered_json keeps keys in document order, so the map does the sorting. It holds pointers
      // into v, which outlives it, and so copies no subtrees.
      std::map<std::string, const Json*> sorted;
      for (const auto& [k, e] : v.items()) sorted[k] = &e;
      w.BeginObject();
      for (const auto& [k, e] : sorted) {
        w.Key(k);
        WriteAny(w, *e);
      }
      w.EndObject();
      break;
    }
    // Signed, unsigned and floating numbers end up here. Integers beyond 2^53 can lose digits:
    // 12345678901234567890 goes out as 12345678901234567000.
    default:
      w.Double(v.get<double>());
  }
}

// Runs set(key, value) for each member whose key names one of `names`
// (exactly, else ignoring case), in document order: a later member wins.
using Setter = std::function<absl::Status(const Json&)>;
// Unknown keys are skipped. The first failing setter ends the walk with earlier fields already
// written, so a caller must drop the record on error. Given {"limit":1,"LIMIT":2}, both keys run
// the limit setter and 2 stays; had the second value been null, the 1 would stay.
absl::Status DecodeObject(const Json& obj, std::string_view what,
                          const std::vector<std::pair<std::string_view, Setter>>& fields) {
  if (obj.is_null()) return absl::OkStatus();
  if (!obj.is_object()) {
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ",
                                                   base::JsonKindName(obj),
                                                   " into Go value of type ", base::ToAbsl(what)));
  }
  for (const auto& [key, val] : obj.items()) {
    const Setter* set = nullptr;
    for (const auto& [name, s] : fields) {
      if (name == key) {
        set = &s;
        break;
      }
    }
    // The loose match waits until the whole table has been tried exactly, so an exact name wins
    // over an earlier entry that differs in case alone.
    if (set == nullptr) {
      for (const auto& [name, s] : fields) {
        if (absl::EqualsIgnoreCase(base::ToAbsl(name), key)) {
          set = &s;
          break;
        }
      }
    }
    if (set == nullptr) continue;
    if (absl::Status st = (*set)(val); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// A null leaves *out unset, while [] sets it to an empty vector; WriteList later turns these into
// null and [] again. *out is assigned after the last element succeeds, so a failure part way
// leaves it unchanged.
template <class T, class Each>
absl::Status DecodeList(const Json& v, std::string_view field, std::string_view go_type,
                        std::optional<std::vector<T>>* out, Each each) {
  if (v.is_null()) return absl::OkStatus();
  if (!v.is_array()) return TypeError(v, field, go_type);
  // Elements start value-initialized because `each` may skip a null: a time_range of [1,null,3]
  // becomes 1, 0, 3.
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (absl::Status st = each(v[i], &items[i]); !st.ok()) return st;
  }
  *out = std::move(items);
  return absl::OkStatus();
}

// The setters hold pointers into *q and views of string literals, and they run before this
// returns. A field missing from this table is dropped from the forwarded query, so a new one needs
// an entry here and in WriteSingleQuery.
absl::Status DecodeSingleQuery(const Json& v, SingleQuery* q) {
  constexpr std::string_view kT = "httpapi.SingleQuery";
  auto str = [](std::string_view f, std::string* out) {
    return [f, out](const Json& j) { return ToString(j, f, out); };
  };
  auto num = [](std::string_view f, int64_t* out) {
    return [f, out](const Json& j) { return ToInt(j, f, out); };
  };
  auto flag = [](std::string_view f, bool* out) {
    return [f, out](const Json& j) { return ToBool(j, f, out); };
  };
  return DecodeObject(
      v, kT,
      {
          {"time_range",
           [q](const Json& j) {
             return DecodeList(j, "SingleQuery.time_range", "[]int64", &q->TimeRange,
                               [](const Json& e, int64_t* out) {
                                 return ToInt(e, "SingleQuery.time_range", out);
                               });
           }},
          {"search_after",
           [q](const Json& j) {
             return DecodeList(j, "SingleQuery.search_after", "[]interface {}", &q->SearchAfter,
                               [](const Json& e, std::string* out) {
                                 // Elements may be of any JSON type, so each is kept as its own
                                 // JSON text. A null element becomes the text null here instead of
                                 // being skipped.
                                 base::JsonWriter w;
                                 WriteAny(w, e);
                                 auto text = w.Finish();
                                 if (!text.ok()) return text.status();
                                 *out = *std::move(text);
                                 return absl::OkStatus();
                               });
           }},
          {"orderby",
           [q](const Json& j) {
             return DecodeList(
                 j, "SingleQuery.orderby", "[]map[string]string", &q->OrderBy,
                 [](const Json& e, std::optional<std::map<std::string, std::string>>* out) {
                   // A null element stays nullopt, which WriteSingleQuery writes back as null,
                   // distinct from an empty object.
                   if (e.is_null()) return absl::OkStatus();
                   if (!e.is_object())
                     return TypeError(e, "SingleQuery.orderby", "map[string]string");
                   std::map<std::string, std::string> m;
                   for (const auto& [k, val] : e.items()) {
                     // m[k] creates the entry before decoding, so a null value is kept as an empty
                     // string: {"time":null} becomes {"time":""}.
                     if (absl::Status st = ToString(val, "SingleQuery.orderby", &m[k]); !st.ok())
                       return st;
                   }
                   *out = std::move(m);
                   return absl::OkStatus();
                 });
           }},
          {"query", str("SingleQuery.query", &q->Query)},
          {"conditions", str("SingleQuery.conditions", &q->Conditions)},
          {"max_duration", str("SingleQuery.max_duration", &q->MaxDuration)},
          {"max_point", num("SingleQuery.max_point", &q->MaxPoint)},
          {"limit", num("SingleQuery.limit", &q->Limit)},
          {"slimit", num("SingleQuery.slimit", &q->SLimit)},
          {"offset", num("SingleQuery.offset", &q->Offset)},
          {"soffset", num("SingleQuery.soffset", &q->SOffset)},
          {"disable_slimit", flag("SingleQuery.disable_slimit", &q->DisableSlimit)},
          {"disable_multiple_field",
           flag("SingleQuery.disable_multiple_field", &q->DisableMultipleField)},
          {"highlight", flag("SingleQuery.highlight", &q->Highlight)},
      });
}

// Turns the library's exceptions into a status. Catching the base class covers syntax errors as
// well as out-of-range numbers such as 1e999.
absl::StatusOr<Json> ParseJson(std::string_view body) {
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

template <class T, class Each>
void WriteList(base::JsonWriter& w, const std::optional<std::vector<T>>& list, Each each) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& e : *list) each(e);
  w.EndArray();
}

// The call order fixes the member order of the forwarded body, which the tests compare byte for
// byte. Zero values are written too.
void WriteSingleQuery(base::JsonWriter& w, const SingleQuery& q) {
  w.BeginObject().Key("time_range");
  WriteList(w, q.TimeRange, [&w](int64_t t) { w.Int(t); });
  w.Key("search_after");
  // These strings already hold JSON from WriteAny; String() would quote them a second time.
  WriteList(w, q.SearchAfter, [&w](const std::string& raw) { w.Raw(raw); });
  w.Key("orderby");
  WriteList(w, q.OrderBy, [&w](const std::optional<std::map<std::string, std::string>>& m) {
    if (!m) {
      w.Null();
      return;
    }
    w.SortedObject(*m, [](base::JsonWriter& jw, const std::string& v) { jw.String(v); });
  });
  w.Key("query").String(q.Query);
  w.Key("conditions").String(q.Conditions);
  w.Key("max_duration").String(q.MaxDuration);
  w.Key("max_point").Int(q.MaxPoint);
  w.Key("limit").Int(q.Limit);
  w.Key("slimit").Int(q.SLimit);
  w.Key("offset").Int(q.Offset);
  w.Key("soffset").Int(q.SOffset);
  w.Key("disable_slimit").Bool(q.DisableSlimit);
  w.Key("disable_multiple_field").Bool(q.DisableMultipleField);
  w.Key("highlight").Bool(q.Highlight);
  w.EndObject();
}

// ---- the gateway client behind the proxies ----

class HalvernAdapter final : public IAPIGateway {
 public:
  explicit HalvernAdapter(std::shared_ptr<const gateway::Halvern> hv) : hv_(std::move(hv)) {}
  std::vector<std::string> GetTokens() const override { return hv_->GetTokens(); }
  GatewayReply HQSQuery(std::string body) override { return Out(hv_->HQSQuery(std::move(body))); }
  GatewayReply UpsertObjectLabels(const std::string& token, std::string body) override {
    return Out(hv_->UpsertObjectLabels(token, std::move(body)));
  }
  GatewayReply DeleteObjectLabels(const std::string& token, std::string body) override {
    return Out(hv_->DeleteObjectLabels(token, std::move(body)));
  }

 private:
  // The error is looked at before the response. A response of whatever HTTP status that arrives
  // without an error counts as success, and its status code is dropped here.
  static GatewayReply Out(gateway::SendResult r) {
    if (!r.err.ok()) return {"", r.err};
    if (!r.resp) return {"", absl::InternalError("no response")};
    return {std::move(r.resp->body), absl::OkStatus()};
  }
  std::shared_ptr<const gateway::Halvern> hv_;
};

// Passes on the input name and the error text; info.Source is not used by this default.
class MetricsLastError final : public IAPIPutLastError {
 public:
  void FeedLastError(const std::string& err, const metrics::LastError& info) override {
    metrics::FeedLastError(info.Input, err);
  }
};

std::mutex& FeederMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Hands out a bare reference, so callers must hold FeederMu() for as long as they use it. Like the
// mutex, the slot is never destroyed.
std::shared_ptr<IAPIPutLastError>& FeederSlot() {
  static auto* slot = new std::shared_ptr<IAPIPutLastError>(std::make_shared<MetricsLastError>());
  return *slot;
}

// The extras of a proxy route: the client, or the reply's error.
std::variant<IAPIGateway*, web::Error> ProxyGateway(const Extras& extras,
                                                     std::string_view wrong_type) {
  if (extras.size() != 1) return web::Error(APIErr("invalid API handler"));
  // The pointer form of any_cast gives null on a mismatch instead of throwing. The stored type
  // must be exactly shared_ptr<IAPIGateway>; a shared_ptr to a derived class does not match.
  const auto* gw = std::any_cast<std::shared_ptr<IAPIGateway>>(&extras[0]);
  if (gw == nullptr) {
    return web::Error(
        web::MsgError{APIErr("invalid API handler"),
                       absl::StrCat(base::ToAbsl(wrong_type), extras[0].type().name())});
  }
  if (*gw == nullptr)
    return web::Error(web::MsgError{APIErr("invalid API handler"), "nil halvern"});
  // The raw pointer is borrowed from extras and must not be used after them.
  return gw->get();
}

// Shared body of the two label routes. The request body is not parsed, so malformed JSON is left
// for the gateway to judge, and the first token goes along as a separate argument.
ApiResult ObjectLabels(Context& c, const Extras& extras, bool upsert) {
  auto gw = ProxyGateway(extras, "invalid halvern, got type ");
  if (auto* err = std::get_if<web::Error>(&gw)) return ApiResult::Fail(*err);
  IAPIGateway* g = std::get<IAPIGateway*>(gw);
  std::vector<std::string> tokens = g->GetTokens();
  if (tokens.empty()) return ApiResult::Fail(absl::InternalError("halvern token missing"));
  GatewayReply r = upsert ? g->UpsertObjectLabels(tokens.front(), c.request().body)
                          : g->DeleteObjectLabels(tokens.front(), c.request().body);
  if (!r.err.ok()) {
    Log()->Errorf("create or update object labels: %s", r.err.message());
    return ApiResult::Fail(r.err);
  }
  return ApiResult::Ok(web::Content::RawJSON(std::move(r.body)));
}

}  // namespace

// A null client gives a null gateway rather than an adapter around nothing, which lets
// ProxyGateway detect it and answer "nil halvern".
std::shared_ptr<IAPIGateway> HalvernGateway(std::shared_ptr<const gateway::Halvern> hv) {
  if (hv == nullptr) return nullptr;
  return std::make_shared<HalvernAdapter>(std::move(hv));
}

// Passing null restores the default metrics feeder, so the slot is never empty.
void SetLastErrorFeeder(std::shared_ptr<IAPIPutLastError> feeder) {
  std::lock_guard<std::mutex> lock(FeederMu());
  FeederSlot() = feeder ? std::move(feeder) : std::make_shared<MetricsLastError>();
}

// Returns a copy of the shared_ptr made under the lock; the caller's feeder stays alive even if
// another thread replaces it meanwhile.
std::shared_ptr<IAPIPutLastError> LastErrorFeeder() {
  std::lock_guard<std::mutex> lock(FeederMu());
  return FeederSlot();
}

// A body of null is accepted and gives an empty QueryRaw. On failure the partly filled record is
// discarded and the status alone is returned.
absl::StatusOr<QueryRaw> ParseQueryRaw(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc.ok()) return doc.status();
  QueryRaw q;
  absl::Status s = DecodeObject(
      *doc, "httpapi.QueryRaw",
      {
          {"token", [&q](const Json& j) { return ToString(j, "QueryRaw.token", &q.Token); }},
          {"queries",
           [&q](const Json& j) {
             return DecodeList(j, "QueryRaw.queries", "[]*httpapi.SingleQuery", &q.Queries,
                               DecodeSingleQuery);
           }},
          {"echo_explain",
           [&q](const Json& j) { return ToBool(j, "QueryRaw.echo_explain", &q.EchoExplain); }},
      });
  if (!s.ok()) return s;
  return q;
}

absl::StatusOr<std::string> QueryRaw::JSON() const {
  base::JsonWriter w;
  w.BeginObject().Key("token").String(Token).Key("queries");
  WriteList(w, Queries, [&w](const SingleQuery& q) { WriteSingleQuery(w, q); });
  w.Key("echo_explain").Bool(EchoExplain).EndObject();
  return w.Finish();
}

std::string QueryRaw::String() const {
  auto j = JSON();
  return j.ok() ? *std::move(j) : std::string();
}

// The setup checks come before the body is parsed, so a missing agent token is reported even when
// the client sends its own. The query is then decoded and re-encoded rather than passed through,
// which drops unknown members and normalizes the rest.
ApiResult APIQueryRaw(Context& c, const Extras& extras) {
  auto gw = ProxyGateway(extras, "invalid API setup, got type ");
  if (auto* err = std::get_if<web::Error>(&gw)) return ApiResult::Fail(*err);
  IAPIGateway* g = std::get<IAPIGateway*>(gw);
  std::vector<std::string> tokens = g->GetTokens();
  if (tokens.empty()) return ApiResult::Fail(absl::InternalError("halvern token missing"));
  auto q = ParseQueryRaw(c.request().body);
  if (!q.ok()) {
    Log()->Errorf("json.Unmarshal: %s", q.status().message());
    return ApiResult::Fail(web::MsgError{APIErr("invalid JSON"),
                                          absl::StrCat("json.Unmarshal: ", q.status().message())});
  }
  // An absent, null or empty token is replaced by the agent's first one; a token sent by the
  // client is kept.
  if (q->Token.empty()) q->Token = tokens.front();
  auto body = q->JSON();
  if (!body.ok()) return ApiResult::Fail(body.status());
  GatewayReply r = g->HQSQuery(*std::move(body));
  if (!r.err.ok()) return ApiResult::Fail(r.err);
  return ApiResult::Ok(web::Content::RawJSON(std::move(r.body)));
}

ApiResult APICreateOrUpdateObjectLabel(Context& c, const Extras& extras) {
  return ObjectLabels(c, extras, true);
}

ApiResult APIDeleteObjectLabel(Context& c, const Extras& extras) {
  return ObjectLabels(c, extras, false);
}

ApiResult APIPutLastError(Context& c, const Extras& extras) {
  if (extras.size() != 1) return ApiResult::Fail(absl::InternalError("invalid API handle"));
  const auto* f = std::any_cast<std::shared_ptr<IAPIPutLastError>>(&extras[0]);
  if (f == nullptr || *f == nullptr) {
    return ApiResult::Fail(
        absl::InternalError(absl::StrCat("invalid feeder, got type ", extras[0].type().name())));
  }
  std::string input, source, content;
  auto doc = ParseJson(c.request().body);
  // Syntax errors and wrong types share s, so both take the one failure branch below; decoding is
  // skipped when parsing failed.
  absl::Status s = doc.status();
  if (s.ok()) {
    s = DecodeObject(
        *doc, "httpapi.errMessage",
        {
            {"input", [&](const Json& j) { return ToString(j, "errMessage.input", &input); }},
            {"source", [&](const Json& j) { return ToString(j, "errMessage.source", &source); }},
            {"err_content",
             [&](const Json& j) { return ToString(j, "errMessage.err_content", &content); }},
        });
  }
  if (!s.ok()) {
    Log()->Errorf("json.Unmarshal: %s", s.message());
    return ApiResult::Fail(
        absl::InvalidArgumentError(absl::StrCat("invalid JSON body: ", s.message())));
  }
  // Absent, null and empty members look alike by now, so one test refuses them. The source may
  // stay empty.
  if (input.empty() || content.empty()) {
    return ApiResult::Fail(absl::InvalidArgumentError("input or errcontent can not be nil"));
  }
  Log()->Debugf("error_name: %s, error_content:%s", input, content);
  // Starts from the metrics defaults and then overwrites input and source, so an empty source
  // replaces whatever NewLastError set.
  metrics::LastError info = metrics::NewLastError();
  metrics::WithLastErrorInput{input}(&info);
  metrics::WithLastErrorSource{source}(&info);
  (*f)->FeedLastError(content, info);
  return ApiResult::Ok();
}

ApiResult APIElectionStatus(Context& c, const Extras&) {
  std::optional<election::ElectionStatus> status =
      election::ParseStatus(c.request().Query("status"));
  if (!status) return ApiResult::Fail(APIErr("invalid election status"));
  // An unknown name has already failed above, so an error here means that the status was valid but
  // could not be handed over, for instance when nothing is receiving.
  if (absl::Status s = election::SetStatus(*status); !s.ok()) return ApiResult::Fail(s);
  return ApiResult::Ok();
}

}  // namespace qv::httpapi
