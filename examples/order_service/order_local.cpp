// The order service in one process: the same server and client as order_server and
// order_client, over the test kit's in-memory loopback pair instead of a broker. Exits 0
// when every order got exactly one right reply, 1 otherwise, 2 for a bad command line.
#include <chrono>
#include <iostream>
#include <memory>

#include "order_options.h"
#include "order_service.h"
#include "protobuf/rpc_server.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"

using namespace orvell::msg_svc;
namespace common = orvell::zentari::common;

int main(int argc, char** argv) {
  int exitCode = 0;
  const auto options = order_service::parseOptions(
      {"order_local", "Runs the order server and a client in this process, over the in-memory carrier.", false, false},
      argc, argv, exitCode);
  if (!options) return exitCode;

  auto pair = testkit::makeLoopbackPair();
  const auto registry = order_service::makeRegistry();
  const auto orders = std::make_shared<order_service::Orders>();
  const protobuf::RpcServer server(
      serialization::SerializationStream::create(pair.server, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Server, "", "", ""),
      {orders});
  const auto channel = protobuf::RpcChannel::create(
      serialization::SerializationStream::create(pair.client, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Client, "", "", ""),
      exchange::Address(order_service::kClientExchange, "local-replies"),
      {std::chrono::seconds(options->timeoutSeconds)});
  const order_service::ClientResult result =
      order_service::placeOrders(channel, "local", options->orders, std::chrono::seconds(options->timeoutSeconds));
  channel->close();
  pair.terminate();  // no handler runs after this
  std::cout << "order_local: " << options->orders << " orders sent, " << orders->answered() << " answered, "
            << result.matched << " replies matched, " << result.lost << " lost, " << result.unexpected
            << " unexpected\n";
  return result.ok() && server.repeated() == 0 ? 0 : 1;
}
