// One node of a three-node cluster cut off from the other two for 60 s (a network
// partition, made with nftables rules on that node's ports only) in the middle of a
// request-reply session on quorum queues, with a stream on each side: the server on a
// majority node, the client on the node cut off, both given every node. The cut-off node
// pauses (pause_minority); the client moves to a majority node within two heartbeat
// intervals and a connect; nothing confirmed is lost, nothing reaches a handler twice; and
// once the rules go the cluster heals by itself. Needs root (nftables): without it the
// test fails, saying so. Heavy (three nodes, a minute's cut): label "cluster".
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/counted_session.h"
#include "tests/amqp/node_cut.h"
#include "tests/amqp/own_broker.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHeartbeatSeconds = 2;
constexpr auto kCut = 60s;
// broker.sh's net_ticktime: the majority counts the cut-off node as gone within 1.25 of
// it. Until then a declaration on a majority node (a cluster-wide change of the broker's
// metadata) waits for the node that does not answer, and with it the client's connect.
constexpr double kNodeDownSeconds = 1.25 * 10;

// Every node, `first` first (the one the stream starts on), then the others in order.
AmqpOptions onNodes(AmqpOptions options, const OwnCluster& cluster, int first, const Topology& names) {
  options.url.clear();
  options.urls = {cluster.url(first)};
  for (int node = 1; node <= 3; ++node) {
    if (node != first) options.urls.push_back(cluster.url(node));
  }
  options = replicated(std::move(options), names);
  options.heartbeatSeconds = kHeartbeatSeconds;
  // A connect to a majority node waits in its declarations until the majority counts the
  // cut-off node as down (kNodeDownSeconds): each attempt is given that long.
  options.connectTimeout = 20s;
  return options;
}

// What node `from` answers to "are all three nodes running, and is no partition known?"
// (its CLI): "true" once the cluster is whole.
std::string wholeSeenFrom(const OwnCluster& cluster, int from) {
  return cluster.ctl(
      from,
      {"eval", "length(rabbit_mnesia:cluster_nodes(running)) =:= 3 andalso rabbit_node_monitor:partitions() =:= []."});
}

TEST(ClusterPartition, ANodeCutOffForAMinuteLosesNothingConfirmedItsClientMovesAndTheClusterHeals) {
  const std::string why = NodeCut::unavailable();
  ASSERT_EQ(why, "") << "this test cuts a broker node off with nftables rules and cannot here: " << why;
  std::unique_ptr<OwnCluster> cluster;
  try {
    cluster = std::make_unique<OwnCluster>();
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  ASSERT_TRUE(cluster->start(3, true)) << "scripts/broker.sh could not start a cluster of three nodes";
  const NodeCut::Node cutOff{cluster->amqpPort(3), cluster->distributionPort(3), OwnCluster::distributionMark(3)};
  ASSERT_NE(cutOff.amqpPort, 0);
  ASSERT_NE(cutOff.distributionPort, 0);
  Topology names;
  // Declared through a node of the majority, which then leads both queues.
  {
    AmqpOptions declarer = onNodes(names.serverSide(""), *cluster, 1, names);
    declarer.queue.clear();
    AmqpMessageStream::create(declarer)->terminate();
  }

  // The client's connection losses and reconnections, by the time they came (and the
  // node a reconnection names).
  std::mutex lock;
  std::vector<Clock::time_point> losses;
  std::vector<std::pair<Clock::time_point, std::string>> moves;
  std::map<std::string, int> clientReports;  // by category, for the figures
  std::string queueReports;
  AmqpOptions clientOptions = onNodes(names.clientSide(""), *cluster, 3, names);
  clientOptions.onReport = [&](const zentari::carrier::stream::TransportException& report) {
    const std::string kind = report.category();
    std::lock_guard<std::mutex> guard(lock);
    ++clientReports[kind];
    if (kind == category::queueUnavailable) queueReports += std::string(report.what()) + "\n";
    if (kind == category::connectionLost) losses.push_back(Clock::now());
    if (kind == category::reconnected) moves.emplace_back(Clock::now(), report.what());
  };
  constexpr unsigned long total = 3600;  // 72 s at one request every 20 ms
  CountedSession session(names, onNodes(names.serverSide(""), *cluster, 1, names), clientOptions, total);
  const std::string cutPort = ":" + std::to_string(cutOff.amqpPort) + "/";
  EXPECT_NE(session.client->connectedNode().find(cutPort), std::string::npos)
      << "the client did not start on the node to be cut off: " << session.client->connectedNode();
  session.startWriting(20ms);
  ASSERT_TRUE(eventually([&] { return session.client->messagesDelivered() >= 50; }, 20s))
      << "no session before the cut";

  const unsigned long deliveredAtCut = session.client->messagesDelivered();
  const auto cutAt = Clock::now();
  Clock::time_point healedAt;
  {
    NodeCut cut(cutOff);
    std::this_thread::sleep_for(kCut);
    const unsigned long deliveredInCut = session.client->messagesDelivered() - deliveredAtCut;
    EXPECT_GT(deliveredInCut, 1000u) << "the session did not go on through the majority during the cut";
    ASSERT_TRUE(cut.heal()) << "nft could not remove the rules";
    healedAt = Clock::now();
  }
  session.finishWriting();
  EXPECT_TRUE(session.settle(60s)) << "requests left without a reply or a report";
  session.server->flush();
  std::this_thread::sleep_for(500ms);  // room for a copy handed over twice to show

  // The client's move: its first loss after the cut, then its first reconnection, to a
  // node of the majority.
  double lostSeconds = -1;
  double moveSeconds = -1;
  std::string movedTo;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const Clock::time_point at : losses) {
      if (at < cutAt) continue;
      lostSeconds = std::chrono::duration<double>(at - cutAt).count();
      break;
    }
    for (const auto& [at, text] : moves) {
      if (at < cutAt) continue;
      moveSeconds = std::chrono::duration<double>(at - cutAt).count();
      movedTo = text;
      break;
    }
  }
  ASSERT_GE(lostSeconds, 0) << "the client on the node cut off never lost its connection";
  ASSERT_GE(moveSeconds, 0) << "the client on the node cut off never reconnected";
  EXPECT_EQ(movedTo.find(cutPort), std::string::npos) << "the client reconnected to the node cut off: " << movedTo;
  // Two heartbeat intervals to find the connection lost; then a connect, whose
  // declarations wait until the majority counts the cut-off node as down (5 s more for
  // the connect itself on a loaded machine).
  EXPECT_LT(lostSeconds, 2.0 * kHeartbeatSeconds + 1.5);
  EXPECT_LT(moveSeconds, kNodeDownSeconds + 5.0) << movedTo;

  // Seen from the majority, whose view is the cluster's (the node cut off rejoins it).
  const bool back = eventually([&] { return wholeSeenFrom(*cluster, 1).rfind("true", 0) == 0; }, 120s);
  const double healSeconds = std::chrono::duration<double>(Clock::now() - healedAt).count();
  EXPECT_TRUE(back) << "the cluster did not heal by itself; node 1 answers " << wholeSeenFrom(*cluster, 1)
                    << ", node 3 " << wholeSeenFrom(*cluster, 3) << cluster->ctl(1, {"cluster_status"});

  const SessionCounts counts = session.counts();
  EXPECT_EQ(counts.requestsLost, 0u) << "confirmed requests that never reached the server";
  EXPECT_EQ(counts.repliesLost, 0u) << "confirmed replies that never reached the client";
  EXPECT_EQ(counts.requestsTwice, 0u) << "requests handed over twice";
  EXPECT_EQ(counts.repliesTwice, 0u) << "replies handed over twice";
  EXPECT_TRUE(session.client->connected());
  EXPECT_TRUE(session.server->connected());
  std::cout << "cut " << std::chrono::duration_cast<std::chrono::seconds>(kCut).count()
            << " s: client lost its node after " << lostSeconds << " s, reconnected after " << moveSeconds << " s ("
            << movedTo << "); cluster healed " << healSeconds << " s after the rules went; requests seen "
            << counts.requestsSeen << ", replies seen " << counts.repliesSeen << ", requests failed "
            << counts.requestsFailed << ", replies failed " << counts.repliesFailed << "\n";
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& [kind, count] : clientReports) std::cout << "  client reports: " << kind << " " << count << "\n";
  std::cout << queueReports;
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
