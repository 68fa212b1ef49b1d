// A request-reply session over two AMQP carrier streams that counts, request by request,
// what a fault test checks: which requests and replies the writing side saw fail, which
// reached the other side and how often. The server answers each request once, with the
// request's wire id; a paced writer thread sends numbered requests. Used by the tests
// that kill a broker node in the middle of a session.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"
#include "tests/amqp/broker_fixture.h"

namespace orvell::msg_svc::amqp::testing {

// The session's outcome; "lost" counts only what the writing side did not see fail.
struct SessionCounts {
  unsigned long requestsLost = 0;   // not reported failed, never reached the server
  unsigned long repliesLost = 0;    // for a request that arrived: not reported failed, never reached the client
  unsigned long requestsTwice = 0;  // handed to the server more than once
  unsigned long repliesTwice = 0;   // handed to the client more than once
  unsigned long requestsFailed = 0;
  unsigned long repliesFailed = 0;
  unsigned long requestsSeen = 0;
  unsigned long repliesSeen = 0;
  unsigned long requestsResent = 0;  // copies sent again for want of a confirm
  unsigned long repliesResent = 0;
};

class CountedSession {
 public:
  // Streams made from these options (their onReport is the session's); requests 1..total.
  CountedSession(const Topology& names, AmqpOptions serverOptions, AmqpOptions clientOptions, unsigned long total);
  ~CountedSession();  // joins the writer, terminates both streams
  CountedSession(const CountedSession&) = delete;
  CountedSession& operator=(const CountedSession&) = delete;

  // Starts the writer: one request every `pace`.
  void startWriting(std::chrono::milliseconds pace);
  // Waits for the writer to have sent everything and flushes the client.
  void finishWriting();
  // Waits until every request is settled: arrived or reported failed, and for every
  // arrived one its reply arrived or was reported failed. False on timeout.
  bool settle(std::chrono::milliseconds timeout);
  SessionCounts counts();

  std::shared_ptr<AmqpMessageStream> server;
  std::shared_ptr<AmqpMessageStream> client;

 private:
  bool unsettled(unsigned long id) const;  // with lock_ held

  const Topology names_;
  const unsigned long total_;
  std::mutex lock_;
  std::set<unsigned long> requestsFailed_, repliesFailed_;
  std::map<unsigned long, int> requestsSeen_, repliesSeen_;
  unsigned long requestsResent_ = 0, repliesResent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace orvell::msg_svc::amqp::testing
