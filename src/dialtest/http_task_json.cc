// The JSON form of the HTTP task's own keys.

#include <string_view>

#include "base/json_writer.h"
#include "dialtest/http_task.h"
#include "dialtest/json_decode.h"

namespace qv::dialtest {
namespace http_json {

// The braced list is evaluated left to right before FirstError is called, so a failing "body" does
// not stop the later keys from being read, and v can be partly filled when an error comes back.
// The other decoders built on FirstError work the same way.
absl::Status DecodeSuccess(const JsonObject& o, HTTPSuccess* v) {
  return FirstError({o.Get("body", &v->Body), o.Get("response_time", &v->ResponseTime),
                     DecodeHeaderRules(o, "header", &v->Header),
                     o.Get("status_code", &v->StatusCode)});
}

absl::Status DecodeAuth(const JsonObject& o, HTTPOptAuth* v) {
  return FirstError({o.Get("username", &v->Username), o.Get("password", &v->Password)});
}

absl::Status DecodeRequest(const JsonObject& o, HTTPOptRequest* v) {
  return FirstError({o.Get("follow_redirect", &v->FollowRedirect), o.Get("headers", &v->Headers),
                     o.Get("cookies", &v->Cookies),
                     GetRecord(o, "auth", "HTTPOptAuth", &v->Auth, DecodeAuth)});
}

absl::Status DecodeFile(const JsonObject& o, HTTPOptBodyFile* v) {
  return FirstError({o.Get("name", &v->Name), o.Get("content", &v->Content),
                     o.Get("type", &v->Type), o.Get("size", &v->Size),
                     o.Get("encoding", &v->Encoding),
                     o.Get("original_file_name", &v->OriginalFileName),
                     o.Get("file_path", &v->FilePath), o.Get("_", &v->Hash)});
}

// An absent key leaves the vector as it was, null empties it, and an array replaces its contents.
// Any other type is an error.
absl::Status DecodeFiles(const JsonObject& o, std::vector<HTTPOptBodyFile>* out) {
  const Json* v = o.Find("files");
  if (v == nullptr) return absl::OkStatus();
  out->clear();
  if (v->is_null()) return absl::OkStatus();
  if (!v->is_array()) return JsonObject::TypeError(*v, "files", "[]HTTPOptBodyFile");
  for (const Json& e : *v) {
    // A null entry is an error here, whereas DecodeOwnKeys skips null entries of "success_when".
    if (!e.is_object()) return JsonObject::TypeError(e, "files", "HTTPOptBodyFile");
    HTTPOptBodyFile f;
    // After a bad entry the files decoded before it stay in out, so callers have to go by the
    // status and not by the vector.
    if (absl::Status s = DecodeFile(JsonObject(e), &f); !s.ok()) return s;
    out->push_back(std::move(f));
  }
  return absl::OkStatus();
}

absl::Status DecodeBody(const JsonObject& o, HTTPOptBody* v) {
  return FirstError({o.Get("body_type", &v->BodyType), o.Get("body", &v->Body),
                     DecodeFiles(o, &v->Files), o.Get("form", &v->Form)});
}

absl::Status DecodeProxy(const JsonObject& o, HTTPOptProxy* v) {
  return FirstError({o.Get("url", &v->URL), o.Get("headers", &v->Headers)});
}

absl::Status DecodeAdvance(const JsonObject& o, HTTPAdvanceOption* v) {
  return FirstError(
      {GetRecord(o, "request_options", "HTTPOptRequest", &v->RequestOptions, DecodeRequest),
       GetRecord(o, "request_body", "HTTPOptBody", &v->RequestBody, DecodeBody),
       GetRecord(o, "certificate", "HTTPOptCertificate", &v->Certificate, DecodeCertificateOption),
       GetRecord(o, "proxy", "HTTPOptProxy", &v->Proxy, DecodeProxy),
       GetRecord(o, "secret", "HTTPSecret", &v->Secret, DecodeSecretOption),
       o.Get("request_timeout", &v->RequestTimeout)});
}

void EncodeSuccess(base::JsonWriter& w, const HTTPSuccess& s) {
  w.BeginObject();
  EncodeRules(w, "body", s.Body);
  EncodeText(w, "response_time", s.ResponseTime);
  EncodeHeaderRules(w, "header", s.Header);
  EncodeRules(w, "status_code", s.StatusCode);
  w.EndObject();
}

void EncodeAdvance(base::JsonWriter& w, const HTTPAdvanceOption& a) {
  w.BeginObject();
  // A record that is set gets its key even if its object turns out empty; one that is not set
  // leaves no key in the output.
  if (const auto& r = a.RequestOptions) {
    w.Key("request_options").BeginObject();
    if (r->FollowRedirect) w.Key("follow_redirect").Bool(true);
    EncodeTextMap(w, "headers", r->Headers);
    EncodeText(w, "cookies", r->Cookies);
    if (r->Auth) {
      w.Key("auth").BeginObject();
      EncodeText(w, "username", r->Auth->Username);
      EncodeText(w, "password", r->Auth->Password);
      w.EndObject();
    }
    w.EndObject();
  }
  if (const auto& b = a.RequestBody) {
    w.Key("request_body");
    EncodeHTTPBody(w, *b);
  }
  // There is no presence test and no Key call here, unlike for the records around it: the shared
  // helper receives the member itself and writes the key too.
  EncodeCertificateOption(w, a.Certificate);
  if (const auto& p = a.Proxy) {
    w.Key("proxy").BeginObject();
    EncodeText(w, "url", p->URL);
    EncodeTextMap(w, "headers", p->Headers);
    w.EndObject();
  }
  EncodeSecretOption(w, a.Secret);
  EncodeText(w, "request_timeout", a.RequestTimeout);
  w.EndObject();
}

}  // namespace http_json

void EncodeHTTPBody(base::JsonWriter& w, const HTTPOptBody& b) {
  w.BeginObject();
  EncodeText(w, "body_type", b.BodyType);
  EncodeText(w, "body", b.Body);
  // An empty list leaves the key out. DecodeFiles treats a missing key as no change, so a fresh
  // record reads back with no files.
  if (!b.Files.empty()) {
    w.Key("files").BeginArray();
    for (const HTTPOptBodyFile& f : b.Files) {
      w.BeginObject().Key("name").String(f.Name).Key("content").String(f.Content);
      w.Key("type").String(f.Type).Key("size").Int(f.Size).Key("encoding").String(f.Encoding);
      w.Key("original_file_name").String(f.OriginalFileName);
      EncodeText(w, "file_path", f.FilePath);
      // The hash travels under the key "_", which DecodeFile reads back, so the two have to change
      // together.
      w.Key("_").String(f.Hash).EndObject();
    }
    w.EndArray();
  }
  EncodeTextMap(w, "form", b.Form);
  w.EndObject();
}

absl::Status HTTPTask::DecodeOwnKeys(const JsonObject& o) {
  using namespace http_json;
  const Json* list = o.Find("success_when");
  // A list of the wrong type is kept as a status and not returned at once, so it takes its place
  // behind the url, method, post_script and success_when_logic results. A bad entry inside the
  // list returns directly, before those keys are read.
  absl::Status success = absl::OkStatus();
  if (list != nullptr && !list->is_null() && !list->is_array()) {
    success = JsonObject::TypeError(*list, "success_when", "[]*HTTPSuccess");
  } else if (list != nullptr) {
    // Null and array both arrive here, so a null list drops the earlier rules while an absent key
    // keeps them.
    SuccessWhen.clear();
    for (const Json& e : *list) {
      if (e.is_null()) continue;
      if (!e.is_object()) return JsonObject::TypeError(e, "success_when", "HTTPSuccess");
      HTTPSuccess s;
      if (absl::Status st = DecodeSuccess(JsonObject(e), &s); !st.ok()) return st;
      SuccessWhen.push_back(std::move(s));
    }
  }
  return FirstError(
      {o.Get("url", &URL), o.Get("method", &Method), o.Get("post_script", &PostScript),
       o.Get("success_when_logic", &SuccessWhenLogic), success,
       GetRecord(o, "advance_options", "HTTPAdvanceOption", &AdvanceOptions, DecodeAdvance)});
}

// Writes keys into an object that the caller has begun and will end. "url", "method",
// "success_when_logic" and "success_when" are written even when empty, so a task without rules
// still gives "success_when":[].
void HTTPTask::EncodeOwnKeys(base::JsonWriter& w) const {
  using namespace http_json;
  w.Key("url").String(URL);
  w.Key("method").String(Method);
  EncodeText(w, "post_script", PostScript);
  w.Key("success_when_logic").String(SuccessWhenLogic);
  w.Key("success_when").BeginArray();
  for (const HTTPSuccess& s : SuccessWhen) EncodeSuccess(w, s);
  w.EndArray();
  if (AdvanceOptions) {
    w.Key("advance_options");
    EncodeAdvance(w, *AdvanceOptions);
  }
}

}  // namespace qv::dialtest
