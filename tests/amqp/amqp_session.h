// The AMQP session fixture: a server and a client carrier stream over one broker URL with
// the test's own names (each side declares both queues, so either may go first), and, when
// a test asks for them, a serialization stream on each. The carriers are terminated at the
// end of the test and every stream and carrier is released on the test's thread, so that
// none of a carrier's threads outlives the test.
//
// A test table over URLs (a TLS listener, the nodes of a cluster) derives from it with
// ::testing::WithParamInterface and overrides testUrl(); a test that needs other options
// overrides configure().
#pragma once

#include <memory>
#include <string>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"
#include "interfaces/common/registry.h"
#include "serialization/serialization_stream.h"
#include "tests/amqp/broker_fixture.h"

namespace orvell::msg_svc::amqp::testing {

class AmqpSession : public BrokerTest {
 public:
  void SetUp() override;
  void TearDown() override;

 protected:
  // Both sides' options (names.serverSide(url), names.clientSide(url)) before the carriers
  // are made from them.
  virtual void configure(AmqpOptions& /*serverOptions*/, AmqpOptions& /*clientOptions*/) {}

  // A serialization stream on each carrier: the server's with no aliases, the client's
  // with these (empty: none).
  void startStreams(const std::shared_ptr<const zentari::common::serialization::Registry>& serverRegistry,
                    const std::shared_ptr<const zentari::common::serialization::Registry>& clientRegistry,
                    const std::string& clientAlias = "", const std::string& serverAlias = "",
                    const std::string& queueAlias = "");

  // A routing that sends request n from the client's names to the server's.
  exchange::Routing request(long n, bool requestReply = true) const;

  std::shared_ptr<AmqpMessageStream> serverCarrier;
  std::shared_ptr<AmqpMessageStream> clientCarrier;
  std::shared_ptr<serialization::SerializationStream> server;
  std::shared_ptr<serialization::SerializationStream> client;
};

}  // namespace orvell::msg_svc::amqp::testing
