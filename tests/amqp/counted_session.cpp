// The counted request-reply session of the broker fault tests (see counted_session.h).
#include "tests/amqp/counted_session.h"

#include <string>

#include "amqp/amqp_categories.h"

namespace orvell::msg_svc::amqp::testing {

namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;

// Both streams exist before either read callback is installed. The reports and reads run through
// lambdas that capture this and meet in the maps and sets under lock_, keyed by the wire id. An
// onReport set in serverOptions is replaced, while the one in clientOptions is chained.
CountedSession::CountedSession(const Topology& names, AmqpOptions serverOptions, AmqpOptions clientOptions,
                               unsigned long total)
    : names_(names), total_(total) {
  // A message sent again has not failed: its copy is on its way.
  serverOptions.onReport = [this](const TransportException& e) {
    std::lock_guard<std::mutex> guard(lock_);
    if (e.category() == category::resent) {
      ++repliesResent_;
    } else if (e.messageID() != 0) {
      repliesFailed_.insert(e.messageID());
    }
  };
  // The test's own callback, if any, hears the client's reports too.
  clientOptions.onReport = [this, also = clientOptions.onReport](const TransportException& e) {
    // Called before lock_ is taken, so a callback that calls counts() does not deadlock on the
    // non-recursive mutex.
    if (also) also(e);
    std::lock_guard<std::mutex> guard(lock_);
    if (e.category() == category::resent) {
      ++requestsResent_;
    } else if (e.messageID() != 0) {
      requestsFailed_.insert(e.messageID());
    }
  };
  server = AmqpMessageStream::create(serverOptions);
  client = AmqpMessageStream::create(clientOptions);
  server->readAllMessages([this](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    const unsigned long id = wire->messageID;
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      first = ++requestsSeen_[id] == 1;
    }
    // Written with lock_ released, because a report raised on this thread during the write would
    // need it. A repeated request gets no second reply, so it shows in requestsTwice without also
    // raising repliesTwice.
    if (first) writeRouted(*server, id, names_.clientExchange, names_.clientQueue);
  });
  client->readAllMessages([this](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++repliesSeen_[wire->messageID];
  });
}

CountedSession::~CountedSession() {
  // The writer uses client, so it has to be stopped and joined before the streams are terminated.
  stop_ = true;
  if (writer_.joinable()) writer_.join();
  client->terminate();
  server->terminate();
}

void CountedSession::startWriting(std::chrono::milliseconds pace) {
  writer_ = std::thread([this, pace] {
    // Ids start at 1 because the report callbacks take messageID 0 as belonging to no message.
    for (unsigned long id = 1; id <= total_ && !stop_; ++id) {
      writeRouted(*client, id, names_.serverExchange, names_.serverQueue);
      std::this_thread::sleep_for(pace);
    }
  });
}

void CountedSession::finishWriting() {
  if (writer_.joinable()) writer_.join();
  client->flush();
}

// A request that failed may still have arrived (only its confirm was lost); then its
// reply is owed like any other.
bool CountedSession::unsettled(unsigned long id) const {
  const bool seen = requestsSeen_.count(id) != 0;
  // If request 7 was reported failed but is in requestsSeen_, it stays unsettled until reply 7 is
  // seen or reported failed.
  if (!seen) return requestsFailed_.count(id) == 0;
  return repliesFailed_.count(id) == 0 && repliesSeen_.count(id) == 0;
}

bool CountedSession::settle(std::chrono::milliseconds timeout) {
  return eventually(
      [this] {
        // Taken afresh for each poll, so the callbacks can record arrivals in between.
        std::lock_guard<std::mutex> guard(lock_);
        for (unsigned long id = 1; id <= total_; ++id) {
          if (unsettled(id)) return false;
        }
        return true;
      },
      timeout);
}

SessionCounts CountedSession::counts() {
  std::lock_guard<std::mutex> guard(lock_);
  SessionCounts counts;
  for (unsigned long id = 1; id <= total_; ++id) {
    // Whatever is still unsettled counts as lost, so a call before settle() succeeds also counts
    // messages still on their way.
    if (!unsettled(id)) continue;
    if (requestsSeen_.count(id) == 0) {
      ++counts.requestsLost;
    } else {
      ++counts.repliesLost;
    }
  }
  // Counts ids, not extra copies: a request handed over three times adds 1.
  for (const auto& [id, count] : requestsSeen_) counts.requestsTwice += count > 1 ? 1 : 0;
  for (const auto& [id, count] : repliesSeen_) counts.repliesTwice += count > 1 ? 1 : 0;
  counts.requestsFailed = requestsFailed_.size();
  counts.repliesFailed = repliesFailed_.size();
  counts.requestsSeen = requestsSeen_.size();
  // Counts reports, not distinct ids as the set and map sizes do, so one message resent twice adds
  // 2.
  counts.requestsResent = requestsResent_;
  counts.repliesResent = repliesResent_;
  counts.repliesSeen = repliesSeen_.size();
  return counts;
}

}  // namespace orvell::msg_svc::amqp::testing
