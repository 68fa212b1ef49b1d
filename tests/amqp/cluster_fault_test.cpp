// SIGKILL of one node of a three-node cluster in the middle of a request-reply session
// whose queues are quorum queues (replicated over the nodes), on a cluster of the test's
// own: the server and the client are on the other two nodes, the killed node leads both
// queues, nothing confirmed is lost or handed over twice, and the session goes on through
// the nodes that are left. Heavy (three broker nodes): run alone, with a label of its own.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/counted_session.h"
#include "tests/amqp/own_broker.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using namespace std::chrono_literals;

// The node that leads `queue`, from a listing of queue names and leaders.
std::string leaderIn(const std::string& listing, const std::string& queue) {
  const std::size_t at = listing.find(queue + "\t");
  if (at == std::string::npos) return "not listed";
  const std::size_t start = at + queue.size() + 1;
  return listing.substr(start, listing.find('\n', start) - start);
}

TEST(ClusterFault, ANodeKilledInASessionLosesNothingConfirmedAndTheSessionGoesOn) {
  std::unique_ptr<OwnCluster> cluster;
  try {
    cluster = std::make_unique<OwnCluster>();
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  ASSERT_TRUE(cluster->start(3)) << "scripts/broker.sh could not start a cluster of three nodes";
  Topology names;
  // Declared through the third node first, so that it leads both queues.
  {
    AmqpOptions declarer = replicated(names.serverSide(cluster->url(3)), names);
    declarer.queue.clear();
    AmqpMessageStream::create(declarer)->terminate();
  }
  const std::string vhost = parseUrl(cluster->url(1)).vhost;
  const std::vector<std::string> leaders{"list_queues", "-q", "-p", vhost, "name", "leader"};
  const std::string before = cluster->ctl(3, leaders);

  constexpr unsigned long total = 600;
  CountedSession session(names, replicated(names.serverSide(cluster->url(1)), names),
                         replicated(names.clientSide(cluster->url(2)), names), total);
  session.startWriting(5ms);
  ASSERT_TRUE(eventually([&] { return session.client->messagesDelivered() >= 150; }, 20s));
  ASSERT_TRUE(cluster->kill(3));
  const unsigned long deliveredAtKill = session.client->messagesDelivered();
  session.finishWriting();

  EXPECT_TRUE(session.settle(40s));
  session.server->flush();
  std::this_thread::sleep_for(500ms);  // room for a wrong redelivery to show
  const std::string after = cluster->ctl(1, leaders);
  for (const std::string& queue : {names.serverQueue, names.clientQueue}) {
    EXPECT_NE(leaderIn(before, queue), leaderIn(after, queue)) << "the lead of " << queue << " did not move:\n"
                                                               << before << after;
    EXPECT_NE(leaderIn(after, queue), "not listed") << after;
  }
  const SessionCounts counts = session.counts();
  EXPECT_EQ(counts.requestsLost, 0u) << "confirmed requests that never reached the server";
  EXPECT_EQ(counts.repliesLost, 0u) << "confirmed replies that never reached the client";
  EXPECT_EQ(counts.requestsTwice, 0u) << "requests handed over twice";
  EXPECT_EQ(counts.repliesTwice, 0u) << "replies handed over twice";
  // Through the two nodes left: what was written after the kill went round too.
  EXPECT_GT(session.client->messagesDelivered(), deliveredAtKill + 200) << "the session stopped at the kill";
  EXPECT_TRUE(session.client->connected());
  EXPECT_TRUE(session.server->connected());
  std::cout << "requests seen " << counts.requestsSeen << ", replies seen " << counts.repliesSeen
            << ", requests failed " << counts.requestsFailed << ", replies failed " << counts.repliesFailed << "\n";
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
