// STAND-IN: in-memory connected carrier stream pair (see loopback.h).
#include "interfaces/carrier/loopback.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "interfaces/carrier/frame_assembler.h"

namespace orvell::zentari::carrier::message {

namespace {

// Non-null on a completion thread: destroying a stream there must not join.
thread_local const void* currentCompletionCore = nullptr;

struct Job {
  MessageStream::ReadAsyncHandler oneShot;
  std::shared_ptr<MessageStream::ReadAsyncHandler> continuous;
  std::unique_ptr<Message> message;
  bool canceled = false;

  void run() {
    if (oneShot) {
      oneShot(std::move(message), canceled);
    } else {
      (*continuous)(std::move(message), canceled);
    }
  }
};

Job cancellation(MessageStream::ReadAsyncHandler handler) {
  Job job;
  job.oneShot = std::move(handler);
  job.canceled = true;
  return job;
}

Job cancellation(std::shared_ptr<MessageStream::ReadAsyncHandler> handler) {
  Job job;
  job.continuous = std::move(handler);
  job.canceled = true;
  return job;
}

}  // namespace

// State of one end, shared by the stream object and its completion threads so that the
// threads never need the stream itself. Ends refer to each other weakly.
struct LoopbackMessageStream::Core {
  // Write side: frames written on this end. Lock order: writeLock before any end's lock.
  std::mutex writeLock;
  FrameAssembler assembler;
  bool writeClosed = false;
  std::weak_ptr<Core> peer;  // set before the pair is handed out

  // Read side: messages for this end and the reads waiting for them.
  mutable std::mutex lock;
  std::condition_variable work;
  mutable std::condition_variable progress;
  std::deque<std::unique_ptr<Message>> inbox;
  std::deque<ReadAsyncHandler> oneShots;
  std::shared_ptr<ReadAsyncHandler> continuous;
  std::deque<Job> cancellations;
  std::vector<stream::TransportException> reports;
  std::size_t running = 0;
  bool terminated = false;
  bool stopping = false;

  std::atomic<unsigned long> framesWritten{0};
  std::atomic<unsigned long> delivered{0};
  std::atomic<unsigned long> dropped{0};
  std::atomic<unsigned long> assemblerErrors{0};
  std::atomic<unsigned long> handlerFailures{0};
  std::atomic<unsigned long> reportCount{0};

  bool closedLocked() const { return terminated || stopping; }
  bool deliverableLocked() const { return !inbox.empty() && (!oneShots.empty() || continuous); }
  bool idleLocked() const { return running == 0 && cancellations.empty() && !deliverableLocked(); }

  // Moves every pending read into the cancellation queue and discards waiting messages;
  // the messages are returned so they are destroyed outside the lock.
  std::deque<std::unique_ptr<Message>> closeReadsLocked() {
    for (auto& handler : oneShots) cancellations.push_back(cancellation(std::move(handler)));
    oneShots.clear();
    if (continuous) cancellations.push_back(cancellation(std::move(continuous)));
    continuous.reset();
    dropped += inbox.size();
    return std::exchange(inbox, {});
  }

  void enqueue(std::unique_ptr<Message> message) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!closedLocked()) {
        inbox.push_back(std::move(message));
        work.notify_one();
        return;
      }
      ++dropped;
    }
    message.reset();
  }

  static void serve(std::shared_ptr<Core> core) {
    currentCompletionCore = core.get();
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> guard(core->lock);
        core->work.wait(guard, [&] {
          return core->stopping || !core->cancellations.empty() || core->deliverableLocked();
        });
        if (!core->cancellations.empty()) {
          job = std::move(core->cancellations.front());
          core->cancellations.pop_front();
        } else if (core->deliverableLocked()) {
          job.message = std::move(core->inbox.front());
          core->inbox.pop_front();
          if (!core->oneShots.empty()) {
            job.oneShot = std::move(core->oneShots.front());
            core->oneShots.pop_front();
          } else {
            job.continuous = core->continuous;
          }
        } else {
          return;  // stopping, nothing left to hand out
        }
        ++core->running;
      }
      const bool delivery = !job.canceled;
      bool failed = false;
      try {
        job.run();
      } catch (...) {
        failed = true;
      }
      // Released before the job counts as done, outside the lock: the handler may own the
      // last reference to a stream, this end's included.
      job = Job{};
      {
        std::lock_guard<std::mutex> guard(core->lock);
        --core->running;
        if (delivery) ++core->delivered;
        if (failed) ++core->handlerFailures;
      }
      core->progress.notify_all();
    }
  }
};

LoopbackPair makeLoopbackPair(LoopbackOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("makeLoopbackPair: at least one completion thread per end");
  }
  auto clientCore = std::make_shared<LoopbackMessageStream::Core>();
  auto serverCore = std::make_shared<LoopbackMessageStream::Core>();
  clientCore->peer = serverCore;
  serverCore->peer = clientCore;
  LoopbackPair pair;
  pair.client = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, clientCore,
                                                        options.completionThreads);
  pair.server = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, serverCore,
                                                        options.completionThreads);
  return pair;
}

void LoopbackPair::terminate() {
  if (client) client->terminate();
  if (server) server->terminate();
}

LoopbackMessageStream::LoopbackMessageStream(Key, std::shared_ptr<Core> core, std::size_t completionThreads)
    : core_(std::move(core)) {
  try {
    threads_.reserve(completionThreads);
    for (std::size_t i = 0; i < completionThreads; ++i) threads_.emplace_back(&Core::serve, core_);
  } catch (...) {
    shutdown();
    throw;
  }
}

LoopbackMessageStream::~LoopbackMessageStream() { shutdown(); }

void LoopbackMessageStream::shutdown() noexcept {
  {
    std::lock_guard<std::mutex> guard(core_->writeLock);
    core_->writeClosed = true;
    core_->assembler.reset();
  }
  std::deque<std::unique_ptr<Message>> discarded;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->stopping = true;
    discarded = core_->closeReadsLocked();
  }
  core_->work.notify_all();
  discarded.clear();
  // Joining from a completion thread would wait for itself, or for a peer thread that
  // may be waiting for this one; the threads hold the core and finish on their own.
  const bool onCompletionThread = currentCompletionCore != nullptr;
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    if (onCompletionThread) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void LoopbackMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) {
  if (!frame) throw std::invalid_argument("LoopbackMessageStream::writeFrame: empty frame");
  // The peer's queue is filled under this end's write lock so that messages completed by
  // concurrent writers reach the peer in the order their end frames were written.
  std::lock_guard<std::mutex> guard(core_->writeLock);
  if (core_->writeClosed) {
    throw stream::TransportException("LoopbackMessageStream: write on a terminated stream",
                                     stream::Severity::Error, "LoopbackMessageStream::Terminated",
                                     frame->messageID);
  }
  const unsigned long errorsBefore = core_->assembler.errorCount();
  std::unique_ptr<MultiMessage> done = core_->assembler.add(std::move(frame));
  ++core_->framesWritten;
  core_->assemblerErrors += core_->assembler.errorCount() - errorsBefore;
  if (!done) return;
  if (std::shared_ptr<Core> peer = core_->peer.lock()) {
    peer->enqueue(std::move(done));
  } else {
    ++core_->dropped;
  }
}

bool LoopbackMessageStream::flush() {
  std::lock_guard<std::mutex> guard(core_->writeLock);
  return !core_->writeClosed;
}

bool LoopbackMessageStream::terminate() {
  // Once the lock is released, a completion thread may run the cancellation of a read
  // whose handler holds the last reference to this end: this object, and with it core_,
  // can then go away before the notification below. The local reference keeps the core.
  const std::shared_ptr<Core> core = core_;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(core->writeLock);
    first = !core->writeClosed;
    core->writeClosed = true;
    core->assembler.reset();
  }
  std::deque<std::unique_ptr<Message>> discarded;
  {
    std::lock_guard<std::mutex> guard(core->lock);
    core->terminated = true;
    discarded = core->closeReadsLocked();
  }
  core->work.notify_all();
  return first;
}

unsigned long LoopbackMessageStream::errorCount() const {
  return core_->reportCount + core_->assemblerErrors + core_->handlerFailures;
}

void LoopbackMessageStream::reportError(const stream::TransportException& error) {
  std::lock_guard<std::mutex> guard(core_->lock);
  core_->reports.push_back(error);
  ++core_->reportCount;
}

void LoopbackMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readMessageAsync: empty handler");
  // As in terminate(): the read may complete, and release this end, before the notify.
  const std::shared_ptr<Core> core = core_;
  {
    std::lock_guard<std::mutex> guard(core->lock);
    if (core->closedLocked()) {
      core->cancellations.push_back(cancellation(std::move(handler)));
    } else {
      core->oneShots.push_back(std::move(handler));
    }
  }
  core->work.notify_one();
}

void LoopbackMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readAllMessages: empty handler");
  const std::shared_ptr<Core> core = core_;  // see readMessageAsync
  {
    std::lock_guard<std::mutex> guard(core->lock);
    auto shared = std::make_shared<ReadAsyncHandler>(std::move(handler));
    if (core->closedLocked()) {
      core->cancellations.push_back(cancellation(std::move(shared)));
    } else {
      if (core->continuous) core->cancellations.push_back(cancellation(std::move(core->continuous)));
      core->continuous = std::move(shared);
    }
  }
  core->work.notify_all();
}

bool LoopbackMessageStream::waitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(core_->lock);
  return core_->progress.wait_for(guard, timeout, [&] { return core_->idleLocked(); });
}

bool LoopbackMessageStream::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(core_->lock);
  return core_->progress.wait_for(guard, timeout, [&] { return core_->delivered >= count; });
}

unsigned long LoopbackMessageStream::framesWritten() const noexcept { return core_->framesWritten; }
unsigned long LoopbackMessageStream::messagesDelivered() const noexcept { return core_->delivered; }
unsigned long LoopbackMessageStream::messagesDropped() const noexcept { return core_->dropped; }
unsigned long LoopbackMessageStream::assemblerErrors() const noexcept { return core_->assemblerErrors; }
unsigned long LoopbackMessageStream::handlerFailures() const noexcept { return core_->handlerFailures; }

std::size_t LoopbackMessageStream::messagesWaiting() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->inbox.size();
}

std::size_t LoopbackMessageStream::pendingReadCount() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->oneShots.size() + (core_->continuous ? 1 : 0);
}

bool LoopbackMessageStream::terminated() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->terminated;
}

std::vector<stream::TransportException> LoopbackMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->reports;
}

}  // namespace orvell::zentari::carrier::message
