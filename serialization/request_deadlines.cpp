// Request deadlines beside a client stream (see request_deadlines.h).
#include "serialization/request_deadlines.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/recent_map.h"
#include "interfaces/carrier/transport_exception.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::serialization {

namespace {

using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;

std::string idText(const exchange::IDType& id) { return std::to_string(id.first) + " " + std::to_string(id.second); }

// The factor 31 makes the order of the pair count: where std::hash<long> returns its argument, (1,
// 2) gives 33 and (2, 1) gives 63.
struct PairHash {
  std::size_t operator()(const std::pair<long, long>& key) const noexcept {
    return std::hash<long>()(key.first) * 31 + std::hash<long>()(key.second);
  }
};

}  // namespace

// The header only declares this type, so the destructor, which deletes past_, has to be defined in
// this file after it.
struct RequestDeadlines::Past {
  containers::RecentMap<Key, Answer, PairHash> answers;
};

RequestDeadlines::RequestDeadlines(std::shared_ptr<SerializationStream> stream, Settings settings,
                                   GiveUpHandler onGiveUp, std::shared_ptr<RequestObserver> observer)
    : stream_(std::move(stream)),
      settings_(settings),
      onGiveUp_(std::move(onGiveUp)),
      observer_(std::move(observer)),
      past_(std::make_unique<Past>(Past{containers::RecentMap<Key, Answer, PairHash>(settings.memory)})) {
  if (!stream_) throw std::invalid_argument("RequestDeadlines: no stream");
  // With at least 1 ms, a due entry that watch() queues again lies after its current time, so its
  // inner loop ends.
  if (settings_.deadline < std::chrono::milliseconds(1)) {
    throw std::invalid_argument("RequestDeadlines: a deadline of at least 1 ms");
  }
  // Started last: the watcher uses the other members at once, and a throw from the checks above
  // must not leave a running thread behind.
  watcher_ = std::thread(&RequestDeadlines::watch, this);
}

RequestDeadlines::~RequestDeadlines() { stop(); }

void RequestDeadlines::stop() {
  {
    // Set under the lock, so the watcher cannot miss the notification between testing stop_ and
    // starting to wait.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void RequestDeadlines::send(const exchange::Envelope& request) {
  const Key key = keyOf(request.getRouting().getId());
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Registered before the write, so that a reply arriving while writeEnvelope still runs finds
    // its request.
    if (!pending_.emplace(key, Pending{request, 1, Clock::now()}).second) {
      throw std::invalid_argument("RequestDeadlines: request " + idText(request.getRouting().getId()) +
                                  " is pending already");
    }
    const bool wasEmpty = dues_.empty();
    // The time is read under the lock, which keeps dues_ sorted by deadline without searching for
    // a place.
    dues_.push_back(Due{Clock::now() + settings_.deadline, key, 1});
    // Only an empty queue leaves the watcher waiting without a time limit; otherwise it already
    // waits for an earlier deadline than this one.
    if (wasEmpty) changed_.notify_all();
  }
  try {
    stream_->writeEnvelope(request);
  } catch (...) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.erase(key);  // its due entry goes stale
    throw;
  }
}

// The first reply removes the request and records what a further one will be told. After two
// writes a second reply gets Repeated, after one write Unknown; ids forgotten by past_ also give
// Unknown.
RequestDeadlines::Answer RequestDeadlines::answered(const RequestId& id) {
  const Key key = keyOf(id);
  Clock::time_point firstWrite;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = pending_.find(key);
    if (it == pending_.end()) {
      const Answer* past = past_->answers.find(key);
      return past == nullptr ? Answer::Unknown : *past;
    }
    const bool written = it->second.writes > 1;
    firstWrite = it->second.firstWrite;
    pending_.erase(it);
    remember(key, written ? Answer::Repeated : Answer::Unknown);
  }
  // Called after the lock is released, so the observer may call back into this object.
  if (observer_) observer_->answered(Clock::now() - firstWrite);
  return Answer::Matched;
}

std::size_t RequestDeadlines::pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_.size();
}

unsigned long RequestDeadlines::resent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return resent_;
}

unsigned long RequestDeadlines::givenUp() const {
  std::lock_guard<std::mutex> guard(lock_);
  return givenUp_;
}

// Under lock_.
void RequestDeadlines::remember(const Key& key, Answer later) { past_->answers.put(key, later); }

// Called without lock_, after the request has left pending_ and been counted, so the handler
// already sees its place free.
void RequestDeadlines::giveUp(const exchange::Envelope& request, unsigned writes, const char* why) {
  const RequestId& id = request.getRouting().getId();
  // The request may have gone out as several wire messages: the report names it by its
  // request id, with message id 0.
  const TransportException report("RequestDeadlines: request " + idText(id) + " had no reply within " +
                                      std::to_string(settings_.deadline.count()) + " ms of its last write (" +
                                      std::to_string(writes) + (writes == 1 ? " write" : " writes") + ")" + why,
                                  Severity::Error, category::requestDeadline, 0);
  stream_->messageStream()->reportError(report);
  if (observer_) observer_->gaveUp(report);
  if (onGiveUp_) onGiveUp_(id);
}

// Each round sorts the due requests under the lock into those to write again and those to give up,
// then does the writing and reporting unlocked. Every wait is followed by a fresh look at stop_
// and the queue, so spurious wakeups do no harm.
void RequestDeadlines::watch() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    if (dues_.empty()) {
      changed_.wait(guard);
      continue;
    }
    const Clock::time_point when = dues_.front().when;
    if (Clock::now() < when) {
      changed_.wait_until(guard, when);
      continue;
    }
    // Copies of the envelopes, because a reply may erase the pending entry once the lock is
    // released.
    std::vector<exchange::Envelope> again;
    std::vector<std::pair<exchange::Envelope, unsigned>> expired;
    const Clock::time_point now = Clock::now();
    while (!dues_.empty() && dues_.front().when <= now) {
      const Due due = dues_.front();
      dues_.pop_front();
      const auto it = pending_.find(due.key);
      if (it == pending_.end() || it->second.writes != due.writes) continue;  // answered or rewritten since
      // writes includes the first one: with resends = 2 a request is rewritten at counts 1 and 2
      // and given up at 3, after three writes.
      if (it->second.writes <= settings_.resends) {
        ++it->second.writes;
        ++resent_;
        // Queued at the back with the round's common time, so the order of dues_ holds; the new
        // deadline runs from here, slightly before the actual write.
        dues_.push_back(Due{now + settings_.deadline, due.key, it->second.writes});
        again.push_back(it->second.request);
      } else {
        expired.emplace_back(it->second.request, it->second.writes);
        pending_.erase(it);
        remember(due.key, Answer::Late);
        ++givenUp_;
      }
    }
    guard.unlock();
    for (const exchange::Envelope& request : again) {
      if (observer_) observer_->resent();
      try {
        stream_->writeEnvelope(request);
      } catch (const std::exception& error) {
        // A stream closed for writing: nothing will answer it any more.
        const Key key = keyOf(request.getRouting().getId());
        unsigned writes = 0;
        {
          std::lock_guard<std::mutex> relock(lock_);
          const auto it = pending_.find(key);
          // A reply came while the lock was free, so the request is answered and the failed copy
          // no longer matters.
          if (it == pending_.end()) continue;
          // The count was raised before this write failed: a request at 2 here went out once, and
          // the report says "1 write".
          writes = it->second.writes - 1;
          pending_.erase(it);
          remember(key, Answer::Late);
          ++givenUp_;
        }
        giveUp(request, writes, (std::string("; it could not be written again: ") + error.what()).c_str());
      }
    }
    for (const auto& [request, writes] : expired) giveUp(request, writes, "");
    // Taken again before the loop condition reads stop_ and before the next wait, which needs the
    // lock held.
    guard.lock();
  }
}

}  // namespace orvell::msg_svc::serialization
