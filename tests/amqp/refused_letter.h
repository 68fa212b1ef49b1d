// A message the server refuses, over the suite's broker: a durable server stream whose
// registry lacks the test kit's text message, and a client that has sent it one. Once
// send() returns, the server's carrier has reported the refusal (so the message is in the
// dead-letter queue of the server's queue) and nothing was handed to the server's handler.
// The dead-letter tests and the wire_dump tests start from here.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "amqp/amqp_message_stream.h"
#include "interfaces/common/registry.h"
#include "serialization/serialization_stream.h"
#include "tests/amqp/broker_fixture.h"

namespace orvell::msg_svc::amqp::testing {

// The reports of `category` the carrier has made.
std::size_t reportsOf(const AmqpMessageStream& carrier, const std::string& category);

struct RefusedLetter {
  // Makes both sides and sends one text message with routing id (1, 1); fails the test
  // (fatally) if the server's carrier does not report the refusal in time.
  void send(const std::string& url, const Topology& names, const std::string& text);
  // Gives the server the serializer it lacked, so that what is written again reaches its handler.
  void giveTheServerTheSerializer();
  // Terminates both sides and releases them on the test's thread.
  void end();

  AmqpOptions serverOptions;
  std::shared_ptr<AmqpMessageStream> serverCarrier;
  std::shared_ptr<serialization::SerializationStream> server;
  std::shared_ptr<AmqpMessageStream> clientCarrier;
  std::shared_ptr<serialization::SerializationStream> client;
  std::shared_ptr<const zentari::common::serialization::Registry> withText;
  std::atomic<int> handled{0};  // envelopes the server's handler got
};

}  // namespace orvell::msg_svc::amqp::testing
