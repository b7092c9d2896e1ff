// Control-application actions answered by the websocket client: a loopback
// server sends an action frame, the client decodes it, runs a wrapped handler
// and writes the reply, which the server receives. One iteration is one
// action and its reply; also the message codec alone.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/logger.h"
#include "base/test_log_capture.h"
#include "zcx/client.h"
#include "zcx/testing/ws_server.h"

namespace {

using namespace qv::zcx;

constexpr const char* kAction =
    R"({"MessageType":1,"id":42,"action":"echo_action","data":{"body":"[[inputs.cpu]]\npercpu = true","query":{"path":["cpu.conf"]}}})";

void BM_ActionRoundTrip(benchmark::State& state) {
  testing::WsTestServer server;
  auto quiet = std::make_shared<qv::base::Logger>("zcx_websocket");
  quiet->SetSugar(qv::base::CaptureHandle(std::make_shared<qv::base::CaptureWriter>(),
                                          qv::base::LogLevel::kFatal, "zcx_websocket"));
  ActionHandlerMap actions;
  actions["echo_action"] = GetActionHandler(
      "echo_action", [](Client&, ZCXResponse& reply, const ActionData& data, const Quorvel&) {
        reply.SetSuccess(JSONText(data.FirstQuery("path")));
      });
  Quorvel q;
  q.WorkspaceUUID = "wksp";
  q.ConnID = "c";
  auto client = NewClient({WithWebsocketAddress(server.URL()), WithQuorvel(q), WithLogger(quiet),
                           WithActionHandlerMap(actions)});
  (*client)->Start();
  if (!server.NextHeader()) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    server.Send(kAction);
    if (!server.NextFrame()) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActionRoundTrip)->UseRealTime();

void BM_MessageCodec(benchmark::State& state) {
  for (auto _ : state) {
    auto msg = WebsocketMessage::FromJSON(kAction);
    auto data = ActionData::FromJSON(msg->Data);
    ZCXResponse reply;
    reply.SetSuccess(JSONText(data->Body));
    benchmark::DoNotOptimize(WebsocketMessage{0, msg->ID, msg->Action, reply.Bytes()}.Bytes());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageCodec);

}  // namespace
