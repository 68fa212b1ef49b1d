// Uses the installed protobuf adapter: a type of its own registered in one line, written
// as an envelope over the test kit's loopback pair and read back whole.
#include <chrono>
#include <future>
#include <iostream>

#include "interfaces/exchange/envelope.h"
#include "inventory.pb.h"
#include "protobuf/protobuf_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/registry_helpers.h"

int main() {
  using namespace orvell::msg_svc;
  namespace common = orvell::zentari::common;
  const auto registry = testkit::makeRegistry("install-check", {protobuf::serializerFor<inventory::Item>()});
  auto pair = testkit::makeLoopbackPair();
  const auto writer =
      serialization::SerializationStream::create(pair.client, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Server, "", "", "");
  const auto reader =
      serialization::SerializationStream::create(pair.server, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Server, "", "", "");
  inventory::Item item;
  item.set_sku("bolt-m4");
  item.add_bins(3);
  item.add_bins(7);
  auto received = reader->readEnvelope();
  writer->writeEnvelope(exchange::Envelope(
      protobuf::wrap(item),
      exchange::Routing(exchange::IDType(1, 1), exchange::Address("a", "q1"), exchange::Address("b", "q2"), false)));
  bool ok = received.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (ok) {
    const auto envelope = received.get();
    const auto* got = dynamic_cast<const protobuf::ProtobufMessage<inventory::Item>*>(envelope->getMessage().get());
    ok = got != nullptr && (*got)->sku() == "bolt-m4" && (*got)->bins_size() == 2 && (*got)->bins(1) == 7 &&
         registry->findTag("inventory.Item").has_value();
  }
  pair.terminate();
  std::cout << (ok ? "protobuf install check: ok" : "protobuf install check: FAILED") << '\n';
  return ok ? 0 : 1;
}
