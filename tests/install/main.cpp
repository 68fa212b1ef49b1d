// Uses the installed headers and libraries: the identifier text form, a stream over the
// test kit's loopback carrier with its registry helper, and a routing document read back.
#include <iostream>

#include "serialization/id_text.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/registry_helpers.h"

int main() {
  using namespace orvell::msg_svc;
  namespace common = orvell::zentari::common;
  const auto registry = testkit::makeRegistry("install-check");
  auto pair = testkit::makeLoopbackPair();
  const auto stream =
      serialization::SerializationStream::create(pair.client, common::serialization::SerializationContext(false, 0),
                                                 registry, common::session::SessionType::Client, "", "", "");
  const exchange::Routing routing(exchange::IDType(31, 42), exchange::Address("clients", "worker-7"),
                                  exchange::Address("orders", "inbox"), false);
  const bool ok =
      serialization::toJSON(exchange::IDType(31, 42)) == "0x1f 0x2a" &&
      serialization::RoutingSerializer::toRouting(serialization::RoutingSerializer::toJSON(routing, true)) == routing &&
      stream->registry() == registry;
  pair.terminate();
  std::cout << (ok ? "install check: ok" : "install check: FAILED") << '\n';
  return ok ? 0 : 1;
}
