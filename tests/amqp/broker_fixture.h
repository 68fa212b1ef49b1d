// Fixture of the AMQP carrier tests: the URL of the suite's broker node (started by the
// CTest fixture through scripts/broker.sh, its URL in the file named by
// ORVELL_AMQP_URL_FILE), names unique to each test so that tests running in parallel on
// one broker never share a queue, the options of a session's two sides, and a raw
// publisher (and queue deleter) that bypasses the carrier.
//
// Without a broker the tests fail with the reason; they never skip.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"

namespace orvell::msg_svc::amqp::testing {

// The URL in ORVELL_AMQP_URL_FILE (or ORVELL_AMQP_URL); throws std::runtime_error saying
// what is missing.
std::string brokerUrl();
// The suite broker's amqps:// URL (its TLS listener, cacertfile in the query: the file
// beside ORVELL_AMQP_URL_FILE, url-tls), and the folder of its TLS files (ca.pem, ca.key,
// server.pem, client.pem, client.key: a client certificate for the URL's user).
std::string brokerTlsUrl();
std::string brokerTlsFolder();

// The suite broker's two listeners, for tables of tests that run over both.
enum class Listener { Plain, Tls };
// Its name in the test's name ("Plain" or "Tls"), not its bytes.
inline void PrintTo(Listener listener, std::ostream* out) { *out << (listener == Listener::Tls ? "Tls" : "Plain"); }
std::string listenerUrl(Listener listener);
// "Plain" or "Tls", for the names of a table's rows.
std::string listenerName(const ::testing::TestParamInfo<Listener>& info);

// prefix + "-" + 12 random hex digits.
std::string uniqueName(const std::string& prefix);

// The names of one session: the server's exchange and queue, the client's exchange (the
// client alias the server replies to) and queue.
struct Topology {
  std::string serverExchange = uniqueName("srv-ex");
  std::string serverQueue = uniqueName("srv-q");
  std::string clientExchange = uniqueName("cli-ex");
  std::string clientQueue = uniqueName("cli-q");

  // Both sides declare both exchanges and queues, so either may start first.
  AmqpOptions serverSide(const std::string& url) const;
  AmqpOptions clientSide(const std::string& url) const;
};

// `options` for a session whose queues are quorum queues (replicated over a cluster's
// nodes), durable and persistent, reconnecting quickly, with a 2 s heartbeat.
AmqpOptions replicated(AmqpOptions options, const Topology& names);

// Publishes one body straight into `queue` (default exchange) with rabbitmq-c, no carrier.
void publishRaw(const std::string& url, const std::string& queue, const std::string& body);
// Deletes `queue` with rabbitmq-c, no carrier (a consumer of it is cancelled).
void deleteQueueRaw(const std::string& url, const std::string& queue);

// Writes one wire message (start, a routing frame to exchange/queue, one JsonMsg frame
// with `text`, end) with message id `id`: what a serialization stream writes for an
// envelope, without one.
void writeRouted(zentari::carrier::message::MessageStream& stream, unsigned long id, const std::string& exchange,
                 const std::string& queue, const std::string& text = "{}");

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Ends a session side at the end of a test, its carrier terminated: drops the stream and
// checks that nothing else holds the carrier any more (terminate() has released the
// canceled reads, which held the stream and through it the carrier), so that the carrier
// is destroyed here and none of its threads outlives the test.
template <typename Stream>
void releaseOnThisThread(std::shared_ptr<Stream>& stream, std::shared_ptr<AmqpMessageStream>& carrier) {
  stream.reset();
  if (!carrier) return;
  EXPECT_EQ(carrier.use_count(), 1) << "the carrier is still held elsewhere";
  carrier.reset();
}

class BrokerTest : public ::testing::Test {
 public:
  void SetUp() override {
    try {
      url = testUrl();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }

  std::string url;
  Topology names;

 protected:
  // The URL the test connects to: the suite's broker. A table of broker URLs (another
  // listener, another node) overrides it, from GetParam() say.
  virtual std::string testUrl() const { return brokerUrl(); }
};

}  // namespace orvell::msg_svc::amqp::testing
