/*
 * Builds callbacks that edit the usage-trace record, sends them in batches through one
 * process-wide queue, and writes the record as JSON. ClearInputNames and UpdateTraceOptions do not
 * touch the record themselves: Inputs changes later, when the queue's reader runs the callbacks.
 * Replacing the input list therefore takes a clear first and a batch of WithInputNames options
 * after it.
 */
#include "base/usage_trace.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/go_quote.h"
#include "base/json_writer.h"

namespace qv::base {
namespace {

// Go's %+#v of a list of names: []string{"a", "b"}.
std::string NamesLiteral(const std::vector<std::string>& names) {
  std::string out = "[]string{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    AppendQuote(&out, names[i]);
  }
  return out + "}";
}

bool Send(UsageTraceBatch batch) {
  // Taken before the move, because the debug line still needs the size afterwards.
  const size_t n = batch.size();
  if (UsageTraceQueue().TrySend(std::move(batch))) return true;
  UsageTraceLogger().Debugf("usage trace queue full, %d options dropped", n);
  return false;
}

void WriteNames(JsonWriter& w, const char* key, const std::vector<std::string>& names) {
  if (names.empty()) return;
  w.Key(key).BeginArray();
  for (const std::string& n : names) w.String(n);
  w.EndArray();
}

}  // namespace

Chan<UsageTraceBatch>& UsageTraceQueue() {
  // Never freed, so code running during process exit still finds a live queue.
  // hardware_concurrency may return 0, which max turns into a capacity of 1.
  static auto* queue = new Chan<UsageTraceBatch>(std::max(1u, std::thread::hardware_concurrency()));
  return *queue;
}

Logger& UsageTraceLogger() {
  static const std::shared_ptr<Logger> log = SLogger("usage_trace");
  return *log;
}

std::string UsageTrace::ToJson() const {
  JsonWriter w;
  w.BeginObject();
  w.Key("hostname").String(Host).Key("runtime_id").String(RuntimeID);
  w.Key("token").String(Token).Key("ip").String(IP);
  if (!PodName.empty()) w.Key("pod_name").String(PodName);
  w.Key("run_mode").String(RunMode).Key("quorvel_version").String(QuorvelVersion);
  w.Key("arch").String(Arch).Key("os").String(OS).Key("cpu_cores").Int(CPUCores);
  if (CPULimites != 0) w.Key("cpu_limites").Int(CPULimites);
  w.Key("usage_cores").Int(UsageCores).Key("uptime").Int(Uptime);
  w.Key("run_in_container").Bool(RunInContainer);
  WriteNames(w, "server_listens", ServerListens);
  WriteNames(w, "inputs", Inputs);
  if (!UpgraderServer.empty()) w.Key("upgrader_server").String(UpgraderServer);
  w.EndObject();
  return w.Finish().value_or("");
}

UsageTraceOption WithInputNames(std::vector<std::string> names) {
  // The closure owns the names because it can run after the caller has returned.
  return [names = std::move(names)](UsageTrace* ut) {
    auto has = [](const std::vector<std::string>& list, const std::string& n) {
      return std::find(list.begin(), list.end(), n) != list.end();
    };
    for (const std::string& name : names) {
      // Inputs is checked again for each name, so duplicates are harmless: with only mem reserved,
      // {"mem", "x", "mem"} adds mem once.
      if (!has(ut->reserved_inputs, name) || has(ut->Inputs, name)) continue;
      UsageTraceLogger().Infof("add reserved input %s", Quote(name));
      ut->Inputs.push_back(name);
    }
  };
}

bool ClearInputNames() {
  return Send({[](UsageTrace* ut) {
    // Tested when the option runs, not when it is sent, so it sees the effect of batches queued
    // earlier.
    if (ut->Inputs.empty()) return;
    UsageTraceLogger().Infof("clear %d inputs: %s", ut->Inputs.size(), NamesLiteral(ut->Inputs));
    ut->Inputs.clear();
  }});
}

bool UpdateTraceOptions(UsageTraceBatch options) {
  UsageTraceLogger().Infof("update usage tracer with %d options", options.size());
  // An empty batch would take up a queue slot for nothing, and counts as success.
  if (options.empty()) return true;
  return Send(std::move(options));
}

}  // namespace qv::base
