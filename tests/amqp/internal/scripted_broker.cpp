// The scripted broker and its fake connections (see scripted_broker.h).
#include "tests/amqp/internal/scripted_broker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace orvell::msg_svc::amqp::detail::testing {

// The carrier's side of one connection. Its socket is an eventfd that is readable while
// events wait, so the connection thread's poll wakes as for a real socket.
class ScriptedBroker::Connection final : public BrokerConnection {
 public:
  // Takes over wakeFd and closes it on destruction. connect() runs this with the broker's lock
  // held, so it must not lock.
  Connection(ScriptedBroker& broker, std::size_t number, int wakeFd)
      : broker_(broker), number_(number), wakeFd_(wakeFd) {}
  ~Connection() override {
    std::lock_guard<std::mutex> guard(broker_.lock_);
    // Cleared under the lock before the descriptor is closed, so a later signal() skips this
    // connection instead of writing to a closed or reused number. The entry itself stays, and its
    // acks can still be read.
    broker_.connections_[number_].wakeFd = -1;
    ::close(wakeFd_);
  }

  int socket() const override { return wakeFd_; }

  std::uint64_t publish(const std::string& exchange, const std::string& routingKey, const std::string& messageKey,
                        const std::string& body) override {
    std::unique_lock<std::mutex> guard(broker_.lock_);
    // Throws on a lost connection before a tag is used up or the publish is recorded.
    PerConnection& self = live();
    const std::uint64_t tag = self.nextTag++;
    // The connection number is kept with the tag because each connection counts its tags from its
    // own start.
    broker_.published_.push_back({number_, tag, exchange, routingKey, messageKey, body});
    if (broker_.confirmEverything_) {
      self.events.push_back(Confirmed{tag, false, false});
      signal(self);
    }
    guard.unlock();
    broker_.changed();
    return tag;
  }

  void ack(std::uint64_t deliveryTag) override {
    {
      std::lock_guard<std::mutex> guard(broker_.lock_);
      live().acks.push_back(deliveryTag);
    }
    broker_.changed();
  }

  // Kept as the single acknowledgements it stands for, in tag order. As the broker does, a
  // tag that was not delivered here or is settled already closes the connection.
  void ackUpTo(std::uint64_t deliveryTag) override {
    {
      std::lock_guard<std::mutex> guard(broker_.lock_);
      PerConnection& self = live();
      // A rejected tag counts as settled too, so both its plain form and its form with the
      // kRejected bit are looked up.
      const auto settled = [&](std::uint64_t tag) {
        return std::find(self.acks.begin(), self.acks.end(), tag) != self.acks.end() ||
               std::find(self.acks.begin(), self.acks.end(), tag | kRejected) != self.acks.end();
      };
      const bool known = std::find(self.delivered.begin(), self.delivered.end(), deliveryTag) != self.delivered.end();
      if (!known || settled(deliveryTag)) {
        throw ConnectionError("unknown delivery tag " + std::to_string(deliveryTag));
      }
      // With 1, 2 and 3 delivered and 2 rejected, ackUpTo(3) adds 1 and 3. The walk follows the
      // order of delivery, which is tag order as long as the test delivers rising tags.
      for (const std::uint64_t tag : self.delivered) {
        if (tag <= deliveryTag && !settled(tag)) self.acks.push_back(tag);
      }
      // Counts calls, not the tags they settle.
      ++self.multipleAcks;
    }
    broker_.changed();
  }

  // A rejection is kept among the acknowledgements, as the tag with its top bit set.
  void reject(std::uint64_t deliveryTag) override { ack(deliveryTag | kRejected); }

  std::optional<BrokerEvent> next() override {
    std::optional<BrokerEvent> event;
    {
      std::lock_guard<std::mutex> guard(broker_.lock_);
      // The loss is checked before the queue, so events still waiting when the connection was lost
      // are not handed out.
      PerConnection& self = live();
      if (self.events.empty()) {
        std::uint64_t value = 0;
        // Resets the eventfd only once the queue is empty, so the caller has to call until nullopt
        // before poll can sleep again. push() adds and signals under the same lock, so no event
        // can slip in between the check and the read. The descriptor does not block, and a counter
        // already at zero just makes the read fail, which is ignored.
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
        return std::nullopt;
      }
      event = std::move(self.events.front());
      self.events.pop_front();
      // A closed publishing channel is open again, tags from 1, before the next publish.
      if (std::holds_alternative<PublishChannelClosed>(*event)) self.nextTag = 1;
    }
    broker_.changed();
    return event;
  }

  // Waiting events keep the eventfd readable, so there is nothing that poll would miss.
  bool buffered() const override { return false; }

  // Fixed when the connection was made, as the declarations are.
  const std::string& deadLetterRefusal() const noexcept override {
    std::lock_guard<std::mutex> guard(broker_.lock_);
    // The reference outlives the lock. That holds because connect() sets the string before the
    // connection exists and the map entry stays in place.
    return broker_.connections_[number_].deadLetterRefusal;
  }

  void close() noexcept override {
    std::lock_guard<std::mutex> guard(broker_.lock_);
    broker_.connections_[number_].closed = true;
  }

  // Call it with the broker's lock held, since wakeFd is cleared under it. Writes add up in the
  // eventfd's counter, so a single read clears several signals.
  static void signal(PerConnection& connection) {
    if (connection.wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(connection.wakeFd, &one, sizeof one);
  }

 private:
  // Called with the lock held; throws once the broker lost the connection.
  PerConnection& live() {
    PerConnection& self = broker_.connections_[number_];
    if (!self.lost.empty()) throw ConnectionError(self.lost);
    return self;
  }

  ScriptedBroker& broker_;
  const std::size_t number_;
  const int wakeFd_;
};

ConnectionFactory ScriptedBroker::factory() {
  // The factory and its connections refer back to this broker, which must outlive them.
  return [this](const AmqpAddress& address, std::vector<SkippedQueue>* skipped) { return connect(address, skipped); };
}

std::unique_ptr<BrokerConnection> ScriptedBroker::connect(const AmqpAddress& address,
                                                          std::vector<SkippedQueue>* skipped) {
  std::unique_ptr<BrokerConnection> made;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before any refusal, so attempts() includes the failed tries while connections()
    // counts only those made.
    ++attempts_;
    // After refuseConnections(2) the next two attempts fail, whatever their port, and the third
    // goes on to the checks below.
    if (refuseConnections_ > 0) {
      --refuseConnections_;
      throw ConnectionError("connection refused", ConnectionError::Cause::Unreachable);
    }
    if (refusedNodes_.count(address.port) != 0) {
      throw ConnectionError("connection refused", ConnectionError::Cause::Unreachable);
    }
    for (const auto& [queue, cause] : refusedQueues_) {
      // Without a list to report to, the first refused queue fails the whole connection; with one,
      // each refused queue is noted and the connection is still made.
      if (skipped == nullptr) throw ConnectionError("queue " + queue + " refused: " + cause);
      skipped->push_back({queue, cause});
    }
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("ScriptedBroker: no eventfd");
    // Numbers start at 1 and rely on entries never being removed, so the map's size is also the
    // number of the newest connection.
    const std::size_t number = connections_.size() + 1;
    connections_[number].wakeFd = fd;
    connections_[number].port = address.port;
    connections_[number].deadLetterRefusal = deadLetterRefusal_;
    made = std::make_unique<Connection>(*this, number, fd);
  }
  changed();
  return made;
}

void ScriptedBroker::push(BrokerEvent event) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (connections_.empty()) throw std::logic_error("ScriptedBroker: no connection yet");
    // The highest number is the newest connection; events go there even if an older one is still
    // in use.
    PerConnection& last = connections_.rbegin()->second;
    // Noted before the event is moved away, and at push time, so ackUpTo() knows the tag even
    // before the carrier has taken the delivery.
    if (const auto* delivered = std::get_if<Delivered>(&event)) last.delivered.push_back(delivered->deliveryTag);
    last.events.push_back(std::move(event));
    Connection::signal(last);
  }
  changed();
}

void ScriptedBroker::changed() { changed_.notify_all(); }

void ScriptedBroker::deliver(std::uint64_t deliveryTag, const std::string& body, const std::string& messageKey) {
  Content content;
  content.body = body;
  content.messageKey = messageKey;
  content.announcedSize = body.size();
  push(Delivered{deliveryTag, std::move(content)});
}

void ScriptedBroker::confirm(std::uint64_t tag, bool multiple) { push(Confirmed{tag, multiple, false}); }
void ScriptedBroker::nack(std::uint64_t tag, bool multiple) { push(Confirmed{tag, multiple, true}); }

// Queues the return ahead of the confirm, the order in which a broker reports an unroutable
// mandatory message.
void ScriptedBroker::returnUnroutable(std::uint64_t tag) {
  std::string key;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const SeenPublish& seen : published_) {
      // The search does not stop at a match, so if tags restarted on this connection the latest
      // publish with that tag gives the key. Without a match the key stays empty.
      if (seen.connection == connections_.size() && seen.tag == tag) key = seen.messageKey;
    }
  }
  Content content;
  content.messageKey = key;
  content.kept = false;
  // push() takes the lock itself, so the block above must have released it by now.
  push(Returned{"no-such-queue", "NO_ROUTE", std::move(content)});
  confirm(tag);
}

void ScriptedBroker::closePublishChannel(const std::string& reason) { push(PublishChannelClosed{reason}); }

void ScriptedBroker::loseConnection(const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (connections_.empty()) throw std::logic_error("ScriptedBroker: no connection yet");
    PerConnection& last = connections_.rbegin()->second;
    // No event is queued: the signal wakes the poll, and the carrier's next call through live()
    // throws with this reason. The reason must not be empty, as a non-empty text is what marks the
    // loss.
    last.lost = reason;
    Connection::signal(last);
  }
  changed();
}

void ScriptedBroker::confirmEverything(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  // Affects later publishes only; earlier ones still need confirm() or nack().
  confirmEverything_ = on;
}

void ScriptedBroker::refuseConnections(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces what is left of an earlier count rather than adding to it.
  refuseConnections_ = count;
}

void ScriptedBroker::refuseQueue(const std::string& queue, const std::string& cause) {
  std::lock_guard<std::mutex> guard(lock_);
  // Read by connect(), so a connection that already exists is not affected.
  refusedQueues_[queue] = cause;
}

void ScriptedBroker::acceptQueue(const std::string& queue) {
  std::lock_guard<std::mutex> guard(lock_);
  refusedQueues_.erase(queue);
}

void ScriptedBroker::refuseDeadLetterArguments(const std::string& cause) {
  std::lock_guard<std::mutex> guard(lock_);
  deadLetterRefusal_ = cause;
}

void ScriptedBroker::refuseNode(std::uint16_t port) {
  std::lock_guard<std::mutex> guard(lock_);
  // Matches on the port alone and, unlike refuseConnections(), lasts until acceptNode().
  refusedNodes_.insert(port);
}

void ScriptedBroker::acceptNode(std::uint16_t port) {
  std::lock_guard<std::mutex> guard(lock_);
  refusedNodes_.erase(port);
}

std::uint16_t ScriptedBroker::port(std::size_t connection) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = connections_.find(connection);
  // An unknown number gives 0 instead of an error, so a test can poll for a connection that is yet
  // to be made.
  return found == connections_.end() ? 0 : found->second.port;
}

std::size_t ScriptedBroker::connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}

std::size_t ScriptedBroker::attempts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return attempts_;
}

std::vector<SeenPublish> ScriptedBroker::published() const {
  std::lock_guard<std::mutex> guard(lock_);
  return published_;
}

std::vector<std::uint64_t> ScriptedBroker::acks(std::size_t connection) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = connections_.find(connection);
  // Rejections appear here with the kRejected bit set.
  return found == connections_.end() ? std::vector<std::uint64_t>{} : found->second.acks;
}

std::size_t ScriptedBroker::multipleAcks(std::size_t connection) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = connections_.find(connection);
  return found == connections_.end() ? 0 : found->second.multipleAcks;
}

bool ScriptedBroker::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // done() runs without the lock because conditions usually call the accessors above, which take
  // it. A change can therefore be notified between the check and the wait, and the 5 ms limit
  // makes up for that. The condition is tested before the deadline, so one that already holds
  // succeeds even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvell::msg_svc::amqp::detail::testing
