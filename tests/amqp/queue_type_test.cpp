// Queue types and declaration arguments against the suite's broker: a quorum queue is
// declared as one (the broker's own listing says so), a stream that lists it as a classic
// queue, or finds it declared with other settings, still publishes to it and consumes
// from it, the arguments reach the broker, and a queue type given as an argument is
// refused by create() with the queue's name.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

// The broker's own word on a queue's type, through the node's CLI (scripts/broker.sh).
std::string queueType(const std::string& queue) {
  const char* urlFile = std::getenv("ORVELL_AMQP_URL_FILE");
  if (urlFile == nullptr) return "no ORVELL_AMQP_URL_FILE";
  std::string dir = urlFile;
  dir.erase(dir.rfind('/'));
  const std::string vhost = parseUrl(brokerUrl()).vhost;
  const std::string command =
      std::string(ORVELL_BROKER_SCRIPT) + " ctl '" + dir + "' list_queues -q -p '" + vhost + "' name type 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "cannot run the broker CLI";
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (text.rfind(queue + "\t", 0) == 0) return text.substr(queue.size() + 1);
  }
  return "not listed";
}

class QueueTypeTest : public BrokerTest {};

TEST_F(QueueTypeTest, AQuorumQueueIsUsedWhetherAStreamDeclaredItOrFoundItDeclared) {
  // The owner declares the server queue as a quorum queue and consumes from it.
  AmqpOptions owner = names.serverSide(url);
  owner.queueType = QueueType::Quorum;
  owner.queues = {AmqpQueue(names.serverQueue, QueueType::Quorum), names.clientQueue};
  const auto server = AmqpMessageStream::create(owner);
  EXPECT_EQ(queueType(names.serverQueue), "quorum");

  // A client lists it as a plain classic, non-durable queue: the broker finds that
  // inequivalent, and the client uses the queue as it is.
  const auto client = AmqpMessageStream::create(names.clientSide(url));
  // A second consumer takes the same queue as its own, also as a classic queue.
  AmqpOptions finder = names.serverSide(url);
  finder.exchanges.clear();
  const auto second = AmqpMessageStream::create(finder);
  EXPECT_EQ(queueType(names.serverQueue), "quorum");

  std::atomic<int> received{0};
  auto count = [&](std::unique_ptr<message::Message>&&, bool canceled) {
    if (!canceled) ++received;
  };
  server->readAllMessages(count);
  second->readAllMessages(count);
  constexpr int total = 40;
  for (int id = 1; id <= total; ++id) writeRouted(*client, id, names.serverExchange, names.serverQueue);
  EXPECT_TRUE(client->flush());
  EXPECT_TRUE(eventually([&] { return received == total; }, 10s)) << received;
  EXPECT_EQ(client->errorCount() + server->errorCount() + second->errorCount(), 0u);
  for (const auto& stream : {client, server, second}) stream->terminate();
}

TEST_F(QueueTypeTest, ArgumentsReachTheBroker) {
  // At most one message, further publishes refused: the second is nacked.
  AmqpOptions writer = names.clientSide(url);
  writer.queues = {AmqpQueue(names.serverQueue, QueueType::Classic,
                             {{"x-max-length", std::int64_t{1}}, {"x-overflow", std::string("reject-publish")}})};
  std::atomic<int> nacked{0};
  writer.onReport = [&](const TransportException& error) {
    if (error.category() == category::nacked) ++nacked;
  };
  const auto client = AmqpMessageStream::create(writer);
  writeRouted(*client, 1, names.serverExchange, names.serverQueue);
  EXPECT_TRUE(client->flush());
  writeRouted(*client, 2, names.serverExchange, names.serverQueue);
  EXPECT_FALSE(client->flush());
  EXPECT_EQ(nacked, 1);
  client->terminate();
}

// A quorum own queue may expire like a classic one (a per-process reply queue).
TEST_F(QueueTypeTest, AnExpiringOwnQueueMayBeAQuorumQueue) {
  AmqpOptions options = names.clientSide(url);
  options.queueType = QueueType::Quorum;
  options.autoDeleteQueue = true;
  const auto stream = AmqpMessageStream::create(options);
  EXPECT_EQ(queueType(names.clientQueue), "quorum");
  stream->terminate();
}

TEST_F(QueueTypeTest, TheQueueTypeAsAnArgumentIsRefusedWithTheQueueName) {
  AmqpOptions options = names.clientSide(url);
  options.queues = {AmqpQueue(names.serverQueue, QueueType::Classic, {{"x-queue-type", std::string("quorum")}})};
  try {
    AmqpMessageStream::create(options);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("queue " + names.serverQueue), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
