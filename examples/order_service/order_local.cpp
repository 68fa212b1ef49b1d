// The order service in one process: the same server and client as order_server and
// order_client, over the test kit's in-memory loopback pair instead of a broker. Exits 0
// when every order got exactly one right reply, 1 otherwise, 2 for a bad command line.
#include <chrono>
#include <iostream>

#include "order_options.h"
#include "order_service.h"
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
  const auto serverStream =
      serialization::SerializationStream::create(pair.server, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Server, "", "", "");
  const auto clientStream =
      serialization::SerializationStream::create(pair.client, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Client, "", "", "");
  order_service::Server server(serverStream);
  order_service::Client client(clientStream, "local", "local-replies");
  client.run(options->orders, std::chrono::seconds(options->timeoutSeconds));
  pair.terminate();  // no handler runs after this, so server and client may go
  std::cout << "order_local: " << options->orders << " orders sent, " << server.requests() << " answered, "
            << client.matched() << " replies matched, " << client.lost() << " lost, " << client.unexpected()
            << " unexpected\n";
  return client.ok() && server.duplicates() == 0 ? 0 : 1;
}
