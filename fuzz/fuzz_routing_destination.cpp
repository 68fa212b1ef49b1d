// The carrier's reading of a routing document (where it publishes) against the receiver's
// decoding (RoutingSerializer::toRouting) on arbitrary bytes: both accept or both refuse,
// and an accepted text is published to the destination the receiver decodes. A difference
// either way is a message sent somewhere its receiver does not think it was sent, or one
// published only to be refused at the far side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "amqp/detail/routing_destination.h"
#include "fuzz/json_rules.h"
#include "serialization/routing_serializer.h"

namespace {

namespace exchange = orvell::msg_svc::exchange;
using orvell::msg_svc::amqp::detail::Destination;
using orvell::msg_svc::serialization::RoutingSerializer;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz_routing_destination: %s\n  input: %s\n", what, orvell::fuzz::quoted(text).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<Destination> carrier;
  try {
    carrier = orvell::msg_svc::amqp::detail::readDestination(text);
  } catch (const std::exception&) {
  }
  std::optional<exchange::Routing> receiver;
  try {
    receiver = RoutingSerializer::toRouting(text);
  } catch (const std::exception&) {
  }
  if (carrier.has_value() != receiver.has_value()) {
    fail(carrier ? "the carrier publishes what the receiver refuses" : "the carrier refuses what the receiver decodes",
         text);
  }
  if (carrier && (carrier->exchange != receiver->getDestination().getExchangeName() ||
                  carrier->routingKey != receiver->getDestination().getQueueName())) {
    fail("the carrier publishes to another destination than the receiver decodes", text);
  }
  return 0;
}
