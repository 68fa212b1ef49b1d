// The wire codec on a typical envelope: start, a routing document of about 250 bytes, one
// message frame, end (417 bytes encoded).
//  - wire/encode/envelope: encode() of the whole message; wire/encode/envelope_frames: the
//    same body built frame by frame with a WireEncoder, as a carrier gathers a bracket.
//  - wire/decode/envelope: decode() of that body into a fresh MultiMessage.
//  - wire/copy/envelope: the floor, a fresh std::string copy of the body (one allocation
//    and one memcpy of the same bytes).
// Each reports the body's bytes per second and the allocations per operation.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "wire/wire_codec.h"

namespace orvell_bench {
namespace {

namespace framing = orvell::zentari::carrier::framing;
namespace message = orvell::zentari::carrier::message;
namespace wire = orvell::msg_svc::wire;

std::unique_ptr<message::MultiMessage> envelope() {
  const std::string tag = "bench::Message";
  const unsigned long id = 0x1122334455667788ul;
  const unsigned int stream = 1001;
  auto wireMessage = std::make_unique<message::MultiMessage>(id, tag);
  wireMessage->frames.push_back(std::make_unique<framing::StartMessage>(stream, tag, id, ""));
  wireMessage->frames.push_back(std::make_unique<framing::StringFrame>(
      framing::FrameType::Routing, stream, "",
      R"({"dstExchange":"orders-exchange.eu-west-1","dstQueue":"orders.priority.incoming",)"
      R"("id":"0x1a2b3c4d5e6f7081 0x92a3b4c5d6e7f809","requestReply":true,)"
      R"("srcExchange":"checkout-service.client-exchange","srcQueue":"replies-checkout-7f3a9c2e"})",
      id, 1));
  wireMessage->frames.push_back(std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, stream, tag,
                                                                       "request 7 from thread 2", id, 2));
  auto end = std::make_unique<framing::EndMessage>(stream, 3, tag);
  end->messageID = id;
  wireMessage->frames.push_back(std::move(end));
  wireMessage->closed = true;
  return wireMessage;
}

void finish(benchmark::State& state, std::size_t bodyBytes, std::uint64_t allocationsBefore) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodyBytes));
  report_allocations(state, allocationsBefore);
}

void BM_WireEncode(benchmark::State& state) {
  const auto wireMessage = envelope();
  const std::size_t bytes = wire::encode(*wireMessage).size();
  const auto before = thread_allocations();
  for (auto _ : state) {
    std::string body = wire::encode(*wireMessage);
    benchmark::DoNotOptimize(body.data());
  }
  finish(state, bytes, before);
}
BENCHMARK(BM_WireEncode)->Name("wire/encode/envelope");

void BM_WireEncodeFrames(benchmark::State& state) {
  const auto wireMessage = envelope();
  const std::size_t bytes = wire::encode(*wireMessage).size();
  wire::WireEncoder encoder;
  const auto before = thread_allocations();
  for (auto _ : state) {
    for (const auto& frame : wireMessage->frames) encoder.append(*frame);
    std::string body = encoder.finish();
    benchmark::DoNotOptimize(body.data());
  }
  finish(state, bytes, before);
}
BENCHMARK(BM_WireEncodeFrames)->Name("wire/encode/envelope_frames");

void BM_WireDecode(benchmark::State& state) {
  const std::string body = wire::encode(*envelope());
  const auto before = thread_allocations();
  for (auto _ : state) {
    auto decoded = wire::decode(body);
    benchmark::DoNotOptimize(decoded.get());
  }
  finish(state, body.size(), before);
}
BENCHMARK(BM_WireDecode)->Name("wire/decode/envelope");

void BM_WireCopyFloor(benchmark::State& state) {
  const std::string body = wire::encode(*envelope());
  const auto before = thread_allocations();
  for (auto _ : state) {
    std::string copy(body);
    benchmark::DoNotOptimize(copy.data());
  }
  finish(state, body.size(), before);
}
BENCHMARK(BM_WireCopyFloor)->Name("wire/copy/envelope");

}  // namespace
}  // namespace orvell_bench
