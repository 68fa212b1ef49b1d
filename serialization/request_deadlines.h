// Time limits for the requests a client stream sends: a request without its reply after
// the deadline is sent again (when resends are allowed) or given up, reported once and
// handed back to the caller, so that a lost request or a lost reply never holds a place in
// a sender's window for good. Sits beside a client SerializationStream; the stream itself
// knows nothing of deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/id_type.h"
#include "serialization/export.h"
#include "serialization/observers.h"

namespace orvell::msg_svc::serialization {

class SerializationStream;

/// Deadlines of the requests written through send() on one client SerializationStream.
///
/// A request is answered when the caller passes its reply's routing id to answered(). One
/// that is not answered within `deadline` of its last write is written again, as it was
/// (same routing, so the same request id: a server that drops requests it has handled
/// drops the copy and answers again), up to `resends` times; after that it is given up:
/// reported once to the stream's carrier (MessageStream::reportError, category
/// category::requestDeadline, with the request id and the deadline in its text) and
/// passed to the give-up handler, which frees its place in the caller's window.
///
/// The guarantees of each choice: without resends a request is done at most once, and a
/// given-up one may or may not have been done (its reply may arrive late). With resends
/// a request is done at least once as long as one of its copies gets through; it is done
/// once only when the server drops the copies of a request it has handled.
///
/// Threads: one watcher thread of its own waits for the next deadline; it writes the
/// resends, reports and calls the give-up handler with no lock of this object held.
/// send() and answered() may be called from any thread, handlers included. The
/// destructor stops and joins the watcher; requests still pending are dropped unreported.
class ORVELL_SERIALIZATION_API RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;  ///< the clock of every deadline
  using RequestId = exchange::IDType;       ///< a request's routing id
  /// Called once for each request given up, on the watcher thread.
  using GiveUpHandler = std::function<void(const RequestId&)>;

  /// How long a request may wait and what happens then.
  struct Settings {
    std::chrono::milliseconds deadline{30000};  ///< from each write of a request; at least 1 ms
    unsigned resends = 0;                       ///< writes again before it is given up
    /// Answered and given-up ids remembered, so that a reply that comes again or late is
    /// told from one never asked for (the oldest are forgotten first).
    std::size_t memory = 65536;
  };

  /// What a reply was to this object.
  enum class Answer {
    Matched,   ///< the first reply to a pending request: it leaves the deadlines
    Repeated,  ///< a further reply to a request that was written more than once
    Late,      ///< a reply to a request already given up
    Unknown,   ///< never sent here, or a further reply to a request written once
  };

  /// Deadlines for the requests written on `stream` (a client stream); `observer`, when
  /// given, is told of each round trip, resend and give-up (serialization/observers.h).
  /// Throws std::invalid_argument for an empty stream or a deadline under 1 ms, and
  /// std::system_error when the watcher thread cannot be started.
  RequestDeadlines(std::shared_ptr<SerializationStream> stream, Settings settings, GiveUpHandler onGiveUp,
                   std::shared_ptr<RequestObserver> observer = nullptr);
  /// stop(); not from inside the give-up handler.
  ~RequestDeadlines();
  RequestDeadlines(const RequestDeadlines&) = delete;             ///< not copyable
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;  ///< not copyable

  /// Starts the request's deadline and writes it (SerializationStream::writeEnvelope,
  /// whose exceptions pass through after the request is forgotten again). A request id
  /// that is still pending is refused with std::invalid_argument.
  void send(const exchange::Envelope& request);
  /// Tells the deadlines that a reply with this routing id has come.
  Answer answered(const RequestId& id);
  /// Stops and joins the watcher thread: no request is written again, reported or given
  /// up afterwards, while answered() goes on telling replies apart (for the replies that
  /// still come in while a session ends). Not from inside the give-up handler; a second
  /// call after the first does nothing.
  void stop();

  std::size_t pending() const;    ///< requests waiting for their reply now
  unsigned long resent() const;   ///< writes after the first, in all
  unsigned long givenUp() const;  ///< requests given up (each reported once)

 private:
  using Key = std::pair<long, long>;
  struct Pending {
    exchange::Envelope request;
    unsigned writes;
    Clock::time_point firstWrite;  // what a round trip is timed from
  };
  struct Due {
    Clock::time_point when;
    Key key;
    unsigned writes;  // the write this entry times; a later one makes it stale
  };

  static Key keyOf(const RequestId& id) { return {id.first, id.second}; }
  void watch();
  void remember(const Key& key, Answer later);
  void giveUp(const exchange::Envelope& request, unsigned writes, const char* why);

  std::shared_ptr<SerializationStream> stream_;
  const Settings settings_;
  const GiveUpHandler onGiveUp_;
  const std::shared_ptr<RequestObserver> observer_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<Key, Pending> pending_;
  std::deque<Due> dues_;        // in deadline order: every deadline is the same span from now
  struct Past;                  // what a further reply to a request no longer pending is
  std::unique_ptr<Past> past_;  // the latest settings.memory of them
  unsigned long resent_ = 0;
  unsigned long givenUp_ = 0;
  bool stop_ = false;
  std::thread watcher_;
};

}  // namespace orvell::msg_svc::serialization
