// The serialization layer in one program: a message type of your own, its serializer, a
// registry, a client and a server stream over the test kit's in-memory carrier, and one
// envelope from the client to the server's handler.
#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>

#include "serialization/payload_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/registry_helpers.h"

using namespace orvell::msg_svc;
using serialization::SerializationStream;
namespace common = orvell::zentari::common;

// A message type: any class derived from exchange::Message, immutable once made.
class Greeting : public exchange::Message {
 public:
  explicit Greeting(std::string text) : text(std::move(text)) {}
  const std::string text;
};

// Its serializer: one JsonMsg frame tagged "example::Greeting" whose payload is the text.
class GreetingSerializer : public serialization::PayloadSerializer<Greeting> {
 public:
  GreetingSerializer() : PayloadSerializer("example::Greeting") {}

 protected:
  std::string encode(const Greeting& greeting) const override { return greeting.text; }
  boost::shared_ptr<const Greeting> decode(std::string&& bytes) const override {
    return boost::make_shared<const Greeting>(std::move(bytes));
  }
};

int main() {
  // Serializers are registered once; the routing serializer carries every envelope's routing.
  // testkit::makeRegistry puts it first (in production: RegistryBuilder with the same entries).
  const auto registry = testkit::makeRegistry("my-service", {std::make_shared<GreetingSerializer>()});

  auto pair = testkit::makeLoopbackPair();  // in-memory carrier pair, or the service's real carrier stream
  const auto client = SerializationStream::create(pair.client, common::serialization::SerializationContext(false, 0),
                                                  registry, common::session::SessionType::Client, "", "", "");
  const auto server = SerializationStream::create(pair.server, common::serialization::SerializationContext(false, 0),
                                                  registry, common::session::SessionType::Server, "", "", "");

  // Handlers run on the carrier's completion threads; failures go to the carrier, not here.
  std::promise<std::string> received;
  server->readEnvelopeAsync([&](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (!canceled) received.set_value(dynamic_cast<const Greeting&>(*envelope->getMessage()).text);
  });
  const exchange::Routing routing({1, 2}, {"client-exchange", "replies"}, {"server-exchange", "requests"}, false);
  client->writeEnvelope(exchange::Envelope(boost::make_shared<const Greeting>("hello"), routing));

  auto text = received.get_future();
  const bool arrived = text.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  std::cout << (arrived ? text.get() : "no greeting arrived") << '\n';
  pair.terminate();  // cancels the reads and waits until their handlers (and the streams they held) are gone
  return arrived ? 0 : 1;
}
