/*
 * Settles whether a run passed, records that in the result's tags and fields, and builds the
 * message JSON around the caller's own members.
 */
#include "dialtest/verdict.h"

#include "absl/strings/str_join.h"

namespace qv::dialtest {

void Conclude(
    const Task& task, Result& r, std::vector<std::string> reasons, bool passed,
    const std::string& req_error, std::string_view logic,
    const std::function<void(base::JsonWriter&, const std::string* fail_reason)>& members) {
  if (!req_error.empty()) reasons.push_back(req_error);
  // Under "or" one passed check outweighs the rules' reasons, which are then dropped; an error
  // text still fails the run.
  const bool ok = logic == "or" ? passed && req_error.empty() : reasons.empty();
  base::JsonWriter w;
  w.BeginObject();
  if (ok) {
    r.tags["status"] = "OK";
    r.fields["success"] = int64_t{1};
    // The object is already open and is closed below, so `members` only adds keys.
    members(w, nullptr);
  } else {
    const std::string reason = absl::StrJoin(reasons, ";");
    r.fields["fail_reason"] = reason;
    w.Key("fail_reason").String(reason);
    members(w, &reason);
  }
  w.EndObject();
  r.fields["message"] = task.MessageText(std::string(w.text()));
}

}  // namespace qv::dialtest
