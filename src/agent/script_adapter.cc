/*
 * Wraps the script host's manager, scripts and points in the feed's interfaces, so a step holding
 * only feed types can run them. The manager adapter is the entry: it wraps a point, picks a script
 * name and looks the script up, and the script wrapper then unwraps the point again to run on it.
 * Results are read from the same point wrapper after the run. The wrappers share ownership of the
 * host objects.
 */
#include "agent/script_adapter.h"

#include "scripthost/pt.h"
#include "scripthost/run_limit.h"

namespace qv::agent {
namespace {

class HostPt final : public feed::ScriptPt {
 public:
  explicit HostPt(std::shared_ptr<scripthost::Pt> pt) : pt_(std::move(pt)) {}
  bool Dropped() const override { return pt_->Dropped(); }
  std::vector<feed::SubPoint> GetSubPoint() const override {
    std::vector<feed::SubPoint> out;
    for (const auto& sub : pt_->GetSubPoint()) {
      // A null entry is skipped because the next lines dereference it; dropped points stay in the
      // list with their flag set, for the caller to judge.
      if (sub == nullptr) continue;
      out.push_back(
          {.Category = sub->Category(), .Dropped = sub->Dropped(), .Point = sub->Point()});
    }
    return out;
  }
  std::vector<point::PointRef> CallbackPtWinMove() override { return pt_->CallbackPtWinMove(); }
  // The raw pointer is valid only while this wrapper, or another owner, holds the host point.
  scripthost::PlInputPt* Host() const { return pt_.get(); }
  point::PointRef Point() const { return pt_->Point(); }

 private:
  std::shared_ptr<scripthost::Pt> pt_;
};

class HostScript final : public feed::PlScript {
 public:
  explicit HostScript(std::shared_ptr<scripthost::PlScript> s) : s_(std::move(s)) {}
  std::string Name() const override { return s_->Name(); }
  std::string NS() const override { return s_->NS(); }
  // Each run has a stop of its own (the exit signal and the time limit); a
  // stopped run leaves the point as it came.
  absl::Status Run(feed::ScriptPt& pt, const feed::LogOption* opt) const override {
    // Every ScriptPt the step hands in was made by the adapter's PtWrap.
    auto& host = static_cast<HostPt&>(pt);
    scripthost::LogOption hopt;
    if (opt != nullptr) {
      hopt.MaxFieldValLen = static_cast<int>(opt->MaxFieldValLen);
      hopt.DisableAddStatusField = opt->DisableAddStatusField;
      hopt.IgnoreStatus = opt->IgnoreStatus;
    }
    const point::PBPointRef& content = host.Point()->PB();
    // A deep copy, taken before the script can change anything. If a script adds the key touched
    // and then loops until its limit fires, putting the copy back removes touched.
    point::PBPoint before = *content;
    scripthost::RunLimit limit;
    absl::Status st = s_->Run(host.Host(), limit, opt != nullptr ? &hopt : nullptr);
    // Only a fired limit restores the content; a run that fails by itself keeps the changes made
    // up to its error.
    if (limit.Fired()) *content = std::move(before);
    return st;
  }

 private:
  std::shared_ptr<scripthost::PlScript> s_;
};

class ManagerAdapter final : public feed::Manager {
 public:
  explicit ManagerAdapter(std::shared_ptr<scripthost::Manager> m) : m_(std::move(m)) {}

  int ScriptCount(point::Category cat) const override { return m_->ScriptCount(cat); }
  std::optional<std::string> ScriptName(
      point::Category cat, const point::Point& pt,
      const std::map<std::string, std::string>* script_map) const override {
    return scripthost::ScriptName(m_->Relation().get(), cat, &pt, script_map);
  }
  std::shared_ptr<const feed::PlScript> QueryScript(point::Category cat,
                                                    const std::string& name) const override {
    std::shared_ptr<scripthost::PlScript> s = m_->QueryScript(cat, name);
    // Null is passed on as null, since a wrapper around it would look like a found script and
    // crash on first use.
    if (s == nullptr) return nullptr;
    return std::make_shared<HostScript>(std::move(s));
  }
  std::unique_ptr<feed::ScriptPt> PtWrap(point::Category cat, const point::PointRef& pt) override {
    return std::make_unique<HostPt>(scripthost::PtWrap(cat, pt));
  }

 private:
  std::shared_ptr<scripthost::Manager> m_;
};

}  // namespace

std::shared_ptr<feed::Manager> NewScriptManagerAdapter(
    std::shared_ptr<scripthost::Manager> manager) {
  return std::make_shared<ManagerAdapter>(std::move(manager));
}

}  // namespace qv::agent
