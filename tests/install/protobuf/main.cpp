// Uses the installed protobuf adapter: a type of its own registered in one line, written
// as an envelope over the test kit's loopback pair and read back whole; and its own
// service through the stubs protoc-gen-orvell generated, answered and refused.
#include <chrono>
#include <future>
#include <iostream>
#include <memory>

#include "interfaces/exchange/envelope.h"
#include "inventory.orvell.h"
#include "protobuf/protobuf_serializer.h"
#include "protobuf/rpc_error.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/registry_helpers.h"

namespace {

// Answers with the first bin of the item: bins 3 and 7 give 3. An item without bins is refused
// with an RpcError, and that check has to come first because bins(0) needs at least one element.
class Store : public inventory::StoreServer {
 public:
  inventory::Location Locate(const inventory::Item& item, const orvell::msg_svc::protobuf::CallContext&) override {
    if (item.bins_size() == 0) throw orvell::msg_svc::protobuf::RpcError("not-stored", item.sku() + " is in no bin");
    inventory::Location location;
    location.set_bin(item.bins(0));
    return location;
  }
};

}  // namespace

// Runs two checks on separate loopback pairs, first an envelope written and read back, then the
// service called through its client. Both feed `ok`, which decides the printed line and the exit
// code.
int main() {
  using namespace orvell::msg_svc;
  namespace common = orvell::zentari::common;
  // Writer and reader share this registry, so the tag written on one side resolves to the same
  // type on the other.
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
  // The read is asked for before the write, and its future is examined only afterwards.
  auto received = reader->readEnvelope();
  writer->writeEnvelope(exchange::Envelope(
      protobuf::wrap(item),
      exchange::Routing(exchange::IDType(1, 1), exchange::Address("a", "q1"), exchange::Address("b", "q2"), false)));
  // The bounded wait turns a lost envelope into a failed check instead of a hang, and get() is
  // called only once the future is ready.
  bool ok = received.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (ok) {
    const auto envelope = received.get();
    // The pointer refers into `envelope`, so it may be used only within this block. The null check
    // leads the chain below, so a message of another type ends it before anything is dereferenced.
    const auto* got = dynamic_cast<const protobuf::ProtobufMessage<inventory::Item>*>(envelope->getMessage().get());
    ok = got != nullptr && (*got)->sku() == "bolt-m4" && (*got)->bins_size() == 2 && (*got)->bins(1) == 7 &&
         registry->findTag("inventory.Item").has_value();
  }
  pair.terminate();

  // The service, on a pair of its own.
  auto rpcPair = testkit::makeLoopbackPair();
  common::serialization::RegistryBuilder builder("install-check");
  const auto rpcRegistry = inventory::registerInventoryTypes(builder).build();
  protobuf::RpcServer server(
      serialization::SerializationStream::create(rpcPair.server, common::serialization::SerializationContext(false, 0),
                                                 rpcRegistry, common::session::SessionType::Server, "", "", ""),
      {std::make_shared<Store>()});
  const auto channel = protobuf::RpcChannel::create(
      serialization::SerializationStream::create(rpcPair.client, common::serialization::SerializationContext(false, 0),
                                                 rpcRegistry, common::session::SessionType::Client, "", "", ""),
      exchange::Address("clients", "install-check"), {std::chrono::seconds(10)});
  inventory::StoreClient store(channel, exchange::Address("store", "store-requests"));
  ok = ok && store.Locate(item).get().bin() == 3;
  try {
    // An empty item has no bins, so the store refuses it and get() has to throw. The line after it
    // is reached only if the refusal got lost.
    store.Locate(inventory::Item()).get();
    ok = false;
  } catch (const protobuf::RpcError& error) {
    // The code thrown in Locate must arrive unchanged, together with the full name of the call. An
    // exception of any other type isn't caught here and ends the program abnormally.
    ok = ok && error.code() == "not-stored" && error.rpc() == "inventory.Store.Locate";
  }
  channel->close();
  rpcPair.terminate();
  std::cout << (ok ? "protobuf install check: ok" : "protobuf install check: FAILED") << '\n';
  return ok ? 0 : 1;
}
